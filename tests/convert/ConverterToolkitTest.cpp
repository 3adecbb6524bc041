/*
 * Checks the buffered source and target files that converters read and write through, with the
 * scratch buffer and the message pump hook beside them. The main source and target tests run
 * tables of seeks, reads and writes, with sizes and offsets chosen around each class's
 * kBufferSize. They compare the outcome with plain bytes held in memory, so a buffering mistake
 * shows up as a difference in content, count or position. Target files live in an inner scope and
 * are read back only after their destruction, when no gathered bytes can still be pending.
 */
#include "convert/ConverterToolkit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "tests/convert/CaptureBuilders.h"

namespace orvanta::convert {
namespace {

using orvanta::test::TempDir;
using test::Bytes;

TEST(ScratchBuffer, GrowsToExactlyTheCountAndNeverShrinks) {
  ScratchBuffer buffer;
  EXPECT_EQ(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Capacity(), 0u);
  ASSERT_TRUE(buffer.Reserve(100));
  EXPECT_EQ(buffer.Capacity(), 100u);
  // A smaller request succeeds and changes nothing, while the next one, a single byte over the
  // capacity, grows it to 101 with no rounding up.
  ASSERT_TRUE(buffer.Reserve(40));
  EXPECT_EQ(buffer.Capacity(), 100u);
  ASSERT_TRUE(buffer.Reserve(101));
  EXPECT_EQ(buffer.Capacity(), 101u);
}

// A file larger than the read-ahead buffer, read in pieces at scattered positions, gives the
// same bytes as the file itself, and a read at the end succeeds without touching the buffer.
TEST(SourceFile, ReadsAtAnyPositionAsTheFileHoldsThem) {
  TempDir dir;
  // Two whole buffers and a partial one, so that reads can cross buffer boundaries and also meet a
  // short end.
  Bytes content(SourceFile::kBufferSize * 2 + 777);
  // i * 13 alone repeats every 256 bytes; adding i / 251 shifts the pattern, so bytes taken 256
  // too far on differ: offset 0 holds 0, offset 256 holds 1.
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<std::uint8_t>(i * 13 + i / 251);
  orvanta::test::WriteAll(dir.Path() / "f", content);
  ErrorCode error = 0;
  SourceFile source = OpenSource(dir.Text("f"), &error);
  ASSERT_TRUE(source.IsOpen());

  struct Step {
    const char* name;
    std::int64_t seek;  // -1: read on from where the last read ended
    std::uint32_t n;
  };
  // The order matters: all steps share one open source, so each starts with whatever the step
  // before left buffered.
  const Step kSteps[] = {
      {"small_at_start", 0, 12},
      {"continues", -1, 3188},
      {"across_buffer_end", static_cast<std::int64_t>(SourceFile::kBufferSize) - 5, 10},
      {"backwards_into_old_bytes", 100, 20},
      {"larger_than_buffer", 7, static_cast<std::uint32_t>(SourceFile::kBufferSize) + 3},
      {"continues_after_large", -1, 64},
      {"short_at_end", static_cast<std::int64_t>(content.size()) - 4, 10},
  };
  std::int64_t position = 0;
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.name);
    if (s.seek >= 0) {
      ASSERT_TRUE(source.SetPosition(s.seek));
      position = s.seek;
    }
    // The 0xAA filling shows that a short read leaves the rest alone: the last step asks for 10
    // bytes, gets 4, and the other 6 must still be 0xAA.
    Bytes got(s.n, 0xAA);
    std::uint32_t count = 0;
    ASSERT_TRUE(ReadBlock(source, got.data(), s.n, &count));
    const auto expected_count =
        std::min<std::int64_t>(s.n, static_cast<std::int64_t>(content.size()) - position);
    ASSERT_EQ(count, expected_count);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + count, content.begin() + position));
    EXPECT_TRUE(std::all_of(got.begin() + count, got.end(), [](auto b) { return b == 0xAA; }));
    position += count;
    EXPECT_EQ(source.Position(), position);
  }
  // The last step ended at the end of the file. Success there means only that no error occurred,
  // so a caller that must notice the end has to pass a count.
  std::uint8_t untouched[4] = {7, 7, 7, 7};
  EXPECT_TRUE(ReadBlock(source, untouched, 4));
  EXPECT_EQ(untouched[0], 7);
}

TEST(SourceFile, AFailedReadIsReportedWithItsError) {
  TempDir dir;
  // A handle opened for writing only is open, yet the system refuses to read from it with EBADF.
  SourceFile source(
      platform::FileHandle::Open(dir.Text("w"), platform::OpenMode::WriteCreateAlways));
  ASSERT_TRUE(source.IsOpen());
  std::uint8_t b[4];
  EXPECT_FALSE(ReadBlock(source, b, 4));
  EXPECT_EQ(source.LastError(), EBADF);
}

