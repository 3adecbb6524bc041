// Runs the orvanta-cli executable on capture files the tests write themselves.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Conversation.h"
#include "tests/support/PcapWriter.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

struct CliRun {
  int code;
  std::string out;
  std::string err;
};

CliRun RunCli(const TempDir& dir, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), ORVANTA_CLI);
  const int code = RunToEnd(arguments, dir.Path() / "cli.out", dir.Path() / "cli.err");
  return {code, ReadText(dir.Path() / "cli.out"), ReadText(dir.Path() / "cli.err")};
}

std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A capture file holding one HTTP download of `body`.
void WriteDownload(const fs::path& path, Link link, bool pcapng, const ByteString& body,
                   std::size_t segment) {
  HttpDownload download;
  download.segment = segment;
  CaptureFile file(link);
  std::uint64_t micros = 1'700'000'000'000'000ull;
  for (const auto& d : download.Datagrams(body)) file.AddDatagram(d, micros += 1000);
  pcapng ? file.WritePcapng(path) : file.WritePcap(path);
}

TEST(CliRead, ReplaysTheDownloadIntoOneFileInEveryFormat) {
  struct Case {
    const char* name;
    Link link;
    bool pcapng;
    std::size_t segment;
  };
  const Case kCases[] = {
      {"pcap_ethernet_1448", Link::Ethernet, false, 1448},
      {"pcapng_cooked_1448", Link::Cooked, true, 1448},
      {"pcap_cooked2_536", Link::Cooked2, false, 536},
      {"pcap_raw_offloaded_20000", Link::Raw, false, 20000},
      {"pcapng_null_65483", Link::Null, true, 65483},
  };
  const ByteString body = FlvBody(150000);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteDownload(dir.Path() / "in.cap", c.link, c.pcapng, body, c.segment);
    const CliRun r = RunCli(
        dir, {"read", (dir.Path() / "in.cap").string(), "--folder", (dir.Path() / "out").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    // The request direction left no file.
    EXPECT_EQ(FilesIn(dir.Path() / "out"), std::vector<std::string>{"V0.flv"});
    EXPECT_EQ(ReadAll(dir.Path() / "out" / "V0.flv"), body);
    EXPECT_NE(r.out.find("started " + (dir.Path() / "out" / "V0.flv").string() + " (FLV video)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 capture file, 1 kept, 150000 bytes"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");  // no progress when the output is not a terminal
  }
}

TEST(CliRead, ReplaysAnIpv6DownloadAndCountsTheIpv6ItIgnored) {
  struct Case {
    const char* name;
    Link link;
    std::size_t segment;
    std::vector<std::pair<std::uint8_t, std::size_t>> extensions;
    std::size_t ignored;  // IPv6 UDP datagrams and fragments added
  };
  const Case kCases[] = {
      {"ethernet_1428", Link::Ethernet, 1428, {}, 0},
      {"cooked_with_extension_headers",
       Link::Cooked,
       1380,
       {{kHopByHop, 8}, {kDestOptions, 16}},
       3},
      {"null_offloaded_65000", Link::Null, 65000, {}, 2},
  };
  const ByteString body = FlvBody(120000);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    HttpDownload download;
    download.ipv6 = true;
    download.segment = c.segment;
    download.extensions = c.extensions;
    CaptureFile file(c.link);
    std::uint64_t micros = 1'700'000'000'000'000ull;
    const auto datagrams = download.Datagrams(body);
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
      file.AddDatagram(datagrams[i], micros += 1000);
      if (i < c.ignored) {
        // Ignored in turn: UDP, a later fragment, a jumbogram (dropped by the reader).
        const ByteString odd[] = {
            Datagram().Ipv6().Protocol(17).Payload("dns").Build(),
            Datagram().Extension(kFragmentHeader, 8, 0x0100).Payload("frag").Build(),
            Datagram().Ipv6().PayloadLengthField(0).Payload("jumbo").Build()};
        file.AddDatagram(odd[i % 3], micros += 1000);
      }
    }
    file.WritePcap(dir.Path() / "in.pcap");
    const CliRun r = RunCli(dir, {"read", (dir.Path() / "in.pcap").string(), "--folder",
                                  (dir.Path() / "out").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(FilesIn(dir.Path() / "out"), std::vector<std::string>{"V0.flv"});
    EXPECT_EQ(ReadAll(dir.Path() / "out" / "V0.flv"), body);
    EXPECT_NE(r.out.find("1 capture file, 1 kept, 120000 bytes"), std::string::npos) << r.out;
    if (c.ignored == 0) {
      EXPECT_EQ(r.out.find("IPv6:"), std::string::npos) << r.out;
      continue;
    }
    // The reader splits an offloaded segment into 4,095-byte pieces: each counts.
    std::size_t headers = 60;
    for (const auto& e : c.extensions) headers += e.second;
    std::size_t total = c.ignored;
    for (const auto& d : datagrams) {
      total += d.size() <= 4095 ? 1 : (d.size() - headers + 4094 - headers) / (4095 - headers);
    }
    EXPECT_NE(r.out.find("IPv6: " + std::to_string(total) + " datagrams, " +
                         std::to_string(c.ignored) + " of them ignored"),
              std::string::npos)
        << r.out;
  }
}

TEST(CliRead, OptionsReachTheEngine) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::size_t body;
    std::vector<std::string> files;
    const char* summary;
  };
  const Case kCases[] = {
      {"prefix", {"--prefix", "clip"}, 5000, {"clip0.flv"}, "1 kept"},
      {"empty_prefix", {"--prefix", ""}, 5000, {"0.flv"}, "1 kept"},
      {"no_flv", {"--no-flv"}, 5000, {}, "0 capture files"},
      {"small_file_deleted", {"--delete-small", "100"}, 102400, {}, "deleted (100 KB or smaller)"},
      {"larger_file_kept", {"--delete-small", "100"}, 102401, {"V0.flv"}, "1 kept"},
      {"keep_open", {"--keep-open"}, 5000, {"V0.flv"}, "1 kept"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteDownload(dir.Path() / "in.pcap", Link::Ethernet, false, FlvBody(c.body), 1448);
    std::vector<std::string> arguments = {"read", (dir.Path() / "in.pcap").string(), "--folder",
                                          (dir.Path() / "new" / "nested").string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const CliRun r = RunCli(dir, arguments);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(FilesIn(dir.Path() / "new" / "nested"), c.files);
    EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
  }
}

TEST(CliRead, BadInputFailsWithItsCauseAndKeepsWhatWasCaptured) {
  TempDir dir;
  const fs::path good = dir.Path() / "good.pcap";
  WriteDownload(good, Link::Ethernet, false, FlvBody(30000), 1448);
  const ByteString whole = ReadAll(good);
  WriteAll(dir.Path() / "truncated.pcap", ByteString(whole.begin(), whole.end() - 100));
  WriteAll(dir.Path() / "garbage.pcap", TextBytes("GIF89a not a capture at all"));
  CaptureFile wifi(Link::Ieee80211);
  wifi.Add(ByteString(60, 1), 1000);
  wifi.WritePcap(dir.Path() / "wifi.pcap");
  WriteAll(dir.Path() / "in_the_way", {1});

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int code;
    const char* message;
    bool file_kept;
  };
  const std::string out = (dir.Path() / "out").string();
  const auto path = [&](const char* name) { return (dir.Path() / name).string(); };
  const Case kCases[] = {
      {"truncated", {"read", path("truncated.pcap"), "--folder", out}, 1, "malformed", true},
      {"unknown_link_type", {"read", path("wifi.pcap"), "--folder", out}, 1, "link type", false},
      {"garbage", {"read", path("garbage.pcap"), "--folder", out}, 1, "not a readable pcap", false},
      {"missing", {"read", path("missing.pcap"), "--folder", out}, 1, "No such file", false},
      {"folder_is_a_file",
       {"read", path("good.pcap"), "--folder", path("in_the_way")},
       1,
       "cannot create the folder",
       false},
      {"unknown_option",
       {"read", path("good.pcap"), "--turbo"},
       2,
       "unknown option '--turbo'",
       false},
      {"no_command", {}, 2, "no command given", false},
      {"convert_missing_file",
       {"convert", "--rtsp", path("nothing.wmv")},
       1,
       "no such file",
       false},
      {"capture_on_a_foreign_address",
       {"capture", "--address", "203.0.113.9", "--folder", out},
       1,
       "no interface holds the address 203.0.113.9",
       false},
      {"capture_on_a_foreign_ipv6_address",
       {"capture", "--address", "2001:db8::9", "--folder", out},
       1,
       "no interface holds the address 2001:db8::9",
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.Path() / "out");
    const CliRun r = RunCli(dir, c.arguments);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // one line
    EXPECT_EQ(fs::exists(dir.Path() / "out" / "V0.flv"), c.file_kept);
  }
  // The truncated capture lost only its last segment: what was captured stayed.
  fs::remove_all(dir.Path() / "out");
  RunCli(dir, {"read", path("truncated.pcap"), "--folder", out});
  const ByteString body = FlvBody(30000);
  const ByteString kept = ReadAll(dir.Path() / "out" / "V0.flv");
  ASSERT_GT(kept.size(), 20000u);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), body.begin()));
}

