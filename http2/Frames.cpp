#include "http2/Frames.h"

#include <algorithm>

#include "util/ByteReader.h"

namespace orvanta::http2 {

bool ReadFrameHeader(std::span<const std::uint8_t> bytes, FrameHeader& out) {
  util::ByteReader r(bytes);
  const std::uint32_t length_high = r.BE16(0);
  const std::uint8_t length_low = r.U8(2);
  const std::uint8_t type = r.U8(3);
  const std::uint8_t frame_flags = r.U8(4);
  const std::uint32_t stream = r.BE32(5);
  if (!r.ok()) return false;
  out.Length = length_high << 8 | length_low;
  out.Type = type;
  out.Flags = frame_flags;
  out.StreamId = stream & 0x7fffffffu;
  return true;
}

PrefaceMatch MatchPreface(std::span<const std::uint8_t> first) {
  const std::size_t n = std::min(first.size(), kClientPreface.size());
  if (!std::equal(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(n),
                  kClientPreface.begin()))
    return PrefaceMatch::No;
  return n == kClientPreface.size() ? PrefaceMatch::Yes : PrefaceMatch::NeedMore;
}

namespace {

int Base64UrlValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::ptrdiff_t DecodeBase64Url(std::string_view text, std::span<std::uint8_t> out) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return -1;  // one character carries fewer than eight bits
  std::size_t written = 0;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const int v = Base64UrlValue(c);
    if (v < 0) return -1;
    bits = (bits << 6 | static_cast<std::uint32_t>(v)) & 0xffffff;
    held += 6;
    if (held >= 8) {
      held -= 8;
      if (written >= out.size()) return -1;
      out[written++] = static_cast<std::uint8_t>(bits >> held);
    }
  }
  return static_cast<std::ptrdiff_t>(written);
}

}  // namespace orvanta::http2
