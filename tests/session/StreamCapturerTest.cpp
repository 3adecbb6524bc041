#include "session/StreamCapturer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Window.h"
#include "tests/capture/Connection.h"
#include "tests/capture/Switches.h"
#include "tests/support/FakeTicks.h"
#include "tests/support/ScriptedCapture.h"
#include "tests/support/TempDir.h"

namespace orvanta::capture {
namespace {

using session::StreamCapturer;

using test::Connection;
using test::FakeTicks;
using test::ScriptedOpener;
using test::TempDir;

constexpr std::uint32_t kAddress = 0x0100007F;

CaptureOptions Options(std::uint32_t auto_delete = 0, std::uint32_t keep_open = 0) {
  CaptureOptions o = kDefaultCaptureOptions;
  o.AutoDeleteSmallFiles = auto_delete;
  o.AutoDeleteFileSize = 100;
  o.KeepFilesOpened = keep_open;
  return o;
}

// Sends an HTTP response whose FLV body makes the capture file exactly `file_size` bytes.
void SendFlv(StreamCapturer& capturer, std::uint32_t isn, std::uint16_t port,
             std::size_t file_size) {
  Connection c(capturer, isn, port);
  c.SynAck();
  const auto header = test::HttpHeader("Content-Type: video/x-flv\r\n");
  auto body = test::kFlvBody;
  body.resize(file_size, 0x5A);
  const auto stream = test::Cat({header, body});
  for (std::size_t at = 0; at < stream.size(); at += 1400) {
    const std::size_t n = std::min<std::size_t>(1400, stream.size() - at);
    c.Data(static_cast<std::uint32_t>(at),
           std::vector<std::uint8_t>(stream.begin() + static_cast<long>(at),
                                     stream.begin() + static_cast<long>(at + n)));
  }
}

std::u16string Repeated(char16_t c, std::size_t n) {
  return std::u16string(n, c);
}

TEST(StreamCapturer, ConstructsWithTheEngineDefaultsAndAHiddenWindow) {
  FakeTicks ticks;
  ScriptedOpener opener;
  StreamCapturer capturer(ticks, opener);
  const CaptureOptions& o = capturer.Options();
  const std::uint32_t words[8] = {o.CaptureFLV,           o.CaptureWMV,        o.CaptureWMVStreams,
                                  o.CaptureRTSP,          o.CaptureMMS,        o.CaptureSWF,
                                  o.AutoDeleteSmallFiles, o.AutoDeleteFileSize};
  const std::uint32_t expected[8] = {1, 1, 1, 1, 1, 0, 0, 100};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i + 1;
  EXPECT_NE(capturer.Window.Handle, nullptr);
  EXPECT_EQ(capturer.Streams().Count(), 0);
  EXPECT_EQ(capturer.Running, 0u);
}

TEST(StreamCapturer, StartCaptureCopiesAndCutsThenStartsTheSniffer) {
  FakeTicks ticks;
  ScriptedOpener opener;
  StreamCapturer capturer(ticks, opener);
  CaptureOptions options = Options(1, 1);
  options.CaptureSWF = 1;
  ASSERT_TRUE(capturer.StartCapture(options, kAddress, Repeated(u'f', 300), Repeated(u'p', 300)));
  EXPECT_EQ(capturer.SaveFolder(), Repeated(u'f', 259));
  EXPECT_EQ(capturer.FilenamePrefix(), Repeated(u'p', 259));
  EXPECT_EQ(capturer.Options().CaptureSWF, 1u);
  EXPECT_EQ(capturer.Options().KeepFilesOpened, 1u);
  EXPECT_EQ(capturer.Running, 1u);
  EXPECT_EQ(capturer.StartParams.Mode, kRawSocketMode);
  EXPECT_EQ(opener.state.address, kAddress);
  capturer.Stop();
}

TEST(StreamCapturer, TheReportOfALiveCaptureCarriesTheKernelDropsReadAtItsClose) {
  FakeTicks ticks;
  ScriptedOpener opener;
  opener.state.has_statistics = true;
  opener.state.statistics = {1000, 7, 2, 0};
  StreamCapturer capturer(ticks, opener);
  TempDir dir;
  ASSERT_TRUE(capturer.StartCapture(Options(0, 0), kAddress, dir.Text(), u"V"));
  capturer.Stop();
  EXPECT_EQ(capturer.Report().Totals.KernelDrops, 9u);
  // The next capture starts with a clean report, whatever the last one lost.
  opener.state.statistics = {};
  ASSERT_TRUE(capturer.StartCapture(Options(0, 0), kAddress, dir.Text(), u"V"));
  capturer.Stop();
  EXPECT_EQ(capturer.Report().Totals.KernelDrops, 0u);
}

TEST(StreamCapturer, AFailedStartLeavesNothingOfThePreviousCapture) {
  TempDir dir;
  FakeTicks ticks;
  ScriptedOpener opener;
  StreamCapturer capturer(ticks, opener);
  ASSERT_TRUE(capturer.StartCapture(Options(), kAddress, dir.Text(), u"V"));
  SendFlv(capturer, 1000, 50000, 3000);
  ASSERT_EQ(capturer.AllFiles().Count(), 1);
  ASSERT_GT(capturer.Streams().Count(), 0);

  opener.fail = true;
  EXPECT_FALSE(capturer.StartCapture(Options(), kAddress, dir.Text(), u"V"));
  EXPECT_EQ(capturer.Running, 0u);
  EXPECT_EQ(capturer.Streams().Count(), 0);
  EXPECT_EQ(capturer.AllFiles().Count(), 0);
  EXPECT_EQ(capturer.RtspFiles().Count() + capturer.MmsHttpFiles().Count() +
                capturer.WmvStreamFiles().Count(),
            0);
  EXPECT_EQ(capturer.LastStartError().What, platform::CaptureError::Kind::NoPermission);
}

TEST(StreamCapturer, StopClosesConvertsAndDeletesAtTheSizeLimit) {
  struct Case {
    const char* name;
    std::uint32_t auto_delete;
    std::uint32_t keep_open;
    bool exact_limit_kept;
  };
  const Case kCases[] = {
      {"clean_up_on", 1, 0, false},
      {"clean_up_on_files_kept_open", 1, 1, false},
      {"clean_up_off", 0, 0, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeTicks ticks;
    ScriptedOpener opener;
    StreamCapturer capturer(ticks, opener);
    ASSERT_TRUE(
        capturer.StartCapture(Options(c.auto_delete, c.keep_open), kAddress, dir.Text(), u"V"));
    SendFlv(capturer, 1000, 50001, 102400);
    SendFlv(capturer, 900000, 50002, 102401);
    ASSERT_EQ(capturer.AllFiles().Count(), 2);
    if (c.keep_open) {
      Connection first(capturer, 1000, 50001);
      ASSERT_NE(first.Entry(), nullptr);
      // open until the stop closes it
      EXPECT_NE(capturer.Files().OpenHandle(first.Entry()->File), nullptr);
    }
    // A notification still queued at the stop reads nothing.
    opener.state.Push(std::vector<std::uint8_t>(40, 0x45));
    capturer.Stop();
    platform::DispatchPostedMessages(10);
    EXPECT_EQ(opener.state.reads, 0);
    EXPECT_FALSE(opener.state.open);
    EXPECT_EQ(capturer.Running, 0u);
    EXPECT_EQ(capturer.Streams().Count(), 0);
    EXPECT_EQ(capturer.AllFiles().Count(), 0);
    EXPECT_EQ(std::filesystem::exists(dir.Path() / "V0.flv"), c.exact_limit_kept);
    ASSERT_TRUE(std::filesystem::exists(dir.Path() / "V1.flv"));
    EXPECT_EQ(std::filesystem::file_size(dir.Path() / "V1.flv"), 102401u);
  }
}

TEST(StreamCapturer, TheSizeTestSeesTheConvertedFileAndASecondStopDoesNothing) {
  TempDir dir;
  FakeTicks ticks;
  ScriptedOpener opener;
  StreamCapturer capturer(ticks, opener);
  ASSERT_TRUE(capturer.StartCapture(Options(1, 1), kAddress, dir.Text(), u"V"));
  // An MMS-over-HTTP response of 150 KB without framed records: its conversion is empty.
  Connection c(capturer, 5000, 50003);
  c.SynAck();
  const auto header = test::HttpHeader("Content-Type: application/vnd.ms.wms-hdr.asfv1\r\n");
  c.Data(0, header);
  for (std::uint32_t at = 0; at < 150000; at += 1400) {
    c.Data(static_cast<std::uint32_t>(header.size()) + at, test::Repeat('x', 1400));
  }
  ASSERT_EQ(capturer.MmsHttpFiles().Count(), 1);
  const auto path = dir.Path() / "V0.wmv";
  ASSERT_GT(std::filesystem::file_size(path), 100u * 1024);

  capturer.Stop();
  EXPECT_EQ(capturer.MmsHttpFiles().Count(), 0);
  EXPECT_FALSE(std::filesystem::exists(path));  // converted to nothing, then deleted
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "V0.wmv~0"));

