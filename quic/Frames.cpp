#include "quic/Frames.h"

namespace orvanta::quic {

namespace {

namespace type {
constexpr std::uint64_t kPadding = 0x00;
constexpr std::uint64_t kPing = 0x01;
constexpr std::uint64_t kAck = 0x02;
constexpr std::uint64_t kAckEcn = 0x03;
constexpr std::uint64_t kResetStream = 0x04;
constexpr std::uint64_t kStopSending = 0x05;
constexpr std::uint64_t kCrypto = 0x06;
constexpr std::uint64_t kNewToken = 0x07;
constexpr std::uint64_t kStreamFirst = 0x08;
constexpr std::uint64_t kStreamLast = 0x0f;
constexpr std::uint64_t kMaxData = 0x10;
constexpr std::uint64_t kStreamsBlockedUni = 0x17;
constexpr std::uint64_t kMaxStreamData = 0x11;
constexpr std::uint64_t kStreamDataBlocked = 0x15;
constexpr std::uint64_t kNewConnectionId = 0x18;
constexpr std::uint64_t kRetireConnectionId = 0x19;
constexpr std::uint64_t kPathChallenge = 0x1a;
constexpr std::uint64_t kPathResponse = 0x1b;
constexpr std::uint64_t kConnectionClose = 0x1c;
constexpr std::uint64_t kApplicationClose = 0x1d;
constexpr std::uint64_t kHandshakeDone = 0x1e;
constexpr std::uint64_t kDatagram = 0x30;
constexpr std::uint64_t kDatagramWithLength = 0x31;
}  // namespace type

constexpr std::size_t kResetTokenSize = 16;
constexpr std::size_t kPathDataSize = 8;

/// A length-prefixed run of bytes at the cursor: length (varint) | bytes.
std::span<const std::uint8_t> Prefixed(util::ByteReader& r) {
  const std::uint64_t n = ReadVarint(r);
  if (!r.ok() || n > r.Remaining()) {
    (void)r.Skip(r.Remaining() + 1);  // fails
    return {};
  }
  return r.Bytes(static_cast<std::size_t>(n));
}

/// Passes over an ACK frame's body; each range costs at least two bytes, so the walk is bounded
/// by the payload whatever count it claims.
void SkipAck(util::ByteReader& r, bool ecn) {
  ReadVarint(r);  // largest acknowledged
  ReadVarint(r);  // delay
  std::uint64_t ranges = ReadVarint(r);
  ReadVarint(r);  // first range
  while (r.ok() && ranges-- > 0) {
    ReadVarint(r);  // gap
    ReadVarint(r);  // range
  }
  if (ecn) {
    for (int i = 0; i < 3; ++i) ReadVarint(r);
  }
}

/// Reads one frame at the cursor.
FrameResult OneFrame(util::ByteReader& r, FrameVisitor& v) {
  const std::uint64_t frame = ReadVarint(r);
  if (!r.ok()) return FrameResult::Malformed;
  if (frame >= type::kStreamFirst && frame <= type::kStreamLast) {
    const std::uint64_t id = ReadVarint(r);
    const std::uint64_t offset = (frame & 0x04) != 0 ? ReadVarint(r) : 0;
    const auto data = (frame & 0x02) != 0 ? Prefixed(r) : r.Bytes(r.Remaining());
    if (!r.ok() || offset > kMaxVarint - data.size()) return FrameResult::Malformed;
    v.OnStream(id, offset, data, (frame & 0x01) != 0);
    return FrameResult::Ok;
  }
  switch (frame) {
    case type::kPadding:
      // Padding comes in runs (an Initial's hundreds of bytes): passed over as one.
      while (r.Remaining() > 0 && r.U8(r.Position()) == 0) (void)r.Skip(1);
      return FrameResult::Ok;
    case type::kPing:
      return FrameResult::Ok;
    case type::kHandshakeDone:
      v.OnHandshakeDone();
      return FrameResult::Ok;
    case type::kAck:
    case type::kAckEcn:
      SkipAck(r, frame == type::kAckEcn);
      break;
    case type::kResetStream: {
      const std::uint64_t id = ReadVarint(r);
      const std::uint64_t error = ReadVarint(r);
      const std::uint64_t final_size = ReadVarint(r);
      if (r.ok()) v.OnResetStream(id, error, final_size);
      break;
    }
    case type::kStopSending:
      ReadVarint(r);
      ReadVarint(r);
      break;
    case type::kCrypto: {
      const std::uint64_t offset = ReadVarint(r);
      const auto data = Prefixed(r);
      if (!r.ok() || offset > kMaxVarint - data.size()) return FrameResult::Malformed;
      v.OnCrypto(offset, data);
      break;
    }
    case type::kNewToken:
      if (Prefixed(r).empty()) return FrameResult::Malformed;  // a token is never empty
      break;
    case type::kMaxStreamData:
    case type::kStreamDataBlocked:
      ReadVarint(r);
      ReadVarint(r);
      break;
    case type::kNewConnectionId: {
      const std::uint64_t sequence = ReadVarint(r);
      const std::uint64_t retire_prior_to = ReadVarint(r);
      const std::uint8_t size = r.U8();
      const auto bytes = r.Bytes(size);
      (void)r.Skip(kResetTokenSize);
      ConnectionId id;
      if (!r.ok() || size == 0 || retire_prior_to > sequence || !ConnectionId::From(bytes, id)) {
        return FrameResult::Malformed;
      }
      v.OnNewConnectionId(sequence, retire_prior_to, id);
      break;
    }
    case type::kRetireConnectionId: {
      const std::uint64_t sequence = ReadVarint(r);
      if (r.ok()) v.OnRetireConnectionId(sequence);
      break;
    }
    case type::kPathChallenge:
    case type::kPathResponse:
      (void)r.Skip(kPathDataSize);
      break;
    case type::kConnectionClose:
    case type::kApplicationClose: {
      const std::uint64_t error = ReadVarint(r);
      if (frame == type::kConnectionClose) ReadVarint(r);  // the frame type that caused it
      Prefixed(r);                                         // reason phrase
      if (r.ok()) {
        v.OnConnectionClose(frame == type::kApplicationClose, error);
      }
      break;
    }
    case type::kDatagram:
      (void)r.Skip(r.Remaining());
      break;
    case type::kDatagramWithLength:
      Prefixed(r);
      break;
    default:
      if (frame >= type::kMaxData && frame <= type::kStreamsBlockedUni) {
        ReadVarint(r);  // MAX_DATA, MAX_STREAMS, DATA_BLOCKED, STREAMS_BLOCKED
        break;
      }
      return FrameResult::UnknownType;
  }
  return r.ok() ? FrameResult::Ok : FrameResult::Malformed;
}

}  // namespace

FrameResult WalkFrames(std::span<const std::uint8_t> payload, FrameVisitor& visitor) {
  if (payload.empty()) return FrameResult::Malformed;  // a packet holds at least one frame
  util::ByteReader r(payload);
  while (r.Remaining() > 0) {
    const FrameResult result = OneFrame(r, visitor);
    if (result != FrameResult::Ok) return result;
  }
  return FrameResult::Ok;
}

}  // namespace orvanta::quic
