#pragma once  // The frames of one decrypted QUIC packet: those the stage follows handed to a
              // visitor, the rest passed over by their encoded size.

// A payload is a run of frames, each starting with its type (a variable-length integer). Those
// read here (offsets, lengths and ids are variable-length integers):
//
//   0x00 PADDING | 0x01 PING | 0x1e HANDSHAKE_DONE                      (type alone)
//   0x02/0x03 ACK  largest | delay | range count | first range | (gap, range)... [| 3 ECN counts]
//   0x04 RESET_STREAM  id | error | final size        0x05 STOP_SENDING  id | error
//   0x06 CRYPTO  offset | length | data               0x07 NEW_TOKEN  length | token
//   0x08..0x0f STREAM  id | [offset if 0x04] | [length if 0x02] | data (to the packet's end
//               without 0x02) ; 0x01 FIN
//   0x10 MAX_DATA | 0x11 MAX_STREAM_DATA id | 0x12/0x13 MAX_STREAMS | 0x14 DATA_BLOCKED |
//   0x15 STREAM_DATA_BLOCKED id | 0x16/0x17 STREAMS_BLOCKED           (one value more each)
//   0x18 NEW_CONNECTION_ID  sequence | retire prior to | length (u8, 1..20) | id | token (16)
//   0x19 RETIRE_CONNECTION_ID  sequence
//   0x1a PATH_CHALLENGE / 0x1b PATH_RESPONSE  8 bytes
//   0x1c CONNECTION_CLOSE  error | frame type | reason length | reason
//   0x1d CONNECTION_CLOSE (application)  error | reason length | reason
//   0x30 DATAGRAM  data to the end   0x31 DATAGRAM  length | data
//
// A frame of another type cannot be passed over (its size is its own), so the walk stops there.

#include <cstdint>
#include <span>

#include "quic/Packet.h"

namespace orvanta::quic {

class FrameVisitor {
 public:
  /// `data` is valid during the call only (as every span here).
  virtual void OnCrypto(std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
  virtual void OnStream(std::uint64_t id, std::uint64_t offset, std::span<const std::uint8_t> data,
                        bool fin) = 0;
  virtual void OnResetStream(std::uint64_t id, std::uint64_t error, std::uint64_t final_size) = 0;
  virtual void OnNewConnectionId(std::uint64_t sequence, std::uint64_t retire_prior_to,
                                 const ConnectionId& id) = 0;
  virtual void OnRetireConnectionId(std::uint64_t sequence) = 0;
  virtual void OnConnectionClose(bool application, std::uint64_t error) = 0;
  virtual void OnHandshakeDone() = 0;

 protected:
  ~FrameVisitor() = default;
};

enum class [[nodiscard]] FrameResult : std::uint8_t{
    Ok,
    Malformed,    // a frame that does not fit, or fields out of range (offset + length past 2^62)
    UnknownType,  // a type not known here: the frames after it are not read
};

/// Walks `payload` in order, calling `visitor` for each frame of interest until the end or the
/// first frame that cannot be read. Frames before a bad one have been visited.
FrameResult WalkFrames(std::span<const std::uint8_t> payload, FrameVisitor& visitor);

}  // namespace orvanta::quic
