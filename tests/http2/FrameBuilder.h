#pragma once  // Hand-made HTTP/2 bytes for the tests: frames, HPACK representations, settings.

// For what a real peer would not send (malformed frames, floods, a table beyond the limit)
// and for streams by the million without a peer session: blocks built from HPACK's static
// table and literals never depend on a dynamic table, so they can be repeated at will.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::http2::test {

using FrameBytes = std::vector<std::uint8_t>;

inline void Append(FrameBytes& out, const FrameBytes& more) {
  if (more.empty()) return;
  const std::size_t at = out.size();
  out.resize(at + more.size());
  std::copy(more.begin(), more.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

inline FrameBytes Cat(std::initializer_list<FrameBytes> parts) {
  FrameBytes out;
  for (const FrameBytes& p : parts) Append(out, p);
  return out;
}

/// length (u24) | type | flags | stream (u32) | payload
inline FrameBytes Frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                        const FrameBytes& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  FrameBytes out(9 + payload.size());
  out[0] = static_cast<std::uint8_t>(n >> 16);
  out[1] = static_cast<std::uint8_t>(n >> 8);
  out[2] = static_cast<std::uint8_t>(n);
  out[3] = type;
  out[4] = flags;
  out[5] = static_cast<std::uint8_t>(stream >> 24);
  out[6] = static_cast<std::uint8_t>(stream >> 16);
  out[7] = static_cast<std::uint8_t>(stream >> 8);
  out[8] = static_cast<std::uint8_t>(stream);
  std::copy(payload.begin(), payload.end(), out.begin() + 9);
  return out;
}

/// Just the nine header bytes of a frame whose payload follows separately.
inline FrameBytes FrameHead(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                            std::uint32_t length) {
  FrameBytes head = Frame(type, flags, stream, {});
  head[0] = static_cast<std::uint8_t>(length >> 16);
  head[1] = static_cast<std::uint8_t>(length >> 8);
  head[2] = static_cast<std::uint8_t>(length);
  return head;
}

inline FrameBytes U32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

inline FrameBytes Preface() {
  constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  return FrameBytes(kPreface.begin(), kPreface.end());
}

inline FrameBytes Settings(std::initializer_list<std::pair<std::uint16_t, std::uint32_t>> entries) {
  FrameBytes payload;
  for (const auto& [id, value] : entries) {
    payload.push_back(static_cast<std::uint8_t>(id >> 8));
    payload.push_back(static_cast<std::uint8_t>(id));
    Append(payload, U32(value));
  }
  return Frame(4, 0, 0, payload);
}

inline FrameBytes SettingsAck() {
  return Frame(4, 0x1, 0, {});
}

/// An HPACK integer with an N-bit prefix; `first` holds the representation's flag bits.
inline FrameBytes HpackInt(std::uint32_t value, int prefix_bits, std::uint8_t first) {
  const std::uint32_t max = (1u << prefix_bits) - 1;
  if (value < max) return {static_cast<std::uint8_t>(first | value)};
  FrameBytes out = {static_cast<std::uint8_t>(first | max)};
  value -= max;
  while (value >= 128) {
    out.push_back(static_cast<std::uint8_t>(value % 128 + 128));
    value /= 128;
  }
  out.push_back(static_cast<std::uint8_t>(value));
  return out;
}

inline FrameBytes HpackString(std::string_view s) {
  FrameBytes out = HpackInt(static_cast<std::uint32_t>(s.size()), 7, 0x00);
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

/// An entry of the static or dynamic table (62 and up: the dynamic one, newest first).
inline FrameBytes Indexed(std::uint32_t index) {
  return HpackInt(index, 7, 0x80);
}

/// A literal field with a new name, not added to the dynamic table.
inline FrameBytes Literal(std::string_view name, std::string_view value) {
  return Cat({{0x00}, HpackString(name), HpackString(value)});
}

/// A literal field with a new name, added to the dynamic table.
inline FrameBytes Indexing(std::string_view name, std::string_view value) {
  return Cat({{0x40}, HpackString(name), HpackString(value)});
}

inline FrameBytes TableSizeUpdate(std::uint32_t size) {
  return HpackInt(size, 5, 0x20);
}

// Static table entries.
inline constexpr std::uint32_t kGet = 2;        // :method GET
inline constexpr std::uint32_t kPathRoot = 4;   // :path /
inline constexpr std::uint32_t kHttps = 7;      // :scheme https
inline constexpr std::uint32_t kStatus200 = 8;  // :status 200

/// A GET of / (static entries only).
inline FrameBytes RequestBlock() {
  return Cat({Indexed(kGet), Indexed(kHttps), Indexed(kPathRoot)});
}

}  // namespace orvanta::http2::test
