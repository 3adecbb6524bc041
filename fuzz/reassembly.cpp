// Reassembly on its own: three directions' segments, FINs and finishes in the order the input
// gives, over one pool. Each direction's sink must get its stream in order, every call starting
// where the one before ended, with the stream's own bytes (the bytes at an offset are the same
// in every copy of a segment), nothing after its end; the held bytes stay within their bounds,
// and nothing is held once every direction is finished.
//
// Input: records of an operation byte (its low two bits the operation, the next two the
// direction) and its fields:
//   0: a segment (offset BE16 times 16 from the direction's base, length BE16 up to 6000)
//   1: a FIN (offset BE16 times 16 from the base)
//   2: a finish (reset when the byte's top bit is set, else a stop), then a new stream at a
//      new base
//   3: a segment far beyond the window (must not be taken)

#include <vector>

#include "capture/Reassembly.h"
#include "capture/SequenceSpace.h"
#include "fuzz/FuzzSupport.h"

namespace {

using orvanta::capture::kMaxWriteAhead;
using orvanta::capture::Reassembly;
using orvanta::capture::StreamCursor;
using orvanta::fuzz::InputReader;
using orvanta::util::StreamEnd;

std::uint8_t ByteAt(std::uint64_t offset) {
  return static_cast<std::uint8_t>((offset * 131) ^ (offset >> 8));
}

class Checker final : public orvanta::util::ByteSink {
 public:
  void OnBytes(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    Next(offset);
    FUZZ_CHECK(!bytes.empty());
    for (std::size_t i = 0; i < bytes.size(); ++i) FUZZ_CHECK(bytes[i] == ByteAt(offset + i));
    at_ = offset + bytes.size();
  }
  void OnHole(std::uint64_t offset, std::uint64_t length) override {
    Next(offset);
    FUZZ_CHECK(length > 0);
    at_ = offset + length;
  }
  void OnEnd(std::uint64_t offset, StreamEnd) override {
    Next(offset);
    ended_ = true;
  }
  void Restart(std::uint64_t base) {
    at_ = base;
    ended_ = false;
  }
  [[nodiscard]] bool Ended() const { return ended_; }
  [[nodiscard]] std::uint64_t At() const { return at_; }

 private:
  void Next(std::uint64_t offset) {
    FUZZ_CHECK(!ended_);
    FUZZ_CHECK(offset == at_);
  }
  std::uint64_t at_ = 0;
  bool ended_ = false;
};

struct Direction {
  StreamCursor cursor;
  Checker sink;
  std::uint64_t base = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  Reassembly reassembly;
  Direction directions[3];
  std::vector<std::uint8_t> bytes;
  std::uint64_t next_base = 0;
  while (!in.Empty()) {
    const std::uint8_t op = in.U8();
    Direction& d = directions[((op >> 2) & 3) % 3];
    switch (op & 3) {
      case 0:
      case 3: {
        std::uint64_t at = d.base + std::uint64_t{in.BE16()} * 16;
        if ((op & 3) == 3) at = d.cursor.End + kMaxWriteAhead + 1 + in.U8();
        const std::size_t length = in.BE16() % 6001;
        bytes.resize(length);
        for (std::size_t i = 0; i < length; ++i) bytes[i] = ByteAt(at + i);
        const std::uint64_t window_end = d.cursor.End + kMaxWriteAhead;
        const bool ended = d.cursor.Ended != 0;
        const Reassembly::Taken taken = reassembly.Take(d.cursor, at, bytes, d.sink);
        FUZZ_CHECK((taken == Reassembly::Taken::BeyondWindow) == (!ended && at > window_end));
        break;
      }
      case 1:
        reassembly.Fin(d.cursor, d.base + std::uint64_t{in.BE16()} * 16, d.sink);
        break;
      case 2:
        reassembly.Finish(d.cursor, (op & 0x80) != 0 ? StreamEnd::Reset : StreamEnd::Stop, d.sink);
        FUZZ_CHECK(d.sink.Ended());
        FUZZ_CHECK(!reassembly.Waiting(d.cursor));
        reassembly.Forget(d.cursor);
        // A new stream, as a new connection in the same record would start.
        next_base += 1u << 21;
        d.base = next_base;
        d.cursor = StreamCursor{d.base, d.base, 0, 0};
        d.sink.Restart(d.base);
        break;
    }
    FUZZ_CHECK(reassembly.HeldBytes(d.cursor) <= Reassembly::kMaxHeldBytes);
    FUZZ_CHECK(reassembly.TotalHeld() <= Reassembly::kMaxTotalBytes);
    FUZZ_CHECK(d.sink.At() == d.cursor.InOrder || d.sink.Ended());
  }
  for (Direction& d : directions) {
    reassembly.Finish(d.cursor, StreamEnd::Stop, d.sink);
    FUZZ_CHECK(d.sink.Ended());
    reassembly.Forget(d.cursor);
  }
  FUZZ_CHECK(reassembly.TotalHeld() == 0);
  FUZZ_CHECK(reassembly.CellsInUse() == 0);
  return 0;
}
