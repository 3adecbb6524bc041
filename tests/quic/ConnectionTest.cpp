// The QUIC stage over connections the test builder makes: handshake facts, streams of both
// sides in and out of order, coalesced packets, key updates, new connection IDs and a path
// change, keys that come late or never, forged packets, Retry, 0-RTT, and hostile inputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "quic/Connection.h"
#include "tests/quic/QuicBuilder.h"
#include "tests/quic/StreamLog.h"

namespace orvanta::quic {
namespace {

using test::quic::Bytes;
using test::quic::FrameList;
using test::quic::Peers;
using test::quic::Text;

constexpr std::uint64_t kOwner = 7;

Bytes Body(std::size_t size, std::uint8_t seed = 1) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 8));
  return out;
}

class ConnectionTest : public ::testing::Test {
 protected:
  explicit ConnectionTest(std::size_t pool = tls::HoldPool::kDefaultTotal,
                          std::size_t per_connection = tls::HoldPool::kDefaultPerConnection)
      : pool_(pool, per_connection) {}

  Connection& Make(const Limits& limits = {}) {
    c_ = std::make_unique<Connection>(shared_, log_, kOwner, limits);
    return *c_;
  }
  void Feed(int side, const Bytes& datagram, std::uint64_t time = 0) {
    c_->OnDatagram(side == 0 ? Sender::Client : Sender::Server, time, datagram);
  }
  void Handshake(Peers& peers) {
    for (const auto& [side, datagram] : peers.HandshakeFlights()) Feed(side, datagram);
  }
  /// The server's response on stream `id`: `body` in packets of `piece` bytes.
  std::vector<Bytes> Download(Peers& peers, std::uint64_t id, const Bytes& body,
                              std::size_t piece = 1200) {
    std::vector<Bytes> out;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      const std::size_t n = std::min(piece, body.size() - at);
      const bool fin = at + n == body.size();
      out.push_back(peers.OneRtt(
          1, FrameList().Ack(3).Stream(id, at, std::span(body).subspan(at, n), fin, true)));
    }
    return out;
  }
  test::quic::StreamRecord* Server(std::uint64_t id) { return log_.Find(id, Sender::Server); }

  tls::KeyStore keys_;
  tls::HoldPool pool_;
  ConnectionIdIndex index_;
  Shared shared_{keys_, pool_, &index_};
  test::quic::StreamLog log_;
  std::unique_ptr<Connection> c_;
};

TEST_F(ConnectionTest, DownloadsInEverySuiteAndVersion) {
  struct Case {
    const char* name;
    std::uint16_t suite;
    std::uint32_t version;
  };
  const Case kCases[] = {
      {"aes128_v1", 0x1301, 1},
      {"aes256_v1", 0x1302, 1},
      {"chacha20_v1", 0x1303, 1},
      {"aes128_v2", 0x1301, 0x6b3343cf},
      {"chacha20_v2", 0x1303, 0x6b3343cf},
      {"aes128_v2_provisional", 0x1301, 0x709a50c4},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    Peers peers(k.suite, k.version);
    peers.AddKeys(keys_);
    log_ = {};
    Connection& c = Make();
    Handshake(peers);
    EXPECT_EQ(c.Facts().ServerName, "video.test");
    EXPECT_EQ(c.Facts().Alpn, "h3");
    EXPECT_EQ(c.Facts().Version, peers.QuicVersion().Name);
    EXPECT_EQ(c.Facts().Cipher, tls::FindCipherSuite(k.suite)->Name);
    EXPECT_EQ(log_.protocol_calls, 1);
    Feed(0, peers.OneRtt(0, FrameList().Stream(0, 0, Text("GET /v.mp4"), true)));
    const Bytes body = Body(50000);
    for (const Bytes& d : Download(peers, 0, body)) Feed(1, d);
    EXPECT_EQ(c.State(), tls::TlsState::Decrypting);
    ASSERT_NE(log_.Find(0, Sender::Client), nullptr);
    EXPECT_EQ(log_.Find(0, Sender::Client)->Text(), "GET /v.mp4");
    ASSERT_NE(Server(0), nullptr);
    EXPECT_EQ(Server(0)->data, body);
    EXPECT_TRUE(Server(0)->ended);
    EXPECT_EQ(Server(0)->end, util::StreamEnd::Fin);
    EXPECT_EQ(c.Counts().PacketsFailed, 0u);
    EXPECT_EQ(c.Counts().StreamBytes[1], body.size());
    EXPECT_EQ(c.OpenStreams(), 0u);
    keys_ = tls::KeyStore();
  }
}

