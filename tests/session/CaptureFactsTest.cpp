// The facts of a session's files and its totals, during the capture and in the report its stop
// takes: kinds, ends, times, expected sizes, missing ranges, write failures.
#include "session/StreamCapturer.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "platform/File.h"
#include "tests/capture/Connection.h"
#include "tests/capture/Switches.h"
#include "tests/support/Conversation.h"
#include "tests/support/FakeTicks.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::capture {
namespace {

using session::StreamCapturer;

using test::Cat;
using test::FakeTicks;
using test::TempDir;
using test::TextBytes;
using Ranges = std::vector<ByteRange>;

constexpr CaptureOptions kClosing = test::AllKinds();
constexpr CaptureOptions kKeepOpen = test::AllKinds(1);

class CaptureFacts : public ::testing::Test {
 protected:
  void Prepare(const CaptureOptions& options = kClosing) {
    capturer_.PrepareCapture(options, dir_.Text(), u"f");
  }
  /// Sends the body pieces [from, to) of `body` after the header, in 1000-byte segments.
  static void SendBody(test::Connection& c, std::uint32_t header_length,
                       const std::vector<std::uint8_t>& body, std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; at += 1000) {
      const std::size_t end = std::min(to, at + 1000);
      c.Data(static_cast<std::uint32_t>(header_length + at),
             std::vector<std::uint8_t>(body.begin() + static_cast<std::ptrdiff_t>(at),
                                       body.begin() + static_cast<std::ptrdiff_t>(end)));
    }
  }

  TempDir dir_;
  FakeTicks ticks_{1000};
  StreamCapturer capturer_{ticks_};
};

