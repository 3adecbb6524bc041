#pragma once  // JSON text: strings quoted and escaped from arbitrary bytes, and ISO 8601 times.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta::util {

/// `bytes` as a JSON string, quotes included. Well-formed UTF-8 passes through; the quote, the
/// backslash, control characters (below 0x20, and 0x7F), U+2028 and U+2029 are escaped; every
/// byte that is not part of a well-formed UTF-8 sequence (a stray continuation byte, a cut or
/// overlong sequence, an encoded surrogate, a code point above U+10FFFF) becomes \ufffd. The
/// result is thus always valid JSON and valid UTF-8, whatever the bytes.
[[nodiscard]] std::string JsonString(std::string_view bytes);

/// Appends JsonString(bytes) to `out`.
void AppendJsonString(std::string& out, std::string_view bytes);

/// Microseconds since 1970-01-01 UTC as ISO 8601 UTC text with milliseconds, such as
/// "2026-12-24T21:05:03.123Z" (cut, not rounded, to the millisecond). Times before 1970 are
/// written as they are ("1969-12-31T23:59:59.999Z" for -1).
[[nodiscard]] std::string IsoTimeUtc(std::int64_t unix_us);

}  // namespace orvanta::util
