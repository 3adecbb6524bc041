// What a connection can throw at the stage: a million streams, streams that never end, a
// frame of 16 MiB, a header block of megabytes, a CONTINUATION flood. Each is followed to its
// end with the stage's own memory bounded and the excess counted.
#include <gtest/gtest.h>

#include <string>

#include "http2/Connection.h"
#include "tests/http2/FrameBuilder.h"
#include "tests/http2/StageLog.h"

namespace orvanta::http2::test {
namespace {

constexpr std::uint8_t kEndStream = 0x1;
constexpr std::uint8_t kEndHeaders = 0x4;

/// Counts events (a StageLog would hold every stream); checks that body pieces are views of
/// the bytes being fed (`feeding`), not copies.
class Counting final : public StreamEvents {
 public:
  void OnRequest(StreamSlot&, const HeaderBlock& b, const RequestInfo&) override {
    ++requests;
    decoded_requests += b.Decoded();
  }
  void OnResponse(StreamSlot&, const HeaderBlock& b) override {
    ++responses;
    last_response = FieldsOf(b);
    last_state = b.State();
    last_dropped = b.DroppedFields();
  }
  void OnBody(StreamSlot&, std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (offset != body_end) ++gaps;
    body_end = offset + bytes.size();
    body += bytes.size();
    if (!feeding.empty() && !(bytes.data() >= feeding.data() &&
                              bytes.data() + bytes.size() <= feeding.data() + feeding.size()))
      ++copies;
  }
  void OnBodyHole(StreamSlot&, std::uint64_t, std::uint64_t) override { ++holes; }
  void OnTrailers(StreamSlot&, const HeaderBlock&) override { ++trailers; }
  void OnStreamEnd(StreamSlot& s, const StreamEnd& end) override {
    ++ends[static_cast<int>(end.Reason)];
    body_end = 0;
    (void)s;
  }
  void OnFault(Side, DirectionFault, std::uint64_t) override { ++faults; }

