// Frame-level reading: the preface, base64url settings, frames a peer should not send (passed
// over by their length, framing kept), blocks cut by other frames, table-size settings and
// their acknowledgement.
#include <gtest/gtest.h>

#include <string>

#include "http2/Connection.h"
#include "http2/Frames.h"
#include "tests/http2/FrameBuilder.h"
#include "tests/http2/StageLog.h"

namespace orvanta::http2::test {
namespace {

constexpr std::uint8_t kEndStream = 0x1;
constexpr std::uint8_t kEndHeaders = 0x4;
constexpr std::uint8_t kPadded = 0x8;
constexpr std::uint8_t kPriority = 0x20;

std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Http2Frames, PrefaceIsMatchedAsItArrives) {
  struct Row {
    std::string_view first;
    PrefaceMatch want;
  };
  const Row kRows[] = {
      {"", PrefaceMatch::NeedMore},
      {"PRI * HTTP/2.0\r\n", PrefaceMatch::NeedMore},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", PrefaceMatch::Yes},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\x00\x00\x00\x04", PrefaceMatch::Yes},
      {"PRI * HTTP/1.1\r\n", PrefaceMatch::No},
      {"GET / HTTP/1.1\r\n", PrefaceMatch::No},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.first));
    EXPECT_EQ(MatchPreface(AsBytes(row.first)), row.want);
  }
}

TEST(Http2Frames, Base64UrlOfUpgradeSettings) {
  struct Row {
    std::string_view text;
    std::ptrdiff_t length;  // -1: refused
    std::vector<std::uint8_t> bytes;
  };
  const Row kRows[] = {
      {"AAMAAABkAAQAAP__", 12, {0, 3, 0, 0, 0, 0x64, 0, 4, 0, 0, 0xff, 0xff}},
      {"AAMAAABkAAQAAP__==", 12, {0, 3, 0, 0, 0, 0x64, 0, 4, 0, 0, 0xff, 0xff}},
      {"-_8", 2, {0xfb, 0xff}},
      {"", 0, {}},
      {"AAMAAABkAAQAAP//", -1, {}},  // '/' is base64, not base64url
      {"A", -1, {}},
      {"AA AA", -1, {}},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.text));
    std::uint8_t out[16] = {};
    const std::ptrdiff_t n = DecodeBase64Url(row.text, out);
    ASSERT_EQ(n, row.length);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + std::max<std::ptrdiff_t>(n, 0)), row.bytes);
  }
  std::uint8_t small[2];
  EXPECT_EQ(DecodeBase64Url("AAMAAABk", small), -1);  // does not fit
}

TEST(Http2Frames, FrameHeaderClearsTheReservedBit) {
  const FrameBytes head = FrameHead(0xfa, 0x5c, 0x80000003u, 0x123456);
  FrameHeader f;
  ASSERT_TRUE(ReadFrameHeader(head, f));
  EXPECT_EQ(f.Length, 0x123456u);
  EXPECT_EQ(f.Type, 0xfa);
  EXPECT_EQ(f.Flags, 0x5c);
  EXPECT_EQ(f.StreamId, 3u);
  EXPECT_FALSE(ReadFrameHeader(std::span<const std::uint8_t>(head).first(8), f));
}

/// The client asks for stream 1, then the server sends `odd` (frames of its own), then a
/// response on stream 1 whose block refers to nothing earlier. Returns what was reported.
StageLog AfterOddFrames(const FrameBytes& odd, Stats* stats = nullptr) {
  StageLog log;
  Connection c(log);
  const FrameBytes client = Cat({Preface(), Frame(1, kEndStream | kEndHeaders, 1, RequestBlock()),
                                 Frame(1, kEndStream | kEndHeaders, 3, RequestBlock())});
  c.Client().OnBytes(0, client);
  const FrameBytes server = Cat({Settings({}), odd, Frame(1, kEndHeaders, 1, Indexed(kStatus200)),
                                 Frame(0, kEndStream, 1, {1, 2, 3})});
  c.Server().OnBytes(0, server);
  c.Client().OnEnd(client.size(), util::StreamEnd::Fin);
  c.Server().OnEnd(server.size(), util::StreamEnd::Fin);
  if (stats != nullptr) *stats = c.GetStats();
  return log;
}

