#pragma once  // Base64 (the standard alphabet, "=" padding): the one encoder and decoder of the
              // tree.

#include <cstdint>
#include <span>
#include <string>

namespace orvanta::util {

/// `bytes` in base64 with "=" padding to a multiple of four characters.
[[nodiscard]] std::string EncodeBase64(std::span<const std::uint8_t> bytes);

/// Decodes base64 text as a session description's header line is read. Characters outside the
/// alphabet count as 0 (nothing is skipped); groups of four start at offsets 0, 4, ... up to
/// text.size() - 3, and a character past the end of the text counts as 0. "=" as third or
/// fourth character ends the output after one or two bytes. After each whole group the
/// decoding stops once the bytes decoded plus 5 reach `limit`. `out` must hold text.size() + 1
/// bytes (else nothing is decoded); a zero byte is stored after the decoded bytes, which are
/// counted in the result without it.
std::int32_t DecodeBase64(std::span<const std::uint8_t> text, std::span<std::uint8_t> out,
                          std::int32_t limit);

}  // namespace orvanta::util
