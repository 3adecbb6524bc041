// The TLS stage over real sessions made by libssl: the plaintext out is what the peers wrote,
// byte for byte, for every suite, version and handshake form, however the ciphertext is cut;
// a lost or forged record is a hole of the right length and the rest still decrypts; keys that
// come late are waited for, within the budget.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/tls/PlainSink.h"
#include "tests/tls/TlsSessions.h"
#include "tls/TlsConnection.h"
#include "util/ByteReader.h"

namespace orvanta::tls {
namespace {

using test::Bytes;
using test::PlainSink;
using test::Session;
using test::SessionMaker;
using test::SessionOptions;

enum class Cut { Flights, Segments1460, Bytes1 };
enum class Order { AsSent, ClientFirst, ServerFirst };
enum class Damage { None, HoleInRecord, HoleAcrossRecords, Tamper, LoseKeyUpdate };
enum class Keys { Given, Late, BeforeLastFlight, Never };

struct Case {
  const char* Name;
  SessionOptions Options;
  bool Resume = false;
  Cut Cutting = Cut::Flights;
  Order Feeding = Order::AsSent;
  Damage Harm = Damage::None;
  Keys KeyTime = Keys::Given;
  std::size_t Budget = HoldPool::kDefaultPerConnection;
};

SessionOptions Tls13(const char* suites) {
  SessionOptions o;
  o.Version = TLS1_3_VERSION;
  o.Ciphers = suites;
  return o;
}

SessionOptions Tls12(const char* ciphers) {
  SessionOptions o;
  o.Version = TLS1_2_VERSION;
  o.Ciphers = ciphers;
  return o;
}

template <typename F>
SessionOptions With(SessionOptions o, F change) {
  change(o);
  return o;
}

/// Attaches the two sinks when the protocol is known, and notes what it was then.
class Attacher final : public TlsListener {
 public:
  Attacher(PlainSink& client, PlainSink& server) : client_(client), server_(server) {}
  void OnApplicationProtocol(TlsConnection& connection) override {
    ++calls;
    alpn = connection.Facts().Alpn;
    connection.Attach(client_, server_);
  }
  int calls = 0;
  std::string alpn;

 private:
  PlainSink& client_;
  PlainSink& server_;
};

/// Where the server's big records (application data of a full 16 KiB) start in its stream.
std::vector<std::size_t> BigRecords(const Bytes& stream) {
  std::vector<std::size_t> starts;
  util::ByteReader r(stream);
  for (std::size_t at = 0; r.Fits(at, kRecordHeader);) {
    const std::size_t length = r.BE16(at + 3);
    if (length > kMaxPlaintext) starts.push_back(at);
    at += kRecordHeader + length;
  }
  return starts;
}

/// Where the first small record after the first big one starts, and its size: the record that
/// carries the server's KeyUpdate.
std::pair<std::size_t, std::size_t> KeyUpdateRecord(const Bytes& stream) {
  util::ByteReader r(stream);
  bool after_big = false;
  for (std::size_t at = 0; r.Fits(at, kRecordHeader);) {
    const std::size_t length = r.BE16(at + 3);
    if (length > kMaxPlaintext) after_big = true;
    if (after_big && length < 64) return {at, kRecordHeader + length};
    at += kRecordHeader + length;
  }
  return {0, 0};
}

/// One direction's bytes fed in pieces with running offsets; `skip` is a hole [first, last).
struct Feeder {
  util::ByteSink& To;
  std::uint64_t Offset = 0;
  std::optional<std::pair<std::size_t, std::size_t>> Skip;
  std::size_t Piece = 0;  // 0: each flight whole

