#pragma once  // Conversions between the UTF-16 text held in memory and UTF-8 / ASCII.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta::util {

/// UTF-8 to UTF-16; malformed sequences become U+FFFD.
[[nodiscard]] std::u16string FromUtf8(std::string_view utf8);
/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string ToUtf8(std::u16string_view text);
/// The most bytes the UTF-8 form of `units` UTF-16 code units can take.
inline constexpr std::size_t MaxUtf8Bytes(std::size_t units) {
  return units * 3;
}
/// Writes the UTF-8 form of `text` (as ToUtf8 gives it) to `out`, which must hold at least
/// MaxUtf8Bytes(text.size()) bytes; returns the count written. Allocates nothing.
std::size_t EncodeUtf8(std::u16string_view text, char* out);
/// Widens ASCII (or Latin-1) bytes one to one.
[[nodiscard]] std::u16string FromAscii(std::string_view text);
/// Decimal text of a signed 64-bit number.
[[nodiscard]] std::u16string DecimalText(std::int64_t value);
/// ASCII letters folded to lower case; other characters unchanged.
[[nodiscard]] char16_t AsciiLower(char16_t c);
/// Equal ignoring ASCII letter case.
[[nodiscard]] bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
/// The first `units` code units of `text` (all of it when shorter), one fewer when the cut
/// would separate the two halves of a surrogate pair: half of one is no character, and would
/// not survive a conversion to UTF-8.
[[nodiscard]] std::u16string_view CutToUnits(std::u16string_view text, std::size_t units);

}  // namespace orvanta::util
