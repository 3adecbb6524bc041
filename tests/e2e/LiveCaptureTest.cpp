// End to end: a real HTTP download of an FLV file made by ffmpeg, captured live by
// orvanta-cli on loopback and inside a network namespace, and replayed from libpcap's record.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/PcapWriter.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

Argv Join(const Argv& prefix, Argv command) {
  command.insert(command.begin(), prefix.begin(), prefix.end());
  return command;
}

// A network namespace of our own, removed again by the destructor.
class Namespace {
 public:
  Namespace() : name_("orvanta-e2e-" + std::to_string(getpid())) {
    TempDir scratch;
    ok_ = RunToEnd({"ip", "netns", "add", name_}, scratch.Path() / "o", scratch.Path() / "e") == 0;
  }
  ~Namespace() {
    TempDir scratch;
    if (ok_) RunToEnd({"ip", "netns", "del", name_}, scratch.Path() / "o", scratch.Path() / "e");
  }
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;

  [[nodiscard]] bool Ok() const { return ok_; }
  [[nodiscard]] Argv Exec() const { return {"ip", "netns", "exec", name_}; }
  [[nodiscard]] const std::string& Name() const { return name_; }

 private:
  std::string name_;
  bool ok_ = false;
};

// The largest frame in a little-endian microsecond pcap file (as tcpdump writes it).
std::size_t LargestFrame(const ByteString& pcap) {
  std::size_t largest = 0;
  for (std::size_t at = 24; at + 16 <= pcap.size();) {
    const std::size_t caplen = pcap[at + 8] | pcap[at + 9] << 8 | pcap[at + 10] << 16 |
                               static_cast<std::size_t>(pcap[at + 11]) << 24;
    largest = std::max(largest, caplen);
    at += 16 + caplen;
  }
  return largest;
}

struct Download {
  int capture_code = -1;
  std::string capture_out, capture_err;
  fs::path media, out, recording, received;
};

// Serves media/sample.flv with python3's http.server, records the traffic with tcpdump and
// captures it with orvanta-cli while curl downloads it; all of it behind `prefix` (the
// namespace's exec or nothing). Every child is stopped and reaped by PID.
// `interrupts` Ctrl-Cs end the capture (a second one arrives while the capture stops). The
// server listens on `host` (IPv4 or IPv6 loopback), the capture is on that address.
Download LiveDownload(const TempDir& dir, const Argv& prefix, const Argv& capture_options,
                      int interrupts = 1, const std::string& host = "127.0.0.1") {
  Download d;
  d.media = dir.Path() / "media";
  d.out = dir.Path() / "out";
  d.recording = dir.Path() / "recorded.pcap";
  d.received = dir.Path() / "received.flv";
  const fs::path log = dir.Path();
  const auto port_file = dir.Path() / "port";

  if (RunToEnd({"bash", std::string(ORVANTA_SOURCE_DIR) + "/tests/media/make-media.sh",
                d.media.string()},
               log / "media.out", log / "media.err") != 0) {
    ADD_FAILURE() << "ffmpeg could not make the test media: " << ReadText(log / "media.err");
    return d;
  }
  Process server(Join(prefix, {"python3", std::string(ORVANTA_SOURCE_DIR) + "/tests/e2e/serve.py",
                               d.media.string(), port_file.string(), host}),
                 log / "server.out", log / "server.err");
  for (int i = 0; i < 1500 && !fs::exists(port_file) && !server.Exited(); ++i) usleep(20000);
  if (!fs::exists(port_file)) {
    ADD_FAILURE() << "the HTTP server did not start: " << server.Err();
    return d;
  }
  const std::string port = ReadText(port_file);

  Process recorder(Join(prefix, {"tcpdump", "-i", "lo", "-n", "--immediate-mode", "-s", "0", "-U",
                                 "-B", "16384", "-w", d.recording.string(), "tcp", "port", port}),
                   log / "tcpdump.out", log / "tcpdump.err");
  if (!recorder.WaitForText("listening on")) {
    ADD_FAILURE() << "tcpdump did not start: " << recorder.Err();
    return d;
  }
  Argv capture = {ORVANTA_CLI, "capture", "--address", host, "--folder", d.out.string()};
  capture.insert(capture.end(), capture_options.begin(), capture_options.end());
  Process cli(Join(prefix, capture), log / "cli.out", log / "cli.err");
  if (!cli.WaitForText("capturing on " + host)) {
    ADD_FAILURE() << "orvanta-cli did not start capturing: " << cli.Err();
    return d;
  }
  const std::string url_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const int curl = RunToEnd(Join(prefix, {"curl", "-s", "-S", "-o", d.received.string(),
                                          "http://" + url_host + ":" + port + "/sample.flv"}),
                            log / "curl.out", log / "curl.err");
  EXPECT_EQ(curl, 0) << ReadText(log / "curl.err");

  // Ctrl-C ends the capture: what the kernel holds is read, then the stop sequence runs.
  for (int i = 0; i < interrupts; ++i) cli.Signal(SIGINT);
  d.capture_code = cli.Wait();
  d.capture_out = cli.Out();
  d.capture_err = cli.Err();
  recorder.Signal(SIGINT);
  recorder.Wait();
  d.capture_err += "\n[tcpdump] " + recorder.Err();
  server.Signal(SIGTERM);
  server.Wait();
  return d;
}

class LiveCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "live capture and network namespaces need root (CAP_NET_RAW, "
                      "CAP_NET_ADMIN); run the tests as root to include them";
    }
  }
};

TEST_F(LiveCapture, LoopbackDownloadIsSavedByteForByteAndReplaysTheSame) {
  TempDir dir;
  const Download d = LiveDownload(dir, {}, {});
  ASSERT_EQ(d.capture_code, 0) << d.capture_err;
  const ByteString served = ReadAll(d.media / "sample.flv");
  ASSERT_GT(served.size(), 10000u);
  EXPECT_EQ(ReadAll(d.received), served);
  // Other programs (and other tests) may use loopback meanwhile, so the folder can hold
  // their streams too: exactly one file is the served one, and no file holds the request.
  int identical = 0;
  for (const auto& name : FilesIn(d.out)) {
    const ByteString saved = ReadAll(d.out / name);
    identical += saved == served ? 1 : 0;
    EXPECT_NE(std::string(saved.begin(), saved.begin() + std::min<long>(4, saved.size())), "GET ")
        << name;
  }
  EXPECT_EQ(identical, 1) << d.capture_out;
  EXPECT_NE(d.capture_out.find("(FLV video)"), std::string::npos) << d.capture_out;

  // libpcap's record of the same traffic, replayed, gives the same file.
  const fs::path replay = dir.Path() / "replay";
  const int code =
      RunToEnd({ORVANTA_CLI, "read", d.recording.string(), "--folder", replay.string()},
               dir.Path() / "read.out", dir.Path() / "read.err");
  EXPECT_EQ(code, 0) << ReadText(dir.Path() / "read.err");
  EXPECT_EQ(FilesIn(replay), std::vector<std::string>{"V0.flv"})
      << ReadText(dir.Path() / "read.out") << d.capture_err;
  EXPECT_EQ(ReadAll(replay / "V0.flv"), served);
}