TEST_F(ConnectionTest, AClientHelloInSixteenPiecesOutOfOrder) {
  Peers peers;
  peers.AddKeys(keys_);
  Connection& c = Make();
  const Bytes hello = peers.ClientHelloBytes();
  std::vector<std::size_t> order(16);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(24));
  const std::size_t piece = (hello.size() + 15) / 16;
  // Two Initial datagrams of eight CRYPTO frames each, in the shuffled order.
  for (int half = 0; half < 2; ++half) {
    FrameList frames;
    for (int i = 0; i < 8; ++i) {
      const std::size_t at = order[half * 8 + i] * piece;
      if (at >= hello.size()) continue;
      frames.Crypto(at, std::span(hello).subspan(at, std::min(piece, hello.size() - at)));
    }
    Feed(0, peers.ClientInitial(frames));
    EXPECT_EQ(c.Facts().HaveClientRandom, half == 1);
  }
  EXPECT_EQ(c.Facts().ServerName, "video.test");
  EXPECT_EQ(c.Facts().ClientRandomBytes, peers.Random());
  EXPECT_EQ(pool_.ChunksInUse(), 0u) << "chunks kept after the pieces came together";
}

TEST_F(ConnectionTest, CoalescedPacketsAndReorderedStreamData) {
  Peers peers;
  peers.AddKeys(keys_);
  Connection& c = Make();
  const Bytes hello = peers.ClientHelloBytes();
  Feed(0, peers.ClientInitial(FrameList().Crypto(0, hello)));
  const Bytes body = Body(30000, 9);
  // The server's whole first flight and the start of a response in one datagram.
  Feed(1, test::quic::Coalesce(
              {peers.ServerInitial(FrameList().Crypto(0, test::quic::ServerHello(0x1301))),
               peers.Handshake(1, FrameList().Crypto(0, test::quic::EncryptedExtensions("h3", {}))),
               peers.OneRtt(1, FrameList()
                                   .Stream(3, 0, Text("settings"))
                                   .Stream(0, 0, std::span(body).first(1000)))}));
  EXPECT_EQ(c.Counts().PacketsDecrypted, 4u);
  // The rest in reverse order: held in the window, handed on when the gap closes.
  std::vector<Bytes> rest;
  for (std::size_t at = 1000; at < body.size(); at += 1000) {
    rest.push_back(peers.OneRtt(
        1, FrameList().Stream(0, at, std::span(body).subspan(at, 1000), at + 1000 == body.size())));
  }
  for (auto it = rest.rbegin(); it != rest.rend(); ++it) Feed(1, *it);
  ASSERT_NE(Server(0), nullptr);
  EXPECT_EQ(Server(0)->data, body);
  EXPECT_TRUE(Server(0)->holes.empty());
  EXPECT_TRUE(Server(0)->ended);
  ASSERT_NE(Server(3), nullptr);
  EXPECT_EQ(Server(3)->Text(), "settings");
  EXPECT_FALSE(Server(3)->ended);
  c.Finish();
  EXPECT_TRUE(Server(3)->ended);
  EXPECT_EQ(Server(3)->end, util::StreamEnd::Stop);
  EXPECT_EQ(pool_.ChunksInUse(), 0u);
}

