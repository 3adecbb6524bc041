// TLS through the engine: real sessions made by libssl in-process, cut into the segments of one
// TCP connection and handed to the engine with the TLS transforms of a capture. A download is
// saved byte for byte with its https URL and TLS facts; keys that come after the traffic are
// waited for; a connection whose key never comes is reported (and given up at the idle time);
// a hole in the ciphertext is a missing range of the file; the application protocol the
// handshake named chooses the message stage.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/StreamTable.h"
#include "capture/TlsTransforms.h"
#include "tests/capture/Connection.h"
#include "tests/capture/EngineRig.h"
#include "tests/capture/Switches.h"
#include "tests/support/FakeTicks.h"
#include "tests/support/TempDir.h"
#include "tests/tls/TlsSessions.h"
#include "util/ByteReader.h"

namespace orvanta::capture {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tls::test::Session;
using tls::test::SessionMaker;
using tls::test::SessionOptions;

constexpr std::uint32_t kServerIsn = 4000;
constexpr std::uint32_t kClientIsn = 9000;
constexpr std::size_t kSegment = 1460;
constexpr std::size_t kRecordHeader = 5;

Bytes FlvBody(std::size_t size) {
  Bytes body = test::PatternBytes(size, 21);
  std::copy(test::kFlvBody.begin(), test::kFlvBody.end(), body.begin());
  return body;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  to = std::min(to, bytes.size());
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, to)),
               bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

SessionOptions Download(int version, const char* ciphers, const Bytes& body,
                        const char* alpn = "http/1.1") {
  SessionOptions o;
  o.Version = version;
  o.Ciphers = ciphers;
  o.Alpn = alpn;
  o.Request = test::TextBytes("GET /clip.flv HTTP/1.1\r\nHost: media.example\r\n\r\n");
  o.Response = test::Cat(
      {test::TextBytes("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n"),
       body});
  return o;
}

/// Where the records of a direction's stream start, and their sizes.
std::vector<std::pair<std::size_t, std::size_t>> Records(const Bytes& stream) {
  std::vector<std::pair<std::size_t, std::size_t>> records;
  util::ByteReader r(stream);
  for (std::size_t at = 0; r.Fits(at, kRecordHeader);) {
    const std::size_t size = kRecordHeader + r.BE16(at + 3);
    records.emplace_back(at, size);
    at += size;
  }
  return records;
}

/// A capture's engine with the TLS transforms, as a session holds them (the transforms first:
/// the engine's connections report to them as they end).
struct TlsRig {
  explicit TlsRig(test::TempDir& dir) : rig(ticks) {
    rig.PrepareCapture(test::AllKinds(), dir.Text(), u"V");
    rig.Engine().SetTransforms(&transforms);
  }
  void KeysFrom(const std::filesystem::path& key_log) {
    transforms.Prepare({tls::KeyLogSource::Configured, {key_log.string()}});
  }
  /// The key logs read and the holding connections served, as a capture's loop does.
  void Follow() { rig.Engine().ServiceTransforms(transforms.PollKeyLogs()); }

  test::FakeTicks ticks{1000};
  TlsTransforms transforms;
  test::EngineRig rig;
};