  void Feed(const Bytes& data) {
    std::size_t at = 0;
    while (at < data.size()) {
      std::size_t n = Piece == 0 ? data.size() - at : std::min(Piece, data.size() - at);
      const std::uint64_t global = Offset;
      if (Skip && global < Skip->second && global + n > Skip->first) {
        // Cut the piece at the hole's edges.
        if (global < Skip->first) {
          n = Skip->first - global;
        } else {
          // The hole, as far as it lies in these bytes (it may go on into the next ones).
          const std::size_t gap = static_cast<std::size_t>(
              std::min<std::uint64_t>(Skip->second, global + data.size() - at) - global);
          To.OnHole(Offset, gap);
          Offset += gap;
          at += gap;
          continue;
        }
      }
      To.OnBytes(Offset, std::span<const std::uint8_t>(data.data() + at, n));
      Offset += n;
      at += n;
    }
  }
};

TEST(TlsConnectionCases, PlaintextOutIsWhatThePeersWrote) {
  const std::size_t kFull = kMaxPlaintext;
  const Case kCases[] = {
      {"tls13_aes128gcm", Tls13("TLS_AES_128_GCM_SHA256")},
      {"tls13_aes256gcm_sha384", Tls13("TLS_AES_256_GCM_SHA384")},
      {"tls13_chacha20", Tls13("TLS_CHACHA20_POLY1305_SHA256")},
      {"tls12_aes128gcm", Tls12("ECDHE-ECDSA-AES128-GCM-SHA256")},
      {"tls12_aes256gcm_sha384", Tls12("ECDHE-ECDSA-AES256-GCM-SHA384")},
      {"tls12_chacha20", Tls12("ECDHE-ECDSA-CHACHA20-POLY1305")},
      {"tls12_cbc_sha1_encrypt_then_mac", Tls12("ECDHE-ECDSA-AES128-SHA")},
      {"tls12_cbc_sha1_mac_then_encrypt",
       With(Tls12("ECDHE-ECDSA-AES128-SHA"), [](auto& o) { o.EncryptThenMac = false; })},
      {"tls12_cbc_aes256_sha1", Tls12("ECDHE-ECDSA-AES256-SHA")},
      {"tls12_cbc_sha256", Tls12("ECDHE-ECDSA-AES128-SHA256")},
      {"tls12_cbc_sha384_encrypt_then_mac", Tls12("ECDHE-ECDSA-AES256-SHA384")},
      {"tls12_cbc_sha384_mac_then_encrypt",
       With(Tls12("ECDHE-ECDSA-AES256-SHA384"), [](auto& o) { o.EncryptThenMac = false; })},
      {"tls12_without_extended_master_secret",
       With(Tls12("ECDHE-ECDSA-AES128-GCM-SHA256"),
            [](auto& o) { o.ExtendedMasterSecret = false; })},
      {"tls12_resumed_by_session_id",
       With(Tls12("ECDHE-ECDSA-AES128-GCM-SHA256"), [](auto& o) { o.Tickets = false; }), true},
      {"tls12_resumed_by_ticket", Tls12("ECDHE-ECDSA-CHACHA20-POLY1305"), true},
      {"tls13_resumed_by_psk", Tls13("TLS_AES_128_GCM_SHA256"), true},
      {"tls13_key_update",
       With(Tls13("TLS_AES_256_GCM_SHA384"), [](auto& o) { o.KeyUpdate = true; })},
      {"tls13_hello_retry_request",
       With(Tls13("TLS_AES_128_GCM_SHA256"), [](auto& o) { o.RetryRequest = true; })},
      {"tls13_no_alpn", With(Tls13("TLS_AES_128_GCM_SHA256"), [](auto& o) { o.Alpn = ""; })},
      {"tls13_h2", With(Tls13("TLS_CHACHA20_POLY1305_SHA256"), [](auto& o) { o.Alpn = "h2"; })},
      {"tls13_segments", Tls13("TLS_AES_128_GCM_SHA256"), false, Cut::Segments1460},
      {"tls12_cbc_segments", Tls12("ECDHE-ECDSA-AES256-SHA384"), false, Cut::Segments1460},
      {"tls12_byte_by_byte",
       With(Tls12("ECDHE-ECDSA-CHACHA20-POLY1305"), [](auto& o) { o.ResponseSize = 20000; }), false,
       Cut::Bytes1},
      {"tls13_byte_by_byte",
       With(Tls13("TLS_AES_128_GCM_SHA256"), [](auto& o) { o.ResponseSize = 20000; }), false,
       Cut::Bytes1},
      {"tls13_client_bytes_first", Tls13("TLS_AES_128_GCM_SHA256"), false, Cut::Segments1460,
       Order::ClientFirst},
      {"tls13_server_bytes_first", Tls13("TLS_CHACHA20_POLY1305_SHA256"), false, Cut::Flights,
       Order::ServerFirst},
      {"tls12_server_bytes_first", Tls12("ECDHE-ECDSA-AES128-SHA"), false, Cut::Flights,
       Order::ServerFirst},
      {"tls13_hole_in_a_record", Tls13("TLS_AES_128_GCM_SHA256"), false, Cut::Segments1460,
       Order::AsSent, Damage::HoleInRecord},
      {"tls12_gcm_hole_in_a_record", Tls12("ECDHE-ECDSA-AES128-GCM-SHA256"), false,
       Cut::Segments1460, Order::AsSent, Damage::HoleInRecord},
      {"tls12_cbc_hole_in_a_record", Tls12("ECDHE-ECDSA-AES128-SHA"), false, Cut::Segments1460,
       Order::AsSent, Damage::HoleInRecord},
      {"tls13_hole_across_records", Tls13("TLS_CHACHA20_POLY1305_SHA256"), false, Cut::Segments1460,
       Order::AsSent, Damage::HoleAcrossRecords},
      {"tls12_gcm_hole_across_records", Tls12("ECDHE-ECDSA-AES256-GCM-SHA384"), false, Cut::Flights,
       Order::AsSent, Damage::HoleAcrossRecords},
      {"tls12_chacha_hole_across_records", Tls12("ECDHE-ECDSA-CHACHA20-POLY1305"), false,
       Cut::Segments1460, Order::AsSent, Damage::HoleAcrossRecords},
      {"tls12_cbc_hole_across_records",
       With(Tls12("ECDHE-ECDSA-AES256-SHA384"), [](auto& o) { o.EncryptThenMac = false; }), false,
       Cut::Flights, Order::AsSent, Damage::HoleAcrossRecords},
      {"tls13_tampered_record", Tls13("TLS_AES_256_GCM_SHA384"), false, Cut::Flights, Order::AsSent,
       Damage::Tamper},
      {"tls12_gcm_tampered_record", Tls12("ECDHE-ECDSA-AES128-GCM-SHA256"), false, Cut::Flights,
       Order::AsSent, Damage::Tamper},
      {"tls12_cbc_tampered_record",
       With(Tls12("ECDHE-ECDSA-AES128-SHA256"), [](auto& o) { o.EncryptThenMac = false; }), false,
       Cut::Segments1460, Order::AsSent, Damage::Tamper},
      {"tls13_key_update_lost",
       With(Tls13("TLS_AES_128_GCM_SHA256"), [](auto& o) { o.KeyUpdate = true; }), false,
       Cut::Segments1460, Order::AsSent, Damage::LoseKeyUpdate},
      {"tls13_keys_after_the_traffic", Tls13("TLS_AES_128_GCM_SHA256"), false, Cut::Segments1460,
       Order::AsSent, Damage::None, Keys::Late},
      {"tls12_keys_after_the_traffic", Tls12("ECDHE-ECDSA-AES128-SHA"), false, Cut::Segments1460,
       Order::AsSent, Damage::None, Keys::Late},
      {"tls13_keys_before_the_last_bytes", Tls13("TLS_CHACHA20_POLY1305_SHA256"), false,
       Cut::Flights, Order::AsSent, Damage::None, Keys::BeforeLastFlight},
      {"tls13_key_never_comes", Tls13("TLS_AES_128_GCM_SHA256"), false, Cut::Flights, Order::AsSent,
       Damage::None, Keys::Never},
      {"tls12_key_never_comes", Tls12("ECDHE-ECDSA-AES128-GCM-SHA256"), false, Cut::Flights,
       Order::AsSent, Damage::None, Keys::Never},
      {"tls13_budget_reached",
       With(Tls13("TLS_AES_128_GCM_SHA256"), [](auto& o) { o.ResponseSize = 1 << 20; }), false,
       Cut::Segments1460, Order::AsSent, Damage::None, Keys::Late, 256 * 1024},
      {"tls12_budget_reached",
       With(Tls12("ECDHE-ECDSA-AES256-SHA"), [](auto& o) { o.ResponseSize = 1 << 20; }), false,
       Cut::Flights, Order::AsSent, Damage::None, Keys::Late, 128 * 1024},
  };

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    SessionMaker maker(c.Options);
    Session s = maker.Make();
    if (c.Resume) {
      s = maker.Make(true);
      ASSERT_TRUE(s.Reused) << "libssl did not resume";
    }
    ASSERT_TRUE(s.Ok);
    ASSERT_FALSE(s.ServerWrote.empty());

    KeyStore store;
    KeyLogParser parser(store);
    const auto feed_keys = [&] {
      parser.Feed(
          std::span(reinterpret_cast<const std::uint8_t*>(s.KeyLog.data()), s.KeyLog.size()));
    };
    if (c.KeyTime == Keys::Given) feed_keys();

    HoldPool pool(HoldPool::kDefaultTotal, c.Budget);
    PlainSink client_out;
    PlainSink server_out;
    Attacher attacher(client_out, server_out);
    TlsConnection connection(store, pool, &attacher);

    // The damage, placed in the server's stream by its records.
    const Bytes server_stream = s.Stream(false);
    const auto big = BigRecords(server_stream);
    if (c.Harm != Damage::None) {
      ASSERT_GE(big.size(), 4u);
    }
    std::optional<std::pair<std::size_t, std::size_t>> skip;
    std::size_t tamper_at = 0;
    std::uint64_t expected_hole = 0;
    switch (c.Harm) {
      case Damage::None:
        break;
      case Damage::HoleInRecord:
        skip = {{big[2] + 100, big[2] + 1100}};
        expected_hole = kFull;
        break;
      case Damage::HoleAcrossRecords:
        skip = {{big[1] + 3000, big[2] + 3000}};
        expected_hole = 2 * kFull;
        break;
      case Damage::Tamper:
        tamper_at = big[2] + 50;
        expected_hole = kFull;
        break;
      case Damage::LoseKeyUpdate: {
        const auto [at, size] = KeyUpdateRecord(server_stream);
        ASSERT_GT(size, 0u);
        skip = {{at, at + size}};
        break;
      }
    }

    const std::size_t piece = c.Cutting == Cut::Segments1460 ? 1460
                              : c.Cutting == Cut::Bytes1     ? 1
                                                             : 0;
    Feeder from_client{connection.FromClient(), 0, std::nullopt, piece};
    Feeder from_server{connection.FromServer(), 0, skip, piece};
    std::vector<const test::Flight*> order;
    for (const auto& f : s.Flights) order.push_back(&f);
    if (c.Feeding != Order::AsSent) {
      const bool client_first = c.Feeding == Order::ClientFirst;
      std::stable_partition(order.begin(), order.end(),
                            [&](const test::Flight* f) { return f->FromClient == client_first; });
    }
    std::uint64_t server_seen = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (c.KeyTime == Keys::BeforeLastFlight && i + 1 == order.size()) feed_keys();
      Bytes data = order[i]->Data;
      if (!order[i]->FromClient && c.Harm == Damage::Tamper && tamper_at >= server_seen &&
          tamper_at < server_seen + data.size()) {
        data[tamper_at - server_seen] ^= 0x40;
      }
      if (!order[i]->FromClient) server_seen += data.size();
      (order[i]->FromClient ? from_client : from_server).Feed(data);
    }
    connection.FromClient().OnEnd(from_client.Offset, util::StreamEnd::Fin);
    connection.FromServer().OnEnd(from_server.Offset, util::StreamEnd::Fin);