TEST_F(LiveCapture, InANamespaceWithMtu1500TheStreamArrivesInSmallSegments) {
  Namespace ns;
  ASSERT_TRUE(ns.Ok()) << "ip netns add failed";
  TempDir dir;
  ASSERT_EQ(RunToEnd({"ip", "-n", ns.Name(), "link", "set", "lo", "mtu", "1500", "up"},
                     dir.Path() / "o", dir.Path() / "e"),
            0)
      << ReadText(dir.Path() / "e");
  // Without this the kernel still hands over 64 KiB datagrams on loopback.
  ASSERT_EQ(RunToEnd(Join(ns.Exec(), {"ethtool", "-K", "lo", "tso", "off", "gso", "off"}),
                     dir.Path() / "o", dir.Path() / "e"),
            0)
      << ReadText(dir.Path() / "e");

  const Download d = LiveDownload(dir, ns.Exec(), {"--buffer", "16384", "--keep-open"}, 2);
  ASSERT_EQ(d.capture_code, 0) << d.capture_err;
  const ByteString served = ReadAll(d.media / "sample.flv");
  EXPECT_EQ(FilesIn(d.out), std::vector<std::string>{"V0.flv"}) << d.capture_out;
  EXPECT_EQ(ReadAll(d.out / "V0.flv"), served);
  // The recording shows the segments were small: Ethernet frames of at most 1,514 bytes.
  const std::size_t largest = LargestFrame(ReadAll(d.recording));
  EXPECT_GT(largest, 1000u);
  EXPECT_LE(largest, 1514u);

  const fs::path replay = dir.Path() / "replay";
  EXPECT_EQ(RunToEnd({ORVANTA_CLI, "read", d.recording.string(), "--folder", replay.string(),
                      "--keep-open"},
                     dir.Path() / "read.out", dir.Path() / "read.err"),
            0);
  EXPECT_EQ(ReadAll(replay / "V0.flv"), served);
}

// curl fetches http://[::1]:PORT/sample.flv in a namespace of the test's own, captured live on
// ::1: the file is saved byte for byte (loopback's 64 KiB segments split on the way), and the
// tcpdump record of the same IPv6 traffic replays to the same file.
TEST_F(LiveCapture, AnIpv6DownloadOnLoopbackIsSavedByteForByteAndReplaysTheSame) {
  Namespace ns;
  ASSERT_TRUE(ns.Ok()) << "ip netns add failed";
  TempDir dir;
  ASSERT_EQ(RunToEnd({"ip", "-n", ns.Name(), "link", "set", "lo", "up"}, dir.Path() / "o",
                     dir.Path() / "e"),
            0)
      << ReadText(dir.Path() / "e");
  RunToEnd({"ip", "-n", ns.Name(), "-6", "addr", "show", "dev", "lo"}, dir.Path() / "o",
           dir.Path() / "e");
  if (ReadText(dir.Path() / "o").find("::1/128") == std::string::npos) {
    GTEST_SKIP() << "IPv6 is disabled on this system: the namespace's loopback has no ::1";
  }

  const Download d = LiveDownload(dir, ns.Exec(), {}, 1, "::1");
  ASSERT_EQ(d.capture_code, 0) << d.capture_err;
  const ByteString served = ReadAll(d.media / "sample.flv");
  ASSERT_GT(served.size(), 10000u);
  EXPECT_EQ(ReadAll(d.received), served);
  EXPECT_EQ(FilesIn(d.out), std::vector<std::string>{"V0.flv"}) << d.capture_out;
  EXPECT_EQ(ReadAll(d.out / "V0.flv"), served);
  EXPECT_NE(d.capture_out.find("capturing on ::1"), std::string::npos) << d.capture_out;
  EXPECT_EQ(d.capture_out.find("IPv6:"), std::string::npos) << d.capture_out;  // none ignored

  const fs::path replay = dir.Path() / "replay";
  EXPECT_EQ(RunToEnd({ORVANTA_CLI, "read", d.recording.string(), "--folder", replay.string()},
                     dir.Path() / "read.out", dir.Path() / "read.err"),
            0)
      << ReadText(dir.Path() / "read.err");
  EXPECT_EQ(FilesIn(replay), std::vector<std::string>{"V0.flv"})
      << ReadText(dir.Path() / "read.out");
  EXPECT_EQ(ReadAll(replay / "V0.flv"), served);
}

}  // namespace
}  // namespace orvanta::test
