#include "capture/CaptureReport.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/DatagramBuilder.h"

namespace orvanta::capture {
namespace {

using Ranges = std::vector<ByteRange>;

TEST(WrittenRanges, JoinsOverlapsAndNeighbours) {
  struct Case {
    const char* name;
    // Half-open ranges, added in this order to an empty set.
    Ranges adds;
    Ranges expected;
    std::uint64_t end;
  };
  // Ranges that overlap or merely touch become one. After {0,10} and {20,30}, adding {10,20}
  // touches both and leaves {0,30}, while {12,15} touches neither and stays a third range.
  const Case kCases[] = {
      {"appends", {{0, 10}, {10, 20}, {20, 25}}, {{0, 25}}, 25},
      {"rewrite_inside", {{0, 10}, {3, 5}}, {{0, 10}}, 10},
      {"hole_then_fill_in", {{0, 10}, {20, 30}, {10, 20}}, {{0, 30}}, 30},
      {"partial_fill_in", {{0, 10}, {20, 30}, {12, 15}}, {{0, 10}, {12, 15}, {20, 30}}, 30},
      {"one_spanning_many", {{5, 6}, {8, 9}, {11, 12}, {0, 20}}, {{0, 20}}, 20},
      {"touching_on_both_sides", {{0, 10}, {20, 30}, {10, 20}}, {{0, 30}}, 30},
      {"overlapping_the_front", {{10, 20}, {5, 12}}, {{5, 20}}, 20},
      {"empty_range_ignored", {{7, 7}, {0, 3}}, {{0, 3}}, 3},
      {"before_the_first", {{50, 60}, {0, 10}}, {{0, 10}, {50, 60}}, 60},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WrittenRanges w;
    for (const auto& r : c.adds) w.Add(r.Start, r.End);
    EXPECT_EQ(w.Ranges(), c.expected);
    EXPECT_EQ(w.End(), c.end);
    // Expected ranges lie apart, so their lengths simply add up. For partial_fill_in that is 10 +
    // 3 + 10 = 23 bytes, although End() is 30.
    std::uint64_t bytes = 0;
    for (const auto& r : c.expected) bytes += r.End - r.Start;
    EXPECT_EQ(w.Bytes(), bytes);
    EXPECT_EQ(w.ForgottenBytes(), 0u);
  }
}

// Random writes against a bitmap of the bytes really written: the set holds at most kMaxRanges
// ranges, every byte it claims was written, it is exact while it never had to forget, and
// its byte counts add up.
TEST(WrittenRanges, BoundedAndNeverClaimsAByteNotWritten) {
  // Fixed seeds make mt19937 give the same writes on each run, so a failure can be repeated.
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    constexpr std::size_t kSpan = 20000;
    std::vector<bool> written(kSpan, false);
    WrittenRanges w;
    std::uint64_t end = 0;
    for (int step = 0; step < 3000; ++step) {
      const std::uint64_t start = rng() % kSpan;
      // Lengths run from 1 to 40 and are clipped at kSpan. The start is at most 19,999, so even a
      // clipped write holds a byte.
      const std::uint64_t stop = std::min<std::uint64_t>(kSpan, start + 1 + rng() % 40);
      w.Add(start, stop);
      end = std::max(end, stop);
      for (std::uint64_t i = start; i < stop; ++i) written[i] = true;
      ASSERT_LE(w.Ranges().size(), WrittenRanges::kMaxRanges);
      // End() must stay the highest byte written even when the range that reached it has been
      // forgotten.
      ASSERT_EQ(w.End(), end);
    }
    std::uint64_t claimed = 0;
    std::uint64_t previous_end = 0;
    for (const auto& r : w.Ranges()) {
      ASSERT_LT(r.Start, r.End);
      // The first range may start at 0, where previous_end still is, so the comparison begins with
      // the second. It is strict because ranges that touch should have been joined.
      if (claimed != 0) {
        ASSERT_GT(r.Start, previous_end);  // sorted, apart
      }
      previous_end = r.End;
      for (std::uint64_t i = r.Start; i < r.End; ++i) ASSERT_TRUE(written[i]) << i;
      claimed += r.End - r.Start;
    }
    // The bitmap counts a byte once, however often it was rewritten.
    const auto really =
        static_cast<std::uint64_t>(std::count(written.begin(), written.end(), true));
    EXPECT_EQ(w.Bytes(), claimed);
    EXPECT_GT(w.ForgottenBytes(), 0u);  // 3000 short writes over 20,000 bytes leave many holes
    // At least, not equal: a byte forgotten and later written again may be counted more than once.
    EXPECT_EQ(claimed + w.ForgottenBytes() >= really, true);
  }
  // Below the bound nothing is forgotten.
  WrittenRanges w;
  // Five bytes written, five left out, so no two ranges touch and the set fills to its limit
  // exactly.
  for (std::uint64_t i = 0; i < WrittenRanges::kMaxRanges; ++i) w.Add(i * 10, i * 10 + 5);
  EXPECT_EQ(w.Ranges().size(), WrittenRanges::kMaxRanges);
  EXPECT_EQ(w.ForgottenBytes(), 0u);
  w.Add(1000, 1001);  // one more: the shortest goes
  EXPECT_EQ(w.Ranges().size(), WrittenRanges::kMaxRanges);
  EXPECT_EQ(w.ForgottenBytes(), 1u);
  // The one-byte newcomer is itself the shortest, so it is the one forgotten. The last kept range
  // is still number 63, at 63 * 10 = 630, but End() below remembers 1001.
  EXPECT_EQ(w.Ranges().back(), (ByteRange{630, 635}));
  EXPECT_EQ(w.End(), 1001u);
}

TEST(CaptureFileFacts, MissingRangesCompletenessAndCause) {
  struct Case {
    const char* name;
    Ranges writes;
    // -1 stands for an unknown size. Then only gaps below the highest written byte can be missing;
    // a lost tail shows only when the size is known.
    std::int64_t expected_size;
    WriteFailure failure;
    Ranges missing;
    bool complete;
  };
  // A file is complete only with nothing missing and no failure noted: the last case has its 100
  // bytes and still fails. Bytes beyond the expected size do no harm.
  const Case kCases[] = {
      {"whole_unknown_size", {{0, 100}}, -1, WriteFailure::None, {}, true},
      {"whole_expected", {{0, 100}}, 100, WriteFailure::None, {}, true},
      {"longer_than_expected", {{0, 120}}, 100, WriteFailure::None, {}, true},
      {"hole", {{0, 10}, {20, 100}}, -1, WriteFailure::None, {{10, 20}}, false},
      {"missing_head", {{30, 100}}, -1, WriteFailure::None, {{0, 30}}, false},
      {"missing_tail", {{0, 60}}, 100, WriteFailure::None, {{60, 100}}, false},
      {"hole_and_tail", {{0, 10}, {20, 60}}, 100, WriteFailure::None, {{10, 20}, {60, 100}}, false},
      {"nothing_written_expected", {}, 50, WriteFailure::None, {{0, 50}}, false},
      {"failure_without_holes", {{0, 100}}, -1, WriteFailure::DiskFull, {}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CaptureFileFacts f;
    // NoteWritten takes an offset and a length, whereas WrittenRanges::Add takes a start and an
    // end.
    for (const auto& r : c.writes) f.NoteWritten(r.Start, r.End - r.Start);
    f.ExpectedSize = c.expected_size;
    if (c.failure != WriteFailure::None) f.NoteFailure(c.failure, 28);
    EXPECT_EQ(f.Missing(), c.missing);
    std::uint64_t bytes = 0;
    for (const auto& r : c.missing) bytes += r.End - r.Start;
    EXPECT_EQ(f.MissingBytes(), bytes);
    EXPECT_EQ(f.Complete(), c.complete);
  }

  CaptureFileFacts f;
  EXPECT_EQ(f.FailureText(), "");
  f.NoteWritten(0, 1048576);
  f.NoteFailure(WriteFailure::DiskFull, 28);
  // The failure text keeps the byte count of the moment of failure, so these 10 bytes must not
  // change it.
  f.NoteWritten(1048576, 10);
  f.NoteFailure(WriteFailure::IoError, 5);  // only the first one counts
  EXPECT_EQ(f.FailureText(), "disk full after 1,048,576 bytes");
  EXPECT_EQ(f.FailureError, 28);
  f.NoteRemoved();  // a later removal does not replace the cause, but its bytes are gone
  EXPECT_EQ(f.FailureText(), "disk full after 1,048,576 bytes");
  // No expected size is set here, so the highest byte written, 1,048,576 + 10, bounds the missing
  // range.
  EXPECT_EQ(f.Missing(), (Ranges{{0, 1048586}}));

  // Without an earlier failure, the removal itself becomes the cause.
  CaptureFileFacts removed;
  removed.NoteWritten(0, 999);
  removed.NoteRemoved();
  EXPECT_EQ(removed.FailureText(), "file removed after 999 bytes");
  EXPECT_EQ(GroupedDecimal(0), "0");
  EXPECT_EQ(GroupedDecimal(999), "999");
  EXPECT_EQ(GroupedDecimal(1000), "1,000");
  EXPECT_EQ(GroupedDecimal(123456789012), "123,456,789,012");
  EXPECT_EQ(KindName(CaptureKind::WmvStream), "wmv-stream");
  EXPECT_EQ(KindName(CaptureKind::MmsHttp), "mms-http");
  // A media file is named by its extension; without a usable one, by its kind.
  const struct {
    CaptureKind kind;
    std::u16string path;
    const char* text;
  } kKinds[] = {{CaptureKind::Media, u"/s/V0.mp4", "mp4"},
                {CaptureKind::Media, u"/s.d/V0", "media"},
                {CaptureKind::Media, u"/s/V0.", "media"},
                {CaptureKind::Flv, u"/s/V0.mp4", "flv"}};
  // In /s.d/V0 the dot belongs to the folder, and in V0. nothing follows it, so both fall back to
  // the kind's name. The Flv case shows that its extension is not looked at.
  for (const auto& k : kKinds) {
    CaptureFileFacts f;
    f.Kind = k.kind;
    f.Path = k.path;
    EXPECT_EQ(f.KindText(), k.text) << k.text;
  }
  EXPECT_EQ(EndpointText({test::Ipv4(10, 0, 0, 2), 80}), "10.0.0.2:80");
}

}  // namespace
}  // namespace orvanta::capture
