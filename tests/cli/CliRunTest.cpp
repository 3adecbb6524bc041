// Runs the orvanta-cli executable on capture files the tests write themselves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "session/CaptureInputs.h"
#include "tests/convert/CaptureBuilders.h"
#include "tests/support/Conversation.h"
#include "tests/support/PcapWriter.h"
#include "tests/support/Process.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TempDir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

struct CliRun {
  int code;
  std::string out;
  std::string err;
};

// Puts the program's path in front of the arguments, runs it to its end and reads both outputs
// back before returning, so a test can call this repeatedly with one folder. The outputs are files
// and not a terminal.
CliRun RunCli(const TempDir& dir, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), ORVANTA_CLI);
  const int code = RunToEnd(arguments, dir.Path() / "cli.out", dir.Path() / "cli.err");
  return {code, ReadText(dir.Path() / "cli.out"), ReadText(dir.Path() / "cli.err")};
}

// A capture file holding one HTTP download of `body`.
void WriteDownload(const fs::path& path, Link link, bool pcapng, const ByteString& body,
                   std::size_t segment) {
  HttpDownload download;
  download.segment = segment;
  CaptureFile file(link);
  std::uint64_t micros = 1'700'000'000'000'000ull;
  // The time is raised before it is used, so the first datagram is stamped one millisecond after
  // the start value.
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
    EXPECT_NE(r.out.find("1 capture file, 1 kept, 150,000 bytes"), std::string::npos) << r.out;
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
    EXPECT_NE(r.out.find("1 capture file, 1 kept, 120,000 bytes"), std::string::npos) << r.out;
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
  // The size limit is in units of 1024 bytes and includes its own value: 100 means 102400, so a
  // file of exactly that size is deleted and one of 102401 bytes stays. Leaving no file behind is
  // still a success with exit code 0.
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
    // Neither of the two nested folders exists yet, so each case also needs the program to create
    // them.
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

  ReadOnlyFolder read_only(dir.Path() / "read_only");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int code;
    std::string message;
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
      // A prefix makes names inside the save folder, never elsewhere.
      {"prefix_into_a_subfolder",
       {"read", path("good.pcap"), "--folder", out, "--prefix", "x/y"},
       2,
       "--prefix 'x/y' holds a '/'",
       false},
      {"prefix_into_the_parent",
       {"capture", "--address", "127.0.0.1", "--folder", out, "--prefix", "../evil"},
       2,
       "--prefix '../evil' holds a '/'",
       false},
      {"prefix_dot_dot",
       {"read", path("good.pcap"), "--prefix", ".."},
       2,
       "--prefix cannot be '..'",
       false},
      {"unwritable_folder",
       {"read", path("good.pcap"), "--folder", path("read_only")},
       1,
       "cannot write into the folder " + path("read_only") + ": " + read_only.Reason(),
       false},
      {"below_an_unwritable_folder",
       {"read", path("good.pcap"), "--folder", path("read_only") + "/a/b"},
       1,
       "cannot create the folder " + path("read_only") + "/a/b: " + read_only.Reason(),
       false},
  };
  const auto before = FilesIn(dir.Path());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name).find("unwritable") != std::string_view::npos &&
        !read_only.Works()) {
      continue;
    }
    fs::remove_all(dir.Path() / "out");
    const CliRun r = RunCli(dir, c.arguments);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // one line
    EXPECT_EQ(fs::exists(dir.Path() / "out" / "V0.flv"), c.file_kept);
    // A run that could not start made nothing: no save folder, nothing beside it.
    if (!c.file_kept) {
      auto now = FilesIn(dir.Path());
      std::erase_if(now, [](const std::string& name) { return name.starts_with("cli."); });
      EXPECT_EQ(now, before);
      EXPECT_EQ(FilesIn(dir.Path() / "read_only"), std::vector<std::string>{});
    }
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
  // The child process inherits this mask, so with 0 the folder modes are those the program asks
  // for itself.
  const mode_t old = umask(0);
  const CliRun r = RunCli(dir, {"read", (dir.Path() / "in.cap").string(), "--folder",
                                (dir.Path() / "a" / "b").string()});
  // Restored before the first assertion, because a failing ASSERT returns from the test and would
  // leave the mask at 0 for those that follow.
  umask(old);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir.Path() / "a" / "b" / "V0.flv"));
  for (const fs::path& folder : {dir.Path() / "a", dir.Path() / "a" / "b"}) {
    SCOPED_TRACE(folder.string());
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // Owner and group may write, others may only read and enter. The parent folder is held to the
    // same mode as the save folder.
    EXPECT_EQ(st.st_mode & 0777, 0775u);
  }
}

