// orvanta-cli read into a save folder that fills up: the run ends normally, and its summary
// tells the sizes that are really on disk.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/convert/CaptureBuilders.h"
#include "tests/support/Conversation.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
namespace cb = convert::test;

// The response direction of an MMS-over-HTTP session: the header response, then the framed
// and chunked stream of `packets` packets.
ByteString MmsResponse(std::size_t packets) {
  const cb::Bytes header_record = cb::FramedRecord(cb::AsfHeader(1000), 'H');
  std::vector<cb::Bytes> records = {cb::FramedRecord(cb::Text("first"), 'C'), header_record};
  for (std::size_t i = 0; i < packets; ++i)
    records.push_back(cb::FramedRecord(cb::Packet(900, static_cast<int>(i)), 'D'));
  return cb::Cat(
      std::string_view("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\n"
                       "Content-Length: "),
      std::to_string(header_record.size()), std::string_view("\r\n\r\n"), header_record,
      std::string_view("HTTP/1.1 200 OK\r\nContent-Type: application/x-mms-framed\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n"),
      cb::ChunkedBody(records));
}

struct KeptFile {
  std::uintmax_t size = 0;
  std::string state;  // what follows "N bytes, ": "complete" or "incomplete: ..."
};

// The summary's "  PATH: N bytes, STATE" lines of the files kept.
std::map<std::string, KeptFile> KeptFiles(const std::string& out) {
  std::map<std::string, KeptFile> kept;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(": ");
    const auto bytes = line.find(" bytes, ", colon);
    if (line.rfind("  ", 0) != 0 || colon == std::string::npos || bytes == std::string::npos)
      continue;
    // The size is grouped in thousands: "1,048,576 bytes".
    std::string number = line.substr(colon + 2, bytes - colon - 2);
    if (number.empty() || number.find_first_not_of("0123456789,") != std::string::npos) continue;
    std::erase(number, ',');
    kept[line.substr(2, colon - 2)] = {std::stoull(number), line.substr(bytes + 8)};
  }
  return kept;
}

// A tmpfs of `bytes` mounted on `folder` for the test's time.
class SmallFolder {
 public:
  SmallFolder(const fs::path& folder, std::size_t bytes) : folder_(folder) {
    fs::create_directory(folder);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                     options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallFolder() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFolder(const SmallFolder&) = delete;
  SmallFolder& operator=(const SmallFolder&) = delete;
  [[nodiscard]] bool Mounted() const { return mounted_; }
  [[nodiscard]] const std::string& Error() const { return error_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
  std::string error_;
};

TEST(CliFaults, ReadIntoASaveFolderThatFillsUpReportsWhatIsOnDisk) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir;
  const fs::path folder = dir.Path() / "save";
  const SmallFolder small(folder, 262144);
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << small.Error();

  HttpDownload mms;
  mms.header.clear();  // the capture holds the response direction from its status line
  mms.client_port = 40001;
  HttpDownload flv;
  flv.client_port = 40002;
  const ByteString mms_response = MmsResponse(150);
  CaptureFile file(Link::Ethernet);
  std::uint64_t micros = 1'700'000'000'000'000ull;
  for (const auto& d : mms.Datagrams(mms_response)) file.AddDatagram(d, micros += 1000);
  for (const auto& d : flv.Datagrams(FlvBody(400 * 1024))) file.AddDatagram(d, micros += 1000);
  file.WritePcap(dir.Path() / "in.pcap");

  const int code = RunToEnd(
      {ORVANTA_CLI, "read", (dir.Path() / "in.pcap").string(), "--folder", folder.string()},
      dir.Path() / "cli.out", dir.Path() / "cli.err");
  const std::string out = ReadText(dir.Path() / "cli.out");
  // The run finished, but not everything fitted: not a success.
  EXPECT_EQ(code, 3) << out << ReadText(dir.Path() / "cli.err");

  // "  PATH: N bytes, ..." for every file kept: each size is the file's own.
  const auto reported = KeptFiles(out);
  ASSERT_EQ(reported.size(), 2u) << out;
  for (const auto& [path, file] : reported) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fs::file_size(path), file.size);
  }
  // The FLV that did not fit says why, once, first.
  const std::string flv_state = reported.at((folder / "V0.flv").string()).state;
  EXPECT_TRUE(flv_state.starts_with("incomplete: disk full after ")) << flv_state;
  EXPECT_EQ(flv_state.find("disk full", 20), std::string::npos) << flv_state;
  // No room was left to convert the MMS capture: it keeps its bytes.
  EXPECT_EQ(ReadAll(folder / "V0.wmv"), mms_response);
  EXPECT_LT(fs::file_size(folder / "V0.flv"), 400u * 1024);
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_EQ(entry.path().string().find("~0"), std::string::npos) << entry.path();
}

