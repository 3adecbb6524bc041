// A stream direction put in order: data in any order and overlapping, within the window and
// past it, the budget spent, every kind of end; what comes out is always the bytes at their
// offsets with holes only where data never came.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quic/StreamAssembler.h"
#include "tests/quic/StreamLog.h"

namespace orvanta::quic {
namespace {

using test::quic::StreamRecord;
constexpr std::uint64_t kChunk = tls::HoldPool::kChunk;

/// The byte at stream offset `at` of the tests' streams.
std::uint8_t ByteAt(std::uint64_t at) {
  return static_cast<std::uint8_t>(at * 7 + (at >> 16));
}
std::vector<std::uint8_t> Piece(std::uint64_t offset, std::uint64_t size) {
  std::vector<std::uint8_t> out(size);
  for (std::uint64_t i = 0; i < size; ++i) out[i] = ByteAt(offset + i);
  return out;
}

struct Op {
  enum Kind { Data, Fin, Reset, Finish } kind;
  std::uint64_t offset;
  std::uint64_t size;  // Reset: the final size
};

struct Expect {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> holes;
  bool ended;
  util::StreamEnd end;
  std::uint64_t next;
};

void Feed(const std::vector<Op>& ops, const Expect& expect, std::uint32_t window = 4,
          std::size_t pool_bytes = 256 * kChunk) {
  tls::HoldPool pool(pool_bytes, pool_bytes);
  tls::HoldAccount account;
  StreamRecord out;
  {
    StreamAssembler a(pool, account, window);
    for (const Op& op : ops) {
      switch (op.kind) {
        case Op::Data:
        case Op::Fin:
          EXPECT_EQ(a.Data(op.offset, Piece(op.offset, op.size), op.kind == Op::Fin, out),
                    StreamAssembler::Result::Ok);
          break;
        case Op::Reset:
          a.Reset(op.size, out);
          break;
        case Op::Finish:
          a.Finish(out, util::StreamEnd::Stop);
          break;
      }
      EXPECT_LE(account.Chunks, window) << "more chunks than the window";
    }
    EXPECT_EQ(a.Next(), expect.next);
    if (a.Ended()) {
      EXPECT_EQ(account.Chunks, 0u) << "an ended stream holds chunks";
    }
  }
  EXPECT_EQ(pool.ChunksInUse(), 0u);
  // Holes side by side are one missing range.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
  for (const auto& h : out.holes) {
    if (!merged.empty() && merged.back().first + merged.back().second == h.first) {
      merged.back().second += h.second;
    } else {
      merged.push_back(h);
    }
  }
  EXPECT_EQ(merged, expect.holes);
  EXPECT_EQ(out.ended, expect.ended);
  if (expect.ended) {
    EXPECT_EQ(out.end, expect.end);
  }
  // Every byte handed on is the one of its offset.
  std::uint64_t at = 0;
  std::size_t hole = 0;
  std::size_t i = 0;
  while (i < out.data.size()) {
    if (hole < out.holes.size() && out.holes[hole].first == at) {
      at += out.holes[hole++].second;
      continue;
    }
    ASSERT_EQ(out.data[i], ByteAt(at)) << "offset " << at;
    ++i;
    ++at;
  }
}

TEST(StreamAssemblerTest, OrderAndEnds) {
  using util::StreamEnd;
  struct Case {
    const char* name;
    std::vector<Op> ops;
    Expect expect;
  };
  const Case kCases[] = {
      {"in_order_then_fin",
       {{Op::Data, 0, 100}, {Op::Fin, 100, 50}},
       {{}, true, StreamEnd::Fin, 150}},
      {"reversed",
       {{Op::Fin, 200, 100}, {Op::Data, 100, 100}, {Op::Data, 0, 100}},
       {{}, true, StreamEnd::Fin, 300}},
      {"retransmissions_overlap",
       {{Op::Data, 0, 100},
        {Op::Data, 50, 100},
        {Op::Data, 0, 150},
        {Op::Data, 300, 10},
        {Op::Data, 140, 200},
        {Op::Fin, 340, 0}},
       {{}, true, StreamEnd::Fin, 340}},
      {"sixteen_pieces_shuffled",
       {{Op::Data, 500, 100},
        {Op::Data, 100, 100},
        {Op::Data, 900, 100},
        {Op::Data, 300, 100},
        {Op::Data, 0, 100},
        {Op::Data, 700, 100},
        {Op::Data, 200, 100},
        {Op::Data, 800, 100},
        {Op::Data, 400, 100},
        {Op::Fin, 1500, 100},
        {Op::Data, 600, 100},
        {Op::Data, 1000, 500}},
       {{}, true, StreamEnd::Fin, 1600}},
      {"an_empty_fin", {{Op::Data, 0, 10}, {Op::Fin, 10, 0}}, {{}, true, StreamEnd::Fin, 10}},
      {"a_gap_never_filled_ends_in_a_hole",
       {{Op::Data, 0, 10}, {Op::Fin, 20, 5}, {Op::Finish, 0, 0}},
       {{{10, 10}}, true, StreamEnd::Fin, 25}},
      {"finish_without_fin_stops",
       {{Op::Data, 0, 10}, {Op::Data, 30, 5}, {Op::Finish, 0, 0}},
       {{{10, 20}}, true, StreamEnd::Stop, 35}},
      {"reset_hands_held_data_on",
       {{Op::Data, 0, 10}, {Op::Data, 20, 10}, {Op::Reset, 0, 40}},
       {{{10, 10}, {30, 10}}, true, StreamEnd::Reset, 40}},
      {"reset_below_held_data_cuts_it",
       {{Op::Data, 0, 10}, {Op::Data, 20, 10}, {Op::Reset, 0, 25}},
       {{{10, 10}}, true, StreamEnd::Reset, 25}},
      {"data_after_the_end_is_ignored",
       {{Op::Fin, 0, 10}, {Op::Data, 0, 10}, {Op::Finish, 0, 0}},
       {{}, true, StreamEnd::Fin, 10}},
      // Past the window (4 chunks from the next offset's chunk) the oldest gap is given up.
      {"past_the_window_the_gap_becomes_a_hole",
       {{Op::Data, 0, 10}, {Op::Data, 100, 10}, {Op::Data, 5 * kChunk, 10}},
       {{{10, 90}, {110, 2 * kChunk - 110}}, false, StreamEnd::Stop, 2 * kChunk}},
      {"an_offset_near_two_to_the_62",
       {{Op::Data, 0, 10}, {Op::Data, (1ull << 62) - 20, 10}, {Op::Finish, 0, 0}},
       {{{10, (1ull << 62) - 30}}, true, StreamEnd::Stop, (1ull << 62) - 10}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Feed(c.ops, c.expect);
  }
}

TEST(StreamAssemblerTest, ManyGapsGiveTheOldestUp) {
  // Every other 10 bytes: more separate ranges than are kept.
  std::vector<Op> ops;
  for (std::uint64_t i = 1; i <= StreamAssembler::kMaxRanges + 3; ++i)
    ops.push_back({Op::Data, 20 * i, 10});
  Expect expect{{{0, 20}, {30, 10}, {50, 10}}, false, util::StreamEnd::Stop, 70};
  Feed(ops, expect);
}

TEST(StreamAssemblerTest, NoChunkToHoldItGivesWhatCameBeforeUp) {
  // A budget of one chunk: the first out-of-order piece takes it, the next one finds none.
  Feed({{Op::Data, 0, 10}, {Op::Data, 100, 10}, {Op::Data, kChunk + 100, 10}, {Op::Finish, 0, 0}},
       {{{10, 90}, {110, kChunk - 10}}, true, util::StreamEnd::Stop, kChunk + 110}, 4, kChunk);
}

TEST(StreamAssemblerTest, MalformedEndsAreRefused) {
  tls::HoldPool pool;
  tls::HoldAccount account;
  StreamRecord out;
  StreamAssembler a(pool, account, 4);
  EXPECT_EQ(a.Data(100, Piece(100, 10), false, out), StreamAssembler::Result::Ok);
  // A final size below data already seen, then a second final size that differs.
  EXPECT_EQ(a.Data(0, Piece(0, 50), true, out), StreamAssembler::Result::Malformed);
  EXPECT_EQ(a.Data(110, Piece(110, 10), true, out), StreamAssembler::Result::Ok);
  EXPECT_EQ(a.Data(110, Piece(110, 5), true, out), StreamAssembler::Result::Malformed);
  EXPECT_EQ(a.Data(120, Piece(120, 1), false, out), StreamAssembler::Result::Malformed);
  EXPECT_EQ(a.Data(0, Piece(0, 100), false, out), StreamAssembler::Result::Ok);
  EXPECT_TRUE(out.ended);
  EXPECT_EQ(out.data.size(), 120u);
  EXPECT_TRUE(out.holes.empty());
}

}  // namespace
}  // namespace orvanta::quic