// The lines of a --report file; each must be one JSON value in strict UTF-8 (python3's parser
// says so).
std::vector<std::string> ReportRows(const TempDir& dir, const fs::path& report) {
  // The script stops with an error at the first line that is not valid, so its exit code covers
  // the whole file.
  const int valid = RunToEnd({"python3", "-c",
                              "import json, sys\n"
                              "for line in open(sys.argv[1], encoding='utf-8', errors='strict'):\n"
                              "    json.loads(line)\n",
                              report.string()},
                             dir.Path() / "json.out", dir.Path() / "json.err");
  // An expectation and not an assertion, so the rows are still returned and the caller's own
  // checks can show what was written.
  EXPECT_EQ(valid, 0) << ReadText(dir.Path() / "json.err");
  std::vector<std::string> rows;
  std::istringstream lines(ReadText(report));
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return rows;
}

// "1,048,576".
std::string Grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so an inserted comma never shifts a position still to come. For 1048576
  // commas go in at 4 and then at 1; a number of up to three digits is left alone.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

constexpr std::uint64_t kFirstMicros = 1'700'000'000'000'000ull;  // 2023-11-14T22:13:20Z

// "2023-11-14T22:13:20.MMMZ" for the datagram at `index` of a capture written from kFirstMicros
// on, one millisecond apart (as WriteDownload and WriteDatagrams write them).
std::string SeenAt(std::size_t index) {
  char text[32];
  // The writers raise the time before each datagram, so index 4 is stamped .005. The three digits
  // suffice up to index 998.
  std::snprintf(text, sizeof text, "2023-11-14T22:13:20.%03zuZ", index + 1);
  return text;
}

// Takes a ready list, so a test can leave datagrams out or join several sessions. Times follow the
// position in this list, not the place a datagram had in its download.
void WriteDatagrams(const fs::path& path, const std::vector<ByteString>& datagrams) {
  CaptureFile file(Link::Ethernet);
  std::uint64_t micros = kFirstMicros;
  for (const auto& d : datagrams) file.AddDatagram(d, micros += 1000);
  file.WritePcap(path);
}