    if (c.KeyTime == Keys::Late) {
      EXPECT_EQ(connection.State(), TlsState::WaitingForKey);
      EXPECT_TRUE(connection.Holding());
      EXPECT_TRUE(server_out.Received().empty());
      feed_keys();
      connection.TryKeys();
    }
    connection.Finish();

    // What libssl says of the session is what the stage says.
    const TlsFacts& facts = connection.Facts();
    EXPECT_EQ(facts.Version, s.Version == TLS1_3_VERSION ? "1.3" : "1.2");
    EXPECT_EQ(facts.Cipher, s.CipherName);
    EXPECT_EQ(facts.ServerName, c.Options.ServerName);
    EXPECT_TRUE(facts.HaveClientRandom);
    EXPECT_TRUE(facts.ClientRandomBytes == s.Random);
    EXPECT_TRUE(facts.ServerRandomBytes == s.ServerRandom);
    EXPECT_EQ(facts.Resumed, s.Reused);
    EXPECT_EQ(facts.RetryRequest, c.Options.RetryRequest);
    if (s.Version == TLS1_2_VERSION) {
      EXPECT_EQ(facts.ExtendedMasterSecret, s.ExtendedMasterSecret);
      EXPECT_EQ(facts.EncryptThenMac,
                c.Options.EncryptThenMac && facts.Cipher.find("CBC") != std::string::npos);
    }
    EXPECT_EQ(connection.Counts().CiphertextBytes[0], s.Stream(true).size());

