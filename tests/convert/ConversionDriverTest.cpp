#include "convert/ConversionDriver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/convert/CaptureBuilders.h"
#include "util/Utf16.h"

namespace orvanta::convert {
namespace {

using orvanta::test::ReadAll;
using orvanta::test::TempDir;
using orvanta::test::WriteAll;
using test::Bytes;
using test::Cat;
using test::Text;
namespace fs = std::filesystem;

// Copies its source behind a marker, then returns the configured result.
class CopyingConverter final : public StreamConverter {
 public:
  explicit CopyingConverter(std::int32_t result) : result_(result) {}
  std::int32_t Convert(TargetFile& target, SourceFile& source) override {
    ++calls;
    WriteBlock(target, reinterpret_cast<const std::uint8_t*>("out:"), 4);
    std::uint8_t buffer[4096];
    std::uint32_t got = 0;
    while (ReadBlock(source, buffer, sizeof buffer, &got) && got > 0)
      WriteBlock(target, buffer, got);
    return result_;
  }
  int calls = 0;

 private:
  std::int32_t result_;
};

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ConvertFileInPlace, ReplacesTheCaptureByTheOutputAndDeletesTheTemporaryFile) {
  struct Case {
    const char* name;
    std::int32_t converter_result;
    bool stale_temporary;
  };
  const Case kCases[] = {
      {"success", 0, false},
      {"stale_temporary_file_deleted_first", 0, true},
      {"converter_failure_keeps_partial_output", 5, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteAll(dir.Path() / "0.wmv", Text("captured"));
    if (c.stale_temporary) WriteAll(dir.Path() / "0.wmv~0", Text("stale"));
    CopyingConverter converter(c.converter_result);
    EXPECT_EQ(ConvertFileInPlace(converter, dir.Text("0.wmv")), c.converter_result);
    EXPECT_EQ(converter.calls, 1);
    EXPECT_EQ(ReadAll(dir.Path() / "0.wmv"), Text("out:captured"));
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"0.wmv"});
  }
}

TEST(ConvertFileInPlace, ANameThatCannotBeFreedBlocksTheConversion) {
  TempDir dir;
  WriteAll(dir.Path() / "0.wmv", Text("captured"));
  // A non-empty folder at the temporary name cannot be deleted, and the move must not replace it.
  fs::create_directory(dir.Path() / "0.wmv~0");
  WriteAll(dir.Path() / "0.wmv~0" / "keep", Text("k"));
  CopyingConverter converter(0);
  EXPECT_NE(ConvertFileInPlace(converter, dir.Text("0.wmv")), 0);
  EXPECT_EQ(converter.calls, 0);
  EXPECT_EQ(ReadAll(dir.Path() / "0.wmv"), Text("captured"));
  EXPECT_EQ(ReadAll(dir.Path() / "0.wmv~0" / "keep"), Text("k"));
}

TEST(ConvertFileInPlace, ARemovedCaptureLeavesNothingBehind) {
  TempDir dir;
  CopyingConverter converter(0);
  EXPECT_EQ(ConvertFileInPlace(converter, dir.Text("gone.wmv")), ENOENT);
  EXPECT_EQ(converter.calls, 0);
  EXPECT_TRUE(Names(dir.Path()).empty());
}

// The capture cannot be opened once moved (a socket node opens with ENXIO): it gets its own name
// back instead of being deleted.
TEST(ConvertFileInPlace, ACaptureThatCannotBeOpenedIsMovedBack) {
  TempDir dir;
  const fs::path node = dir.Path() / "s.wmv";
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(node.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, node.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  struct stat before {};
  ASSERT_EQ(lstat(node.c_str(), &before), 0);

  CopyingConverter converter(0);
  EXPECT_EQ(ConvertFileInPlace(converter, dir.Text("s.wmv")), ENXIO);
  EXPECT_EQ(converter.calls, 0);
  struct stat after {};
  ASSERT_EQ(lstat(node.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"s.wmv"});
}

// No descriptor is left for the target once the source is open: the capture is moved back.
TEST(ConvertFileInPlace, ATargetThatCannotBeCreatedGivesTheCaptureBack) {
  TempDir dir;
  WriteAll(dir.Path() / "0.wmv", Text("captured"));
  CopyingConverter converter(0);  // made first: the sanitizer's type check needs descriptors
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The two lowest free descriptor numbers: allow only the first.
  const int first = open("/dev/null", O_RDONLY);
  const int second = open("/dev/null", O_RDONLY);
  ASSERT_GE(first, 0);
  ASSERT_GT(second, first);
  close(first);
  close(second);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(second);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const std::int32_t result = ConvertFileInPlace(converter, dir.Text("0.wmv"));
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(result, EMFILE);
  EXPECT_EQ(converter.calls, 0);
  EXPECT_EQ(ReadAll(dir.Path() / "0.wmv"), Text("captured"));
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"0.wmv"});
}