// A peer that greases the fixed bit (both sides sent grease_quic_bit) sends short headers whose
// second bit is 0, also after a coalesced Handshake packet: ngtcp2's client did so with its
// request, which a capture then lacked. Zero bytes after coalesced packets stay padding.
TEST_F(ConnectionTest, GreasedFixedBitAfterCoalescedPackets) {
  Peers peers;
  peers.AddKeys(keys_);
  Connection& c = Make();
  Feed(0, peers.ClientInitial(FrameList().Crypto(0, peers.ClientHelloBytes())));
  Feed(1,
       test::quic::Coalesce(
           {peers.ServerInitial(FrameList().Crypto(0, test::quic::ServerHello(0x1301))),
            peers.Handshake(1, FrameList().Crypto(0, test::quic::EncryptedExtensions("h3", {})))}));
  const std::uint64_t before = c.Counts().PacketsDecrypted;
  Bytes padded = peers.Handshake(0, FrameList().Ack(0));
  padded.resize(padded.size() + 40, 0);
  Feed(0, padded);
  Feed(0, test::quic::Coalesce(
              {peers.Handshake(0, FrameList().Ack(0)),
               peers.OneRtt(0, FrameList().Stream(0, 0, Text("GET /v.mp4"), true), false)}));
  Feed(0, peers.OneRtt(0, FrameList().Stream(4, 0, Text("GET /w.ts"), true), false));
  EXPECT_EQ(c.Counts().PacketsDecrypted, before + 4);
  EXPECT_EQ(c.Counts().PacketsUnmatched, 0u);
  EXPECT_EQ(c.Counts().PacketsFailed, 0u);
  ASSERT_NE(log_.Find(0, Sender::Client), nullptr);
  EXPECT_EQ(log_.Find(0, Sender::Client)->Text(), "GET /v.mp4");
  ASSERT_NE(log_.Find(4, Sender::Client), nullptr);
  EXPECT_EQ(log_.Find(4, Sender::Client)->Text(), "GET /w.ts");
}

TEST_F(ConnectionTest, DatagramsAnOffloadJoined) {
  Peers peers;
  peers.AddKeys(keys_);
  Connection& c = Make();
  Handshake(peers);
  // Forty-five datagrams of one size and a shorter last one, in one capture record, as a
  // sender's segmentation offload or a receiver's receive offload hand them to the capture.
  const Bytes body = Body(46 * 1000);
  Bytes joined;
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    const std::size_t n = at + 1000 == body.size() ? 500 : 1000;
    test::quic::Append(joined,
                       peers.OneRtt(1, FrameList().Stream(0, at, std::span(body).subspan(at, n),
                                                          at + 1000 == body.size(), true)));
  }
  ASSERT_GT(joined.size(), Connection::kLargestPathDatagram);
  Feed(1, joined);
  EXPECT_EQ(c.Counts().PacketsFailed, 0u);
  EXPECT_EQ(c.Counts().SegmentsSplit, 45u);
  ASSERT_NE(Server(0), nullptr);
  Bytes expect(body.begin(), body.begin() + 45 * 1000 + 500);
  EXPECT_EQ(Server(0)->data, expect);
  EXPECT_TRUE(Server(0)->ended);
}

TEST_F(ConnectionTest, KeyUpdatesOfBothSidesWithPacketsFromBefore) {
  Peers peers(0x1303);
  peers.AddKeys(keys_);
  Connection& c = Make();
  Handshake(peers);
  const Bytes body = Body(8000, 3);
  Feed(1, peers.OneRtt(1, FrameList().Stream(0, 0, std::span(body).first(1000))));
  // One packet of the old phase is kept back and arrives after the update.
  const std::uint64_t late_number = peers.NextNumber(1);
  const bool old_phase = false;
  (void)peers.OneRtt(1, FrameList());  // its number is taken
  peers.KeyUpdate(1);
  Feed(1, peers.OneRtt(1, FrameList().Stream(0, 2000, std::span(body).subspan(2000, 2000))));
  Feed(1, peers.OneRttNumbered(1, FrameList().Stream(0, 1000, std::span(body).subspan(1000, 1000)),
                               late_number, old_phase));
  peers.KeyUpdate(1);
  peers.KeyUpdate(0);
  Feed(0, peers.OneRtt(0, FrameList().Stream(0, 0, Text("ok"), true)));
  Feed(1, peers.OneRtt(1, FrameList().Stream(0, 4000, std::span(body).subspan(4000), true)));
  EXPECT_EQ(c.Counts().KeyUpdates[1], 2u);
  EXPECT_EQ(c.Counts().KeyUpdates[0], 1u);
  EXPECT_EQ(c.Counts().PacketsFailed, 0u);
  ASSERT_NE(Server(0), nullptr);
  EXPECT_EQ(Server(0)->data, body);
  EXPECT_EQ(log_.Find(0, Sender::Client)->Text(), "ok");
}