TEST_F(CaptureFacts, EachFileTellsItsKindEndsTimesExpectedSizeAndMissingRanges) {
  for (const bool coalescing : {false, true}) {
    SCOPED_TRACE(coalescing ? "coalescing" : "direct");
    Prepare();
    capturer_.SetWriteCoalescing(coalescing);
    auto body = test::PatternBytes(20000, 5);
    std::copy(test::kFlvBody.begin(), test::kFlvBody.end(), body.begin());

    // A response that names its length and loses its last 3,000 bytes.
    capturer_.SetPacketTime(1'700'000'000'000'000);
    test::Connection named(capturer_, 100, 50001);
    named.SynAck();
    const auto header = test::HttpHeader("Content-Length: 20000\r\n");
    const auto h = static_cast<std::uint32_t>(header.size());
    named.Data(0, Cat({header, std::vector<std::uint8_t>(body.begin(), body.begin() + 1000)}));
    SendBody(named, h, body, 1000, 17000);

    // One without a length whose FIN tells the end; a segment inside never comes.
    capturer_.SetPacketTime(1'700'000'001'000'000);
    test::Connection closed(capturer_, 5000, 50002);
    closed.SynAck();
    const auto plain = test::HttpHeader();
    const auto p = static_cast<std::uint32_t>(plain.size());
    closed.Data(0, Cat({plain, std::vector<std::uint8_t>(body.begin(), body.begin() + 1000)}));
    SendBody(closed, p, body, 1000, 4000);
    SendBody(closed, p, body, 5000, 20000);
    capturer_.SetPacketTime(1'700'000'002'500'000);
    closed.Send(5000 + 1 + p + 20000, {}, test::kFin | test::kAck);

    const CaptureReport during = capturer_.Snapshot();
    ASSERT_EQ(during.Files.size(), 2u);
    capturer_.Stop();
    const CaptureReport& report = capturer_.Report();
    ASSERT_EQ(report.Files.size(), 2u);

    const CaptureFileFacts& a = report.Files[0];
    EXPECT_EQ(a.Path, dir_.Text("f0.flv"));
    EXPECT_EQ(a.Kind, CaptureKind::Flv);
    EXPECT_EQ(EndpointText(a.Client), "10.0.0.1:50001");
    EXPECT_EQ(EndpointText(a.Server), "10.0.0.2:80");
    EXPECT_EQ(a.FirstSeenUs, 1'700'000'000'000'000);
    EXPECT_EQ(a.LastSeenUs, 1'700'000'000'000'000);
    EXPECT_EQ(a.ExpectedSize, 20000);
    EXPECT_EQ(a.ExpectedSource, ExpectedFrom::ContentLength);
    EXPECT_EQ(a.Size(), 17000u);
    EXPECT_EQ(a.Missing(), (Ranges{{17000, 20000}}));
    EXPECT_FALSE(a.Complete());
    EXPECT_FALSE(a.SenderFinished);

    const CaptureFileFacts& b = report.Files[1];
    EXPECT_EQ(b.Path, dir_.Text("f1.flv"));
    EXPECT_EQ(EndpointText(b.Client), "10.0.0.1:50002");
    EXPECT_EQ(b.FirstSeenUs, 1'700'000'001'000'000);
    EXPECT_EQ(b.LastSeenUs, 1'700'000'002'500'000);
    EXPECT_EQ(b.ExpectedSize, 20000);
    EXPECT_EQ(b.ExpectedSource, ExpectedFrom::Fin);
    EXPECT_TRUE(b.SenderFinished);
    EXPECT_EQ(b.Missing(), (Ranges{{4000, 5000}}));
    EXPECT_EQ(std::filesystem::file_size(dir_.Path() / "f1.flv"), 20000u);

    // 2 SYN/ACKs, 17 + 19 data segments, 1 FIN.
    EXPECT_EQ(report.Totals.Datagrams, 39u);
    EXPECT_EQ(report.Totals.Files, 2u);
    EXPECT_EQ(report.Totals.IncompleteFiles, 2u);
    EXPECT_EQ(report.Totals.DroppedSegments, 0u);
    std::filesystem::remove_all(dir_.Path());
    std::filesystem::create_directory(dir_.Path());
  }
}

TEST_F(CaptureFacts, AWholeDownloadIsCompleteAndAWildSegmentIsCounted) {
  Prepare();
  test::Connection c(capturer_, 77);
  c.SynAck();
  const auto header = test::HttpHeader("content-length:  13 \r\n");
  c.Data(0, Cat({header, test::kFlvBody}));
  c.Data(static_cast<std::uint32_t>(header.size()) + (1u << 30), TextBytes("wild"));
  ticks_.Advance(2500);
  c.Send(77 + 1 + static_cast<std::uint32_t>(header.size() + 13), {}, test::kRst);
  capturer_.NoteKernelDrops(7);
  capturer_.Stop();
  EXPECT_EQ(capturer_.Report().Totals.KernelDrops, 7u);
  ASSERT_EQ(capturer_.Report().Files.size(), 1u);
  const CaptureFileFacts& f = capturer_.Report().Files[0];
  EXPECT_EQ(f.ExpectedSize, 13);
  EXPECT_TRUE(f.Complete());
  EXPECT_TRUE(f.Reset);
  EXPECT_EQ(f.DroppedSegments, 1u);
  EXPECT_EQ(f.DroppedBytes, 4u);
  EXPECT_EQ(f.LastSeenUs - f.FirstSeenUs, 2'500'000);  // the wall clock moves with the ticks
  EXPECT_EQ(capturer_.Report().Totals.DroppedSegments, 1u);
  EXPECT_EQ(capturer_.Report().Totals.IncompleteFiles, 0u);
  capturer_.Stop();  // a second stop takes the same report
  EXPECT_EQ(capturer_.Report().Files.size(), 1u);
  EXPECT_EQ(capturer_.Report().Totals.KernelDrops, 7u);
  Prepare();  // a new capture starts with nothing
  EXPECT_TRUE(capturer_.Report().Files.empty());
  EXPECT_EQ(capturer_.Snapshot().Totals.KernelDrops, 0u);
}

// Waits (up to 10 s) until the file at `path` holds `size` bytes: a writer thread writes it.
bool WaitForSize(const std::filesystem::path& path, std::uintmax_t size) {
  for (int i = 0; i < 10000; ++i) {
    std::error_code error;
    if (std::filesystem::file_size(path, error) == size && !error) return true;
    ::usleep(1000);
  }
  return false;
}

TEST_F(CaptureFacts, AFileRemovedDuringTheCaptureIsNamedAndCountsAsMissing) {
  struct Case {
    const char* name;
    CaptureOptions options;
    std::size_t writer_threads;
    // Closed between writes, the second piece goes into a new file; kept open (by the
    // capture or by its writer thread), it goes with the removed one.
    const char* failure;
    Ranges missing;
  };
  const Case kCases[] = {
      {"closing", kClosing, 0, "file removed after 1,013 bytes", {{0, 1013}}},
      {"keep_open", kKeepOpen, 0, "file removed after 2,013 bytes", {{0, 2013}}},
      {"writer_threads", kClosing, 2, "file removed after 2,013 bytes", {{0, 2013}}},
  };
  for (const Case& cs : kCases) {
    SCOPED_TRACE(cs.name);
    Prepare(cs.options);
    ASSERT_TRUE(capturer_.SetWriterThreads(cs.writer_threads));
    test::Connection c(capturer_, 9);
    c.SynAck();
    const auto header = test::HttpHeader();
    const auto h = static_cast<std::uint32_t>(header.size());
    c.Data(0, Cat({header, test::kFlvBody}));
    c.Data(h + 13, test::Repeat('a', 1000));
    capturer_.FlushHeldWrites(ticks_.NowMs() + CaptureFiles::kMaxHoldMs);  // visible now
    ASSERT_TRUE(WaitForSize(dir_.Path() / "f0.flv", 1013));
    ASSERT_TRUE(std::filesystem::remove(dir_.Path() / "f0.flv"));
    c.Data(h + 1013, test::Repeat('b', 1000));
    capturer_.Stop();
    ASSERT_EQ(capturer_.Report().Files.size(), 1u);
    const CaptureFileFacts& f = capturer_.Report().Files[0];
    EXPECT_EQ(f.Failure, WriteFailure::FileRemoved);
    EXPECT_EQ(f.FailureText(), cs.failure);
    EXPECT_FALSE(f.Complete());
    EXPECT_EQ(f.Missing(), cs.missing);
    std::filesystem::remove(dir_.Path() / "f0.flv");
    ASSERT_TRUE(capturer_.SetWriterThreads(0));
  }
}

// A real full disk: a 1 MiB file system of our own, in a mount namespace of our own.
TEST_F(CaptureFacts, AFullDiskIsNamedOnceAndItsRangeIsMissing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "cannot make a mount namespace of its own";
  }
  TempDir small;
  ASSERT_EQ(::mount("orvanta-full", small.Path().c_str(), "tmpfs", 0, "size=1m"), 0);
  struct Case {
    const char* name;
    bool coalescing;
    std::size_t writer_threads;  // this close to full they hand everything back
  };
  const Case kCases[] = {
      {"direct", false, 0}, {"coalescing", true, 0}, {"writer_threads", true, 2}};
  for (const Case& cs : kCases) {
    SCOPED_TRACE(cs.name);
    capturer_.PrepareCapture(kClosing, small.Text(), u"d");
    capturer_.SetWriteCoalescing(cs.coalescing);
    ASSERT_TRUE(capturer_.SetWriterThreads(cs.writer_threads));
    test::Connection c(capturer_, 3);
    c.SynAck();
    const auto header = test::HttpHeader("Content-Length: 2000013\r\n");
    const auto h = static_cast<std::uint32_t>(header.size());
    c.Data(0, Cat({header, test::kFlvBody}));
    for (std::uint32_t at = 13; at < 2000013; at += 1400)
      c.Data(h + at, test::Repeat('x', std::min<std::uint32_t>(1400, 2000013 - at)));
    capturer_.Stop();
    ASSERT_EQ(capturer_.Report().Files.size(), 1u);
    const CaptureFileFacts& f = capturer_.Report().Files[0];
    EXPECT_EQ(f.Failure, WriteFailure::DiskFull);
    const auto on_disk = std::filesystem::file_size(small.Path() / "d0.flv");
    EXPECT_EQ(f.FailureAfterBytes, on_disk);
    EXPECT_EQ(f.FailureText(), "disk full after " + GroupedDecimal(on_disk) + " bytes");
    EXPECT_EQ(f.Missing(), (Ranges{{on_disk, 2000013}}));
    EXPECT_FALSE(f.Complete());
    std::filesystem::remove(small.Path() / "d0.flv");
  }
  ASSERT_TRUE(capturer_.SetWriterThreads(0));
  ::umount(small.Path().c_str());
}

// A disk that someone else fills while writer threads hold the bytes (the free space looked
// ample when asked): the failure is still named once, after the bytes truly written, with
// several files on the threads at once.
TEST_F(CaptureFacts, ADiskFilledByOthersIsNamedForEachFileOfTheWriterThreads) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "cannot make a mount namespace of its own";
  }
  TempDir small;
  ASSERT_EQ(::mount("orvanta-filled", small.Path().c_str(), "tmpfs", 0, "size=80m"), 0);
  capturer_.PrepareCapture(kClosing, small.Text(), u"d");
  capturer_.SetWriteCoalescing(true);
  ASSERT_TRUE(capturer_.SetWriterThreads(2));
  constexpr std::uint32_t kBody = 1'000'013;
  const auto header = test::HttpHeader("Content-Length: 1000013\r\n");
  const auto h = static_cast<std::uint32_t>(header.size());
  std::vector<test::Connection> connections;
  connections.reserve(4);
  for (std::uint16_t i = 0; i < 4; ++i) {
    connections.emplace_back(capturer_, 3 + 100 * i, static_cast<std::uint16_t>(41000 + i));
    connections.back().SynAck();
    connections.back().Data(0, Cat({header, test::kFlvBody}));
  }
  for (std::uint32_t at = 13; at < 200013; at += 1400) {
    for (auto& c : connections) c.Data(h + at, test::Repeat('x', 1400));
  }
  // Everything but 256 KiB taken by someone else.
  {
    const std::int64_t free_bytes = platform::AvailableSpace(small.Text());
    ASSERT_GT(free_bytes, 1 << 20);
    std::vector<char> filler(static_cast<std::size_t>(free_bytes) - 256 * 1024, 'f');
    std::FILE* file = std::fopen((small.Path() / "filler").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(filler.data(), 1, filler.size(), file), filler.size());
    std::fclose(file);
  }
  for (std::uint32_t at = 200013; at < kBody; at += 1400) {
    for (auto& c : connections) c.Data(h + at, test::Repeat('x', std::min(1400u, kBody - at)));
  }
  capturer_.Stop();
  ASSERT_EQ(capturer_.Report().Files.size(), 4u);
  std::uint64_t on_disk_total = 0;
  for (const CaptureFileFacts& f : capturer_.Report().Files) {
    SCOPED_TRACE(util::ToUtf8(f.Path));
    const auto on_disk = std::filesystem::file_size(f.Path);
    on_disk_total += on_disk;
    EXPECT_EQ(f.Failure, WriteFailure::DiskFull);
    EXPECT_EQ(f.FailureText(), "disk full after " + GroupedDecimal(f.FailureAfterBytes) + " bytes");
    // Only bytes truly written count: what the file holds, from its start.
    EXPECT_EQ(f.Written.Bytes(), f.FailureAfterBytes);
    EXPECT_LE(f.FailureAfterBytes, on_disk);
    EXPECT_EQ(f.Missing(), (Ranges{{f.FailureAfterBytes, kBody}}));
    EXPECT_FALSE(f.Complete());
  }
  EXPECT_LT(on_disk_total, 4u * kBody);
  EXPECT_EQ(capturer_.Report().Totals.IncompleteFiles, 4u);
  ASSERT_TRUE(capturer_.SetWriterThreads(0));
  ::umount(small.Path().c_str());
}

// A recording of a whole download with segments taken out: the report lists exactly the file
// ranges of the segments removed, the missing tail included, whether the response names its
// length or only the FIN tells the end.
TEST(CaptureFactsOfARecording, ListExactlyTheRangesOfTheSegmentsRemoved) {
  const test::ByteString body = test::FlvBody(100000);
  struct Case {
    const char* name;
    std::string header;
    std::vector<std::size_t> removed;  // numbers of the body's segments (0: the first)
    Ranges missing;                    // derived below from `removed`
  };
  const std::string plain = "HTTP/1.0 200 OK\r\nContent-Type: video/x-flv\r\n\r\n";
  const std::string named =
      "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 100000\r\n\r\n";
  Case cases[] = {
      {"nothing_removed", plain, {}, {}},
      {"two_adjacent_and_one_more", plain, {5, 6, 30}, {}},
      {"the_last_with_fin_only", plain, {12, 69}, {}},
      {"the_last_with_content_length", named, {40, 69}, {}},
      {"many_holes_named", named, {2, 4, 6, 8, 10, 20, 21, 22, 50}, {}},
  };
  for (const bool coalescing : {false, true}) {
    for (auto& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(coalescing ? "coalescing" : "direct");
      test::HttpDownload download;
      download.header = c.header;
      download.segment = 1448;
      const auto datagrams = download.Datagrams(body);
      // Datagrams: SYN, SYN/ACK, ACK, request, then the response's segments, then two FINs.
      constexpr std::size_t kFirstData = 4;
      const std::size_t h = c.header.size();
      const std::size_t segments = datagrams.size() - kFirstData - 2;
      ASSERT_EQ(segments, (h + body.size() + 1447) / 1448);
      Ranges missing;
      for (const std::size_t k : c.removed) {
        ASSERT_GT(k, 0u);  // the first holds the header: the stream would never be recognised
        ASSERT_LT(k, segments);
        const std::uint64_t from = k * 1448 - h;
        const std::uint64_t to = std::min<std::uint64_t>(body.size(), (k + 1) * 1448 - h);
        if (!missing.empty() && missing.back().End == from)
          missing.back().End = to;
        else
          missing.push_back({from, to});
      }
      TempDir dir;
      FakeTicks ticks(1000);
      StreamCapturer capturer(ticks);
      capturer.PrepareCapture(kClosing, dir.Text(), u"r");
      capturer.SetWriteCoalescing(coalescing);
      for (std::size_t i = 0; i < datagrams.size(); ++i) {
        if (i >= kFirstData && i < kFirstData + segments &&
            std::find(c.removed.begin(), c.removed.end(), i - kFirstData) != c.removed.end())
          continue;
        capturer.OnPacket(datagrams[i].data(), static_cast<int>(datagrams[i].size()));
      }
      capturer.Stop();
      ASSERT_EQ(capturer.Report().Files.size(), 1u);
      const CaptureFileFacts& f = capturer.Report().Files[0];
      EXPECT_EQ(f.ExpectedSize, 100000);
      EXPECT_EQ(f.ExpectedSource,
                c.header == named ? ExpectedFrom::ContentLength : ExpectedFrom::Fin);
      EXPECT_EQ(f.Missing(), missing);
      EXPECT_EQ(f.Complete(), missing.empty());
      EXPECT_EQ(f.Written.ForgottenBytes(), 0u);
      // And the bytes that are there are the body's, the holes zeros.
      auto expected = body;
      for (const auto& r : missing) {
        std::fill(expected.begin() + static_cast<std::ptrdiff_t>(r.Start),
                  expected.begin() + static_cast<std::ptrdiff_t>(r.End), 0);
      }
      const auto got = test::ReadAll(dir.Path() / "r0.flv");
      const auto size =
          missing.empty() || missing.back().End < body.size() ? body.size() : missing.back().Start;
      EXPECT_EQ(got.size(), size);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
    }
  }
}

}  // namespace
}  // namespace orvanta::capture
