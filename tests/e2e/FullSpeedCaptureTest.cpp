// End to end: a download of 1 GiB at full speed on the loopback of a network namespace of the
// test's own, captured live by orvanta-cli at its default settings, must be saved whole: the
// saved FLV is compared byte for byte with what the server sent. Run with lo at MTU 1500 and
// no offload (the kernel hands over 1,500-byte frames, many of them) and at MTU 65536 with
// offload (64 KiB frames).
//
// The same 1 GiB over TLS 1.3 from nginx at MTU 1500, with curl's key log followed live, must be
// saved whole as well.
//
// A recording of many such downloads at once, replayed onto a veth at 1 Gbit/s, must give every
// body whole too.
//
// Sender, receiver and capture each need a core at full speed: with fewer than 4 idle cores
// (a small machine, or a busy one) the server is paced instead (and the test says so), so that the
// result does not depend on the machine. The throughput and the kernel's drop count are printed
// either way.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/BulkBody.h"
#include "tests/e2e/NamespacePair.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

constexpr std::uint64_t kBodyBytes = 1ull << 30;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// The pace below 4 idle cores (and in a sanitizer build): 1 GiB in about 7 s.
constexpr std::uint64_t kPacedBytesPerSecond = 150'000'000;

Argv Join(const Argv& prefix, Argv command) {
  command.insert(command.begin(), prefix.begin(), prefix.end());
  return command;
}

// The cores this test may use that are idle now: its affinity, less what other programs keep
// busy (sampled from /proc/stat over a quarter of a second; a shared machine may be busy).
int IdleCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int usable = CPU_COUNT(&set);
  const auto sample = [](std::uint64_t& idle, std::uint64_t& total) {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    stat >> cpu;
    idle = total = 0;
    for (int field = 0; field < 8; ++field) {
      std::uint64_t v = 0;
      stat >> v;
      total += v;
      if (field == 3 || field == 4) idle += v;  // idle, iowait
    }
    return static_cast<bool>(stat);
  };
  std::uint64_t idle0 = 0, total0 = 0, idle1 = 0, total1 = 0;
  if (!sample(idle0, total0)) return usable;
  usleep(250000);
  if (!sample(idle1, total1) || total1 <= total0) return usable;
  const double idle_share =
      static_cast<double>(idle1 - idle0) / static_cast<double>(total1 - total0);
  const int online = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  return std::min(usable, static_cast<int>(idle_share * online + 0.5));
}

// A network namespace with only its loopback, at the given MTU and offload; removed again by
// the destructor.
class LoopbackNamespace {
 public:
  explicit LoopbackNamespace(const fs::path& scratch)
      : name_("orv-full-" + std::to_string(getpid())), scratch_(scratch) {
    made_ = Run({"ip", "netns", "add", name_});
  }
  ~LoopbackNamespace() {
    if (made_) Run({"ip", "netns", "del", name_});
  }
  LoopbackNamespace(const LoopbackNamespace&) = delete;
  LoopbackNamespace& operator=(const LoopbackNamespace&) = delete;

  // Empty on success, else what failed.
  std::string Configure(int mtu, bool offload) {
    if (!made_) return "ip netns add " + name_ + " failed";
    if (!Run({"ip", "-n", name_, "link", "set", "lo", "mtu", std::to_string(mtu), "up"})) {
      return "ip link set lo mtu " + std::to_string(mtu) + " failed: " + Errors();
    }
    const std::string on = offload ? "on" : "off";
    if (!Run(Exec({"ethtool", "-K", "lo", "tso", on, "gso", on, "gro", on}))) {
      return "ethtool -K lo failed: " + Errors();
    }
    return {};
  }
  [[nodiscard]] Argv Exec(Argv command) const {
    return Join({"ip", "netns", "exec", name_}, std::move(command));
  }