TEST_F(ConnectionTest, ForgedPacketsAreCountedAndNeverUsed) {
  Peers peers;
  peers.AddKeys(keys_);
  Connection& c = Make();
  Handshake(peers);
  struct Case {
    const char* name;
    std::size_t at;  // from the packet's end; 0: the phase bit of the first byte
    std::uint8_t flip;
  };
  const Case kCases[] = {{"payload_byte", 20, 0x01}, {"tag_byte", 1, 0x80}, {"key_phase", 0, 0}};
  std::uint64_t failed = c.Counts().PacketsFailed;
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    Bytes forged = peers.OneRtt(1, FrameList().Stream(0, 0, Text("forged data!!"), true));
    if (k.flip == 0) {
      forged = peers.OneRttNumbered(1, FrameList().Stream(0, 0, Text("forged data!!")),
                                    peers.NextNumber(1) + 5, true);  // a phase never entered
    } else {
      forged[forged.size() - k.at] ^= k.flip;
    }
    Feed(1, forged);
    EXPECT_EQ(c.Counts().PacketsFailed, ++failed);
    EXPECT_EQ(Server(0), nullptr) << "a forged packet opened a stream";
  }
  EXPECT_EQ(c.Counts().KeyUpdates[1], 0u);
  Feed(1, peers.OneRtt(1, FrameList().Stream(0, 0, Text("real"), true)));
  ASSERT_NE(Server(0), nullptr);
  EXPECT_EQ(Server(0)->Text(), "real");
}

TEST_F(ConnectionTest, KeysThatComeLateAndKeysThatNeverCome) {
  for (const bool late : {true, false}) {
    SCOPED_TRACE(late ? "late" : "never");
    keys_ = tls::KeyStore();
    log_ = {};
    Peers peers;
    Connection& c = Make();
    Handshake(peers);
    Feed(0, peers.OneRtt(0, FrameList().Stream(0, 0, Text("GET /"), true)));
    const Bytes body = Body(5000);
    for (const Bytes& d : Download(peers, 0, body)) Feed(1, d);
    EXPECT_EQ(c.State(), tls::TlsState::WaitingForKey);
    EXPECT_TRUE(c.Holding());
    EXPECT_EQ(c.Facts().Alpn, "") << "EncryptedExtensions read without its key";
    EXPECT_EQ(Server(0), nullptr);
    if (late) {
      peers.AddKeys(keys_);
      c.TryKeys();
      EXPECT_FALSE(c.Holding());
      EXPECT_EQ(c.Facts().Alpn, "h3");
      ASSERT_NE(Server(0), nullptr);
      EXPECT_EQ(Server(0)->data, body);
      EXPECT_EQ(log_.Find(0, Sender::Client)->Text(), "GET /");
    }
    c.Finish();
    EXPECT_EQ(c.State(), late ? tls::TlsState::Decrypting : tls::TlsState::NoKey);
    EXPECT_EQ(c.Counts().PacketsUndecrypted, late ? 0u : c.Counts().PacketsHeld);
    if (!late) {
      EXPECT_EQ(ReasonOf(c.State()), "no key in the key log");
    }
    c_.reset();
    EXPECT_EQ(pool_.ChunksInUse(), 0u);
  }
}

TEST_F(ConnectionTest, KeysFoundAtTheNextDatagramAfterTheStoreChanged) {
  Peers peers;
  Connection& c = Make();
  Handshake(peers);
  const Bytes body = Body(3000);
  const auto packets = Download(peers, 0, body);
  Feed(1, packets[0]);
  EXPECT_EQ(Server(0), nullptr);
  peers.AddKeys(keys_);
  Feed(1, packets[1]);
  Feed(1, packets[2]);
  ASSERT_NE(Server(0), nullptr);
  EXPECT_EQ(Server(0)->data, body);
  EXPECT_EQ(c.State(), tls::TlsState::Decrypting);
}

class SmallBudgetTest : public ConnectionTest {
 protected:
  SmallBudgetTest() : ConnectionTest(2 * tls::HoldPool::kChunk, 2 * tls::HoldPool::kChunk) {}
};

TEST_F(SmallBudgetTest, PacketsPastTheBudgetAreCountedLost) {
  Peers peers;
  Connection& c = Make();
  Handshake(peers);
  const Bytes body = Body(400000);
  for (const Bytes& d : Download(peers, 0, body)) Feed(1, d);
  EXPECT_GT(c.Counts().PacketsOverBudget, 0u);
  EXPECT_LE(pool_.ChunksInUse(), 2u);
  peers.AddKeys(keys_);
  c.TryKeys();
  c.Finish();
  ASSERT_NE(Server(0), nullptr);
  // What was held came out; what was lost is a hole, and the stream still ends at its size.
  EXPECT_FALSE(Server(0)->holes.empty());
  EXPECT_EQ(Server(0)->next, body.size());
  EXPECT_LT(Server(0)->data.size(), body.size());
  EXPECT_EQ(pool_.ChunksInUse(), 0u);
}