TEST(Http2Frames, FramesThatDoNotFitArePassedOverByTheirLength) {
  struct Row {
    const char* name;
    FrameBytes odd;
    std::uint64_t malformed;
    bool blocks_decode;  // a header block among them poisons the server's table
  };
  const Row kRows[] = {
      {"ping_priority_window_update_unknown",
       Cat({Frame(6, 0, 0, FrameBytes(8, 1)), Frame(2, 0, 1, FrameBytes(5, 0)),
            Frame(8, 0, 0, U32(1000)), Frame(0xfa, 0xff, 7, FrameBytes(300, 9))}),
       0, true},
      {"data_padding_longer_than_the_frame", Frame(0, kPadded, 3, {10, 1, 2}), 1, true},
      {"data_padded_but_empty", Frame(0, kPadded, 3, {}), 1, true},
      {"rst_stream_of_three_bytes", Frame(3, 0, 3, {0, 0, 8}), 1, true},
      {"settings_of_five_bytes", Frame(4, 0, 0, {0, 1, 0, 0, 0}), 1, true},
      {"settings_ack_with_a_payload", Frame(4, 0x1, 0, FrameBytes(6, 0)), 1, true},
      {"continuation_without_a_block", Frame(9, kEndHeaders, 3, Indexed(kStatus200)), 1, true},
      {"goaway_of_four_bytes", Frame(7, 0, 0, U32(0)), 1, true},
      {"headers_padding_longer_than_the_frame",
       Frame(1, kPadded | kEndHeaders, 3, Cat({{200}, Indexed(kStatus200)})), 1, false},
      {"headers_priority_without_room", Frame(1, kPriority | kEndHeaders, 3, {0, 0, 0}), 1, false},
      {"push_promise_of_two_bytes", Frame(5, kEndHeaders, 1, {0, 0}), 1, false},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Stats stats;
    const StageLog log = AfterOddFrames(row.odd, &stats);
    EXPECT_EQ(stats.MalformedFrames, row.malformed);
    EXPECT_LT(stats.FramingLostAt[1], 0);
    const StageStream& s = log.Streams.at(1);
    EXPECT_EQ(s.ResponseState, row.blocks_decode ? BlockState::Decoded : BlockState::Undecodable);
    EXPECT_EQ(s.Body, (Bytes{1, 2, 3}));
    EXPECT_EQ(s.End.Reason, EndReason::Complete);
  }
}

TEST(Http2Frames, ABlockCutByAnotherFrameIsUndecodable) {
  StageLog log;
  Connection c(log);
  c.Client().OnBytes(0, Cat({Preface(), Frame(1, kEndStream | kEndHeaders, 1, RequestBlock()),
                             Frame(1, kEndStream | kEndHeaders, 3, RequestBlock())}));
  // HEADERS without END_HEADERS, then a DATA frame where its CONTINUATION belongs.
  c.Server().OnBytes(0, Cat({Frame(1, 0, 1, Indexed(kStatus200)), Frame(0, 0, 1, {7}),
                             Frame(9, kEndHeaders, 1, Indexed(kStatus200)),
                             Frame(1, kEndHeaders | kEndStream, 3, Indexed(kStatus200))}));
  ASSERT_EQ(log.Faults.size(), 1u);
  EXPECT_EQ(log.Faults[0].What, DirectionFault::HeaderPoisoned);
  EXPECT_EQ(log.Streams.at(1).ResponseState, BlockState::Undecodable);
  EXPECT_EQ(log.Streams.at(1).Body, (Bytes{7}));  // the stream is known: its DATA goes on
  EXPECT_EQ(log.Streams.at(3).ResponseState, BlockState::Undecodable);
  EXPECT_EQ(log.Streams.at(3).End.Reason, EndReason::Complete);
}

