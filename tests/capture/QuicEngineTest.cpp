// HTTP/3 over QUIC through the whole engine: connections of the QUIC tests' builder (packets
// protected with libcrypto as real peers protect them, HTTP/3 sections by libnghttp3's QPACK
// encoder) sent as the UDP datagrams of one address pair. Every media response must come out
// as a file holding exactly the body sent (a resource's Range pieces joined), with its URL,
// HTTP version, stream and QUIC facts; a connection without keys is listed, not saved.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/capture/EngineRig.h"
#include "tests/capture/Http2Wire.h"
#include "tests/capture/MediaSignatures.h"
#include "tests/capture/QuicWire.h"
#include "tests/capture/Switches.h"
#include "tests/support/FakeTicks.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::capture {
namespace {

using test_quic::Bytes;
using test_quic::Datagrams;
using test_quic::Media;
using test_quic::Piece;
using test_quic::Session;

TEST(QuicEngine, EachRequestStreamIsAnExchangeSavedWholeWithItsFacts) {
  const Bytes flv = test::FlvMedia(150000, 3);
  const Bytes ranged = test::FlvMedia(100000, 4);
  const Bytes webm = test::media::Join({test::media::Ebml("webm"), test::media::Fill(0x42, 70000)});
  struct Want {
    std::string path;
    Bytes content;
    std::int64_t stream;
  };
  struct Case {
    const char* name;
    Session session;
    std::string cipher;
    std::vector<Want> files;
  };
  const Case kCases[] = {
      {"aes_128_version_1_ipv4",
       {0x1301, 1, false, true, false, false, {Media("/a.flv", flv, "video/x-flv")}},
       "TLS_AES_128_GCM_SHA256",
       {{"/a.flv", flv, 0}}},
      // The new path is found by the connection IDs its packets carry.
      {"client_moves_to_another_port",
       {0x1301, 1, false, true, false, true, {Media("/a.webm", webm, "video/webm")}},
       "TLS_AES_128_GCM_SHA256",
       {{"/a.webm", webm, 0}}},
      {"chacha20_version_2_ipv6_key_update",
       {0x1303, 0x6b3343cf, true, true, true, false, {Media("/a.flv", flv, "video/x-flv")}},
       "TLS_CHACHA20_POLY1305_SHA256",
       {{"/a.flv", flv, 0}}},
      {"range_pieces_joined",
       {0x1302,
        1,
        false,
        true,
        false,
        false,
        {Piece("/r.flv", ranged, 0, 60000), Piece("/r.flv", ranged, 60000, 100000)}},
       "TLS_AES_256_GCM_SHA384",
       {{"/r.flv", ranged, 0}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::FakeTicks ticks(100);
    test::EngineRig rig(ticks);
    tls::KeyStore keys;
    tls::HoldPool pool;
    rig.Engine().SetQuicKeys(keys, pool);
    rig.PrepareCapture(test::AllKinds(), dir.Text(), u"q");
    for (const test::ByteString& d : Datagrams(c.session, keys)) {
      rig.OnPacket(d.data(), static_cast<int>(d.size()));
    }
    EXPECT_EQ(rig.Engine().Quic().Flows, 1u);
    rig.CloseStreams();
    EXPECT_EQ(rig.Engine().Quic().PacketsFailed, 0u);
    EXPECT_TRUE(rig.Engine().Quic().Encrypted.empty());
    ASSERT_EQ(rig.Facts().size(), c.files.size());
    for (const Want& want : c.files) {
      SCOPED_TRACE(want.path);
      const CaptureFileFacts& f = rig.Facts().front();
      EXPECT_EQ(f.Url, "https://video.test" + want.path);
      EXPECT_EQ(test::ReadAll(util::ToUtf8(f.Path)), want.content);
      EXPECT_EQ(f.HttpVersion, "3");
      EXPECT_EQ(f.StreamId, want.stream);
      EXPECT_EQ(f.Quic.Version, c.session.version == 1 ? "1" : "2");
      EXPECT_EQ(f.Quic.Cipher, c.cipher);
      EXPECT_EQ(f.Server.Port, 443);
      EXPECT_EQ(f.Client.Port, 50123);
      EXPECT_EQ(f.Client.Ipv6, c.session.ipv6);
      EXPECT_TRUE(f.Complete());
    }
    EXPECT_EQ(rig.Engine().Buffers().Lent(), 0u);
    EXPECT_EQ(rig.Engine().ConnectionStates().Lent(), 0u);
    EXPECT_EQ(rig.Engine().UdpFlows().Count(), 0);
  }
}

TEST(QuicEngine, AConnectionWithoutKeysIsListedWithTheReason) {
  test::TempDir dir;
  test::FakeTicks ticks(100);
  test::EngineRig rig(ticks);
  tls::KeyStore keys;
  tls::HoldPool pool;
  rig.Engine().SetQuicKeys(keys, pool);
  rig.PrepareCapture(test::AllKinds(), dir.Text(), u"q");
  Session s;
  s.keys = false;
  s.responses = {Media("/a.flv", test::FlvMedia(30000, 1), "video/x-flv")};
  const auto datagrams = Datagrams(s, keys);
  std::uint64_t bytes = 0;
  for (const test::ByteString& d : datagrams) {
    rig.OnPacket(d.data(), static_cast<int>(d.size()));
    bytes += d.size() - 28;
  }
  rig.CloseStreams();
  EXPECT_TRUE(rig.Facts().empty());
  const auto& quic = rig.Engine().Quic();
  EXPECT_EQ(quic.WithoutKey, 1u);
  ASSERT_EQ(quic.Encrypted.size(), 1u);
  const EncryptedConnection& e = quic.Encrypted.front();
  EXPECT_EQ(e.Reason, "no key in the key log");
  EXPECT_EQ(e.ServerName, "video.test");
  EXPECT_EQ(e.Bytes, bytes);
  EXPECT_EQ(EndpointText(e.Client), "10.0.0.2:50123");
  EXPECT_EQ(EndpointText(e.Server), "10.0.0.1:443");
}

// UDP that is not QUIC costs a look-up and is passed over: no flow, no state; a short
// datagram that only looks like a start (under 1,200 bytes) does not start one.
TEST(QuicEngine, OtherUdpStartsNothing) {
  test::TempDir dir;
  test::FakeTicks ticks(100);
  test::EngineRig rig(ticks);
  rig.PrepareCapture(test::AllKinds(), dir.Text(), u"q");
  tls::KeyStore keys;
  Session s;
  const auto quic = Datagrams(s, keys);
  test::ByteString short_start = quic.front();
  short_start.resize(28 + 1000);
  short_start[2] = static_cast<std::uint8_t>((28 + 1000) >> 8);
  short_start[3] = static_cast<std::uint8_t>((28 + 1000) & 0xFF);
  short_start[24] = static_cast<std::uint8_t>((8 + 1000) >> 8);
  short_start[25] = static_cast<std::uint8_t>((8 + 1000) & 0xFF);
  const std::vector<test::ByteString> others = {
      test::Datagram().Udp().Payload("dns query").Build(),
      test::Datagram().Udp().Ipv6().Payload(test::ByteString(1300, 0xC3)).Build(), short_start,
      quic[1],  // the server's first flight, without the client's
  };
  for (const test::ByteString& d : others) rig.OnPacket(d.data(), static_cast<int>(d.size()));
  EXPECT_EQ(rig.Engine().Quic().Flows, 0u);
  EXPECT_EQ(rig.Engine().UdpFlows().Count(), 0);
  EXPECT_EQ(rig.Engine().ConnectionStates().Lent(), 0u);
  EXPECT_EQ(rig.Engine().Ipv6Ignored(), 1u);
}

}  // namespace
}  // namespace orvanta::capture
