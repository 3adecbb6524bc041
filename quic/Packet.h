#pragma once  // QUIC packet headers as they travel: variable-length integers, connection IDs, long
              // and short headers, and the test that a datagram starts a connection.

// Long header (Initial, 0-RTT, Handshake, Retry; Version Negotiation has version 0):
//
//   0 1 | 1 (fixed) | type (2 bits) | 4 type-specific bits (protected: reserved, pn length)
//   1 version (u32) | 5 DCID length (u8) | DCID | SCID length (u8) | SCID
//   Initial:            token length (varint) | token | length (varint) | pn (1-4) | payload
//   0-RTT, Handshake:   length (varint) | pn (1-4) | payload
//   Retry:              retry token | integrity tag (16), to the end of the datagram
//   Version Negotiation: supported versions (u32 each), to the end of the datagram
//
// Short header (1-RTT), to the end of the datagram:
//
//   0 0 | 1 (fixed) | spin | 2 reserved | key phase | pn length - 1 (2 bits)   (protected: 5 bits)
//   1 DCID (its length is not in the packet: the receiver chose it) | pn (1-4) | payload
//
// `length` covers the packet number and the payload, so the next packet of a datagram starts
// right after it (coalesced packets); a short header packet is always the last.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "quic/Version.h"
#include "util/ByteReader.h"

namespace orvanta::quic {

/// Who sent a datagram, or who receives what a connection ID names.
enum class Sender : std::uint8_t { Client = 0, Server = 1 };
[[nodiscard]] inline Sender Peer(Sender s) {
  return s == Sender::Client ? Sender::Server : Sender::Client;
}

/// The largest value of a variable-length integer (62 bits).
inline constexpr std::uint64_t kMaxVarint = (std::uint64_t{1} << 62) - 1;

/// Reads a variable-length integer at the cursor: the two high bits of its first byte give its
/// size (1, 2, 4 or 8 bytes), the rest is the value, big-endian. 0 when it does not fit (the
/// reader fails).
inline std::uint64_t ReadVarint(util::ByteReader& r) {
  const std::size_t at = r.Position();
  const std::uint8_t first = r.U8(at);
  const std::size_t size = std::size_t{1} << (first >> 6);
  if (!r.ok() || !r.Fits(at, size)) {
    (void)r.Skip(size);  // fails
    return 0;
  }
  std::uint64_t value = first & 0x3f;
  for (std::size_t i = 1; i < size; ++i) value = value << 8 | r.U8(at + i);
  (void)r.Skip(size);
  return value;
}

/// The longest connection ID of versions 1 and 2.
inline constexpr std::size_t kMaxConnectionId = 20;

struct ConnectionId {
  std::uint8_t Size = 0;
  std::array<std::uint8_t, kMaxConnectionId> Bytes{};

  /// A copy of `bytes` (at most kMaxConnectionId, else an empty ID and false).
  static bool From(std::span<const std::uint8_t> bytes, ConnectionId& out) {
    out = ConnectionId{};
    if (bytes.size() > kMaxConnectionId) return false;
    out.Size = static_cast<std::uint8_t>(bytes.size());
    if (!bytes.empty()) std::memcpy(out.Bytes.data(), bytes.data(), bytes.size());
    return true;
  }
  [[nodiscard]] std::span<const std::uint8_t> View() const { return {Bytes.data(), Size}; }
  friend bool operator==(const ConnectionId& a, const ConnectionId& b) {
    return a.Size == b.Size && std::memcmp(a.Bytes.data(), b.Bytes.data(), a.Size) == 0;
  }
};

enum class PacketKind : std::uint8_t {
  Initial,
  ZeroRtt,
  Handshake,
  Retry,
  VersionNegotiation,
  OneRtt,  // a short header
};

/// One packet's place in its datagram and its clear header fields.
struct PacketHeader {
  PacketKind Kind = PacketKind::OneRtt;
  std::uint32_t VersionNumber = 0;       // long headers
  const Version* QuicVersion = nullptr;  // nullptr for Version Negotiation and short headers
  ConnectionId Dcid;
  ConnectionId Scid;                    // long headers
  std::span<const std::uint8_t> Token;  // Initial: the token; Retry: the retry token
  std::size_t NumberOffset = 0;         // where the protected packet number starts
  std::size_t Size = 0;                 // the packet's bytes from its first byte
};

enum class [[nodiscard]] HeaderResult : std::uint8_t{
    Ok,
    Malformed,       // fields that do not fit (then nothing after it in the datagram is read)
    UnknownVersion,  // a long header of a version not followed: Size covers the datagram's rest
};

/// Reads the long header of the packet at the start of `bytes` (a datagram's rest).
HeaderResult ParseLongHeader(std::span<const std::uint8_t> bytes, PacketHeader& out);
/// Reads a short header whose DCID has `dcid_size` bytes; the packet is the whole of `bytes`.
HeaderResult ParseShortHeader(std::span<const std::uint8_t> bytes, std::size_t dcid_size,
                              PacketHeader& out);

[[nodiscard]] inline bool IsLongHeader(std::uint8_t first) {
  return (first & 0x80) != 0;
}

/// True when `datagram` starts a QUIC connection: it begins with a long-header Initial of a
/// version followed here, its DCID at least 8 bytes long (the least a client's first Initial may
/// choose) and the datagram at least 1,200 bytes (what a client must pad its first flight to).
/// Any port: the test reads the payload alone.
[[nodiscard]] bool StartsConnection(std::span<const std::uint8_t> datagram);

}  // namespace orvanta::quic
