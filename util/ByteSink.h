#pragma once  // The one interface between the stages of a flow: bytes in order, holes, the end.

// A flow's way through the engine is a chain of stages (reassembly, then TLS when the flow is
// TLS, then HTTP/1.1 or HTTP/2 messages, ...). Each stage hands the next one the bytes of one
// direction through a ByteSink, in stream order:
//
//   OnBytes(0, 1460 bytes) OnBytes(1460, 1460 bytes) OnHole(2920, 1460) OnBytes(4380, ...) OnEnd
//
// Offsets are the receiving stage's own (a TLS stage hands on plaintext offsets, not TCP
// offsets). Every call starts where the one before it ended: an offset never goes back and
// never skips ahead without a hole in between. After OnEnd nothing more is called.

#include <cstdint>
#include <span>

namespace orvanta::util {

/// How a direction ended.
enum class StreamEnd : std::uint8_t {
  Fin,    // the sender closed it: nothing follows the last byte
  Reset,  // the connection was reset: bytes the sender meant to send may be missing
  Stop,   // the capture stopped or gave the flow up (idle, table full): the sender may go on
};

/// One direction of a byte stream as a stage receives it.
class ByteSink {
 public:
  /// `bytes` at stream offset `offset`; valid only during the call.
  virtual void OnBytes(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
  /// The `length` bytes from `offset` will never arrive (lost before the capture saw them,
  /// dropped by the kernel, or given up on by the stage before).
  virtual void OnHole(std::uint64_t offset, std::uint64_t length) = 0;
  /// The direction is over at `offset` (one past its last byte or hole).
  virtual void OnEnd(std::uint64_t offset, StreamEnd how) = 0;

 protected:
  ~ByteSink() = default;
};

}  // namespace orvanta::util