// The save folder and the folders above it that read makes are never writable by everyone, even
// under a umask of 0.
TEST(CliRead, FoldersItMakesAreNotWritableByEveryone) {
  TempDir dir;
  WriteDownload(dir.Path() / "in.cap", Link::Ethernet, false, FlvBody(5000), 1448);
  const mode_t old = umask(0);
  const CliRun r = RunCli(dir, {"read", (dir.Path() / "in.cap").string(), "--folder",
                                (dir.Path() / "a" / "b").string()});
  umask(old);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir.Path() / "a" / "b" / "V0.flv"));
  for (const fs::path& folder : {dir.Path() / "a", dir.Path() / "a" / "b"}) {
    SCOPED_TRACE(folder.string());
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0775u);
  }
}

TEST(CliCapture, WithoutTheRightsTheMessageNamesThem) {
  TempDir dir;
  std::vector<std::string> arguments = {ORVANTA_CLI, "capture",  "--address",
                                        "127.0.0.1", "--folder", (dir.Path() / "out").string()};
  if (geteuid() == 0) {
    // Run as nobody, with no capabilities.
    chmod(dir.Path().c_str(), 0777);
    arguments.insert(arguments.begin(),
                     {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                      "--inh-caps=-all", "--bounding-set=-all"});
  }
  const int code = RunToEnd(arguments, dir.Path() / "o", dir.Path() / "e");
  const std::string err = ReadText(dir.Path() / "e");
  if (geteuid() != 0 && code == 0) GTEST_SKIP() << "this orvanta-cli has CAP_NET_RAW";
  EXPECT_EQ(code, 1) << err;
  EXPECT_NE(err.find("cannot start the capture on 127.0.0.1: capturing needs root or the "
                     "CAP_NET_RAW capability"),
            std::string::npos)
      << err;
}

TEST(CliConvert, ConvertsInPlaceWithTheChosenProtocol) {
  TempDir dir;
  // An MMS-over-HTTP capture without framed records converts to an empty file.
  const fs::path file = dir.Path() / "V0.wmv";
  WriteAll(file, TextBytes("HTTP/1.0 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1"
                           "\r\n\r\nnot framed"));
  const CliRun r = RunCli(dir, {"convert", "--mms", file.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("converted " + file.string() + ": 0 bytes"), std::string::npos) << r.out;
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_FALSE(fs::exists(dir.Path() / "V0.wmv~0"));
}

}  // namespace
}  // namespace orvanta::test