 private:
  bool Run(const Argv& argv) {
    return RunToEnd(argv, scratch_ / "ns.out", scratch_ / "ns.err") == 0;
  }
  [[nodiscard]] std::string Errors() const { return ReadText(scratch_ / "ns.err"); }

  std::string name_;
  fs::path scratch_;
  bool made_ = false;
};

// Where the saved file first differs from the body, and how many 1 MiB pieces differ; the
// size must be the body's as well.
struct Comparison {
  std::uint64_t size = 0;
  std::uint64_t first_difference = 0;
  std::uint64_t pieces_different = 0;
  bool identical = false;
};

Comparison CompareWithBody(const fs::path& path, std::uint64_t body_bytes) {
  Comparison c;
  std::error_code ec;
  c.size = fs::file_size(path, ec);
  if (ec) return c;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> expected(1 << 20), saved(1 << 20);
  c.first_difference = c.size;
  for (std::uint64_t at = 0; at < c.size; at += saved.size()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(saved.size(), c.size - at));
    in.read(reinterpret_cast<char*>(saved.data()), static_cast<std::streamsize>(n));
    if (!in) return c;
    FillBulkBody(at, std::span(expected.data(), n));
    if (!std::equal(saved.begin(), saved.begin() + static_cast<long>(n), expected.begin())) {
      ++c.pieces_different;
      if (c.first_difference == c.size) {
        std::size_t i = 0;
        while (saved[i] == expected[i]) ++i;
        c.first_difference = at + i;
      }
    }
  }
  c.identical = c.size == body_bytes && c.pieces_different == 0;
  return c;
}

// The number just before `words` in `text` (as in "12 packets dropped by kernel"), or -1.
long NumberBefore(const std::string& text, const std::string& words) {
  const auto at = text.find(words);
  if (at == std::string::npos) return -1;
  auto from = at;
  while (from > 0 && std::isdigit(static_cast<unsigned char>(text[from - 1])) != 0) --from;
  return from == at ? -1 : std::stol(text.substr(from, at - from));
}

// The kernel's drop count from the capture's summary ("kernel: N of R frames dropped", N and R
// grouped in thousands); 0 when it names none (it is named when not zero).
std::uint64_t KernelDrops(const std::string& summary) {
  const auto line = summary.find("kernel: ");
  if (line == std::string::npos) return 0;
  std::uint64_t n = 0;
  for (auto at = line + 8; at < summary.size() && summary[at] != ' '; ++at) {
    if (summary[at] == ',') continue;
    if (std::isdigit(static_cast<unsigned char>(summary[at])) == 0) return 0;
    n = n * 10 + static_cast<std::uint64_t>(summary[at] - '0');
  }
  return n;
}

struct LoopbackSetup {
  const char* name;
  int mtu;
  bool offload;
};

void PrintTo(const LoopbackSetup& setup, std::ostream* out) {
  *out << setup.name;
}

class FullSpeedCapture : public ::testing::TestWithParam<LoopbackSetup> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "live capture in a network namespace needs root (CAP_NET_RAW, "
                      "CAP_NET_ADMIN); run the tests as root to include them";
    }
  }
};

