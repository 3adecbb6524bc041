#include "quic/Packet.h"

#include <algorithm>

namespace orvanta::quic {

namespace {

constexpr std::size_t kMinFirstDcid = 8;
constexpr std::size_t kMinFirstDatagram = 1200;

/// A connection ID of the long header at the cursor: length (u8) | bytes.
bool ReadConnectionId(util::ByteReader& r, ConnectionId& out) {
  const std::uint8_t size = r.U8();
  const auto bytes = r.Bytes(size);
  return r.ok() && ConnectionId::From(bytes, out);
}

}  // namespace

HeaderResult ParseLongHeader(std::span<const std::uint8_t> bytes, PacketHeader& out) {
  out = PacketHeader{};
  util::ByteReader r(bytes);
  const std::uint8_t first = r.U8();
  out.VersionNumber = r.BE32();
  if (!r.ok() || !IsLongHeader(first)) return HeaderResult::Malformed;
  if (out.VersionNumber == 0) {
    out.Kind = PacketKind::VersionNegotiation;
    if (!ReadConnectionId(r, out.Dcid) || !ReadConnectionId(r, out.Scid)) {
      return HeaderResult::Malformed;
    }
    out.Size = bytes.size();
    return HeaderResult::Ok;
  }
  out.QuicVersion = FindVersion(out.VersionNumber);
  if (out.QuicVersion == nullptr) {
    out.Size = bytes.size();
    return HeaderResult::UnknownVersion;
  }
  if (!ReadConnectionId(r, out.Dcid) || !ReadConnectionId(r, out.Scid)) {
    return HeaderResult::Malformed;
  }
  switch (out.QuicVersion->TypeOf(static_cast<std::uint8_t>(first >> 4))) {
    case LongType::Initial:
      out.Kind = PacketKind::Initial;
      out.Token =
          r.Bytes(static_cast<std::size_t>(std::min<std::uint64_t>(ReadVarint(r), bytes.size())));
      break;
    case LongType::ZeroRtt:
      out.Kind = PacketKind::ZeroRtt;
      break;
    case LongType::Handshake:
      out.Kind = PacketKind::Handshake;
      break;
    case LongType::Retry: {
      out.Kind = PacketKind::Retry;
      constexpr std::size_t kTag = 16;
      if (!r.ok() || r.Remaining() < kTag) return HeaderResult::Malformed;
      out.Token = r.Bytes(r.Remaining() - kTag);
      out.Size = bytes.size();
      return HeaderResult::Ok;
    }
  }
  const std::uint64_t length = ReadVarint(r);
  if (!r.ok() || length > r.Remaining()) return HeaderResult::Malformed;
  out.NumberOffset = r.Position();
  out.Size = r.Position() + static_cast<std::size_t>(length);
  return HeaderResult::Ok;
}

HeaderResult ParseShortHeader(std::span<const std::uint8_t> bytes, std::size_t dcid_size,
                              PacketHeader& out) {
  out = PacketHeader{};
  out.Kind = PacketKind::OneRtt;
  util::ByteReader r(bytes);
  const std::uint8_t first = r.U8();
  const auto dcid = r.Bytes(dcid_size);
  if (!r.ok() || IsLongHeader(first) || !ConnectionId::From(dcid, out.Dcid)) {
    return HeaderResult::Malformed;
  }
  out.NumberOffset = r.Position();
  out.Size = bytes.size();
  return HeaderResult::Ok;
}

bool StartsConnection(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kMinFirstDatagram) return false;
  util::ByteReader r(datagram);
  const std::uint8_t first = r.U8(0);
  if (!IsLongHeader(first) || (first & 0x40) == 0) return false;
  PacketHeader header;
  return ParseLongHeader(datagram, header) == HeaderResult::Ok &&
         header.Kind == PacketKind::Initial && header.Dcid.Size >= kMinFirstDcid;
}

}  // namespace orvanta::quic