// The target gathers writes; whatever the order, the file must match one write per block:
// later writes win, writes past the end leave zero gaps, empty writes change nothing.
TEST(TargetFile, EndsExactlyAsWithOneSystemWritePerBlock) {
  struct Write {
    std::int64_t at;  // -1: at the current position
    std::size_t n;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
  };
  const std::size_t big = TargetFile::kBufferSize;
  // In the case that keeps stored bytes, the far write pushes the first 100 bytes out of the
  // gathered range. The later writes at 50 and 150 then leave a gap from 60 to 150, where bytes 60
  // to 99 must survive and only 100 to 149 read as zero.
  const Case kCases[] = {
      {"sequential", {{0, 100}, {-1, 50}, {-1, 3000}}},
      {"gap_past_end", {{0, 10}, {20, 5}}},
      {"gaps_between_slots", {{0, 700}, {700, 900}, {1700, 1000}, {2700, 5}, {3700, 900}}},
      {"gap_over_stored_bytes_keeps_them",
       {{0, 100}, {static_cast<std::int64_t>(big) + 1000, 10}, {50, 10}, {150, 10}}},
      {"gap_wider_than_buffer", {{0, 10}, {static_cast<std::int64_t>(big) + 100, 10}}},
      {"overlap_overwrites_inside_gathered", {{0, 100}, {50, 10}, {80, 40}}},
      {"overwrite_before_gathered_bytes", {{0, 100}, {1000, 10}, {5, 10}}},
      {"write_larger_than_buffer", {{0, 10}, {-1, big + 5}, {3, 4}}},
      {"fills_buffer_exactly_then_more", {{0, big - 1}, {-1, 1}, {-1, 1}, {big - 3, 10}}},
      {"empty_write_past_end_does_not_extend", {{0, 10}, {500, 0}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Bytes model;
    {
      ErrorCode error = 0;
      TargetFile target = CreateTarget(dir.Text("t"), &error);
      ASSERT_TRUE(target.IsOpen());
      std::int64_t position = 0;
      int seed = 0;
      for (const auto& w : c.writes) {
        // A new seed for each write shows which one won an overlap, and since packet bytes are
        // never zero, a gap cannot pass for data.
        const Bytes data = test::Packet(w.n, ++seed);
        if (w.at >= 0) {
          EXPECT_TRUE(WriteBlockAt(target, w.at, data.data(), static_cast<std::uint32_t>(w.n)));
          position = w.at;
        } else {
          EXPECT_TRUE(WriteBlock(target, data.data(), static_cast<std::uint32_t>(w.n)));
        }
        // Only a write with bytes extends the model: 0 bytes at 500 after 10 bytes leaves its size
        // at 10.
        if (w.n > 0 && model.size() < position + w.n) model.resize(position + w.n, 0);
        std::copy(data.begin(), data.end(), model.begin() + position);
        position += static_cast<std::int64_t>(w.n);
      }
      // The end must include bytes still gathered in memory, not just those already in the file.
      EXPECT_EQ(target.SeekToEnd(), static_cast<std::int64_t>(model.size()));
    }
    EXPECT_EQ(orvanta::test::ReadAll(dir.Path() / "t"), model);
  }
}

TEST(TargetFile, CreatingTruncatesAnExistingFile) {
  TempDir dir;
  orvanta::test::WriteAll(dir.Path() / "t", {1, 2, 3});
  {
    ErrorCode error = 0;
    TargetFile target = CreateTarget(dir.Text("t"), &error);
    ASSERT_TRUE(target.IsOpen());
    EXPECT_EQ(target.SeekToEnd(), 0);
  }
  EXPECT_TRUE(orvanta::test::ReadAll(dir.Path() / "t").empty());
  ErrorCode error = 0;
  EXPECT_FALSE(OpenSource(dir.Text("missing"), &error).IsOpen());
  EXPECT_EQ(error, ENOENT);
}

TEST(PumpPendingMessages, CallsTheHookWhenOneIsSet) {
  PumpPendingMessages();  // no hook: nothing happens
  int calls = 0;
  auto previous = SetMessagePumpHook([&calls] { ++calls; });
  // An empty previous hook confirms that none was left installed before this test.
  EXPECT_FALSE(previous);
  PumpPendingMessages();
  PumpPendingMessages();
  EXPECT_EQ(calls, 2);
  // The hook is shared state and holds a reference to the local counter, so it must be removed
  // before the test returns.
  auto mine = SetMessagePumpHook(nullptr);
  EXPECT_TRUE(mine);
  PumpPendingMessages();
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace orvanta::convert
