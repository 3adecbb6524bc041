// Reassembly on its own: segments in any order in, bytes in order with holes and an end out.

#include "capture/Reassembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/SequenceSpace.h"

namespace orvanta::capture {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// The stream's byte at `offset`.
std::uint8_t ByteAt(std::uint64_t offset) {
  return static_cast<std::uint8_t>((offset * 131) ^ (offset >> 8));
}

Bytes Segment(std::uint64_t at, std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = ByteAt(at + i);
  return b;
}

/// What a sink got, with its ranges joined: "B0-3000 H3000-4000 B4000-5000 E5000fin". Checks
/// on the way that every call starts where the one before ended and that the bytes are the
/// stream's.
class Recorder final : public util::ByteSink {
 public:
  void OnBytes(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    Check(offset);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != ByteAt(offset + i)) {
        ADD_FAILURE() << "wrong byte at " << offset + i;
        break;
      }
    }
    Add('B', offset, offset + bytes.size());
  }
  void OnHole(std::uint64_t offset, std::uint64_t length) override {
    Check(offset);
    Add('H', offset, offset + length);
  }
  void OnEnd(std::uint64_t offset, util::StreamEnd how) override {
    Check(offset);
    Flush();
    log_.append("E").append(std::to_string(offset));
    log_.append(how == util::StreamEnd::Fin     ? "fin"
                : how == util::StreamEnd::Reset ? "rst"
                                                : "stop");
    ended_ = true;
  }
  std::string Log() {
    Flush();
    return log_;
  }

 private:
  void Check(std::uint64_t offset) {
    EXPECT_FALSE(ended_) << "a call after the end";
    EXPECT_EQ(offset, next_) << "a call that does not start where the last one ended";
  }
  void Add(char kind, std::uint64_t from, std::uint64_t to) {
    if (kind != kind_ || from != to_) {
      Flush();
      kind_ = kind;
      from_ = from;
    }
    to_ = to;
    next_ = to;
  }
  void Flush() {
    if (kind_ == 0) return;
    log_.push_back(kind_);
    log_.append(std::to_string(from_)).append("-").append(std::to_string(to_)).append(" ");
    kind_ = 0;
  }
  std::string log_;
  char kind_ = 0;
  std::uint64_t from_ = 0, to_ = 0, next_ = 0;
  bool ended_ = false;
};

std::string N(std::uint64_t n) {
  return std::to_string(n);
}

std::string Joined(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) out.append(p);
  return out;
}

TEST(Reassembly, HandsOnEveryByteOnceInOrderWithTheHolesItCannotWaitFor) {
  // Steps: {at, length} a segment; {at, 0, kFin} a FIN after byte at - 1; {0, 0, kFinish} the
  // wait given up.
  enum Kind { kSegment, kFin, kFinish };
  struct Step {
    std::uint64_t at;
    std::size_t length;
    Kind kind = kSegment;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string log;
    bool waiting;  // still waiting after the steps
  };
  constexpr std::uint64_t kFar = kMaxWriteAhead;
  const Case kCases[] = {
      {"in_order",
       {{0, 1000}, {1000, 1000}, {2000, 500}, {2500, 0, kFin}},
       "B0-2500 E2500fin",
       false},
      {"one_late", {{0, 1000}, {2000, 1000}, {1000, 1000}}, "B0-3000 ", false},
      {"retransmissions_and_overlaps",
       {{0, 1000}, {500, 1000}, {0, 1500}, {3000, 500}, {2000, 1200}, {1400, 700}},
       "B0-3500 ",
       false},
      {"many_late_in_reverse",
       {{0, 100}, {500, 100}, {400, 100}, {300, 100}, {200, 100}, {100, 100}},
       "B0-600 ",
       false},
      {"a_gap_never_filled",
       {{0, 1000}, {2000, 1000}, {3000, 1000}, {0, 0, kFinish}},
       "B0-1000 H1000-2000 B2000-4000 E4000stop",
       false},
      {"a_fin_beyond_a_gap_then_the_gap_fills",
       {{0, 1000}, {2000, 1000}, {3000, 0, kFin}, {1000, 1000}},
       "B0-3000 E3000fin",
       false},
      {"a_fin_beyond_a_gap_never_filled",
       {{0, 1000}, {2000, 1000}, {3000, 0, kFin}, {0, 0, kFinish}},
       "B0-1000 H1000-2000 B2000-3000 E3000fin",
       false},
      {"a_lost_tail_before_the_fin",
       {{0, 1000}, {1000, 1000}, {3000, 0, kFin}, {0, 0, kFinish}},
       "B0-2000 H2000-3000 E3000fin",
       false},
      {"bytes_after_the_fin_are_no_part",
       {{0, 1000}, {1000, 0, kFin}, {1000, 500}, {0, 0, kFinish}},
       "B0-1000 E1000fin",
       false},
      {"held_bytes_past_a_later_fin_are_dropped",
       {{0, 1000}, {3000, 1000}, {2000, 0, kFin}, {1000, 1000}},
       "B0-2000 E2000fin",
       false},
      {"waiting_for_a_gap", {{0, 1000}, {2000, 1000}}, "B0-1000 ", true},
      {"a_fin_waiting_for_a_gap", {{0, 1000}, {1500, 0, kFin}}, "B0-1000 ", true},
      // Each segment within the window past the highest byte so far: a stream may run on far
      // past a gap; one beyond is not taken.
      {"far_ahead_in_steps_of_the_window",
       {{0, 1000}, {1000 + kFar, 10}, {1010 + 2 * kFar, 10}, {0, 0, kFinish}},
       Joined({"B0-1000 H1000-", N(1000 + kFar), " B", N(1000 + kFar), "-", N(1010 + kFar), " H",
               N(1010 + kFar), "-", N(1010 + 2 * kFar), " B", N(1010 + 2 * kFar), "-",
               N(1020 + 2 * kFar), " E", N(1020 + 2 * kFar), "stop"}),
       false},
      {"beyond_the_window_is_not_taken",
       {{0, 1000}, {1001 + kFar, 10}, {1000, 10}, {0, 0, kFinish}},
       "B0-1010 E1010stop",
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Reassembly r;
    StreamCursor cursor;
    Recorder sink;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case kSegment:
          (void)r.Take(cursor, step.at, Segment(step.at, step.length), sink);
          break;
        case kFin:
          r.Fin(cursor, step.at, sink);
          break;
        case kFinish:
          r.Finish(cursor, util::StreamEnd::Stop, sink);
          break;
      }
    }
    EXPECT_EQ(sink.Log(), c.log);
    EXPECT_EQ(r.Waiting(cursor), c.waiting);
    r.Forget(cursor);
    EXPECT_EQ(r.TotalHeld(), 0u);
    EXPECT_EQ(r.CellsInUse(), 0u);
  }
}