// The output cannot be written whole (a file-size limit stands in for a full disk): the cut
// output goes and the capture gets its own name back, instead of losing the capture for it.
TEST(ConvertFileInPlace, AnOutputCutShortGivesTheCaptureBack) {
  TempDir dir;
  const Bytes captured(8000, 'c');
  WriteAll(dir.Path() / "0.wmv", captured);
  CopyingConverter converter(0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = 4096;
  const auto previous_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  const std::int32_t result = ConvertFileInPlace(converter, dir.Text("0.wmv"));
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, previous_handler);
  EXPECT_EQ(result, EFBIG);
  EXPECT_EQ(converter.calls, 1);
  EXPECT_EQ(ReadAll(dir.Path() / "0.wmv"), captured);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"0.wmv"});
}

TEST(ConvertFileInPlace, APathWithoutRoomForTheSuffixIsLeftAsItIs) {
  TempDir dir;
  const std::size_t folder_length = dir.Text().size() + 1;
  struct Case {
    const char* name;
    std::size_t path_length;
    bool converted;
  };
  const Case kCases[] = {
      {"257_characters_converted", 257, true},
      {"258_characters_left", 258, false},
      {"259_characters_left", 259, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(folder_length, c.path_length);
    const std::string file_name(c.path_length - folder_length, 'n');
    ASSERT_LE(file_name.size() + 2, 255u);
    WriteAll(dir.Path() / file_name, Text("captured"));
    const std::u16string path = dir.Text(file_name);
    ASSERT_EQ(path.size(), c.path_length);
    CopyingConverter converter(0);
    const auto result = ConvertFileInPlace(converter, path);
    EXPECT_EQ(result, c.converted ? 0 : ENAMETOOLONG);
    EXPECT_EQ(ReadAll(dir.Path() / file_name), Text(c.converted ? "out:captured" : "captured"));
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{file_name});
    fs::remove(dir.Path() / file_name);
  }
}

util::StringList ListOf(const std::vector<std::u16string>& paths) {
  util::StringList list;
  for (const auto& p : paths) list.Append(p);
  return list;
}

std::vector<std::pair<std::u16string, ConversionOutcome>> Outcomes(
    const std::vector<ConvertedFile>& files) {
  std::vector<std::pair<std::u16string, ConversionOutcome>> outcomes;
  for (const auto& f : files) outcomes.emplace_back(f.Path, f.Outcome);
  return outcomes;
}

// One capture of each kind goes through its own converter; a missing file in between does not
// stop the others; every list ends empty.
TEST(ConvertCapturedFiles, RunsEachListThroughItsConverterAndEmptiesIt) {
  TempDir dir;
  const Bytes header = test::AsfHeader(1000);
  const Bytes packet = test::Packet(900, 1);
  // "$"-framed stream
  WriteAll(dir.Path() / "w.wmv", Cat(test::FramedRecord(header, 'H'), test::FramedRecord(packet)));
  // RTSP conversation without a description: frames at offset 0
  WriteAll(dir.Path() / "r.wmv",
           Cat(Text("RTSP/1.0 200 OK\r\nblocksize: 1020\r\n\r\n"), test::RtspFrame(packet)));
  // MMS over HTTP
  WriteAll(dir.Path() / "m.wmv",
           Cat(Text("HTTP/1.1 200 OK\r\nContent-Type: application/x-mms-framed\r\n\r\n"),
               test::ChunkedBody({test::FramedRecord(Text("c"), 'C'),
                                  test::FramedRecord(header, 'H'), test::FramedRecord(packet)})));
  // Given to the wrong converter, a capture yields no media: it is removed.
  WriteAll(dir.Path() / "x.wmv", test::FramedRecord(header, 'H'));

  auto rtsp = ListOf({dir.Text("r.wmv"), dir.Text("x.wmv")});
  auto mms = ListOf({dir.Text("missing.wmv"), dir.Text("m.wmv")});
  auto wmv = ListOf({dir.Text("w.wmv")});
  const auto converted = ConvertCapturedFiles(rtsp, mms, wmv);
  EXPECT_EQ(rtsp.Count(), 0);
  EXPECT_EQ(mms.Count(), 0);
  EXPECT_EQ(wmv.Count(), 0);
  EXPECT_EQ(ReadAll(dir.Path() / "w.wmv"), Cat(header, packet));
  EXPECT_EQ(ReadAll(dir.Path() / "m.wmv"), Cat(header, packet));
  EXPECT_EQ(ReadAll(dir.Path() / "r.wmv"), packet);
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"m.wmv", "r.wmv", "w.wmv"}));
  using enum ConversionOutcome;
  EXPECT_EQ(Outcomes(converted), (std::vector<std::pair<std::u16string, ConversionOutcome>>{
                                     {dir.Text("r.wmv"), Converted},
                                     {dir.Text("x.wmv"), NoMedia},
                                     {dir.Text("missing.wmv"), Failed},
                                     {dir.Text("m.wmv"), Converted},
                                     {dir.Text("w.wmv"), Converted}}));
  EXPECT_EQ(converted[2].Error, ENOENT);
}

