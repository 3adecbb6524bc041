// The HTTP/3 stage over streams made with libnghttp3's QPACK encoder: exchanges in pieces of
// any size, interim responses, trailers, sections that wait for the encoder stream, holes in
// bodies, frames, sections and the encoder stream, every end, and bounds.

#include <gtest/gtest.h>

#include "http2/HeaderText.h"
#include "http3/Connection.h"
#include "tests/http2/StageLog.h"
#include "tests/http3/H3Builder.h"

namespace orvanta::http3 {
namespace {

using http2::test::StageLog;
using quic::Sender;
using test::http3::Encoder;
using test::http3::Feeder;
using test::http3::Fields;
using test::http3::Frame;
using test::quic::Bytes;

constexpr Sender kClient = Sender::Client;
constexpr Sender kServer = Sender::Server;

Bytes Body(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + 31 * i);
  return out;
}

Fields Get(const std::string& path) {
  return {{":method", "GET"},
          {":scheme", "https"},
          {":authority", "cdn.test"},
          {":path", path},
          {"user-agent", "test/1"}};
}
Fields Ok(std::size_t length) {
  return {{":status", "200"},
          {"content-type", "video/mp4"},
          {"content-length", std::to_string(length)},
          {"server", "test"}};
}

/// Both sides of a connection: the control and encoder streams and request streams, with
/// each side's encoder.
class Sides {
 public:
  Sides(std::size_t capacity, std::size_t blocked)
      : encoders_{Encoder(capacity, blocked), Encoder(capacity, blocked)} {}

  /// A request stream's two directions: the request, the response with its body in DATA
  /// frames of `frame` bytes (and trailers when given). What the sections add to the
  /// encoder streams is kept for EncoderStream.
  std::pair<Bytes, Bytes> Exchange(std::uint64_t id, const Fields& request, const Fields& response,
                                   const Bytes& body, std::size_t frame = 1000,
                                   const Fields& trailers = {}, const Fields& interim = {}) {
    Bytes client =
        Frame(0x01, encoders_[0].Encode(static_cast<std::int64_t>(id), request, instructions_[0]));
    Bytes server;
    if (!interim.empty()) {
      test::quic::Append(server, Frame(0x01, encoders_[1].Encode(static_cast<std::int64_t>(id),
                                                                 interim, instructions_[1])));
    }
    test::quic::Append(server, Frame(0x01, encoders_[1].Encode(static_cast<std::int64_t>(id),
                                                               response, instructions_[1])));
    for (std::size_t at = 0; at < body.size(); at += frame) {
      const std::size_t n = std::min(frame, body.size() - at);
      test::quic::Append(server,
                         Frame(0x00, Bytes(body.begin() + static_cast<std::ptrdiff_t>(at),
                                           body.begin() + static_cast<std::ptrdiff_t>(at + n))));
    }
    if (!trailers.empty()) {
      test::quic::Append(server, Frame(0x01, encoders_[1].Encode(static_cast<std::int64_t>(id),
                                                                 trailers, instructions_[1])));
    }
    return {client, server};
  }
  /// The encoder stream bytes of `side` made since the last call.
  Bytes TakeInstructions(int side) {
    Bytes out;
    out.swap(instructions_[side]);
    return out;
  }
  Encoder& Of(int side) { return encoders_[side]; }

 private:
  Encoder encoders_[2];
  Bytes instructions_[2];
};

class Http3Test : public ::testing::Test {
 protected:
  Connection& Make(const Limits& limits = {}) {
    h3_ = std::make_unique<Connection>(log_, limits);
    feed_ = std::make_unique<Feeder>(*h3_);
    return *h3_;
  }
  /// Opens both sides' control and encoder streams (ids 2, 6 and 3, 7).
  void Open(Sides& sides, std::size_t piece = 0) {
    for (const auto& [id, from] : {std::pair{2u, kClient}, std::pair{3u, kServer}}) {
      Bytes control = test::http3::StreamType(0x00);
      test::quic::Append(control, test::http3::Settings(4096, 16));
      feed_->Send(id, from, control, piece);
      feed_->Send(id + 4, from, test::http3::StreamType(0x02), piece);
      feed_->Send(id + 8, from, test::http3::StreamType(0x03), piece);
    }
    (void)sides;
  }
  void Instructions(Sides& sides, std::size_t piece = 0) {
    feed_->Send(6, kClient, sides.TakeInstructions(0), piece);
    feed_->Send(7, kServer, sides.TakeInstructions(1), piece);
  }
  const http2::test::StageStream& Stream(std::uint32_t id) { return log_.Streams.at(id); }