  std::uint64_t requests = 0, decoded_requests = 0, responses = 0, trailers = 0, holes = 0;
  std::uint64_t body = 0, body_end = 0, gaps = 0, copies = 0, faults = 0;
  std::uint64_t ends[6] = {};
  Fields last_response;
  BlockState last_state = BlockState::Absent;
  std::uint32_t last_dropped = 0;
  std::span<const std::uint8_t> feeding;
};

std::uint64_t EndsBy(const Counting& c, EndReason r) {
  return c.ends[static_cast<int>(r)];
}

/// Feeds `bytes` at the sink's running offset `at`, telling `events` which bytes are fed.
void Give(util::ByteSink& sink, std::uint64_t& at, const FrameBytes& bytes, Counting& events) {
  events.feeding = bytes;
  sink.OnBytes(at, bytes);
  events.feeding = {};
  at += bytes.size();
}

TEST(Http2Bounds, AMillionStreamsOneAfterAnotherLeaveNothingBehind) {
  Counting events;
  Connection c(events);
  std::uint64_t client_at = 0, server_at = 0;
  Give(c.Client(), client_at, Cat({Preface(), Settings({})}), events);
  Give(c.Server(), server_at, Cat({Settings({}), SettingsAck()}), events);
  constexpr std::uint32_t kStreams = 1000000, kBatch = 1000;
  const FrameBytes request = RequestBlock();
  const FrameBytes status = Indexed(kStatus200);
  const FrameBytes body(10, 0x47);
  std::size_t largest_footprint = 0;
  FrameBytes client, server;
  for (std::uint32_t first = 0; first < kStreams; first += kBatch) {
    client.clear();
    server.clear();
    for (std::uint32_t i = first; i < first + kBatch; ++i) {
      const std::uint32_t id = 2 * i + 1;
      Append(client, Frame(1, kEndStream | kEndHeaders, id, request));
      Append(server, Frame(1, kEndHeaders, id, status));
      Append(server, Frame(0, kEndStream, id, body));
    }
    Give(c.Client(), client_at, client, events);
    largest_footprint = std::max(largest_footprint, c.Footprint());
    Give(c.Server(), server_at, server, events);
  }
  c.Client().OnEnd(client_at, util::StreamEnd::Fin);
  c.Server().OnEnd(server_at, util::StreamEnd::Fin);
  EXPECT_EQ(events.requests, kStreams);
  EXPECT_EQ(events.decoded_requests, kStreams);
  EXPECT_EQ(EndsBy(events, EndReason::Complete), kStreams);
  EXPECT_EQ(events.body, std::uint64_t{kStreams} * body.size());
  EXPECT_EQ(events.gaps + events.copies + events.faults, 0u);
  EXPECT_EQ(c.GetStats().PeakOpenStreams, kBatch);
  EXPECT_EQ(c.OpenStreams(), 0u);
  // A batch's thousand open streams cost their slots; once they ended, nearly nothing is left.
  EXPECT_LT(largest_footprint, 2 * kBatch * sizeof(StreamSlot) + 64 * 1024);
  EXPECT_LT(c.Footprint(), 20 * 1024u);
}

TEST(Http2Bounds, StreamsBeyondTheCapAreCountedAndPassedOver) {
  Counting events;
  Limits limits;
  limits.MaxOpenStreams = 100;
  Connection c(events, limits);
  std::uint64_t client_at = 0, server_at = 0;
  FrameBytes client = Preface();
  FrameBytes server;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    Append(client, Frame(1, kEndStream | kEndHeaders, 2 * i + 1, RequestBlock()));
    // Every stream gets its response header; its body comes later.
    Append(server, Frame(1, kEndHeaders, 2 * i + 1, Indexed(kStatus200)));
  }
  Give(c.Client(), client_at, client, events);
  Give(c.Server(), server_at, server, events);
  EXPECT_EQ(events.requests, 100u);
  EXPECT_EQ(events.responses, 100u);
  EXPECT_EQ(c.GetStats().StreamsOverCap, 900u);
  EXPECT_EQ(c.OpenStreams(), 100u);
  EXPECT_LT(c.Footprint(), 256 * sizeof(StreamSlot) + 64 * 1024);
  // Bodies of streams passed over are counted, not reported.
  server.clear();
  for (std::uint32_t i = 0; i < 1000; ++i) Append(server, Frame(0, 0, 2 * i + 1, FrameBytes(5, 1)));
  Give(c.Server(), server_at, server, events);
  EXPECT_EQ(events.body, 500u);
  EXPECT_EQ(c.GetStats().IgnoredDataBytes, 4500u);
  c.Server().OnEnd(server_at, util::StreamEnd::Reset);
  EXPECT_EQ(EndsBy(events, EndReason::ConnectionEnd), 100u);
  EXPECT_EQ(c.OpenStreams(), 0u);
}

TEST(Http2Bounds, AFrameOf16MiBGoesOnWithoutACopy) {
  struct Row {
    const char* name;
    bool client_allows_it;  // SETTINGS_MAX_FRAME_SIZE 2^24-1 from the client
    std::uint64_t oversized;
  };
  const Row kRows[] = {{"allowed", true, 0}, {"beyond_the_default", false, 1}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Counting events;
    Connection c(events);
    std::uint64_t client_at = 0, server_at = 0;
    FrameBytes client = Preface();
    if (row.client_allows_it) Append(client, Settings({{5, kMaxFrameLength}}));
    Append(client, Frame(1, kEndStream | kEndHeaders, 1, RequestBlock()));
    Give(c.Client(), client_at, client, events);
    Give(c.Server(), server_at,
         Cat({Frame(1, kEndHeaders, 1, Indexed(kStatus200)),
              FrameHead(0, kEndStream, 1, kMaxFrameLength)}),
         events);
    FrameBytes piece(65536, 0x5a);
    std::size_t largest_footprint = 0;
    for (std::uint32_t left = kMaxFrameLength; left > 0;) {
      piece.resize(std::min<std::uint32_t>(left, 65536));
      Give(c.Server(), server_at, piece, events);
      largest_footprint = std::max(largest_footprint, c.Footprint());
      left -= static_cast<std::uint32_t>(piece.size());
    }
    EXPECT_EQ(events.body, kMaxFrameLength);
    EXPECT_EQ(events.copies + events.gaps, 0u);
    EXPECT_EQ(EndsBy(events, EndReason::Complete), 1u);
    EXPECT_EQ(c.GetStats().OversizedFrames, row.oversized);
    EXPECT_LT(largest_footprint, 32 * 1024u);
  }
}

TEST(Http2Bounds, AHeaderBlockOfMegabytesKeepsItsTableAndDropsWhatDoesNotFit) {
  struct Row {
    const char* name;
    std::size_t fragment;  // bytes of the block per HEADERS/CONTINUATION frame
  };
  const Row kRows[] = {{"large_frames", 16000}, {"continuation_flood_of_single_bytes", 1}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Counting events;
    Connection c(events);
    std::uint64_t client_at = 0, server_at = 0;
    Give(c.Client(), client_at,
         Cat({Preface(), Frame(1, kEndStream | kEndHeaders, 1, RequestBlock()),
              Frame(1, kEndStream | kEndHeaders, 3, RequestBlock())}),
         events);
    // Stream 1's response: :status, then 4,000 fields of 1 KiB (4 MiB), each added to the
    // dynamic table (which keeps only the newest few).
    FrameBytes block = Indexed(kStatus200);
    for (int i = 0; i < 4000; ++i)
      Append(block, Indexing(std::string("x-").append(std::to_string(i)),
                             std::string(1000, static_cast<char>('a' + i % 26))));
    std::size_t largest_footprint = 0;
    for (std::size_t at = 0; at < block.size(); at += row.fragment) {
      const std::size_t n = std::min(row.fragment, block.size() - at);
      const FrameBytes part(block.begin() + static_cast<std::ptrdiff_t>(at),
                            block.begin() + static_cast<std::ptrdiff_t>(at + n));
      const std::uint8_t flags = at + n == block.size() ? kEndHeaders : 0;
      Give(c.Server(), server_at, Frame(at == 0 ? 1 : 9, flags, 1, part), events);
      if (at % (1 << 18) < row.fragment)
        largest_footprint = std::max(largest_footprint, c.Footprint());
    }
    EXPECT_EQ(events.responses, 1u);
    EXPECT_EQ(events.last_state, BlockState::Decoded);
    ASSERT_FALSE(events.last_response.empty());
    EXPECT_EQ(events.last_response.front().second, "200");
    EXPECT_GT(events.last_dropped, 3900u);
    EXPECT_GE(c.GetStats().LargestHeaderBlock, 4000u * 1000);
    EXPECT_EQ(c.GetStats().TruncatedBlocks, 1u);
    EXPECT_LT(largest_footprint, 256 * 1024u);
    // Stream 3's response names the last field of the big block by its table index: the table
    // went through all of it.
    Give(c.Server(), server_at,
         Frame(1, kEndStream | kEndHeaders, 3, Cat({Indexed(kStatus200), Indexed(62)})), events);
    ASSERT_EQ(events.last_response.size(), 2u);
    EXPECT_EQ(events.last_response[1].first, "x-3999");
    EXPECT_EQ(events.faults, 0u);
  }
}

TEST(Http2Bounds, AHeaderBlockThatNeverEndsEndsWithTheConnection) {
  Counting events;
  Connection c(events);
  std::uint64_t client_at = 0, server_at = 0;
  Give(c.Client(), client_at,
       Cat({Preface(), Frame(1, kEndStream | kEndHeaders, 1, RequestBlock())}), events);
  Give(c.Server(), server_at, Frame(1, 0, 1, Indexed(kStatus200)), events);
  std::size_t largest_footprint = 0;
  const FrameBytes more = Frame(9, 0, 1, Indexed(kStatus200));
  for (int i = 0; i < 200000; ++i) {
    Give(c.Server(), server_at, more, events);
    if (i % 10000 == 0) largest_footprint = std::max(largest_footprint, c.Footprint());
  }
  EXPECT_LT(largest_footprint, 256 * 1024u);
  c.Server().OnEnd(server_at, util::StreamEnd::Fin);
  EXPECT_EQ(events.responses, 1u);
  EXPECT_EQ(events.last_state, BlockState::Undecodable);  // it never got its END_HEADERS
  EXPECT_EQ(EndsBy(events, EndReason::ConnectionEnd), 1u);
  EXPECT_EQ(c.GetStats().Frames[1], 200001u);
}

}  // namespace
}  // namespace orvanta::http2::test