// A stream capture whose conversion finds no media packet at all is removed and reported, and
// leaves the list of all files; one with a single packet is kept.
TEST(ConvertCapturedFiles, RemovesCapturesWithoutMedia) {
  const Bytes header = test::AsfHeader(1000);
  const Bytes packet = test::Packet(900, 1);
  const Bytes go = Text("RTSP/1.0 200 OK\r\nblocksize: 1020\r\nSession: 1\r\n\r\n");
  const Bytes mms_header_reply =
      Cat(Text("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\n"
               "Content-Length: " +
               std::to_string(header.size() + 12) + "\r\n\r\n"),
          test::FramedRecord(header, 'H'));
  const Bytes framed_play = Text(
      "HTTP/1.1 200 OK\r\nContent-Type: application/x-mms-framed\r\n"
      "Transfer-Encoding: chunked\r\n\r\n");
  enum List { kRtsp, kMms, kWmv };
  struct Case {
    const char* name;
    List list;
    Bytes captured;
    ConversionOutcome outcome;
    Bytes output;  // when kept
  };
  using enum ConversionOutcome;
  const Case kCases[] = {
      // An RTSP session whose media went over UDP: the description's header, no frames.
      {"rtsp_media_over_udp", kRtsp, Cat(test::SdpReply(header), go), NoMedia, {}},
      {"rtsp_one_frame", kRtsp, Cat(test::SdpReply(header), go, test::RtspFrame(packet)), Converted,
       Cat(header, packet)},
      // A frame without an ASF packet keeps its slot but carries no media.
      {"rtsp_frame_without_packet",
       kRtsp,
       Cat(test::SdpReply(header), go, test::RtspFrame(Bytes(40, 0x11))),
       NoMedia,
       {}},
      // The header-only reply of an MMS session.
      {"mms_header_reply", kMms, mms_header_reply, NoMedia, {}},
      {"mms_framed_reply_header_only",
       kMms,
       Cat(framed_play, test::ChunkedBody(
                            {test::FramedRecord(Text("c"), 'C'), test::FramedRecord(header, 'H')})),
       NoMedia,
       {}},
      {"mms_framed_reply_one_packet", kMms,
       Cat(framed_play,
           test::ChunkedBody({test::FramedRecord(Text("c"), 'C'), test::FramedRecord(header, 'H'),
                              test::FramedRecord(packet)})),
       Converted, Cat(header, packet)},
      {"framed_header_only", kWmv, test::FramedRecord(header, 'H'), NoMedia, {}},
      {"framed_packet_size_beyond_the_bound",
       kWmv,
       Cat(test::FramedRecord(test::AsfHeader(60001), 'H'), test::FramedRecord(packet)),
       NoMedia,
       {}},
      {"framed_one_packet", kWmv, Cat(test::FramedRecord(header, 'H'), test::FramedRecord(packet)),
       Converted, Cat(header, packet)},
      {"empty_capture", kWmv, {}, NoMedia, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteAll(dir.Path() / "0.wmv", c.captured);
    WriteAll(dir.Path() / "1.flv", Text("flv"));
    util::StringList lists[3];
    lists[c.list].Append(dir.Text("0.wmv"));
    auto all = ListOf({dir.Text("1.flv"), dir.Text("0.wmv")});
    const auto converted = ConvertCapturedFiles(lists[kRtsp], lists[kMms], lists[kWmv], &all);
    ASSERT_EQ(converted.size(), 1u);
    EXPECT_EQ(converted[0].Path, dir.Text("0.wmv"));
    EXPECT_EQ(converted[0].Outcome, c.outcome);
    EXPECT_EQ(converted[0].Error, 0);
    if (c.outcome == NoMedia) {
      EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"1.flv"});
      ASSERT_EQ(all.Count(), 1);
      EXPECT_EQ(*all.Get(0), dir.Text("1.flv"));
    } else {
      EXPECT_EQ(ReadAll(dir.Path() / "0.wmv"), c.output);
      EXPECT_EQ(all.Count(), 2);
    }
  }
}