  // A file that appears after the stop is nobody's: a second stop leaves it alone.
  test::WriteAll(path, {1, 2, 3});
  capturer.Stop();
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(PrepareCapture, CutsTextsAndEmptiesTableAndLists) {
  test::TempDir dir;
  test::FakeTicks ticks(10);
  StreamCapturer capturer(ticks);
  EXPECT_EQ(capturer.Options().CaptureSWF, 0u);  // engine defaults until a capture starts
  EXPECT_EQ(capturer.Options().AutoDeleteFileSize, 100u);
  capturer.PrepareCapture(test::AllKinds(1), dir.Text(), u"p");
  test::Connection c(capturer, 3);
  c.SynAck();
  c.Data(0, test::Cat({test::HttpHeader(), test::kFlvBody}));
  ASSERT_EQ(capturer.AllFiles().Count(), 1);
  const platform::FileHandle* handle = capturer.Files().OpenHandle(c.Entry()->File);
  ASSERT_NE(handle, nullptr);
  const int fd = handle->NativeHandle();
  capturer.PrepareCapture(test::AllKinds(), std::u16string(300, u'f'), std::u16string(300, u'q'));
  EXPECT_EQ(capturer.SaveFolder().size(), 259u);
  EXPECT_EQ(capturer.FilenamePrefix(), std::u16string(259, u'q'));
  EXPECT_EQ(capturer.Streams().Count(), 0);
  EXPECT_EQ(capturer.AllFiles().Count(), 0);
  EXPECT_EQ(capturer.Options().KeepFilesOpened, 0u);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the table's files went with it
}

}  // namespace
}  // namespace orvanta::capture