TEST(Http2Frames, ResetAndGoAwayFromEitherSide) {
  StageLog log;
  Connection c(log);
  FrameBytes client = Preface();
  for (std::uint32_t id = 1; id <= 9; id += 2)
    Append(client, Frame(1, kEndStream | kEndHeaders, id, RequestBlock()));
  c.Client().OnBytes(0, client);
  FrameBytes server;
  for (std::uint32_t id = 1; id <= 9; id += 2)
    Append(server, Frame(1, kEndHeaders, id, Indexed(kStatus200)));
  Append(server, Frame(5, kEndHeaders, 1, Cat({U32(2), RequestBlock()})));  // push of stream 2
  Append(server, Frame(3, 0, 3, U32(0x8)));                                 // RST_STREAM CANCEL
  Append(server, Frame(7, 0, 0, Cat({U32(5), U32(0)})));                    // GOAWAY last 5
  Append(server, Frame(7, 0, 0, Cat({U32(7), U32(0)})));  // a higher last id changes nothing
  c.Server().OnBytes(0, server);
  c.Client().OnBytes(client.size(), Cat({Frame(3, 0, 1, U32(0x5)),  // RST 1 STREAM_CLOSED
                                         Frame(7, 0, 0, Cat({U32(0), U32(2)}))}));  // GOAWAY 0
  const auto end = [&](std::uint32_t id) { return log.Streams.at(id).End; };
  EXPECT_EQ(end(1).Reason, EndReason::Reset);
  EXPECT_EQ(end(1).By, Side::Client);
  EXPECT_EQ(end(1).Code, 5u);
  EXPECT_EQ(end(3).Reason, EndReason::Reset);
  EXPECT_EQ(end(3).By, Side::Server);
  EXPECT_EQ(end(3).Code, 8u);
  EXPECT_FALSE(log.Streams.at(5).Ended);
  for (const std::uint32_t id : {7u, 9u}) {
    EXPECT_EQ(end(id).Reason, EndReason::GoAway);
    EXPECT_EQ(end(id).By, Side::Server);
  }
  EXPECT_EQ(end(2).Reason, EndReason::GoAway);  // the client's GOAWAY names pushes
  EXPECT_EQ(end(2).By, Side::Client);
  EXPECT_EQ(end(2).Code, 2u);
  EXPECT_EQ(c.OpenStreams(), 1u);
  // A request the server will never process, seen after its GOAWAY, ends at once.
  c.Client().OnBytes(client.size() + 30, Frame(1, kEndStream | kEndHeaders, 11, RequestBlock()));
  EXPECT_EQ(end(11).Reason, EndReason::GoAway);
  EXPECT_TRUE(log.Problems.empty());
}

TEST(Http2Frames, ARequestAfterTheServersEndEndsAtOnce) {
  struct Row {
    const char* name;
    FrameBytes server;
    EndReason reason;
  };
  const Row kRows[] = {
      {"server_direction_ended", {}, EndReason::ConnectionEnd},
      {"server_framing_lost", FrameBytes(5, 0xee), EndReason::FramingLost},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    StageLog log;
    Connection c(log);
    c.Server().OnBytes(0, row.server);  // a frame header cut short by the hole, or none
    if (!row.server.empty()) c.Server().OnHole(row.server.size(), 10);
    c.Server().OnEnd(row.server.size() + 10, util::StreamEnd::Fin);
    c.Client().OnBytes(0, Cat({Preface(), Frame(1, kEndStream | kEndHeaders, 1, RequestBlock())}));
    ASSERT_EQ(log.Streams.count(1), 1u);
    EXPECT_EQ(log.Streams.at(1).End.Reason, row.reason);
    EXPECT_EQ(c.OpenStreams(), 0u);
  }
}

