// Real QUIC sessions recorded in network namespaces of the test's own and replayed through the
// stages with the clients' key logs: ngtcp2's example server and client (GnuTLS) with key
// updates, ChaCha20, Retry, QUIC version 2's provisional number and a client that moves to
// another port; caddy (quic-go) with ChaCha20 and key updates; headless Chromium, whose
// ClientHello comes as CRYPTO frames out of order. Every body must be the served file, byte for
// byte; without the key log the connection is said to lack its key.
//
// Needs root (network namespaces, tcpdump) and the peers; skips with the reason otherwise.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/e2e/NamespacePair.h"
#include "tests/http3/Replay.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace orvanta::http3 {
namespace {

namespace fs = std::filesystem;
using test::NamespacePair;
using test::Process;

bool Found(const std::string& program) {
  return test::RunProcess({"sh", "-c", "command -v " + program}).ExitCode == 0;
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// The number before `what` in tcpdump's closing lines ("3041 packets captured").
std::string Counted(const std::string& text, const std::string& what) {
  const std::size_t end = text.find(what);
  if (end == std::string::npos) return "?";
  const std::size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1));
}

/// A file of `size` bytes that no compression or media test would mistake for anything.
void MakeMedia(const fs::path& path, std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  WriteFile(path, bytes);
}

struct Peer {
  enum Kind { Ngtcp2, Caddy } Server = Ngtcp2;
  enum Client { Gtls, Chromium } With = Gtls;
  std::vector<std::string> ServerOptions;
  std::vector<std::string> ClientOptions;
};

struct Expect {
  std::string Cipher;
  std::string Version = "1";
  bool KeyUpdates = false;
  bool Retry = false;
  bool Moved = false;  // the client used a second path
  bool CryptoOutOfOrder = false;
};

class RealSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces and tcpdump need root";
    for (const char* program :
         {"ip", "tcpdump", "ethtool", "openssl", "gtlsserver", "gtlsclient"}) {
      if (!Found(program)) GTEST_SKIP() << program << " is not installed (scripts/common.sh)";
    }
    const int tag = static_cast<int>(getpid() % 200);
    client_ip_ = "10.212." + std::to_string(tag) + ".1";
    server_ip_ = "10.212." + std::to_string(tag) + ".2";
    const std::string made = ns_.Create(client_ip_, server_ip_);
    ASSERT_TRUE(made.empty()) << made;
    // No segmentation or receive offload: the capture holds the datagrams as they travel.
    for (const auto& [argv, link] : {std::pair{ns_.InClient({}), ns_.ClientLink()},
                                     std::pair{ns_.InServer({}), ns_.ServerLink()}}) {
      auto command = argv;
      for (const char* a : {"ethtool", "-K"}) command.push_back(a);
      command.push_back(link);
      for (const char* a : {"gso", "off", "tso", "off", "gro", "off", "tx-udp-segmentation", "off"})
        command.push_back(a);
      (void)test::RunProcess(command);
    }
    www_ = dir_.Path() / "www";
    fs::create_directories(www_);
    MakeMedia(www_ / "a.mp4", 3000000, 1);
    MakeMedia(www_ / "b.ts", 700000, 2);
    WriteFile(www_ / "page.html",
              "<html><body><script>Promise.all([fetch('a.mp4').then(r => r.arrayBuffer()),"
              "fetch('b.ts').then(r => r.arrayBuffer())]).then(b => { document.title = 'got ' +"
              " b[0].byteLength + ' ' + b[1].byteLength; });</script></body></html>\n");
    fs::permissions(dir_.Path(), fs::perms::all, fs::perm_options::add);
    const test::ProcessResult cert = test::RunProcess(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", (dir_.Path() / "key.pem").string(), "-out",
         (dir_.Path() / "cert.pem").string(), "-days", "2", "-subj", "/CN=localhost", "-addext",
         "subjectAltName=DNS:localhost,DNS:video.test,IP:" + server_ip_});
    ASSERT_EQ(cert.ExitCode, 0) << cert.Stderr;
  }

  /// Runs one session and replays its capture: what the stages made of it.
  void Session(const Peer& peer, const std::vector<std::string>& files, test::http3::Replay& replay,
               const std::string& name, bool keys = true, bool keys_at_end = false) {
    const fs::path work = dir_.Path() / name;
    fs::create_directories(work / "dl");
    std::unique_ptr<Process> server;
    const std::string port = peer.Server == Peer::Caddy ? "8443" : "4433";
    if (peer.Server == Peer::Caddy) {
      WriteFile(
          work / "Caddyfile",
          "{\n\tadmin off\n\tauto_https off\n\tdefault_sni localhost\n\tservers {\n"
          "\t\tprotocols h1 h2 h3\n\t}\n}\nhttps://localhost:8443, https://video.test:8443 {\n"
          "\tbind " +
              server_ip_ + "\n\ttls " + (dir_.Path() / "cert.pem").string() + " " +
              (dir_.Path() / "key.pem").string() + "\n\troot * " + www_.string() +
              "\n\tfile_server\n}\n");
      auto argv = ns_.InServer({"env", "HOME=" + work.string(), "XDG_DATA_HOME=" + work.string(),
                                "XDG_CONFIG_HOME=" + work.string(), "caddy", "run", "--config",
                                (work / "Caddyfile").string(), "--adapter", "caddyfile"});
      server = std::make_unique<Process>(argv, work / "server.out", work / "server.err");
      ASSERT_TRUE(server->WaitForText("serving initial configuration", 30)) << server->Err();
    } else {
      std::vector<std::string> argv = {"gtlsserver", "-q", "-d", www_.string()};
      argv.insert(argv.end(), peer.ServerOptions.begin(), peer.ServerOptions.end());
      for (const std::string& a : {server_ip_, port, (dir_.Path() / "key.pem").string(),
                                   (dir_.Path() / "cert.pem").string()})
        argv.push_back(a);
      server =
          std::make_unique<Process>(ns_.InServer(argv), work / "server.out", work / "server.err");
      ASSERT_TRUE(server->Started());
      // The server says nothing when it is ready (-q); a client that starts before its socket
      // is bound gives up after its idle timeout, which a loaded machine can reach.
      bool bound = false;
      for (int i = 0; i < 100 && !bound; ++i) {
        bound =
            test::RunProcess(ns_.InServer({"ss", "-Huln", "sport = :" + port})).Stdout.find(port) !=
            std::string::npos;
        if (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ASSERT_TRUE(bound) << "gtlsserver did not bind its port: " << ReadText(work / "server.err");
    }
    const fs::path capture = work / "session.pcap";
    Process tcpdump(ns_.InClient({"tcpdump", "--immediate-mode", "-i", ns_.ClientLink(), "-U", "-s",
                                  "0", "-w", capture.string(), "udp"}),
                    work / "tcpdump.out", work / "tcpdump.err");
    ASSERT_TRUE(tcpdump.WaitForText("listening on", 30)) << tcpdump.Err();
    const fs::path keylog = work / "keys.log";
    if (peer.With == Peer::Gtls) {
      std::vector<std::string> argv = {"env",          "SSLKEYLOGFILE=" + keylog.string(),
                                       "timeout",      "60",
                                       "gtlsclient",   "-q",
                                       "--timeout=5s", "--download=" + (work / "dl").string()};
      argv.insert(argv.end(), peer.ClientOptions.begin(), peer.ClientOptions.end());
      argv.push_back(server_ip_);
      argv.push_back(port);
      for (const std::string& f : files) argv.push_back("https://localhost:" + port + "/" + f);
      EXPECT_EQ(test::RunToEnd(ns_.InClient(argv), work / "client.out", work / "client.err"), 0)
          << ReadText(work / "client.err");
      for (const std::string& f : files) {
        EXPECT_EQ(ReadText(work / "dl" / f), ReadText(www_ / f)) << "the client's own " << f;
      }
    } else {
      const std::string spki =
          test::RunProcess(
              {"sh", "-c",
               "openssl x509 -in '" + (dir_.Path() / "cert.pem").string() +
                   "' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst "
                   "-sha256 -binary | base64"})
              .Stdout;
      const std::vector<std::string> argv = ns_.InClient(
          {"timeout", "60", "chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
           "--no-first-run", "--disable-background-networking", "--disable-component-update",
           "--disable-sync", "--user-data-dir=" + (work / "profile").string(), "--enable-quic",
           "--origin-to-force-quic-on=video.test:8443",
           "--host-resolver-rules=MAP video.test " + server_ip_,
           "--ignore-certificate-errors-spki-list=" + spki.substr(0, spki.find('\n')),
           "--ssl-key-log-file=" + keylog.string(), "--virtual-time-budget=10000", "--dump-dom",
           "https://video.test:8443/page.html"});
      EXPECT_EQ(test::RunToEnd(argv, work / "client.out", work / "client.err"), 0);
      EXPECT_NE(ReadText(work / "client.out").find("got 3000000 700000"), std::string::npos)
          << "Chromium did not fetch both files";
    }
    // tcpdump (in immediate mode: no packet waits in a ring block) is given a moment to write
    // the last packets of a client that quits at its last byte.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tcpdump.Signal(SIGINT);
    tcpdump.Wait();
    notes_ = tcpdump.Err();
    // Every packet the filter took was written, and none was dropped.
    EXPECT_EQ(Counted(notes_, " packets captured"), Counted(notes_, " packets received by filter"))
        << notes_;
    EXPECT_EQ(Counted(notes_, " packets dropped by kernel"), "0") << notes_;
    server->Signal(SIGTERM);
    server->Wait();
    test::http3::ReplayCapture(capture, keys ? ReadText(keylog) : std::string(), replay,
                               keys_at_end);
    ASSERT_TRUE(replay.Error.empty()) << replay.Error;
    ASSERT_GT(replay.Datagrams, 100u);
  }

  /// Every file fetched came out of exactly one exchange of the replay, byte for byte.
  void ExpectFiles(const test::http3::Replay& replay, const std::vector<std::string>& files,
                   const Expect& expect) {
    ASSERT_EQ(replay.Connections.size(), 1u);
    const auto& c = *replay.Connections[0];
    const quic::QuicFacts& facts = c.Quic->Facts();
    const quic::QuicCounts& counts = c.Quic->Counts();
    SCOPED_TRACE("capture: " +
                 notes_.substr(notes_.rfind("packets captured") == std::string::npos
                                   ? 0
                                   : notes_.rfind('\n', notes_.rfind("packets captured"))) +
                 " stage: decrypted " + std::to_string(counts.PacketsDecrypted) + ", failed " +
                 std::to_string(counts.PacketsFailed) + ", unmatched " +
                 std::to_string(counts.PacketsUnmatched) + ", malformed " +
                 std::to_string(counts.PacketsMalformed) + ", unknown frames " +
                 std::to_string(counts.UnknownFrames) + ", stream hole bytes " +
                 std::to_string(counts.StreamHoleBytes) + ", datagrams " +
                 std::to_string(replay.Datagrams));
    EXPECT_EQ(facts.Version, expect.Version);
    EXPECT_EQ(facts.Cipher, expect.Cipher);
    EXPECT_EQ(facts.Alpn, "h3");
    EXPECT_EQ(c.Quic->State(), tls::TlsState::Decrypting);
    EXPECT_EQ(counts.PacketsFailed, 0u);
    EXPECT_EQ(counts.PacketsUndecrypted, 0u);
    EXPECT_EQ(facts.Retry, expect.Retry);
    if (expect.KeyUpdates) {
      EXPECT_GE(counts.KeyUpdates[0], 1u);
      EXPECT_GE(counts.KeyUpdates[1], 1u);
    }
    if (expect.Moved) {
      EXPECT_GE(c.Paths, 2u);
    }
    if (expect.CryptoOutOfOrder) {
      EXPECT_GT(counts.CryptoFramesOutOfOrder, 0u);
    }
    EXPECT_TRUE(c.Log.Problems.empty()) << c.Log.Problems.front();
    for (const std::string& f : files) {
      SCOPED_TRACE(f);
      int found = 0;
      for (const auto& [id, s] : c.Log.Streams) {
        for (const auto& [name, value] : s.Request) {
          if (name != ":path" || value != "/" + f) continue;
          ++found;
          EXPECT_TRUE(s.Holes.empty());
          EXPECT_EQ(s.End.Reason, http2::EndReason::Complete);
          EXPECT_TRUE(std::string(s.Body.begin(), s.Body.end()) == ReadText(www_ / f))
              << "the body of stream " << id << " differs from the served file";
        }
      }
      EXPECT_EQ(found, 1);
    }
  }

  test::TempDir dir_;
  NamespacePair ns_{"qu"};
  std::string client_ip_;
  std::string server_ip_;
  fs::path www_;
  std::string notes_;  // what tcpdump said at its end
};

TEST_F(RealSessionTest, Ngtcp2ClientAndServer) {
  const std::string kChaCha20 =
      "--ciphers=NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+CHACHA20-POLY1305";
  struct Case {
    const char* name;
    Peer peer;
    Expect expect;
  };
  const Case kCases[] = {
      {"aes128_key_updates",
       {Peer::Ngtcp2, Peer::Gtls, {}, {"--key-update=1ms"}},
       {"TLS_AES_128_GCM_SHA256", "1", true}},
      {"chacha20_retry",
       {Peer::Ngtcp2, Peer::Gtls, {"-V"}, {kChaCha20, "--key-update=1ms"}},
       {"TLS_CHACHA20_POLY1305_SHA256", "1", true, true}},
      {"version_2_and_a_move",
       {Peer::Ngtcp2, Peer::Gtls, {}, {"-v", "v2draft", "--change-local-addr=1ms"}},
       {"TLS_AES_128_GCM_SHA256", "2 (provisional 0x709a50c4)", false, false, true}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::http3::Replay replay;
    Session(c.peer, {"a.mp4", "b.ts"}, replay, c.name);
    ExpectFiles(replay, {"a.mp4", "b.ts"}, c.expect);
  }
}

TEST_F(RealSessionTest, CaddyWithChaCha20AndKeyUpdates) {
  if (!Found("caddy")) GTEST_SKIP() << "caddy is not installed (scripts/common.sh)";
  test::http3::Replay replay;
  Session({Peer::Caddy,
           Peer::Gtls,
           {},
           {"--ciphers=NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+CHACHA20-POLY1305",
            "--key-update=1ms"}},
          {"a.mp4", "b.ts"}, replay, "caddy");
  ExpectFiles(replay, {"a.mp4", "b.ts"}, {"TLS_CHACHA20_POLY1305_SHA256", "1", true});
}

TEST_F(RealSessionTest, HeadlessChromiumOverQuic) {
  if (!Found("caddy") || !Found("chromium")) GTEST_SKIP() << "caddy or chromium is not installed";
  test::http3::Replay replay;
  Session({Peer::Caddy, Peer::Chromium, {}, {}}, {}, replay, "chromium");
  Expect expect{"TLS_AES_128_GCM_SHA256"};
  expect.CryptoOutOfOrder = true;
  ExpectFiles(replay, {"page.html", "a.mp4", "b.ts"}, expect);
}

TEST_F(RealSessionTest, KeysLateAndKeysMissing) {
  const Peer peer{Peer::Ngtcp2, Peer::Gtls, {}, {"--key-update=1ms"}};
  {
    // The key log is read only after the last datagram: everything was held, and comes out.
    test::http3::Replay replay;
    Session(peer, {"b.ts"}, replay, "late", true, true);
    ExpectFiles(replay, {"b.ts"}, {"TLS_AES_128_GCM_SHA256", "1", true});
    EXPECT_GT(replay.Connections[0]->Quic->Counts().PacketsHeld, 100u);
  }
  {
    test::http3::Replay replay;
    Session(peer, {"b.ts"}, replay, "missing", false);
    ASSERT_EQ(replay.Connections.size(), 1u);
    const quic::Connection& c = *replay.Connections[0]->Quic;
    EXPECT_EQ(c.State(), tls::TlsState::NoKey);
    EXPECT_EQ(quic::ReasonOf(c.State()), "no key in the key log");
    EXPECT_EQ(c.Facts().ServerName, "localhost");
    EXPECT_GT(c.Counts().PacketsUndecrypted, 100u);
    EXPECT_TRUE(replay.Connections[0]->Log.Streams.empty());
  }
}

}  // namespace
}  // namespace orvanta::http3