TEST_P(FullSpeedCapture, A1GiBDownloadIsSavedWholeAtDefaultSettings) {
  const LoopbackSetup& setup = GetParam();
  TempDir dir;
  const fs::path log = dir.Path();
  LoopbackNamespace ns(log);
  const std::string failed = ns.Configure(setup.mtu, setup.offload);
  ASSERT_TRUE(failed.empty()) << failed;

  const int cores = IdleCores();
  const std::uint64_t rate = cores < 4 || kSanitized ? kPacedBytesPerSecond : 0;
  if (kSanitized) {
    std::printf(
        "[%s] built with the sanitizers, which slow the capture several times: the "
        "sender is paced at %llu bytes/s\n",
        setup.name, static_cast<unsigned long long>(rate));
  } else if (rate != 0) {
    std::printf(
        "[%s] %d idle cores: the sender is paced at %llu bytes/s, as sender, receiver and "
        "capture cannot each have a core\n",
        setup.name, cores, static_cast<unsigned long long>(rate));
  }

  const fs::path port_file = log / "port";
  Process server(ns.Exec({ORVANTA_BULK_SERVER, port_file.string(), std::to_string(kBodyBytes),
                          std::to_string(rate)}),
                 log / "server.out", log / "server.err");
  for (int i = 0; i < 500 && !fs::exists(port_file) && !server.Exited(); ++i) usleep(10000);
  ASSERT_TRUE(fs::exists(port_file)) << "the server did not start: " << server.Err();
  const std::string port = ReadText(port_file);

  const fs::path out = log / "out";
  Process cli(ns.Exec({ORVANTA_CLI, "capture", "--address", "127.0.0.1", "--folder", out.string()}),
              log / "cli.out", log / "cli.err");
  ASSERT_TRUE(cli.WaitForText("capturing on 127.0.0.1")) << cli.Err();

  const auto start = std::chrono::steady_clock::now();
  const int curl = RunToEnd(ns.Exec({"curl", "-s", "-S", "-o", "/dev/null", "-w",
                                     "%{size_download}", "http://127.0.0.1:" + port + "/big.flv"}),
                            log / "curl.out", log / "curl.err");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(curl, 0) << ReadText(log / "curl.err");
  EXPECT_EQ(ReadText(log / "curl.out"), std::to_string(kBodyBytes));

  cli.Signal(SIGINT);
  const int code = cli.Wait();
  server.Signal(SIGTERM);
  server.Wait();
  const std::string summary = cli.Out();
  ASSERT_EQ(code, 0) << summary << cli.Err();

  const std::uint64_t drops = KernelDrops(summary);
  std::printf("[%s] %.0f MB/s (%llu bytes in %.2f s, curl's time), kernel drops: %llu\n",
              setup.name, static_cast<double>(kBodyBytes) / seconds / 1e6,
              static_cast<unsigned long long>(kBodyBytes), seconds,
              static_cast<unsigned long long>(drops));
  RecordProperty("megabytes_per_second", static_cast<int>(kBodyBytes / seconds / 1e6));
  RecordProperty("kernel_drops", std::to_string(drops));

  std::vector<fs::path> saved;
  if (fs::exists(out)) {
    for (const auto& entry : fs::directory_iterator(out)) saved.push_back(entry.path());
  }
  ASSERT_EQ(saved.size(), 1u) << summary;
  const Comparison c = CompareWithBody(saved[0], kBodyBytes);
  EXPECT_TRUE(c.identical) << saved[0] << ": " << c.size << " bytes, first difference at "
                           << c.first_difference << ", " << c.pieces_different
                           << " MiB pieces differ; " << summary;
  EXPECT_EQ(drops, 0u) << summary;
}

INSTANTIATE_TEST_SUITE_P(Loopback, FullSpeedCapture,
                         ::testing::Values(LoopbackSetup{"mtu_1500_without_offload", 1500, false},
                                           LoopbackSetup{"mtu_65536_with_offload", 65536, true}),
                         [](const ::testing::TestParamInfo<LoopbackSetup>& info) {
                           return std::string(info.param.name);
                         });