// A capture that could not be converted is kept as it was captured and reported with the error.
TEST(ConvertCapturedFiles, ReportsACaptureThatCouldNotBeConvertedAsKept) {
  TempDir dir;
  // The temporary name is held by a folder: the capture cannot be moved aside.
  WriteAll(dir.Path() / "0.wmv", test::FramedRecord(test::AsfHeader(1000), 'H'));
  fs::create_directory(dir.Path() / "0.wmv~0");
  fs::create_directory(dir.Path() / "0.wmv~0" / "inside");  // not removable as an empty folder
  util::StringList rtsp, mms;
  auto wmv = ListOf({dir.Text("0.wmv")});
  auto all = ListOf({dir.Text("0.wmv")});
  const auto converted = ConvertCapturedFiles(rtsp, mms, wmv, &all);
  ASSERT_EQ(converted.size(), 1u);
  EXPECT_EQ(converted[0].Outcome, ConversionOutcome::Failed);
  EXPECT_NE(converted[0].Error, 0);
  EXPECT_EQ(ReadAll(dir.Path() / "0.wmv"), test::FramedRecord(test::AsfHeader(1000), 'H'));
  EXPECT_EQ(all.Count(), 1);
}

TEST(ConvertCapturedFiles, EmptyListsTouchNothing) {
  TempDir dir;
  WriteAll(dir.Path() / "a.flv", Text("flv"));
  util::StringList rtsp, mms, wmv;
  ConvertCapturedFiles(rtsp, mms, wmv);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"a.flv"});
  EXPECT_EQ(ReadAll(dir.Path() / "a.flv"), Text("flv"));
}

void MakeFileOfSize(const fs::path& path, std::uint64_t size) {
  WriteAll(path, {});
  fs::resize_file(path, size);  // sparse beyond the first bytes
}

TEST(DeleteSmallFiles, DeletesFilesUpToTheLimitInclusive) {
  struct Case {
    const char* name;
    std::uint32_t on;
    std::uint32_t kilobytes;
    std::uint64_t size;
    bool deleted;
  };
  const Case kCases[] = {
      {"limit_0_deletes_empty_file", 1, 0, 0, true},
      {"limit_0_keeps_one_byte", 1, 0, 1, false},
      {"exactly_the_limit_deleted", 1, 2, 2048, true},
      {"one_byte_more_kept", 1, 2, 2049, false},
      {"off_keeps_empty_file", 0, 100, 0, false},
      // The size is not cut to 32 bits: 4 GiB + 5 bytes is not 5 bytes.
      {"4_gib_and_5_bytes_is_not_small", 1, 1, (std::uint64_t{1} << 32) + 5, false},
      // The limit is not cut to 32 bits: 4,194,304 KB is 4 GiB, not 0.
      {"limit_of_4_gib", 1, 4194304, 1 << 20, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeFileOfSize(dir.Path() / "f", c.size);
    auto all = ListOf({dir.Text("f")});
    DeleteSmallFiles(all, c.on, c.kilobytes);
    EXPECT_EQ(fs::exists(dir.Path() / "f"), !c.deleted);
    EXPECT_EQ(all.Count(), 0);
  }
}

TEST(DeleteSmallFiles, SkipsWhatCannotBeOpenedAndGoesOn) {
  TempDir dir;
  fs::create_directory(dir.Path() / "folder");
  WriteAll(dir.Path() / "small", Text("x"));
  WriteAll(dir.Path() / "big", Bytes(5000, 1));
  auto all = ListOf({dir.Text("missing"), dir.Text("folder"), dir.Text("small"), dir.Text("big")});
  DeleteSmallFiles(all, 1, 4);
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"big", "folder"}));
  EXPECT_EQ(all.Count(), 0);
}

}  // namespace
}  // namespace orvanta::convert