TEST(Reassembly, SaysWhatBecameOfEachSegment) {
  Reassembly r;
  StreamCursor cursor;
  Recorder sink;
  EXPECT_EQ(r.Take(cursor, 0, Segment(0, 100), sink), Reassembly::Taken::InOrder);
  EXPECT_EQ(r.Take(cursor, 200, Segment(200, 100), sink), Reassembly::Taken::Held);
  EXPECT_EQ(r.HeldBytes(cursor), 100u);
  EXPECT_EQ(r.Take(cursor, 50, Segment(50, 50), sink), Reassembly::Taken::Old);
  EXPECT_EQ(r.Take(cursor, 300 + kMaxWriteAhead + 1, Segment(0, 1), sink),
            Reassembly::Taken::BeyondWindow);
  EXPECT_EQ(r.Take(cursor, 100, Segment(100, 100), sink), Reassembly::Taken::InOrder);
  EXPECT_EQ(cursor.InOrder, 300u);
  EXPECT_EQ(cursor.Held, 0u);
  EXPECT_EQ(sink.Log(), "B0-300 ");
}

// The bounds: a direction holds at most kMaxRuns runs and kMaxHeldBytes bytes; beyond them
// the gaps before the segment are declared holes, and what is beyond it still waits.
TEST(Reassembly, ABoundReachedDeclaresTheGapsBeforeTheSegment) {
  struct Case {
    const char* name;
    std::uint64_t spacing;  // a segment of `length` bytes every `spacing` bytes, after a gap
    std::size_t length;
    std::size_t segments;
  };
  const Case kCases[] = {
      {"more_runs_than_kept", 100, 10, Reassembly::kMaxRuns + 5},
      {"more_bytes_than_kept", 1460, 1460,
       static_cast<std::size_t>(Reassembly::kMaxHeldBytes / 1460) + 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Reassembly r;
    StreamCursor cursor;
    Recorder sink;
    (void)r.Take(cursor, 0, Segment(0, 10), sink);
    const std::uint64_t first = 1000;  // [10, 1000) never comes
    for (std::size_t i = 0; i < c.segments; ++i) {
      const std::uint64_t at = first + i * c.spacing;
      (void)r.Take(cursor, at, Segment(at, c.length), sink);
      EXPECT_LE(r.HeldBytes(cursor), Reassembly::kMaxHeldBytes);
    }
    // Something was handed on past the first gap before the end, and nothing was lost.
    EXPECT_GT(cursor.InOrder, first);
    r.Finish(cursor, util::StreamEnd::Stop, sink);
    const std::uint64_t last = first + (c.segments - 1) * c.spacing + c.length;
    const std::string log = sink.Log();
    EXPECT_EQ(log.substr(0, 15), "B0-10 H10-1000 ");
    EXPECT_NE(log.find(Joined({"E", N(last), "stop"})), std::string::npos) << log;
    EXPECT_EQ(r.CellsInUse(), 0u);
  }
}

}  // namespace
}  // namespace orvanta::capture