    if (c.KeyTime == Keys::Never) {
      EXPECT_EQ(connection.State(), TlsState::NoKey);
      EXPECT_GT(connection.Counts().RecordsUndecrypted, 0u);
      EXPECT_TRUE(client_out.Received().empty());
      EXPECT_TRUE(server_out.Received().empty());
      EXPECT_FALSE(connection.Holding());
      continue;
    }
    EXPECT_EQ(connection.State(), TlsState::Decrypting);
    EXPECT_EQ(attacher.calls, 1);
    EXPECT_EQ(attacher.alpn, s.Alpn);
    EXPECT_EQ(facts.Alpn, s.Alpn);
    EXPECT_EQ(client_out.Received(), s.ClientWrote);
    EXPECT_EQ(client_out.Ended(), util::StreamEnd::Fin);
    EXPECT_EQ(server_out.Ended(), util::StreamEnd::Fin);
    if (c.Harm == Damage::LoseKeyUpdate) {
      // The next keys are found, so every record after the loss still decrypts; the lost record
      // looks like data, so its hole (a few bytes) moves what follows.
      EXPECT_EQ(connection.Counts().RecordsFailed, 0u);
      EXPECT_EQ(server_out.Received(), s.ServerWrote);
      EXPECT_LT(server_out.HoleBytes(), 64u);
      continue;
    }
    EXPECT_TRUE(server_out.MatchesAtOffsets(s.ServerWrote));
    EXPECT_EQ(server_out.End(), s.ServerWrote.size()) << "hole lengths";
    if (c.Budget == HoldPool::kDefaultPerConnection) {
      EXPECT_EQ(server_out.HoleBytes(), expected_hole);
      EXPECT_EQ(connection.Counts().RecordsFailed, c.Harm == Damage::Tamper ? 1u : 0u);
    } else {
      EXPECT_GT(connection.Counts().RecordsOverBudget, 0u);
      EXPECT_GT(server_out.HoleBytes(), 0u);
      EXPECT_GT(server_out.Received().size(), 0u);
    }
    EXPECT_EQ(pool.ChunksInUse(), 0u);
  }
}