/// The server's response blocks as the client's SETTINGS_HEADER_TABLE_SIZE and the server's
/// acknowledgement of it come and go.
TEST(Http2Frames, TableSizeSettingsTakeEffectWhenAcknowledged) {
  struct Row {
    const char* name;
    std::uint32_t client_table;  // the client's SETTINGS_HEADER_TABLE_SIZE
    Limits limits;
    FrameBytes before_ack;  // a block of the server's before its SETTINGS ACK
    FrameBytes after_ack;   // and one after
    BlockState before, after;
  };
  Limits big;
  big.MaxHeaderTable = 1 << 20;
  const FrameBytes plain = Indexed(kStatus200);
  const Row kRows[] = {
      // A smaller table binds only from the ACK on; then its update must come first.
      {"smaller_table_before_ack_needs_no_update",
       0,
       {},
       plain,
       Cat({TableSizeUpdate(0), plain}),
       BlockState::Decoded,
       BlockState::Decoded},
      {"smaller_table_after_ack_needs_its_update",
       0,
       {},
       plain,
       plain,
       BlockState::Decoded,
       BlockState::Undecodable},
      // A larger table may be used at once.
      {"larger_table_at_once",
       16384,
       {},
       Cat({TableSizeUpdate(16384), plain}),
       plain,
       BlockState::Decoded,
       BlockState::Decoded},
      {"update_beyond_the_setting",
       8192,
       {},
       Cat({TableSizeUpdate(16384), plain}),
       plain,
       BlockState::Undecodable,
       BlockState::Undecodable},
      // The stage holds a peer's table to Limits::MaxHeaderTable.
      {"table_beyond_the_limit",
       1 << 20,
       {},
       Cat({TableSizeUpdate(1 << 20), plain}),
       plain,
       BlockState::Undecodable,
       BlockState::Undecodable},
      {"table_within_a_raised_limit", 1 << 20, big, Cat({TableSizeUpdate(1 << 20), plain}), plain,
       BlockState::Decoded, BlockState::Decoded},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    StageLog log;
    Connection c(log, row.limits);
    c.Client().OnBytes(0, Cat({Preface(), Settings({{1, row.client_table}}),
                               Frame(1, kEndStream | kEndHeaders, 1, RequestBlock()),
                               Frame(1, kEndStream | kEndHeaders, 3, RequestBlock())}));
    c.Server().OnBytes(
        0, Cat({Settings({}), Frame(1, kEndHeaders | kEndStream, 1, row.before_ack), SettingsAck(),
                Frame(1, kEndHeaders | kEndStream, 3, row.after_ack)}));
    EXPECT_EQ(log.Streams.at(1).ResponseState, row.before);
    EXPECT_EQ(log.Streams.at(3).ResponseState, row.after);
  }
}

TEST(Http2Frames, UpgradeSettingsAreInForceAtOnce) {
  StageLog log;
  Connection c(log);
  UpgradeRequest up;
  up.Method = "GET";
  up.Authority = "media.test";
  up.Path = "/clip.webm";
  up.Http2Settings = "AAEAAAAA";  // SETTINGS_HEADER_TABLE_SIZE 0
  c.StartUpgraded(up);
  ASSERT_EQ(log.Streams.count(1), 1u);
  EXPECT_EQ(log.Streams.at(1).Request, (Fields{{":method", "GET"},
                                               {":scheme", "http"},
                                               {":authority", "media.test"},
                                               {":path", "/clip.webm"}}));
  // The 101 acknowledged the table of 0: the first block must begin with its update.
  c.Server().OnBytes(0, Cat({Settings({}), Frame(1, kEndHeaders, 1, Indexed(kStatus200))}));
  EXPECT_EQ(log.Streams.at(1).ResponseState, BlockState::Undecodable);
}

}  // namespace
}  // namespace orvanta::http2::test