// The same download over TLS 1.3 (AES-128-GCM, HTTP/1.1) from nginx, at MTU 1500 without
// offload: curl writes its secrets to the key log the capture follows, so the first records
// may wait for their key; the saved file must still be the body byte for byte.
TEST(FullSpeedHttpsCapture, A1GiBHttpsDownloadAtMtu1500IsSavedWholeWithItsKeyLog) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "live capture in a network namespace needs root (CAP_NET_RAW, "
                    "CAP_NET_ADMIN); run the tests as root to include them";
  }
  TempDir dir;
  const fs::path log = dir.Path();
  if (RunToEnd({"sh", "-c", "command -v nginx && command -v openssl"}, log / "which.out",
               log / "which.err") != 0) {
    GTEST_SKIP() << "nginx and openssl serve the HTTPS download; install them to include it";
  }
  LoopbackNamespace ns(log);
  const std::string failed = ns.Configure(1500, false);
  ASSERT_TRUE(failed.empty()) << failed;

  // The body on disk for nginx, 1 MiB at a time.
  const fs::path www = log / "www";
  fs::create_directories(www);
  {
    std::ofstream body(www / "big.flv", std::ios::binary);
    std::vector<std::uint8_t> piece(1 << 20);
    for (std::uint64_t at = 0; at < kBodyBytes; at += piece.size()) {
      FillBulkBody(at, piece);
      body.write(reinterpret_cast<const char*>(piece.data()),
                 static_cast<std::streamsize>(piece.size()));
    }
    ASSERT_TRUE(body.good());
  }
  const std::string l = log.string();
  ASSERT_EQ(RunToEnd({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                      "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                      "/CN=127.0.0.1", "-keyout", l + "/key.pem", "-out", l + "/cert.pem"},
                     log / "openssl.out", log / "openssl.err"),
            0)
      << ReadText(log / "openssl.err");
  fs::create_directories(log / "temp");
  std::ofstream(log / "nginx.conf")
      << "user root; daemon off; worker_processes 1; pid " << l << "/nginx.pid; error_log " << l
      << "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off; sendfile on;"
      << " types { video/x-flv flv; }\n  client_body_temp_path " << l << "/temp; proxy_temp_path "
      << l << "/temp; fastcgi_temp_path " << l << "/temp; uwsgi_temp_path " << l
      << "/temp; scgi_temp_path " << l << "/temp;\n  server { listen 127.0.0.1:8443 ssl; root "
      << www.string() << "; ssl_certificate " << l << "/cert.pem; ssl_certificate_key " << l
      << "/key.pem; ssl_protocols TLSv1.3; ssl_conf_command Ciphersuites "
         "TLS_AES_128_GCM_SHA256; }\n}\n";
  Process nginx(ns.Exec({"nginx", "-c", l + "/nginx.conf", "-p", l}), log / "nginx.out",
                log / "nginx.err");
  bool listening = false;
  for (int i = 0; i < 100 && !listening && !nginx.Exited(); ++i) {
    listening =
        RunToEnd(ns.Exec({"curl", "-s", "-k", "-o", "/dev/null", "https://127.0.0.1:8443/"}),
                 log / "probe.out", log / "probe.err") == 0;
    if (!listening) usleep(50000);
  }
  ASSERT_TRUE(listening) << "nginx did not start: " << nginx.Err() << ReadText(log / "error.log");

  const int cores = IdleCores();
  const std::uint64_t rate = cores < 4 || kSanitized ? kPacedBytesPerSecond : 0;
  if (rate != 0) {
    std::printf("[https] %d idle cores%s: curl is paced at %llu bytes/s\n", cores,
                kSanitized ? " (sanitizer build)" : "", static_cast<unsigned long long>(rate));
  }
  const fs::path keys = log / "keys.log";
  std::ofstream(keys).close();
  const fs::path out = log / "out";
  Process cli(ns.Exec({ORVANTA_CLI, "capture", "--address", "127.0.0.1", "--folder", out.string(),
                       "--keylog", keys.string()}),
              log / "cli.out", log / "cli.err");
  ASSERT_TRUE(cli.WaitForText("capturing on 127.0.0.1")) << cli.Err();

  Argv curl_command = {"env",
                       "SSLKEYLOGFILE=" + keys.string(),
                       "curl",
                       "-s",
                       "-S",
                       "-k",
                       "--http1.1",
                       "--tls13-ciphers",
                       "TLS_AES_128_GCM_SHA256",
                       "-o",
                       "/dev/null",
                       "-w",
                       "%{size_download}"};
  if (rate != 0) {
    curl_command.push_back("--limit-rate");
    curl_command.push_back(std::to_string(rate));
  }
  curl_command.push_back("https://127.0.0.1:8443/big.flv");
  const auto start = std::chrono::steady_clock::now();
  const int curl = RunToEnd(ns.Exec(curl_command), log / "curl.out", log / "curl.err");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(curl, 0) << ReadText(log / "curl.err");
  EXPECT_EQ(ReadText(log / "curl.out"), std::to_string(kBodyBytes));

  cli.Signal(SIGINT);
  const int code = cli.Wait();
  nginx.Signal(SIGTERM);
  nginx.Wait();
  const std::string summary = cli.Out();
  ASSERT_EQ(code, 0) << summary << cli.Err();
  const std::uint64_t drops = KernelDrops(summary);
  std::printf("[https] %.0f MB/s (%llu bytes in %.2f s, curl's time), kernel drops: %llu\n",
              static_cast<double>(kBodyBytes) / seconds / 1e6,
              static_cast<unsigned long long>(kBodyBytes), seconds,
              static_cast<unsigned long long>(drops));
  RecordProperty("megabytes_per_second", static_cast<int>(kBodyBytes / seconds / 1e6));
  EXPECT_EQ(summary.find("had no key"), std::string::npos) << summary;

  std::vector<fs::path> saved;
  if (fs::exists(out)) {
    for (const auto& entry : fs::directory_iterator(out)) saved.push_back(entry.path());
  }
  ASSERT_EQ(saved.size(), 1u) << summary;
  const Comparison c = CompareWithBody(saved[0], kBodyBytes);
  EXPECT_TRUE(c.identical) << saved[0] << ": " << c.size << " bytes, first difference at "
                           << c.first_difference << ", " << c.pieces_different
                           << " MiB pieces differ; " << summary;
  EXPECT_EQ(drops, 0u) << summary;
}

class VethReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "recording and replaying in network namespaces needs root (CAP_NET_RAW, "
                      "CAP_NET_ADMIN); run the tests as root to include them";
    }
  }
};

// The number of the kernel's drops in tcpdump's closing lines, or -1 when it names none.
long TcpdumpDrops(const std::string& text) {
  const long many = NumberBefore(text, " packets dropped by kernel");
  return many >= 0 ? many : NumberBefore(text, " packet dropped by kernel");
}

TEST_F(VethReplay, ARecordingOfManyDownloadsReplayedAt1GbitGivesEveryBodyWhole) {
  constexpr int kDownloads = 48;
  constexpr int kAtOnce = 8;
  constexpr std::uint64_t kEach = 4u << 20;
  constexpr std::uint64_t kRecordedBytesPerSecond = 12'000'000;
  TempDir dir;
  const fs::path log = dir.Path();

  // The recording: downloads eight at a time on a loopback at MTU 1500 without offload, so
  // that every frame fits the veth; each is paced, so that tcpdump keeps up on a busy machine
  // (the speed under test is the replay's).
  const fs::path recording = log / "downloads.pcap";
  {
    LoopbackNamespace ns(log);
    const std::string failed = ns.Configure(1500, false);
    ASSERT_TRUE(failed.empty()) << failed;
    const fs::path port_file = log / "port";
    Process server(ns.Exec({ORVANTA_BULK_SERVER, port_file.string(), std::to_string(kEach),
                            std::to_string(kRecordedBytesPerSecond)}),
                   log / "server.out", log / "server.err");
    for (int i = 0; i < 500 && !fs::exists(port_file) && !server.Exited(); ++i) usleep(10000);
    ASSERT_TRUE(fs::exists(port_file)) << "the server did not start: " << server.Err();
    const std::string port = ReadText(port_file);
    Process recorder(ns.Exec({"tcpdump", "-i", "lo", "-n", "-s", "0", "-B", "65536", "-w",
                              recording.string(), "tcp", "port", port}),
                     log / "tcpdump.out", log / "tcpdump.err");
    ASSERT_TRUE(recorder.WaitForText("listening on")) << recorder.Err();
    const std::string url = "http://127.0.0.1:" + port + "/clip.flv";
    const std::string script = "for i in $(seq " + std::to_string(kDownloads) + "); do echo " +
                               url + "; done | xargs -P " + std::to_string(kAtOnce) +
                               " -n 1 curl -s -S -o /dev/null";
    EXPECT_EQ(RunToEnd(ns.Exec({"bash", "-c", script}), log / "curl.out", log / "curl.err"), 0)
        << ReadText(log / "curl.err");
    // tcpdump reads the kernel's blocks with a 1 s timeout: the last one is handed over up to
    // 2 s after it began, and what it holds is lost if tcpdump stops before.
    usleep(2500000);
    recorder.Signal(SIGINT);
    recorder.Wait();
    server.Signal(SIGTERM);
    server.Wait();
    ASSERT_EQ(TcpdumpDrops(recorder.Err()), 0)
        << "the recording itself is not whole: " << recorder.Err();
  }
  const auto whole_bodies = [&](const fs::path& folder, std::vector<std::string>& broken) {
    int whole = 0;
    if (!fs::exists(folder)) return whole;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const Comparison c = CompareWithBody(entry.path(), kEach);
      if (c.identical) {
        ++whole;
      } else {
        broken.push_back(entry.path().filename().string() + ": " + std::to_string(c.size) +
                         " bytes, first difference at " + std::to_string(c.first_difference));
      }
    }
    return whole;
  };
  {
    // The recording holds every body whole: read from the file, each one is saved whole.
    std::vector<std::string> broken;
    const fs::path read = log / "read";
    ASSERT_EQ(RunToEnd({ORVANTA_CLI, "read", recording.string(), "--folder", read.string()},
                       log / "read.out", log / "read.err"),
              0)
        << ReadText(log / "read.err");
    ASSERT_EQ(whole_bodies(read, broken), kDownloads)
        << "the recording is not whole: " << (broken.empty() ? "" : broken[0]);
    fs::remove_all(read);
  }

  NamespacePair pair("rep");
  const std::string made = pair.Create("10.213.0.1", "10.213.0.2");
  ASSERT_TRUE(made.empty()) << made;
  const fs::path out = log / "out";
  Process cli(
      pair.InClient({ORVANTA_CLI, "capture", "--address", "10.213.0.1", "--folder", out.string()}),
      log / "cli.out", log / "cli.err");
  ASSERT_TRUE(cli.WaitForText("capturing on 10.213.0.1")) << cli.Err();
  const int sent = RunToEnd(
      pair.InServer({ORVANTA_REPLAY_ONTO, pair.ServerLink(), recording.string(), "1000000000"}),
      log / "replay.out", log / "replay.err");
  ASSERT_EQ(sent, 0) << ReadText(log / "replay.err");
  cli.Signal(SIGINT);
  ASSERT_EQ(cli.Wait(), 0) << cli.Err();
  const std::string summary = cli.Out();
  std::string replayed = ReadText(log / "replay.out");
  if (!replayed.empty() && replayed.back() == '\n') replayed.pop_back();
  std::printf("[veth replay] %s; kernel drops: %llu\n", replayed.c_str(),
              static_cast<unsigned long long>(KernelDrops(summary)));

  std::vector<std::string> broken;
  EXPECT_EQ(whole_bodies(out, broken), kDownloads) << summary;
  EXPECT_TRUE(broken.empty()) << broken.size() << " bodies not whole, first: " << broken[0];
  EXPECT_EQ(KernelDrops(summary), 0u) << summary;
}

}  // namespace
}  // namespace orvanta::test