TEST(TlsConnectionCases, SinksGivenAtConstructionNeedNoListener) {
  SessionMaker maker(Tls13("TLS_AES_128_GCM_SHA256"));
  const Session s = maker.Make();
  KeyStore store;
  KeyLogParser parser(store);
  parser.Feed(std::span(reinterpret_cast<const std::uint8_t*>(s.KeyLog.data()), s.KeyLog.size()));
  HoldPool pool;
  PlainSink client_out;
  PlainSink server_out;
  TlsConnection connection(store, pool, client_out, server_out);
  std::uint64_t offsets[2] = {};
  for (const auto& f : s.Flights) {
    (f.FromClient ? connection.FromClient() : connection.FromServer())
        .OnBytes(offsets[f.FromClient ? 0 : 1], f.Data);
    offsets[f.FromClient ? 0 : 1] += f.Data.size();
  }
  connection.FromServer().OnEnd(offsets[1], util::StreamEnd::Reset);
  EXPECT_EQ(server_out.Received(), s.ServerWrote);
  EXPECT_EQ(server_out.Ended(), util::StreamEnd::Reset);
  EXPECT_FALSE(client_out.Ended().has_value());
  connection.Finish();
  EXPECT_EQ(client_out.Received(), s.ClientWrote);
  EXPECT_EQ(client_out.Ended(), util::StreamEnd::Stop);
}