TEST_F(ConnectionTest, NewConnectionIdsAndAPathChange) {
  Peers peers;
  peers.transport_parameters = test::quic::PreferredAddress({0x99, 0x98, 0x97, 0x96});
  peers.AddKeys(keys_);
  Connection& c = Make();
  Handshake(peers);
  // The preferred address's ID and the one NEW_CONNECTION_ID issues both name the connection.
  const Bytes fresh = {0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77};
  Feed(1, peers.OneRtt(1, FrameList().NewConnectionId(2, 0, fresh)));
  EXPECT_EQ(c.ConnectionIds(Sender::Server), 3u);
  for (const Bytes& id : {fresh, Bytes{0x99, 0x98, 0x97, 0x96}, peers.server_cid}) {
    ConnectionId cid;
    ASSERT_TRUE(ConnectionId::From(id, cid));
    const ConnectionIdIndex::Entry* entry = index_.Find(cid);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Owner, kOwner);
    EXPECT_EQ(entry->Receiver, Sender::Server);
  }
  // The client moves to another port and to the new ID: the flow table finds the connection
  // by the datagram alone and feeds it on.
  peers.UseServerId(fresh);
  const Bytes moved = peers.OneRtt(0, FrameList().Stream(0, 0, Text("after the move"), true));
  ConnectionId named;
  const ConnectionIdIndex::Entry* entry = index_.FindShort(moved, named);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Owner, kOwner);
  Feed(0, moved);
  ASSERT_NE(log_.Find(0, Sender::Client), nullptr);
  EXPECT_EQ(log_.Find(0, Sender::Client)->Text(), "after the move");
  // The client retires the first ID; it stays readable until room is needed.
  Feed(0, peers.OneRtt(0, FrameList().RetireConnectionId(0)));
  c.Finish();
  EXPECT_EQ(index_.Size(), 0u) << "IDs left in the index after Finish";
}

TEST_F(ConnectionTest, RetryZeroRttAndVersionNegotiation) {
  Peers peers;
  peers.AddKeys(keys_);
  Connection& c = Make();
  const Bytes hello = peers.ClientHelloBytes();
  Feed(0, peers.ClientInitial(FrameList().Crypto(0, hello)));
  Feed(0, peers.ZeroRtt(FrameList().Stream(0, 0, Text("early"), true)));
  EXPECT_EQ(c.Counts().PacketsZeroRtt, 1u);
  const Bytes retry_scid = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11};
  Bytes forged = test::quic::RetryPacket(peers.QuicVersion(), peers.odcid, peers.client_cid,
                                         retry_scid, Text("tok"));
  forged.back() ^= 1;
  Feed(1, forged);
  EXPECT_FALSE(c.Facts().Retry);
  Feed(1, test::quic::RetryPacket(peers.QuicVersion(), peers.odcid, peers.client_cid, retry_scid,
                                  Text("tok")));
  EXPECT_TRUE(c.Facts().Retry);
  // The client starts again towards the Retry's ID, with its token; keys follow the new ID.
  peers.RetryTo(retry_scid);
  peers.token = Text("tok");
  Feed(0, peers.ClientInitial(FrameList().Crypto(0, hello)));
  Feed(1, peers.ServerInitial(FrameList().Crypto(0, test::quic::ServerHello(0x1301))));
  EXPECT_EQ(c.Facts().Cipher, "TLS_AES_128_GCM_SHA256");
  EXPECT_EQ(c.Facts().OriginalDcid.View().size(), 8u);
  EXPECT_EQ(c.Counts().PacketsFailed, 1u);  // the forged Retry only
  // A Version Negotiation packet: version 0, the versions the server would speak.
  Bytes negotiation = {0x80, 0, 0, 0, 0, 5, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0};
  test::quic::PutBE(negotiation, 0x6b3343cf, 4);
  Feed(1, negotiation);
  EXPECT_TRUE(c.Facts().VersionNegotiation);
}