/// The session's flights as segments of one connection, the server's from `skip` on for
/// `skip_length` bytes never sent; then both FINs.
void Replay(test::EngineRig& rig, const Session& s, std::size_t skip = 0,
            std::size_t skip_length = 0) {
  test::Connection conn(rig, kServerIsn, 50443);
  conn.Open(kClientIsn);
  std::size_t client = 0;
  std::size_t server = 0;
  for (const tls::test::Flight& f : s.Flights) {
    for (std::size_t at = 0; at < f.Data.size(); at += kSegment) {
      const Bytes piece = Slice(f.Data, at, at + kSegment);
      if (f.FromClient) {
        conn.FromClient(kClientIsn + 1 + static_cast<std::uint32_t>(client + at), piece);
      } else if (server + at + piece.size() <= skip || server + at >= skip + skip_length) {
        conn.Data(static_cast<std::uint32_t>(server + at), piece);
      }
    }
    (f.FromClient ? client : server) += f.Data.size();
  }
  conn.FromClient(kClientIsn + 1 + static_cast<std::uint32_t>(client), {}, test::kFin | test::kAck);
  conn.Send(kServerIsn + 1 + static_cast<std::uint32_t>(server), {}, test::kFin | test::kAck);
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(TlsCapture, ADownloadIsSavedByteForByteWithItsHttpsUrlAndTlsFacts) {
  enum class Keys { AtStart, AfterTheTraffic };
  struct Case {
    const char* name;
    int version;
    const char* ciphers;
    const char* cipher_name;
    Keys keys;
    bool hole;  // a segment of the server's ciphertext never came
  };
  const Case kCases[] = {
      {"tls13_aes128gcm", TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256",
       Keys::AtStart, false},
      {"tls13_chacha20_keys_late", TLS1_3_VERSION, "TLS_CHACHA20_POLY1305_SHA256",
       "TLS_CHACHA20_POLY1305_SHA256", Keys::AfterTheTraffic, false},
      {"tls12_aes256gcm", TLS1_2_VERSION, "ECDHE-ECDSA-AES256-GCM-SHA384",
       "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", Keys::AtStart, false},
      {"tls12_cbc_keys_late", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA256",
       "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", Keys::AfterTheTraffic, false},
      {"tls13_hole_in_the_ciphertext", TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256",
       "TLS_AES_128_GCM_SHA256", Keys::AtStart, true},
      {"tls12_hole_keys_late", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256",
       "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", Keys::AfterTheTraffic, true},
  };
  const Bytes body = FlvBody(300000);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SessionMaker maker(Download(c.version, c.ciphers, body));
    const Session s = maker.Make();
    ASSERT_TRUE(s.Ok);
    test::TempDir dir;
    const auto key_log = dir.Path() / "keys.log";
    WriteText(key_log, c.keys == Keys::AtStart ? s.KeyLog : "");
    TlsRig t(dir);
    t.KeysFrom(key_log);

    // The hole: one segment's worth in the middle of the server's records, and the content of
    // the records it touches is what the file misses.
    const Bytes server = s.Stream(false);
    const std::size_t skip = c.hole ? server.size() / 2 : 0;
    const std::size_t skip_length = c.hole ? kSegment : 0;
    std::uint64_t lost_content = 0;
    if (c.hole) {
      const std::size_t overhead = c.version == TLS1_3_VERSION ? 17 : 8 + 16;
      for (const auto& [at, size] : Records(server)) {
        if (at < skip + skip_length && at + size > skip)
          lost_content += size - kRecordHeader - overhead;
      }
    }
    Replay(t.rig, s, skip, skip_length);

    if (c.keys == Keys::AfterTheTraffic) {
      // Closed both ways, the connection waits for its key: nothing written, nothing freed.
      EXPECT_EQ(t.rig.Engine().HoldingConnections(), 1u);
      EXPECT_TRUE(t.rig.Facts().empty());
      EXPECT_NE(t.rig.Engine().ConnectionStates().Lent(), 0u);
      t.Follow();  // nothing came yet
      EXPECT_EQ(t.rig.Engine().HoldingConnections(), 1u);
      WriteText(key_log, s.KeyLog);
      t.Follow();
      EXPECT_EQ(t.rig.Engine().HoldingConnections(), 0u);
    }
    t.rig.CloseStreams();
    EXPECT_EQ(t.transforms.Outcomes().Connections, 1u);
    EXPECT_TRUE(t.transforms.Outcomes().Encrypted.empty());
    ASSERT_EQ(t.rig.Facts().size(), 1u);
    const CaptureFileFacts& f = t.rig.Facts()[0];
    EXPECT_EQ(f.Url, "https://media.example/clip.flv");
    EXPECT_EQ(f.Tls.Version, c.version == TLS1_3_VERSION ? "1.3" : "1.2");
    EXPECT_EQ(f.Tls.Cipher, c.cipher_name);
    EXPECT_EQ(f.Tls.ServerName, "media.example");
    EXPECT_EQ(f.Client.Port, 50443);
    const Bytes saved = test::ReadAll(dir.Path() / "V0.flv");
    ASSERT_EQ(saved.size(), body.size());
    if (!c.hole) {
      EXPECT_TRUE(f.Complete());
      EXPECT_EQ(saved, body);
      continue;
    }
    EXPECT_FALSE(f.Complete());
    EXPECT_EQ(f.MissingBytes(), lost_content);
    // Every byte outside the missing range is the body's.
    Bytes expected = body;
    for (const ByteRange& r : f.Missing()) {
      std::fill(expected.begin() + static_cast<std::ptrdiff_t>(r.Start),
                expected.begin() + static_cast<std::ptrdiff_t>(r.End), 0);
    }
    EXPECT_EQ(saved, expected);
  }
}