TEST(TlsConnectionCases, OneSideOnlyIsAnUnfinishedHandshakeNotAMissingKey) {
  SessionMaker maker(Tls13("TLS_AES_128_GCM_SHA256"));
  const Session s = maker.Make();
  for (bool client_side : {true, false}) {
    SCOPED_TRACE(client_side ? "client side only" : "server side only");
    KeyStore store;
    KeyLogParser parser(store);
    parser.Feed(std::span(reinterpret_cast<const std::uint8_t*>(s.KeyLog.data()), s.KeyLog.size()));
    HoldPool pool;
    PlainSink out[2];
    TlsConnection connection(store, pool, out[0], out[1]);
    const Bytes stream = s.Stream(client_side);
    (client_side ? connection.FromClient() : connection.FromServer()).OnBytes(0, stream);
    EXPECT_TRUE(connection.Holding());
    connection.Finish();
    EXPECT_EQ(connection.State(), TlsState::Handshake);
    EXPECT_TRUE(StateReason(connection.State()).empty());
    EXPECT_FALSE(connection.Holding());
  }
}

TEST(TlsConnectionCases, ThePoolTotalIsSharedByAllConnections) {
  SessionMaker maker(
      With(Tls13("TLS_AES_128_GCM_SHA256"), [](auto& o) { o.ResponseSize = 600000; }));
  const Session first = maker.Make();
  const Session second = maker.Make();
  KeyStore store;
  HoldPool pool(1u << 20, 1u << 20);  // one connection can take it all
  PlainSink out[4];
  TlsConnection a(store, pool, out[0], out[1]);
  TlsConnection b(store, pool, out[2], out[3]);
  for (auto [connection, session] : {std::pair{&a, &first}, std::pair{&b, &second}}) {
    std::uint64_t offsets[2] = {};
    for (const auto& f : session->Flights) {
      (f.FromClient ? connection->FromClient() : connection->FromServer())
          .OnBytes(offsets[f.FromClient ? 0 : 1], f.Data);
      offsets[f.FromClient ? 0 : 1] += f.Data.size();
    }
  }
  EXPECT_EQ(a.Counts().RecordsOverBudget, 0u);
  EXPECT_GT(b.Counts().RecordsOverBudget, 0u);
  EXPECT_EQ(pool.ChunksInUse(), pool.ChunksPerConnection());
  a.Finish();
  b.Finish();
  EXPECT_EQ(a.State(), TlsState::NoKey);
  EXPECT_EQ(pool.ChunksInUse(), 0u);
}

/// Notes which side's plaintext came out first.
class OrderSink final : public util::ByteSink {
 public:
  OrderSink(std::string& log, char side) : log_(log), side_(side) {}
  void OnBytes(std::uint64_t, std::span<const std::uint8_t>) override { log_ += side_; }
  void OnHole(std::uint64_t, std::uint64_t) override {}
  void OnEnd(std::uint64_t, util::StreamEnd) override {}

 private:
  std::string& log_;
  char side_;
};

TEST(TlsConnectionCases, HeldRequestsComeOutBeforeTheResponsesToThem) {
  for (const char* suites : {"TLS_AES_128_GCM_SHA256", "TLS_CHACHA20_POLY1305_SHA256"}) {
    SCOPED_TRACE(suites);
    SessionMaker maker(Tls13(suites));
    const Session s = maker.Make();
    KeyStore store;
    KeyLogParser parser(store);
    HoldPool pool;
    std::string order;
    OrderSink client_out(order, 'c');
    OrderSink server_out(order, 's');
    // The sinks come with the protocol, which the server's held records name.
    struct Late final : TlsListener {
      OrderSink& c;
      OrderSink& v;
      Late(OrderSink& client, OrderSink& server) : c(client), v(server) {}
      void OnApplicationProtocol(TlsConnection& connection) override { connection.Attach(c, v); }
    } attacher(client_out, server_out);
    TlsConnection connection(store, pool, &attacher);
    std::uint64_t offsets[2] = {};
    for (const auto& f : s.Flights) {
      (f.FromClient ? connection.FromClient() : connection.FromServer())
          .OnBytes(offsets[f.FromClient ? 0 : 1], f.Data);
      offsets[f.FromClient ? 0 : 1] += f.Data.size();
    }
    ASSERT_TRUE(order.empty());
    parser.Feed(std::span(reinterpret_cast<const std::uint8_t*>(s.KeyLog.data()), s.KeyLog.size()));
    connection.TryKeys();
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), 'c') << order;
  }
}

