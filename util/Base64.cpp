#include "util/Base64.h"

#include "util/ByteReader.h"

namespace orvanta::util {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(std::uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

}  // namespace

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes are four six-bit digits: b0 b1 b2 = d0 d1 d2 d3, a missing byte as 0 and its
    // digits as "=".
    const std::size_t left = bytes.size() - i;
    const std::uint32_t b0 = bytes[i];
    const std::uint32_t b1 = left > 1 ? bytes[i + 1] : 0;
    const std::uint32_t b2 = left > 2 ? bytes[i + 2] : 0;
    const std::uint32_t v = b0 << 16 | b1 << 8 | b2;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += left > 1 ? kAlphabet[v >> 6 & 63] : '=';
    out += left > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::int32_t DecodeBase64(std::span<const std::uint8_t> text, std::span<std::uint8_t> out,
                          std::int32_t limit) {
  const std::size_t n = text.size();
  std::size_t count = 0;
  ByteReader r(text);
  auto at = [&r](std::size_t i) -> std::uint8_t { return r.Fits(i, 1) ? r.U8(i) : 0; };
  if (n >= 3 && out.size() >= n + 1) {
    for (std::size_t start = 0; start + 3 <= n; start += 4) {
      const int c0 = Base64Value(at(start));
      const int c1 = Base64Value(at(start + 1));
      out[count++] = static_cast<std::uint8_t>(c0 * 4 + c1 / 16);
      if (at(start + 2) == '=') break;
      const int c2 = Base64Value(at(start + 2));
      out[count++] = static_cast<std::uint8_t>((c1 * 16 + c2 / 4) % 256);
      if (at(start + 3) == '=') break;
      const int c3 = Base64Value(at(start + 3));
      out[count++] = static_cast<std::uint8_t>((c2 * 64 + c3) % 256);
      if (static_cast<std::int64_t>(count) + 5 >= limit) break;
    }
  }
  if (count < out.size()) out[count] = 0;
  return static_cast<std::int32_t>(count);
}

}  // namespace orvanta::util