TEST(TlsCapture, AConnectionWhoseKeyNeverCameIsReported) {
  enum class Source { NoKeyLog, KeyLogWithoutIt };
  enum class End { Stop, IdleTime };
  struct Case {
    const char* name;
    Source source;
    End end;
  };
  const Case kCases[] = {
      // Keys cannot come: nothing is held, the connection goes at its close.
      {"no_key_log", Source::NoKeyLog, End::Stop},
      // Keys might come: held until the stop, or given up after the idle time.
      {"key_log_without_it_until_the_stop", Source::KeyLogWithoutIt, End::Stop},
      {"key_log_without_it_given_up_when_idle", Source::KeyLogWithoutIt, End::IdleTime},
  };
  SessionMaker maker(Download(TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384", FlvBody(100000)));
  const Session s = maker.Make();
  ASSERT_TRUE(s.Ok);
  std::uint64_t ciphertext = 0;
  for (const tls::test::Flight& f : s.Flights) ciphertext += f.Data.size();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    TlsRig t(dir);
    if (c.source == Source::KeyLogWithoutIt) {
      // Another connection's lines only.
      SessionMaker other(Download(TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384", FlvBody(1000)));
      WriteText(dir.Path() / "keys.log", other.Make().KeyLog);
      t.KeysFrom(dir.Path() / "keys.log");
    } else {
      t.transforms.Prepare({});
    }
    Replay(t.rig, s);
    const bool held = c.source == Source::KeyLogWithoutIt;
    EXPECT_EQ(t.rig.Engine().HoldingConnections(), held ? 1u : 0u);
    EXPECT_EQ(t.transforms.Pool().ChunksInUse() != 0, held);
    EXPECT_EQ(t.rig.Engine().ConnectionStates().Lent() != 0, held);
    if (c.end == End::IdleTime) {
      t.ticks.Advance(StreamTable::kIdleMs);
      t.Follow();
      EXPECT_EQ(t.rig.Engine().HoldingConnections(), 1u)
          << "not idle for longer than the idle time";
      t.ticks.Advance(1);
      t.Follow();
      EXPECT_EQ(t.rig.Engine().HoldingConnections(), 0u);
      EXPECT_EQ(t.rig.Engine().ConnectionStates().Lent(), 0u);
      EXPECT_EQ(t.transforms.Pool().ChunksInUse(), 0u);
      EXPECT_EQ(t.transforms.Outcomes().WithoutKey, 1u);
    }
    t.rig.CloseStreams();
    EXPECT_TRUE(t.rig.Facts().empty());
    const TlsOutcomes& o = t.transforms.Outcomes();
    EXPECT_EQ(o.WithoutKey, 1u);
    ASSERT_EQ(o.Encrypted.size(), 1u);
    const EncryptedConnection& e = o.Encrypted[0];
    EXPECT_EQ(e.Reason, "no key in the key log");
    EXPECT_EQ(e.ServerName, "media.example");
    EXPECT_EQ(e.Bytes, ciphertext);
    EXPECT_EQ(EndpointText(e.Client), "10.0.0.1:50443");
    EXPECT_EQ(EndpointText(e.Server), "10.0.0.2:80");
  }
}

/// A message stage factory that notes the protocols it is asked for and reads none.
class NamedStages final : public MessageStageFactory {
 public:
  Made Make(std::span<const std::uint8_t>, http::ExchangeSink&, http::LookAheadSource&) override {
    return {};
  }
  std::unique_ptr<http::MessageStage> MakeForProtocol(std::string_view alpn, http::ExchangeSink&,
                                                      http::LookAheadSource&) override {
    asked.emplace_back(alpn);
    return nullptr;
  }
  std::vector<std::string> asked;
};

TEST(TlsCapture, TheNegotiatedProtocolIsAskedForBeforeThePlaintextIsRead) {
  struct Case {
    const char* name;
    int version;
    const char* ciphers;
    const char* alpn;
    std::vector<std::string> asked;
  };
  const Case kCases[] = {
      {"tls13_h2", TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", "h2", {"h2"}},
      {"tls12_h2", TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", "h2", {"h2"}},
      {"http11_is_read_as_today", TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", "http/1.1", {}},
      {"no_alpn_is_read_as_today", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", "", {}},
  };
  const Bytes body = FlvBody(20000);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SessionMaker maker(Download(c.version, c.ciphers, body, c.alpn));
    const Session s = maker.Make();
    ASSERT_TRUE(s.Ok);
    ASSERT_EQ(s.Alpn, c.alpn);
    test::TempDir dir;
    WriteText(dir.Path() / "keys.log", s.KeyLog);
    TlsRig t(dir);
    NamedStages stages;
    t.rig.Engine().SetMessageStages(&stages);
    t.KeysFrom(dir.Path() / "keys.log");
    Replay(t.rig, s);
    t.rig.CloseStreams();
    EXPECT_EQ(stages.asked, c.asked);
    // A protocol no stage reads leaves the plaintext to the first bytes' recognition: here
    // HTTP/1.1 text, which is read as such whatever was named.
    ASSERT_EQ(t.rig.Facts().size(), 1u);
    EXPECT_EQ(test::ReadAll(dir.Path() / "V0.flv"), body);
  }
}

}  // namespace
}  // namespace orvanta::capture