TEST(TlsConnectionCases, RecordsAllPastTheBudgetStillWaitedForTheirKey) {
  // No room at all (a capture that has no key log holds nothing): the connection lost every
  // protected record waiting for a key, and says so; a key that does come is taken at once.
  for (const bool keys_come : {false, true}) {
    SCOPED_TRACE(keys_come ? "keys come halfway" : "keys never come");
    SessionMaker maker(Tls12("ECDHE-ECDSA-AES128-GCM-SHA256"));
    const Session s = maker.Make();
    KeyStore store;
    KeyLogParser parser(store);
    HoldPool pool(0, 0);
    PlainSink out[2];
    TlsConnection connection(store, pool, out[0], out[1]);
    std::uint64_t offsets[2] = {};
    for (std::size_t i = 0; i < s.Flights.size(); ++i) {
      const auto& f = s.Flights[i];
      if (keys_come && i == s.Flights.size() / 2) {
        parser.Feed(
            std::span(reinterpret_cast<const std::uint8_t*>(s.KeyLog.data()), s.KeyLog.size()));
        connection.TryKeys();
      }
      (f.FromClient ? connection.FromClient() : connection.FromServer())
          .OnBytes(offsets[f.FromClient ? 0 : 1], f.Data);
      offsets[f.FromClient ? 0 : 1] += f.Data.size();
    }
    EXPECT_FALSE(connection.Holding());
    EXPECT_GT(connection.Counts().RecordsOverBudget, 0u);
    connection.Finish();
    if (!keys_come) {
      EXPECT_EQ(connection.State(), TlsState::NoKey);
      continue;
    }
    // Everything after the key is the end of what the server wrote (the lost Finished leaves
    // the hole before it unsaid).
    EXPECT_EQ(connection.State(), TlsState::Decrypting);
    const Bytes got = out[1].Received();
    ASSERT_FALSE(got.empty());
    ASSERT_LE(got.size(), s.ServerWrote.size());
    EXPECT_TRUE(std::equal(got.rbegin(), got.rend(), s.ServerWrote.rbegin()));
  }
}

TEST(TlsRecognition, AClientHelloOnAnyPortByItsBytes) {
  SessionMaker maker(Tls12("ECDHE-ECDSA-AES128-GCM-SHA256"));
  const Bytes hello = maker.Make().Flights.front().Data;
  const Bytes http = {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1'};
  Bytes server_hello = hello;
  server_hello[5] = 2;
  Bytes ssl2 = {0x80, 0x2e, 0x01, 0x03, 0x01, 0x00, 0x15, 0x00, 0x00, 0x00, 0x10};
  struct Row {
    const char* Name;
    Bytes Input;
    TlsVerdict Expected;
  };
  const Row rows[] = {
      {"client_hello", hello, TlsVerdict::Tls},
      {"its_first_byte", Bytes(hello.begin(), hello.begin() + 1), TlsVerdict::NeedMore},
      {"its_first_ten_bytes", Bytes(hello.begin(), hello.begin() + 10), TlsVerdict::NeedMore},
      {"nothing_yet", Bytes{}, TlsVerdict::NeedMore},
      {"http_request", http, TlsVerdict::NotTls},
      {"a_server_hello", server_hello, TlsVerdict::NotTls},
      {"ssl2_framing", ssl2, TlsVerdict::NotTls},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(RecogniseClientHello(row.Input), row.Expected);
  }
}

}  // namespace
}  // namespace orvanta::tls