  StageLog log_;
  std::unique_ptr<Connection> h3_;
  std::unique_ptr<Feeder> feed_;
};

TEST_F(Http3Test, ExchangesInPiecesOfAnySize) {
  struct Case {
    const char* name;
    std::size_t capacity;  // 0: static table only
    std::size_t piece;
  };
  const Case kCases[] = {{"static_whole", 0, 0},
                         {"static_bytewise", 0, 1},
                         {"dynamic_whole", 4096, 0},
                         {"dynamic_7", 4096, 7},
                         {"dynamic_1500", 4096, 1500}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    log_ = StageLog();
    Connection& h3 = Make();
    Sides sides(c.capacity, 0);
    Open(sides, c.piece);
    const Bytes body0 = Body(20000, 1);
    const Bytes body4 = Body(3000, 2);
    const auto [req0, res0] = sides.Exchange(0, Get("/a.mp4"), Ok(body0.size()), body0, 1000, {},
                                             {{":status", "103"}, {"link", "</a.js>"}});
    const auto [req4, res4] =
        sides.Exchange(4, Get("/b.ts"), Ok(body4.size()), body4, 700, {{"x-checksum", "abc"}});
    // Encoder instructions go first, as a peer sends them; the two exchanges interleave.
    Instructions(sides, c.piece);
    feed_->Send(0, kClient, req0, c.piece);
    feed_->Send(4, kClient, req4, c.piece);
    feed_->End(0, kClient, util::StreamEnd::Fin);
    feed_->End(4, kClient, util::StreamEnd::Fin);
    const std::size_t half = res0.size() / 2;
    feed_->Send(0, kServer, Bytes(res0.begin(), res0.begin() + static_cast<std::ptrdiff_t>(half)),
                c.piece);
    feed_->Send(4, kServer, res4, c.piece);
    feed_->Send(0, kServer, Bytes(res0.begin() + static_cast<std::ptrdiff_t>(half), res0.end()),
                c.piece);
    feed_->End(4, kServer, util::StreamEnd::Fin);
    feed_->End(0, kServer, util::StreamEnd::Fin);
    EXPECT_TRUE(log_.Problems.empty()) << log_.Problems.front();
    ASSERT_EQ(log_.Streams.size(), 2u);
    EXPECT_EQ(Stream(0).Request, Get("/a.mp4"));
    EXPECT_EQ(Stream(0).Response, Ok(body0.size()));
    EXPECT_EQ(Stream(0).Body, body0);
    EXPECT_EQ(Stream(0).End.Reason, http2::EndReason::Complete);
    EXPECT_EQ(Stream(4).Body, body4);
    EXPECT_TRUE(Stream(4).HasTrailers);
    EXPECT_EQ(Stream(4).Trailers, (Fields{{"x-checksum", "abc"}}));
    EXPECT_EQ(h3.GetStats().UndecodableBlocks, 0u);
    EXPECT_EQ(h3.OpenExchanges(), 0u);
  }
}

TEST_F(Http3Test, TheResponseHeaderAsHttp11Text) {
  Make();
  Sides sides(4096, 0);
  Open(sides);
  struct Capture final : http2::StreamEvents {
    void OnRequest(http2::StreamSlot&, const http2::HeaderBlock&,
                   const http2::RequestInfo&) override {}
    void OnResponse(http2::StreamSlot&, const http2::HeaderBlock& response) override {
      char buffer[512];
      text.assign(buffer, http2::WriteResponseHead(response, buffer));
    }
    void OnBody(http2::StreamSlot&, std::uint64_t, std::span<const std::uint8_t>) override {}
    void OnBodyHole(http2::StreamSlot&, std::uint64_t, std::uint64_t) override {}
    void OnTrailers(http2::StreamSlot&, const http2::HeaderBlock&) override {}
    void OnStreamEnd(http2::StreamSlot&, const http2::StreamEnd&) override {}
    void OnFault(http2::Side, http2::DirectionFault, std::uint64_t) override {}
    std::string text;
  } capture;
  Connection h3(capture);
  Feeder feed(h3);
  const auto [request, response] = sides.Exchange(
      0, Get("/v"), {{":status", "206"}, {"content-range", "bytes 0-9/100"}}, Body(10, 3));
  feed.Send(7, kServer, test::http3::StreamType(0x02));
  feed.Send(7, kServer, sides.TakeInstructions(1));
  feed.Send(0, kClient, request);
  feed.Send(0, kServer, response);
  EXPECT_EQ(capture.text, "HTTP/1.1 206\r\ncontent-range: bytes 0-9/100\r\n\r\n");
}

TEST_F(Http3Test, SectionsThatWaitForTheEncoderStream) {
  Connection& h3 = Make();
  Sides sides(4096, 8);
  Open(sides);
  const Bytes body = Body(5000, 4);
  const auto [request, response] = sides.Exchange(0, Get("/w.mp4"), Ok(body.size()), body);
  const Bytes client_instructions = sides.TakeInstructions(0);
  const Bytes server_instructions = sides.TakeInstructions(1);
  ASSERT_FALSE(server_instructions.empty()) << "the encoder used no dynamic entry";
  // The sections come before the instructions they need: the response and its body wait.
  feed_->Send(0, kClient, request, 5);
  feed_->Send(0, kServer, response, 100);
  feed_->End(0, kServer, util::StreamEnd::Fin);
  EXPECT_TRUE(log_.Streams.empty() || !log_.Streams.begin()->second.Answered);
  EXPECT_GE(h3.GetStats().BlockedBlocks, 1u);
  feed_->Send(6, kClient, client_instructions, 3);
  feed_->Send(7, kServer, server_instructions, 3);
  EXPECT_TRUE(log_.Problems.empty()) << log_.Problems.front();
  ASSERT_EQ(log_.Streams.count(0), 1u);
  EXPECT_EQ(Stream(0).Request, Get("/w.mp4"));
  EXPECT_EQ(Stream(0).Response, Ok(body.size()));
  EXPECT_EQ(Stream(0).Body, body);
  EXPECT_TRUE(Stream(0).Ended);
  EXPECT_EQ(Stream(0).End.Reason, http2::EndReason::Complete);
}

TEST_F(Http3Test, HolesInBodiesFramesSectionsAndTheEncoderStream) {
  Connection& h3 = Make();
  Sides sides(4096, 8);
  Open(sides);
  const Bytes body = Body(4000, 5);
  // 0: a hole inside a DATA payload; 4: a hole over a frame header; 8: the response section
  // lost; 12: its instructions lost with a hole in the server's encoder stream.
  const auto [req0, res0] = sides.Exchange(0, Get("/0"), Ok(body.size()), body, 1000);
  const auto [req4, res4] = sides.Exchange(4, Get("/4"), Ok(body.size()), body, 1000);
  const auto [req8, res8] = sides.Exchange(8, Get("/8"), Ok(body.size()), body, 1000);
  Instructions(sides);
  sides.Of(1).AckEverything();
  const auto [req12, res12] =
      sides.Exchange(12, Get("/12"), {{":status", "200"}, {"content-type", "video/x-new"}}, body);
  const Bytes lost = sides.TakeInstructions(1);
  ASSERT_FALSE(lost.empty());
  for (const auto& [id, req] : {std::pair{0u, req0}, {4u, req4}, {8u, req8}, {12u, req12}}) {
    feed_->Send(id, kClient, req);
  }
  feed_->Send(0, kServer, Bytes(res0.begin(), res0.begin() + 1500));
  feed_->Hole(0, kServer, 200);
  feed_->Send(0, kServer, Bytes(res0.begin() + 1700, res0.end()));
  feed_->End(0, kServer, util::StreamEnd::Fin);
  const std::size_t header_end = res4.size() - 1003;  // the last DATA frame's header
  feed_->Send(4, kServer,
              Bytes(res4.begin(), res4.begin() + static_cast<std::ptrdiff_t>(header_end)));
  feed_->Hole(4, kServer, 3);
  feed_->Send(4, kServer,
              Bytes(res4.begin() + static_cast<std::ptrdiff_t>(header_end) + 3, res4.end()));
  feed_->Hole(8, kServer, 4);
  feed_->Send(8, kServer, Bytes(res8.begin() + 4, res8.end()));
  feed_->Send(12, kServer, res12);
  feed_->Hole(7, kServer, lost.size());
  EXPECT_TRUE(log_.Problems.empty()) << log_.Problems.front();
  // 0: the body with its hole at the right place.
  EXPECT_EQ(Stream(0).Holes.size(), 1u);
  Bytes expect0 = body;
  const std::size_t section0 = res0.size() - body.size() - 4 * 3;  // 4 DATA headers of 3 bytes
  ASSERT_FALSE(Stream(0).Holes.empty());
  EXPECT_EQ(Stream(0).Holes[0].second, 200u);
  std::fill_n(expect0.begin() + static_cast<std::ptrdiff_t>(Stream(0).Holes[0].first), 200, 0);
  EXPECT_EQ(Stream(0).Body, expect0);
  EXPECT_EQ(Stream(0).End.Reason, http2::EndReason::Complete);
  (void)section0;
  // 4: the framing is lost at the hole: the exchange ends there.
  EXPECT_EQ(Stream(4).End.Reason, http2::EndReason::FramingLost);
  EXPECT_EQ(Stream(4).Body.size(), 3000u);
  // 8: the lost part was the frame header: the framing is gone from the start.
  EXPECT_EQ(Stream(8).End.Reason, http2::EndReason::FramingLost);
  EXPECT_FALSE(Stream(8).Answered);
  // 12: its section needed the lost instructions: undecodable, the body still goes on.
  ASSERT_TRUE(Stream(12).Answered);
  EXPECT_EQ(Stream(12).ResponseState, http2::BlockState::Undecodable);
  ASSERT_EQ(log_.Faults.size(), 1u);
  EXPECT_EQ(log_.Faults[0].What, http2::DirectionFault::HeaderPoisoned);
  EXPECT_EQ(log_.Faults[0].From, http2::Side::Server);
  // A later section of static entries only still decodes.
  Bytes none;
  Encoder plain;
  feed_->Send(16, kClient, Frame(0x01, plain.Encode(16, Get("/16"), none)));
  feed_->Send(16, kServer, Frame(0x01, plain.Encode(16, {{":status", "204"}}, none)));
  EXPECT_EQ(Stream(16).ResponseState, http2::BlockState::Decoded);
  EXPECT_GE(h3.GetStats().UndecodableBlocks, 1u);
}

TEST_F(Http3Test, EveryEnd) {
  Connection& h3 = Make();
  Sides sides(0, 0);
  Open(sides);
  const Bytes body = Body(2000, 6);
  std::vector<std::pair<Bytes, Bytes>> ex;
  for (std::uint64_t id = 0; id < 20; id += 4)
    ex.push_back(sides.Exchange(id, Get("/x"), Ok(body.size()), body));
  for (std::uint64_t i = 0; i < ex.size(); ++i) feed_->Send(4 * i, kClient, ex[i].first);
  feed_->Send(0, kServer, ex[0].second);
  feed_->End(0, kServer, util::StreamEnd::Reset);
  feed_->Send(4, kServer, Bytes(ex[1].second.begin(), ex[1].second.begin() + 500));
  // The server's GOAWAY names stream 12: 12 and 16 are not answered.
  feed_->Send(3, kServer, Frame(0x07, Bytes{12}));
  h3.Finish();
  EXPECT_TRUE(log_.Problems.empty()) << log_.Problems.front();
  EXPECT_EQ(Stream(0).End.Reason, http2::EndReason::Reset);
  EXPECT_EQ(Stream(4).End.Reason, http2::EndReason::ConnectionEnd);
  EXPECT_EQ(Stream(8).End.Reason, http2::EndReason::ConnectionEnd);
  EXPECT_EQ(Stream(12).End.Reason, http2::EndReason::GoAway);
  EXPECT_EQ(Stream(16).End.Reason, http2::EndReason::GoAway);
  feed_->Send(20, kClient, sides.Exchange(20, Get("/late"), Ok(0), {}).first);
  EXPECT_EQ(Stream(20).End.Reason, http2::EndReason::GoAway)
      << "a request after GOAWAY ends at once";
  // Its request direction ends, then the server's starts: the exchange is not made again.
  feed_->End(20, kClient, util::StreamEnd::Fin);
  feed_->Send(20, kServer, sides.Exchange(20, Get("/late"), Ok(0), {}).second);
  EXPECT_TRUE(log_.Problems.empty()) << log_.Problems.front();
}

TEST_F(Http3Test, BoundsAndPassedOverStreams) {
  Limits limits;
  limits.MaxExchanges = 50;
  limits.MaxFieldSection = 1000;
  limits.MaxWaitingBytes = 4096;
  Connection& h3 = Make(limits);
  Sides sides(4096, 8);
  Open(sides);
  // A thousand requests that are never answered: fifty followed at once.
  for (std::uint64_t i = 0; i < 1000; ++i) {
    Bytes none;
    Encoder plain;
    feed_->Send(4 * i, kClient,
                Frame(0x01, plain.Encode(static_cast<std::int64_t>(4 * i), Get("/"), none)));
  }
  EXPECT_EQ(h3.OpenExchanges(), 50u);
  EXPECT_EQ(h3.GetStats().ExchangesOverCap, 950u);
  h3.Finish();
  log_ = StageLog();
  Connection& fresh = Make(limits);
  Open(sides);
  // A section longer than allowed, a stream id past 2^32, a push stream and a push promise,
  // an unknown frame type, a server-initiated bidirectional stream.
  Bytes big = {0x00, 0x00};
  big.resize(2000, 0x20);
  feed_->Send(0, kClient, Frame(0x01, big));
  feed_->Send(std::uint64_t{1} << 34, kClient, Frame(0x01, Bytes{0, 0}));
  feed_->Send(15, kServer, test::http3::StreamType(0x01));
  feed_->Send(0, kServer, Frame(0x05, Bytes{0, 0, 0}));
  feed_->Send(0, kServer, Frame(0x21, Bytes(10, 1)));
  feed_->Send(1, kServer, Bytes(10, 1));
  EXPECT_EQ(fresh.GetStats().OversizedBlocks, 1u);
  EXPECT_EQ(Stream(0).RequestState, http2::BlockState::Undecodable);
  EXPECT_EQ(fresh.GetStats().StreamsBeyondIds, 1u);
  EXPECT_EQ(fresh.GetStats().PushesPassedOver, 2u);
  EXPECT_FALSE(feed_->Taken(1, kServer));
  // A section that waits longer than its stream may keep bytes: given up, Undecodable.
  const Bytes body = Body(10000, 7);
  const auto [request, response] = sides.Exchange(4, Get("/wait"), Ok(body.size()), body);
  (void)sides.TakeInstructions(1);
  feed_->Send(4, kServer, response);
  ASSERT_EQ(log_.Streams.count(4), 1u);
  EXPECT_EQ(Stream(4).ResponseState, http2::BlockState::Undecodable);
  EXPECT_EQ(Stream(4).Body, body) << "the body after a given-up section goes on";
  EXPECT_LT(fresh.Footprint(), 64u * 1024);
  EXPECT_TRUE(log_.Problems.empty()) << log_.Problems.front();
}

}  // namespace
}  // namespace orvanta::http3
