// The two stages chained as a flow wires them: builder-made QUIC packets into quic::Connection,
// its streams into http3::Connection, the exchanges out as the message stage gets them.

#include <gtest/gtest.h>

#include "http3/Connection.h"
#include "quic/Connection.h"
#include "tests/http2/StageLog.h"
#include "tests/http3/H3Builder.h"

namespace orvanta::http3 {
namespace {

using test::quic::Bytes;
using test::quic::FrameList;
using test::quic::Peers;

TEST(ChainTest, DatagramsToExchanges) {
  struct Case {
    const char* name;
    std::string alpn;
    bool followed;
  };
  const Case kCases[] = {{"h3", "h3", true}, {"no_alpn", "", true}, {"other", "hq-interop", false}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    tls::KeyStore keys;
    tls::HoldPool pool;
    quic::Shared shared(keys, pool);
    http2::test::StageLog log;
    Connection h3(log);
    quic::Connection c(shared, h3);
    Peers peers(0x1302);
    peers.alpn = k.alpn;
    peers.AddKeys(keys);
    for (const auto& [side, d] : peers.HandshakeFlights()) {
      c.OnDatagram(side == 0 ? quic::Sender::Client : quic::Sender::Server, 0, d);
    }
    test::http3::Encoder client(4096, 4);
    test::http3::Encoder server(4096, 4);
    Bytes ci;
    Bytes si;
    const Bytes request = test::http3::Frame(0x01, client.Encode(0,
                                                                 {{":method", "GET"},
                                                                  {":scheme", "https"},
                                                                  {":authority", "v.test"},
                                                                  {":path", "/a.webm"}},
                                                                 ci));
    Bytes response = test::http3::Frame(
        0x01, server.Encode(0, {{":status", "200"}, {"content-type", "video/webm"}}, si));
    Bytes body(60000);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 5);
    test::quic::Append(response, test::http3::Frame(0x00, body));
    Bytes client_encoder = test::http3::StreamType(0x02);
    test::quic::Append(client_encoder, ci);
    Bytes server_encoder = test::http3::StreamType(0x02);
    test::quic::Append(server_encoder, si);
    // The request, then the response in packets of 1,100 bytes of stream data; the server's
    // encoder stream comes one packet late, so the response section waits for it.
    c.OnDatagram(quic::Sender::Client, 1,
                 peers.OneRtt(0, FrameList()
                                     .Stream(2, 0, test::http3::StreamType(0x00))
                                     .Stream(6, 0, client_encoder)
                                     .Stream(0, 0, request, true)));
    bool encoder_sent = false;
    for (std::size_t at = 0; at < response.size(); at += 1100) {
      const std::size_t n = std::min<std::size_t>(1100, response.size() - at);
      FrameList frames;
      if (at > 0 && !encoder_sent) {
        frames.Stream(7, 0, server_encoder);
        encoder_sent = true;
      }
      frames.Stream(0, at, std::span(response).subspan(at, n), at + n == response.size());
      c.OnDatagram(quic::Sender::Server, 2, peers.OneRtt(1, frames));
    }
    c.Finish();
    h3.Finish();
    EXPECT_TRUE(log.Problems.empty()) << log.Problems.front();
    EXPECT_EQ(h3.GetStats().NotHttp3, !k.followed);
    if (!k.followed) {
      EXPECT_TRUE(log.Streams.empty());
      continue;
    }
    ASSERT_EQ(log.Streams.count(0), 1u);
    const auto& s = log.Streams.at(0);
    EXPECT_EQ(s.RequestState, http2::BlockState::Decoded);
    EXPECT_EQ(s.Response,
              (http2::test::Fields{{":status", "200"}, {"content-type", "video/webm"}}));
    EXPECT_EQ(s.Body, body);
    EXPECT_EQ(s.End.Reason, http2::EndReason::Complete);
    EXPECT_EQ(pool.ChunksInUse(), 0u);
  }
}

}  // namespace
}  // namespace orvanta::http3
