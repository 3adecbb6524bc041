#pragma once  // ASCII protocol text: its bytes, letter case, blanks and decimal numbers.

// Protocol text (HTTP and RTSP fields, playlists, command lines) is ASCII whatever bytes carry
// it: letters fold to lower case one to one, and nothing here depends on the locale.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvanta::util {

/// The bytes of `text` (valid as long as the text is).
[[nodiscard]] inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// 'A' to 'Z' folded to lower case; every other byte unchanged.
[[nodiscard]] constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

/// Equal when folded to lower case.
[[nodiscard]] constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

/// `text` begins with `prefix`, folded to lower case.
[[nodiscard]] constexpr bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

/// `text` without the spaces and horizontal tabs at its ends.
[[nodiscard]] constexpr std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

/// The most digits a decimal number may have: any such number fits in 64 bits unsigned.
inline constexpr std::size_t kMaxDecimalDigits = 19;

/// Takes the decimal digits at the front of `text` into `value` and moves `text` past them.
/// False (nothing moved) when `text` does not start with a digit or the digits run on beyond
/// `max_digits` (at most kMaxDecimalDigits): a number that long is not believed.
[[nodiscard]] constexpr bool TakeDecimal(std::string_view& text, std::uint64_t& value,
                                         std::size_t max_digits = kMaxDecimalDigits) {
  if (max_digits > kMaxDecimalDigits) max_digits = kMaxDecimalDigits;
  std::size_t n = 0;
  std::uint64_t v = 0;
  for (; n < text.size() && text[n] >= '0' && text[n] <= '9'; ++n) {
    if (n == max_digits) return false;
    v = v * 10 + static_cast<std::uint64_t>(text[n] - '0');
  }
  if (n == 0) return false;
  value = v;
  text.remove_prefix(n);
  return true;
}

/// `text`, all of it, as a decimal number of at most 18 digits (so that it fits a signed 64-bit
/// value); -1 when it is anything else (empty, a sign, blanks, another character, longer).
[[nodiscard]] constexpr std::int64_t DecimalOf(std::string_view text) {
  std::uint64_t value = 0;
  if (!TakeDecimal(text, value, kMaxDecimalDigits - 1) || !text.empty()) return -1;
  return static_cast<std::int64_t>(value);
}

}  // namespace orvanta::util