TEST(CliReport, AWholeDownloadIsCompleteAndTheRunExitsZero) {
  TempDir dir;
  const ByteString body = FlvBody(150000);
  HttpDownload download;
  const auto datagrams = download.Datagrams(body);
  WriteDatagrams(dir.Path() / "in.pcap", datagrams);
  const fs::path out = dir.Path() / "out";
  const CliRun r = RunCli(dir, {"read", (dir.Path() / "in.pcap").string(), "--folder", out.string(),
                                "--report", (dir.Path() / "run.jsonl").string()});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(ReadAll(out / "V0.flv"), body);
  EXPECT_NE(r.out.find("  " + (out / "V0.flv").string() + ": 150,000 bytes, complete\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("incomplete"), std::string::npos) << r.out;

  const auto rows = ReportRows(dir, dir.Path() / "run.jsonl");
  ASSERT_EQ(rows.size(), 2u);
  // The file starts with the first response segment (the fifth datagram) and is last seen at
  // the server's FIN, the last datagram but one.
  const std::string expected_file =
      "{\"path\": \"" + (out / "V0.flv").string() +
      "\", \"kind\": \"flv\", \"size\": 150000, \"expected_size\": 150000, \"expected_from\": "
      "\"fin\", \"missing\": [], \"missing_bytes\": 0, \"complete\": true, \"client\": "
      "\"127.0.0.1:40001\", \"server\": \"127.0.0.1:8000\", \"first_seen\": \"" +
      SeenAt(4) + "\", \"last_seen\": \"" + SeenAt(datagrams.size() - 2) +
      "\", \"dropped_segments\": 0, \"dropped_bytes\": 0, \"failure\": null, \"outcome\": "
      "\"kept\", \"size_on_disk\": 150000, \"sender_finished\": true, \"reset\": false, "
      "\"url\": \"http://127.0.0.1/sample.flv\", \"http\": \"1.0\", \"stream\": null, \"tls\": "
      "null, \"quic\": null, \"process\": null, \"process_reason\": \"replay\", \"framing_lost\": "
      "false, "
      "\"body_damaged\": false}";
  EXPECT_EQ(rows[0], expected_file);
  EXPECT_EQ(rows[1], "{\"summary\": {\"datagrams\": " + std::to_string(datagrams.size()) +
                         ", \"kernel_drops\": 0, \"kernel_received\": 0, "
                         "\"files\": 1, \"incomplete\": 0, \"complete\": 1, "
                         "\"kept\": 1, \"kept_bytes\": 150000, \"dropped_segments\": 0, "
                         "\"dropped_bytes\": 0, \"framing_lost\": 0, "
                         "\"encrypted_without_key\": 0, \"keylog_malformed_lines\": 0, "
                         "\"not_recorded_other_program\": 0, "
                         "\"not_recorded_program_unknown\": 0, \"input_error\": null, "
                         "\"interrupted\": false, \"exit_code\": 0}}");
}

// A recording with chosen response segments taken out: the report lists exactly the file
// ranges they held (neighbours joined, a lost tail included when the end is known), the file
// holds the body everywhere else, and the run exits 3.
TEST(CliReport, SegmentsRemovedFromARecordingAreExactlyTheMissingRanges) {
  constexpr std::size_t kBody = 150000;
  constexpr std::size_t kSegment = 1448;
  struct Case {
    const char* name;
    bool content_length;
    std::vector<std::size_t> removed;  // response segments, counted from 0; SIZE_MAX: the FIN
  };
  // 150,000 body bytes after the header come in 104 segments, 0 to 103.
  const Case kCases[] = {
      {"one_segment_after_the_first", false, {1}},
      {"holes_apart_and_side_by_side", false, {10, 40, 41, 42, 77}},
      {"last_segment_lost_before_the_fin", false, {103}},
      {"cut_short_with_a_content_length", true, {99, 100, 101, 102, 103, SIZE_MAX}},
      {"holes_and_the_end_with_a_content_length", true, {5, 50, 103}},
  };
  const ByteString body = FlvBody(kBody);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    HttpDownload download;
    download.segment = kSegment;
    if (c.content_length) {
      download.header = "HTTP/1.0 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: " +
                        std::to_string(kBody) + "\r\n\r\n";
    }
    // The header travels in the same stream as the body but is not saved, so stream positions and
    // file offsets differ by its length.
    const std::size_t header = download.header.size();
    const std::size_t stream = header + kBody;
    const std::size_t segments = (stream + kSegment - 1) / kSegment;
    // The cases name segment 103 as the last one. If a changed header or body size altered the
    // count, they would test something else, so the test stops here.
    ASSERT_EQ(segments, 104u);
    const auto all = download.Datagrams(body);
    // SYN, SYN/ACK, ACK, request, the response segments, the server's FIN, the client's FIN.
    std::vector<ByteString> kept;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> missing;  // file offsets, joined
    for (std::size_t i = 0; i < all.size(); ++i) {
      const bool is_segment = i >= 4 && i < 4 + segments;
      // A datagram that is no response segment gets SIZE_MAX, which is also the mark for the FIN
      // in the case lists.
      const std::size_t k = is_segment ? i - 4 : SIZE_MAX;
      const bool is_fin = i == all.size() - 2;
      // The closing condition is needed because the handshake and the request have SIZE_MAX as
      // well. Without it, a case that removes the FIN would drop them too.
      const bool removed =
          std::find(c.removed.begin(), c.removed.end(), is_fin ? SIZE_MAX : k) != c.removed.end() &&
          (is_segment || is_fin);
      if (!removed) {
        kept.push_back(all[i]);
        continue;
      }
      // A removed FIN holds no body bytes, so it adds no range.
      if (!is_segment) continue;
      // With the Content-Length the header has 70 bytes, so segment 5 starts at 7240 - 70 = 7170
      // and ends at 8618. The subtraction is unsigned and would wrap for segment 0.
      const std::uint64_t start = k * kSegment - header;
      // The last segment is shorter than the others: for 103 the stream's end of 150070 is below
      // 150592, which gives a file end of 150000.
      const std::uint64_t end = std::min(stream, (k + 1) * kSegment) - header;
      // Removed neighbours become one range: 10, 40, 41, 42 and 77 give three ranges, not five.
      if (!missing.empty() && missing.back().second == start) {
        missing.back().second = end;
      } else {
        missing.emplace_back(start, end);
      }
    }
    std::string missing_json = "[";
    std::uint64_t missing_bytes = 0;
    for (const auto& [start, end] : missing) {
      if (missing_json.size() > 1) missing_json += ", ";
      missing_json += (std::ostringstream() << "[" << start << ", " << end << "]").str();
      missing_bytes += end - start;
    }
    missing_json += "]";
    WriteDatagrams(dir.Path() / "in.pcap", kept);

    const fs::path out = dir.Path() / "out";
    const CliRun r = RunCli(dir, {"read", (dir.Path() / "in.pcap").string(), "--folder",
                                  out.string(), "--report", (dir.Path() / "run.jsonl").string()});
    // Exit code 3 means that the run itself worked but a file has gaps, which keeps it apart from
    // the failures that give 1.
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    std::ostringstream summary;
    summary << " bytes, incomplete: " << Grouped(missing_bytes) << " bytes missing in "
            << missing.size() << (missing.size() == 1 ? " range\n" : " ranges\n");
    EXPECT_NE(r.out.find(summary.str()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 of 1 file incomplete"), std::string::npos) << r.out;
    const auto rows = ReportRows(dir, dir.Path() / "run.jsonl");
    ASSERT_EQ(rows.size(), 2u);
    // The fields are searched as one piece, so the size, its source and the ranges must stand
    // together in this order.
    EXPECT_NE(rows[0].find("\"expected_size\": " + std::to_string(kBody) + ", \"expected_from\": " +
                           (c.content_length ? "\"content-length\"" : "\"fin\"") +
                           ", \"missing\": " + missing_json + ", \"missing_bytes\": " +
                           std::to_string(missing_bytes) + ", \"complete\": false,"),
              std::string::npos)
        << rows[0] << "\nexpected missing " << missing_json;
    EXPECT_NE(rows[1].find("\"incomplete\": 1,"), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find("\"exit_code\": 3}"), std::string::npos) << rows[1];

    // Outside the missing ranges the file is the body; the holes inside it read as zeros.
    const ByteString saved = ReadAll(out / "V0.flv");
    // The file may be shorter than the body when its tail was lost, but never longer. The next
    // line relies on this, as it copies that many bytes from the body.
    ASSERT_LE(saved.size(), kBody);
    ByteString expected(body.begin(), body.begin() + static_cast<long>(saved.size()));
    for (const auto& [start, end] : missing) {
      // A lost tail can lie beyond the end of the file, so the range is cut at the saved size;
      // otherwise this would write past the end of the expected bytes.
      for (std::uint64_t at = start; at < std::min<std::uint64_t>(end, saved.size()); ++at)
        expected[at] = 0;
    }
    EXPECT_TRUE(saved == expected);
  }
}

// Two MMS-over-HTTP sessions: the header-only reply converts to no media and is removed, the
// stream converts; both captures were whole, so the run exits 0.
TEST(CliReport, AStreamCaptureWithoutMediaIsReportedAsNoMedia) {
  namespace cb = convert::test;
  const cb::Bytes header_record = cb::FramedRecord(cb::AsfHeader(1000), 'H');
  const std::string header_reply =
      "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\nContent-Length: " +
      std::to_string(header_record.size()) + "\r\n\r\n";
  // The full session on one connection: the header reply, then the framed, chunked stream.
  std::vector<cb::Bytes> records = {cb::FramedRecord(cb::Text("first"), 'C'), header_record};
  for (int i = 0; i < 20; ++i) records.push_back(cb::FramedRecord(cb::Packet(900, i), 'D'));
  const cb::Bytes stream_reply =
      cb::Cat(std::string_view(header_reply), header_record,
              std::string_view("HTTP/1.1 200 OK\r\nContent-Type: application/x-mms-framed\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n"),
              cb::ChunkedBody(records));
  std::vector<ByteString> datagrams;
  for (const auto& [port, reply] :
       {std::pair{std::uint16_t{40001}, cb::Cat(std::string_view(header_reply), header_record)},
        std::pair{std::uint16_t{40002}, stream_reply}}) {
    HttpDownload session;
    session.header.clear();  // the reply is the whole response direction
    session.client_port = port;
    for (auto& d : session.Datagrams(reply)) datagrams.push_back(std::move(d));
  }
  TempDir dir;
  WriteDatagrams(dir.Path() / "in.pcap", datagrams);
  const fs::path out = dir.Path() / "out";
  const CliRun r = RunCli(dir, {"read", (dir.Path() / "in.pcap").string(), "--folder", out.string(),
                                "--report", (dir.Path() / "run.jsonl").string()});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(FilesIn(out), std::vector<std::string>{"V1.wmv"});
  EXPECT_NE(r.out.find("  " + (out / "V0.wmv").string() + ": no media (removed)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("2 capture files, 1 kept"), std::string::npos) << r.out;
  const auto rows = ReportRows(dir, dir.Path() / "run.jsonl");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(rows[0].find("\"kind\": \"mms-http\""), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("\"outcome\": \"no-media\", \"size_on_disk\": null"), std::string::npos)
      << rows[0];
  EXPECT_NE(rows[0].find("\"conversion\": \"no-media\""), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("\"outcome\": \"kept\", \"size_on_disk\": " +
                         std::to_string(fs::file_size(out / "V1.wmv"))),
            std::string::npos)
      << rows[1];
  // The size and the missing ranges describe the capture before its conversion.
  EXPECT_NE(rows[1].find("\"size\": " + std::to_string(stream_reply.size()) +
                         ", \"expected_size\": " + std::to_string(stream_reply.size()) +
                         ", \"expected_from\": \"fin\", \"missing\": [], "),
            std::string::npos)
      << rows[1];
  EXPECT_NE(rows[1].find("\"conversion\": \"converted\", \"conversion_error\": null}"),
            std::string::npos)
      << rows[1];
}

TEST(CliReport, TheReportFileIsNeverWrittenThroughALinkAndABadOneStopsTheRunFirst) {
  TempDir dir;
  const fs::path input = dir.Path() / "in.pcap";
  WriteDownload(input, Link::Ethernet, false, FlvBody(5000), 1448);
  const ByteString captured = ReadAll(input);
  WriteAll(dir.Path() / "target", TextBytes("keep me"));
  fs::create_symlink(dir.Path() / "target", dir.Path() / "link.jsonl");
  fs::create_symlink(input, dir.Path() / "link_to_input.jsonl");
  fs::create_hard_link(input, dir.Path() / "hard_link_to_input.jsonl");
  fs::create_directory(dir.Path() / "a_folder");
  ASSERT_EQ(mkfifo((dir.Path() / "a_pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    fs::path report;
    const char* why;
  };
  const Case kCases[] = {
      {"symbolic_link", dir.Path() / "link.jsonl", "not a regular file"},
      {"symbolic_link_to_the_input", dir.Path() / "link_to_input.jsonl", "not a regular file"},
      {"the_input_itself", input, "it is the capture being read"},
      {"the_input_by_another_path", dir.Path() / "." / "in.pcap", "it is the capture being read"},
      {"a_hard_link_to_the_input", dir.Path() / "hard_link_to_input.jsonl",
       "it is the capture being read"},
      {"missing_folder", dir.Path() / "nowhere" / "run.jsonl", "No such file or directory"},
      {"a_folder", dir.Path() / "a_folder", "not a regular file"},
      {"a_named_pipe", dir.Path() / "a_pipe", "not a regular file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.Path() / "out");
    const CliRun r = RunCli(dir, {"read", input.string(), "--folder", (dir.Path() / "out").string(),
                                  "--report", c.report.string()});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(r.err,
              "orvanta-cli: cannot write the report " + c.report.string() + ": " + c.why + "\n");
    EXPECT_FALSE(fs::exists(dir.Path() / "out" / "V0.flv"));  // nothing was replayed
  }
  EXPECT_EQ(ReadText(dir.Path() / "target"), "keep me");
  EXPECT_TRUE(ReadAll(input) == captured) << "the input is never overwritten";
  // Nothing but what the test made is left beside them.
  EXPECT_EQ(FilesIn(dir.Path()),
            (std::vector<std::string>{"a_folder", "a_pipe", "cli.err", "cli.out",
                                      "hard_link_to_input.jsonl", "in.pcap", "link.jsonl",
                                      "link_to_input.jsonl", "target"}));
}

// The report takes the place of the one before only once it is whole, and never that of a file
// the capture made.
TEST(CliReport, TheReportReplacesThePreviousOneWholeAndNeverACaptureFile) {
  TempDir dir;
  const fs::path input = dir.Path() / "in.pcap";
  WriteDownload(input, Link::Ethernet, false, FlvBody(5000), 1448);
  const fs::path out = dir.Path() / "out";
  const fs::path report = dir.Path() / "run.jsonl";
  WriteAll(report, TextBytes("{\"summary\": \"of the run before\"}\n"));
  CliRun r =
      RunCli(dir, {"read", input.string(), "--folder", out.string(), "--report", report.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  const auto rows = ReportRows(dir, report);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[1].starts_with("{\"summary\": {\"datagrams\": ")) << rows[1];
  EXPECT_EQ(FilesIn(dir.Path()),
            (std::vector<std::string>{"cli.err", "cli.out", "in.pcap", "json.err", "json.out",
                                      "out", "run.jsonl"}))
      << "no temporary file is left";

  // A report named as the capture's first file would take that file's place: it is refused
  // at the end, and the captured file stays.
  fs::remove_all(out);
  fs::create_directory(out);
  r = RunCli(dir, {"read", input.string(), "--folder", out.string(), "--report",
                   (out / "V0.flv").string()});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "orvanta-cli: cannot write the report " + (out / "V0.flv").string() +
                       ": it is a capture file of this run, which is kept\n");
  EXPECT_TRUE(ReadAll(out / "V0.flv") == FlvBody(5000));
  EXPECT_EQ(FilesIn(out), std::vector<std::string>{"V0.flv"});
}

// A run killed before its end leaves the report of the run before as it was.
TEST(CliReport, AKilledRunLeavesThePreviousReportWhole) {
  TempDir dir;
  // Enough downloads that their "started" lines fill a pipe nobody reads: the run then waits
  // in the middle, its report not yet written, until it is killed.
  CaptureFile file(Link::Ethernet);
  std::uint64_t micros = kFirstMicros;
  for (std::uint16_t port = 40001; port < 40201; ++port) {
    HttpDownload download;
    download.client_port = port;
    for (const auto& d : download.Datagrams(FlvBody(300))) file.AddDatagram(d, micros += 1000);
  }
  file.WritePcap(dir.Path() / "in.pcap");
  const fs::path report = dir.Path() / "run.jsonl";
  const std::string before = "{\"summary\": \"of the run before\"}\n";
  WriteAll(report, TextBytes(before));

  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  const int room = fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(room, 0);
  const int err =
      open((dir.Path() / "cli.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid =
      detail::Spawn({ORVANTA_CLI, "read", (dir.Path() / "in.pcap").string(), "--folder",
                     (dir.Path() / "out").string(), "--report", report.string()},
                    {}, pipe_ends[1], err);
  close(pipe_ends[1]);
  close(err);
  ASSERT_GT(pid, 0);
  // The pipe cannot take another line: the run waits in its middle, and cannot end before it is
  // read (a readiness wait, not a measurement).
  constexpr int kLongestLine = 256;
  int queued = 0;
  for (int i = 0; i < 3000 && queued <= room - kLongestLine; ++i) {
    ASSERT_EQ(ioctl(pipe_ends[0], FIONREAD, &queued), 0);
    if (queued <= room - kLongestLine) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GT(queued, room - kLongestLine) << "the run never filled its output";
  // Its report is being written beside the one before, not over it.
  bool writing = false;
  for (const std::string& name : FilesIn(dir.Path()))
    writing = writing || (name.starts_with(".run.jsonl.") && name.ends_with(".tmp"));
  EXPECT_TRUE(writing) << "no temporary report";
  kill(pid, SIGKILL);
  const int status = detail::WaitForExit(pid);
  close(pipe_ends[0]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(ReadText(report), before);
}

// A capture file that turns out malformed is said in the summary, with the process's exit code.
TEST(CliReport, AMalformedInputIsNamedInTheSummaryWithExitCodeOne) {
  TempDir dir;
  const fs::path good = dir.Path() / "good.pcap";
  WriteDownload(good, Link::Ethernet, false, FlvBody(30000), 1448);
  const ByteString whole = ReadAll(good);
  WriteAll(dir.Path() / "truncated.pcap", ByteString(whole.begin(), whole.end() - 100));
  WriteAll(dir.Path() / "header_only.pcap", ByteString(whole.begin(), whole.begin() + 24 + 8));
  WriteAll(dir.Path() / "garbage.pcap", TextBytes("GIF89a not a capture at all"));
  struct Case {
    const char* name;
    const char* input;
    const char* after_path;  // input_error after the input's path
    int files;
  };
  const Case kCases[] = {
      {"truncated", "truncated.pcap", " is malformed after ", 1},
      {"cut_in_a_record_header", "header_only.pcap", " is malformed after 0 datagrams", 0},
      {"not_a_capture", "garbage.pcap", " is not a readable pcap or pcapng file", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.Path() / "out");
    const fs::path report = dir.Path() / "run.jsonl";
    const CliRun r = RunCli(dir, {"read", (dir.Path() / c.input).string(), "--folder",
                                  (dir.Path() / "out").string(), "--report", report.string()});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const auto rows = ReportRows(dir, report);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.files + 1));
    const std::string& summary = rows.back();
    const std::string error =
        "\"input_error\": \"" + (dir.Path() / c.input).string() + c.after_path;
    EXPECT_NE(summary.find(error), std::string::npos) << summary;
    EXPECT_TRUE(summary.ends_with("\"interrupted\": false, \"exit_code\": 1}}")) << summary;
  }
}

// One packet stamped hours ahead of its neighbours (a segment of another connection) makes
// the table's clock jump past the hour a capturing connection is kept while idle; the download
// in progress still goes on into its file, whole.
TEST(CliRead, APacketStampedFarAheadDoesNotCutTheDownloadInProgress) {
  TempDir dir;
  const ByteString body = FlvBody(150000);
  HttpDownload download;
  const auto datagrams = download.Datagrams(body);
  HttpDownload other;
  other.client_port = 40002;
  const ByteString stray = other.Datagrams(FlvBody(1000))[4];  // its first response segment
  constexpr std::uint64_t kAhead = 2ull * 3600 * 1'000'000;
  CaptureFile file;
  std::uint64_t micros = 1'700'000'000'000'000ull;
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    if (i == datagrams.size() / 2) file.AddDatagram(stray, micros + kAhead);
    file.AddDatagram(datagrams[i], micros += 1000);
  }
  file.WritePcap(dir.Path() / "in.pcap");
  const CliRun r = RunCli(
      dir, {"read", (dir.Path() / "in.pcap").string(), "--folder", (dir.Path() / "out").string()});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(ReadAll(dir.Path() / "out" / "V0.flv"), body);
}

// A capture taken with a short snap length holds no whole segment: the run says so, with the
// length and the frames cut, and exits 3 even though no file shows it.
TEST(CliReport, FramesCutByTheSnapLengthAreCountedAndTheRunExitsThree) {
  TempDir dir;
  for (const bool pcapng : {false, true}) {
    SCOPED_TRACE(pcapng ? "pcapng" : "pcap");
    fs::remove_all(dir.Path() / "out");
    HttpDownload download;
    const auto datagrams = download.Datagrams(FlvBody(30000));
    CaptureFile file;
    file.SnapLength(64);
    std::uint64_t micros = 1'700'000'000'000'000ull;
    for (const auto& d : datagrams) file.AddDatagram(d, micros += 1000);
    const fs::path input = dir.Path() / (pcapng ? "cut.pcapng" : "cut.pcap");
    pcapng ? file.WritePcapng(input) : file.WritePcap(input);
    // The frames longer than 64 bytes: those with TCP data, 14 + 20 + 20 bytes of headers.
    std::size_t cut = 0;
    for (const auto& d : datagrams) cut += d.size() + 14 > 64;
    ASSERT_NE(cut, 0u);
    const fs::path report = dir.Path() / "run.jsonl";
    const CliRun r = RunCli(dir, {"read", input.string(), "--folder", (dir.Path() / "out").string(),
                                  "--report", report.string()});
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("the capture was taken with a snap length of 64 bytes: " +
                         std::to_string(cut) + " of its frames were cut short"),
              std::string::npos)
        << r.out;
    const auto rows = ReportRows(dir, report);
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(
        rows.back().find("\"cut_frames\": " + std::to_string(cut) + ", \"snap_length\": 64, "),
        std::string::npos)
        << rows.back();
    EXPECT_TRUE(rows.back().ends_with("\"exit_code\": 3}}")) << rows.back();
  }
}

// --keylog and SSLKEYLOGFILE, and --program: a replay's key log must be readable, a replay
// takes no programs, and what this build's engine does not take yet is said, never pretended.
TEST(CliInputs, KeyLogsAndProgramsAreCheckedAndWhatTheyDoIsSaid) {
  TempDir dir;
  WriteDownload(dir.Path() / "in.pcap", Link::Ethernet, false, FlvBody(5000), 1448);
  const std::string keys = (dir.Path() / "keys.log").string();
  WriteAll(keys, {'#', '\n'});
  const std::string missing = (dir.Path() / "later.log").string();
  const std::string out = (dir.Path() / "out").string();
  const std::string in = (dir.Path() / "in.pcap").string();
  const std::string decrypted =
      session::kInputsTaken.KeyLogs ? "TLS keys: reading the key log " : "TLS keys: the key log ";
  const std::string not_read =
      session::kInputsTaken.KeyLogs ? ")" : ") is not read: this build does not decrypt TLS yet";
  struct Case {
    const char* name;
    std::vector<std::string> environment;  // for env(1): "-u", "NAME" or "NAME=VALUE"
    std::vector<std::string> arguments;
    int code;
    std::string out;  // a line the output holds; "" when it says nothing of TLS keys
    std::string err;
    bool folder_made;
  };
  const Case kCases[] = {
      {"given",
       {"-u", "SSLKEYLOGFILE"},
       {"read", in, "--folder", out, "--keylog", keys},
       0,
       decrypted + keys + " (from --keylog" + not_read,
       "",
       true},
      {"from_the_environment",
       {"SSLKEYLOGFILE=" + missing},
       {"read", in, "--folder", out},
       0,
       decrypted + missing + " (from SSLKEYLOGFILE" + not_read,
       "",
       true},
      {"none", {"-u", "SSLKEYLOGFILE"}, {"read", in, "--folder", out}, 0, "", "", true},
      {"a_replays_key_log_must_be_readable",
       {"-u", "SSLKEYLOGFILE"},
       {"read", in, "--folder", out, "--keylog", keys, "--keylog", missing, "--report",
        (dir.Path() / "r.jsonl").string()},
       1,
       "",
       "orvanta-cli: cannot read the key log " + missing + ": No such file or directory\n",
       false},
      {"a_replay_has_no_programs",
       {"-u", "SSLKEYLOGFILE"},
       {"read", in, "--folder", out, "--program", "curl"},
       2,
       "",
       "orvanta-cli: --program is for capture only: a replay has no processes",
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    std::vector<std::string> arguments = {"env"};
    arguments.insert(arguments.end(), c.environment.begin(), c.environment.end());
    arguments.push_back(ORVANTA_CLI);
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const int code = RunToEnd(arguments, dir.Path() / "o", dir.Path() / "e");
    const std::string printed = ReadText(dir.Path() / "o");
    const std::string err = ReadText(dir.Path() / "e");
    EXPECT_EQ(code, c.code) << printed << err;
    if (c.out.empty()) {
      EXPECT_EQ(printed.find("TLS keys"), std::string::npos) << printed;
    } else {
      EXPECT_NE(("\n" + printed).find("\n" + c.out), std::string::npos) << printed;
    }
    if (!c.err.empty()) {
      EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
    EXPECT_EQ(fs::exists(out), c.folder_made);
  }
  // The report of the replay that could not start says why.
  EXPECT_NE(ReadText(dir.Path() / "r.jsonl").find("\"input_error\": \"cannot read the key log "),
            std::string::npos);
}

TEST(CliInputs, ACaptureOfSomeProgramsStartsOnlyWhereTheEngineKeepsToThem) {
  if (session::kInputsTaken.Programs) GTEST_SKIP() << "the engine keeps to the programs";
  TempDir dir;
  const std::string out = (dir.Path() / "out").string();
  const int code = RunToEnd({ORVANTA_CLI, "capture", "--address", "127.0.0.1", "--folder", out,
                             "--program", "curl", "--seconds", "1"},
                            dir.Path() / "o", dir.Path() / "e");
  const std::string err = ReadText(dir.Path() / "e");
  EXPECT_EQ(code, 1) << err;
  EXPECT_NE(err.find("--program: this build does not tell the programs of its connections apart "
                     "yet, so it cannot keep to some of them; nothing was captured"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(out));
}

TEST(CliCapture, WithoutTheRightsTheMessageNamesThem) {
  TempDir dir;
  std::vector<std::string> arguments = {ORVANTA_CLI, "capture",  "--address",
                                        "127.0.0.1", "--folder", (dir.Path() / "out").string()};
  // Root may capture, so the missing right has to be arranged by starting the program under
  // another user.
  if (geteuid() == 0) {
    // Run as nobody, with no capabilities.
    chmod(dir.Path().c_str(), 0777);
    // Placed in front, so that setpriv drops the rights and then starts the program with its own
    // arguments. The emptied bounding set also keeps it from gaining a capability stored on its
    // file.
    arguments.insert(arguments.begin(),
                     {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                      "--inh-caps=-all", "--bounding-set=-all"});
  }
  // RunCli cannot be used here, as it would put the program's path in front of setpriv.
  const int code = RunToEnd(arguments, dir.Path() / "o", dir.Path() / "e");
  const std::string err = ReadText(dir.Path() / "e");
  // Under an ordinary user a capability on the program file may let the capture start, and then
  // there is no message to check. After a start as root the rights were dropped, so success there
  // is a failure of the test.
  if (geteuid() != 0 && code == 0) GTEST_SKIP() << "this orvanta-cli has CAP_NET_RAW";
  EXPECT_EQ(code, 1) << err;
  EXPECT_NE(err.find("cannot start the capture on 127.0.0.1: capturing needs root or the "
                     "CAP_NET_RAW capability"),
            std::string::npos)
      << err;
  // The fix names the program itself.
  EXPECT_NE(err.find("give the program the capability once with: sudo setcap cap_net_raw=ep " +
                     fs::canonical(ORVANTA_CLI).string() + "\n"),
            std::string::npos)
      << err;
}

TEST(CliCapture, OneCaptureAtATimeWritesIntoAFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "a live capture needs root";
  TempDir dir;
  WriteDownload(dir.Path() / "in.pcap", Link::Ethernet, false, FlvBody(5000), 1448);
  const std::string folder = (dir.Path() / "shared").string();
  // Every kind switched off: the machine's other loopback traffic leaves no file.
  Process first({ORVANTA_CLI, "capture", "--address", "127.0.0.1", "--seconds", "30", "--folder",
                 folder, "--no-flv", "--no-wmv", "--no-wmv-streams", "--no-rtsp", "--no-mms",
                 "--no-mp4", "--no-webm", "--no-ts", "--no-audio", "--no-segments"},
                dir.Path() / "first.out", dir.Path() / "first.err");
  ASSERT_TRUE(first.WaitForText("Ctrl-C stops")) << first.Err();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Case kCases[] = {
      {"replay", {"read", (dir.Path() / "in.pcap").string(), "--folder", folder}},
      {"capture", {"capture", "--address", "127.0.0.1", "--seconds", "1", "--folder", folder}},
      // The same folder by another name.
      {"replay_through_another_path",
       {"read", (dir.Path() / "in.pcap").string(), "--folder",
        (dir.Path() / "." / "shared/").string()}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const CliRun r = RunCli(dir, c.arguments);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("another capture writes into the folder "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" (process " + std::to_string(first.Pid()) + ", orvanta-cli); "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{".orvanta.lock"});
  }
  // The lock is held until the stop is done, and goes with it.
  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait(), 0) << first.Err();
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{});
  const CliRun after = RunCli(dir, kCases[0].arguments);
  EXPECT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"V0.flv"});
}

TEST(CliHelp, VersionAndEachCommandsOptions) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* start;  // the output's beginning
    const char* part;   // a line the output holds
  };
  // Help is accepted in its long and short form and after another option. The convert case names
  // no file, so help must be answered before the missing argument is reported.
  const Case kCases[] = {
      {"version", {"--version"}, "orvanta-cli " ORVANTA_VERSION "\n", ""},
      {"all", {"--help"}, "Usage:\n", "orvanta-cli COMMAND --help"},
      {"read", {"read", "--help"}, "Usage: orvanta-cli read CAPTURE", "\n  --keep-open "},
      {"capture", {"capture", "-h"}, "Usage: orvanta-cli capture", "\n  --buffer KB "},
      {"convert", {"convert", "--rtsp", "--help"}, "Usage: orvanta-cli convert", "\n  --mms "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const CliRun r = RunCli(dir, c.arguments);
    EXPECT_EQ(r.code, 0) << r.err;
    // A search backwards from position 0 can match only at the very start, so this tests the
    // beginning of the output and not any place within it.
    EXPECT_EQ(r.out.rfind(c.start, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.part), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST(CliConvert, ConvertsInPlaceWithTheChosenProtocol) {
  TempDir dir;
  // An MMS-over-HTTP capture without framed records converts to an empty file.
  const fs::path file = dir.Path() / "V0.wmv";
  WriteAll(file, TextBytes("HTTP/1.0 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1"
                           "\r\n\r\nnot framed"));
  // The protocol is chosen by the option. An input without framed records is not an error: the run
  // exits with 0 and reports 0 bytes.
  const CliRun r = RunCli(dir, {"convert", "--mms", file.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("converted " + file.string() + ": 0 bytes"), std::string::npos) << r.out;
  // The result takes the place of the input under the same name, so the reply text that was
  // written above must be gone.
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_FALSE(fs::exists(dir.Path() / "V0.wmv~0"));
}

}  // namespace
}  // namespace orvanta::test
