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

TEST(CliFaults, ReadIntoASaveFolderThatFillsUpReportsWhatIsOnDisk) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir;
  const fs::path folder = dir.Path() / "save";
  fs::create_directory(folder);
  if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
            "size=262144,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{folder};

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
  EXPECT_EQ(code, 0) << out << ReadText(dir.Path() / "cli.err");

  // "  PATH: N bytes" for every file kept: each size is the file's own.
  std::map<std::string, std::uintmax_t> reported;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.rfind(": ");
    if (line.rfind("  ", 0) != 0 || colon == std::string::npos || !line.ends_with(" bytes"))
      continue;
    reported[line.substr(2, colon - 2)] = std::stoull(line.substr(colon + 2));
  }
  ASSERT_EQ(reported.size(), 2u) << out;
  for (const auto& [path, size] : reported) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fs::file_size(path), size);
  }
  // No room was left to convert the MMS capture: it keeps its bytes.
  EXPECT_EQ(ReadAll(folder / "V0.wmv"), mms_response);
  EXPECT_LT(fs::file_size(folder / "V0.flv"), 400u * 1024);
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_EQ(entry.path().string().find("~0"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace orvanta::test