// Two FLV downloads of 1 MB each into a 1 MB folder: the run says which file is short and why,
// the report names the failure and the missing bytes, and the exit code is 3, not 0.
TEST(CliFaults, TwoDownloadsIntoAFolderTooSmallEndWithDiskFullAndExitThree) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir;
  const fs::path folder = dir.Path() / "save";
  const SmallFolder small(folder, 1024 * 1024);
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << small.Error();

  constexpr std::size_t kBody = 1000 * 1000;
  CaptureFile file(Link::Ethernet);
  std::uint64_t micros = 1'700'000'000'000'000ull;
  for (std::uint16_t port : {40001, 40002}) {
    HttpDownload flv;
    flv.client_port = port;
    flv.header =
        "HTTP/1.0 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: " + std::to_string(kBody) +
        "\r\n\r\n";
    for (const auto& d : flv.Datagrams(FlvBody(kBody))) file.AddDatagram(d, micros += 1000);
  }
  file.WritePcap(dir.Path() / "in.pcap");
  const fs::path report = dir.Path() / "run.jsonl";
  const int code = RunToEnd({ORVANTA_CLI, "read", (dir.Path() / "in.pcap").string(), "--folder",
                             folder.string(), "--report", report.string()},
                            dir.Path() / "cli.out", dir.Path() / "cli.err");
  const std::string out = ReadText(dir.Path() / "cli.out");
  EXPECT_EQ(code, 3) << out << ReadText(dir.Path() / "cli.err");

  const auto kept = KeptFiles(out);
  ASSERT_EQ(kept.size(), 2u) << out;
  std::uintmax_t on_disk = 0;
  int full = 0;
  for (const auto& [path, f] : kept) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fs::file_size(path), f.size);
    on_disk += f.size;
    if (f.size == kBody) {
      EXPECT_EQ(f.state, "complete");
      continue;
    }
    // "incomplete: disk full after M bytes; N bytes missing in 1 range": the cause once, first.
    ++full;
    EXPECT_TRUE(f.state.starts_with("incomplete: disk full after ")) << f.state;
    std::string n = std::to_string(kBody - f.size);
    for (std::size_t at = n.size(); at > 3; at -= 3) n.insert(at - 3, 1, ',');
    EXPECT_NE(f.state.find(" bytes; " + n + " bytes missing in "), std::string::npos) << f.state;
    EXPECT_EQ(f.state.find("disk full", 20), std::string::npos) << f.state;
  }
  EXPECT_GE(full, 1) << out;
  EXPECT_LT(on_disk, 2 * kBody);
  EXPECT_NE(out.find(" of 2 files incomplete"), std::string::npos) << out;

  // The report: one row per file with its failure, then the summary.
  std::vector<std::string> rows;
  std::istringstream lines(ReadText(report));
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 3u) << ReadText(report);
  int failures = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(rows[i]);
    EXPECT_NE(rows[i].find("\"expected_size\": " + std::to_string(kBody) + ","), std::string::npos);
    if (rows[i].find("\"failure\": \"disk full after ") != std::string::npos) {
      ++failures;
      EXPECT_NE(rows[i].find("\"complete\": false"), std::string::npos);
    }
  }
  EXPECT_EQ(failures, full);
  EXPECT_NE(rows[2].find("\"exit_code\": 3}"), std::string::npos) << rows[2];
}

}  // namespace
}  // namespace orvanta::test