TEST_F(ConnectionTest, ResetStreamAndConnectionClose) {
  Peers peers;
  peers.AddKeys(keys_);
  Connection& c = Make();
  Handshake(peers);
  Feed(1, peers.OneRtt(1, FrameList().Stream(4, 0, Text("abc")).Stream(4, 10, Text("xyz"))));
  Feed(1, peers.OneRtt(1, FrameList().ResetStream(4, 0x10c, 20).ConnectionClose(0x100)));
  ASSERT_NE(Server(4), nullptr);
  EXPECT_EQ(Server(4)->end, util::StreamEnd::Reset);
  EXPECT_EQ(Server(4)->next, 20u);
  EXPECT_EQ(Server(4)->Text(), "abcxyz");
  EXPECT_TRUE(c.Facts().Closed);
  EXPECT_EQ(c.OpenStreams(), 0u);
}

TEST_F(ConnectionTest, UnsupportedSuiteAndUnreadableHello) {
  {
    Peers peers;
    Connection& c = Make();
    Feed(0, peers.ClientInitial(FrameList().Crypto(0, peers.ClientHelloBytes())));
    Feed(1, peers.ServerInitial(FrameList().Crypto(0, test::quic::ServerHello(0x1304))));
    EXPECT_EQ(c.State(), tls::TlsState::Unsupported);
    EXPECT_EQ(c.Facts().Cipher, "0x1304");
  }
  {
    Peers peers;
    Connection& c = Make();
    Bytes hello = peers.ClientHelloBytes();
    hello.resize(hello.size() - 3);
    hello[3] = static_cast<std::uint8_t>(hello.size() - 4);  // the length fits what is left
    Feed(0, peers.ClientInitial(FrameList().Crypto(0, hello)));
    EXPECT_EQ(c.State(), tls::TlsState::Malformed);
    EXPECT_EQ(ReasonOf(c.State()), "not a readable QUIC connection");
  }
}

TEST_F(ConnectionTest, HostileCountsStayBounded) {
  Peers peers;
  peers.AddKeys(keys_);
  Limits limits;
  limits.MaxStreams = 100;
  Connection& c = Make(limits);
  Handshake(peers);
  // A million connection IDs, a hundred per packet.
  for (int p = 0; p < 10000; ++p) {
    FrameList frames;
    for (int i = 0; i < 100; ++i) {
      const std::uint32_t n = static_cast<std::uint32_t>(p * 100 + i + 1);
      frames.NewConnectionId(
          n, 0,
          {0x42, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
    Feed(1, peers.OneRtt(1, frames));
  }
  EXPECT_EQ(c.ConnectionIds(Sender::Server), limits.MaxConnectionIds);
  EXPECT_LE(index_.Size(), 2u * limits.MaxConnectionIds);
  EXPECT_GT(c.Counts().ConnectionIdsOverCap, 999000u);
  // A thousand streams that never end, and ids near 2^62.
  for (std::uint64_t s = 0; s < 1000; ++s) {
    Feed(1, peers.OneRtt(1, FrameList().Stream(4 * s + 1, 0, Text("x"))));
  }
  Feed(1, peers.OneRtt(1, FrameList().Stream(kMaxVarint - 2, 0, Text("x"))));
  EXPECT_EQ(c.OpenStreams(), limits.MaxStreams);
  EXPECT_EQ(c.Counts().StreamsOverCap, 901u);
  // Data at an offset near 2^62 on an open stream, and frames that claim more than they hold.
  Feed(1, peers.OneRtt(1, FrameList().Stream(1, kMaxVarint - 5, Text("end"))));
  const std::uint64_t malformed = c.Counts().PacketsMalformed;
  Bytes claim;
  test::quic::PutVarint(claim, 0x0e);  // STREAM with offset and length
  test::quic::PutVarint(claim, 1);
  test::quic::PutVarint(claim, 0);
  test::quic::PutVarint(claim, 60000);
  claim.resize(claim.size() + 10, 'y');
  Feed(1, peers.OneRtt(1, FrameList().Raw(claim)));
  Feed(1, peers.OneRtt(1, FrameList().Raw(Bytes{0x06, 0x00, 0x44, 0x00, 1, 2})));  // CRYPTO
  EXPECT_EQ(c.Counts().PacketsMalformed, malformed + 2);
  Feed(1, peers.OneRtt(1, FrameList().Ping().Raw(Bytes{0x40, 0xaf, 1, 2, 3})));
  EXPECT_EQ(c.Counts().UnknownFrames, 1u);
  EXPECT_LT(c.Footprint(), 2u << 20);
  c.Finish();
  EXPECT_EQ(pool_.ChunksInUse(), 0u);
}

}  // namespace
}  // namespace orvanta::quic
