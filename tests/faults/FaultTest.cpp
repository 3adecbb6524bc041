// Faults on disk while capturing and converting, end to end through the capture engine: a save
// folder that fills up, a save folder or a capture file that disappears or becomes a folder
// before the stop, and a process killed in the middle of the stop's conversion. Whatever
// happens, the engine goes on, and captured bytes are never deleted: they stay under the
// capture's own name or its temporary "~0" name.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "convert/ConversionDriver.h"
#include "convert/HttpResponseDecoder.h"
#include "session/StreamCapturer.h"
#include "tests/capture/Connection.h"
#include "tests/convert/CaptureBuilders.h"
#include "tests/support/FakeTicks.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
namespace cb = convert::test;
using Bytes = std::vector<std::uint8_t>;
using orvanta::test::ReadAll;
using orvanta::test::TempDir;
using orvanta::test::WriteAll;

constexpr capture::CaptureOptions kClosing = capture::kDefaultCaptureOptions;
constexpr capture::CaptureOptions kKeepOpen = [] {
  capture::CaptureOptions o = capture::kDefaultCaptureOptions;
  o.KeepFilesOpened = 1;
  return o;
}();

// --- Streams ---------------------------------------------------------------------------------

Bytes FlvResponse(std::size_t body_bytes) {
  Bytes body = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9};
  for (std::size_t i = body.size(); i < body_bytes; ++i)
    body.push_back(static_cast<std::uint8_t>(i * 13 % 251));
  return cb::Cat(std::string_view("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n\r\n"), body);
}

const Bytes kAsfHeader = cb::AsfHeader(1000);

std::vector<Bytes> MmsPackets(std::size_t count, int seed) {
  std::vector<Bytes> packets;
  for (std::size_t i = 0; i < count; ++i)
    packets.push_back(cb::Packet(900, seed + static_cast<int>(i)));
  return packets;
}

// An MMS-over-HTTP response direction: the header response, then the framed, chunked stream.
Bytes MmsResponse(const std::vector<Bytes>& packets) {
  const Bytes header_record = cb::FramedRecord(kAsfHeader, 'H');
  std::vector<Bytes> records = {cb::FramedRecord(cb::Text("first"), 'C'), header_record};
  for (const auto& p : packets) records.push_back(cb::FramedRecord(p, 'D'));
  return cb::Cat(
      std::string_view("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\n"
                       "Content-Length: "),
      std::to_string(header_record.size()), std::string_view("\r\n\r\n"), header_record,
      std::string_view("HTTP/1.1 200 OK\r\nContent-Type: application/x-mms-framed\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n"),
      cb::ChunkedBody(records));
}

// What the HTTP response decoder makes of `captured`, converted on a copy.
Bytes ConvertedMms(const Bytes& captured) {
  TempDir dir;
  WriteAll(dir.Path() / "copy.wmv", captured);
  convert::HttpResponseDecoder decoder;
  EXPECT_EQ(convert::ConvertFileInPlace(decoder, dir.Text("copy.wmv")), 0);
  return ReadAll(dir.Path() / "copy.wmv");
}

// --- A capture session without a live source ----------------------------------------------------

class Session {
 public:
  Session(const capture::CaptureOptions& options, const fs::path& folder) {
    capturer_.PrepareCapture(options, util::FromUtf8(folder.string()), u"V");
  }
  // A new connection direction; its SYN/ACK is sent at once.
  orvanta::test::Connection& Open(std::uint16_t client_port) {
    connections_.emplace_back(capturer_, 1000u * client_port, client_port);
    connections_.back().SynAck();
    return connections_.back();
  }
  // The bytes [from, to) of a stream in segments of at most 1,400 bytes.
  static void Send(orvanta::test::Connection& c, const Bytes& stream, std::size_t from,
                   std::size_t to) {
    for (std::size_t at = from; at < to; at += 1400) {
      const std::size_t n = std::min<std::size_t>(1400, to - at);
      c.Data(static_cast<std::uint32_t>(at), Bytes(stream.begin() + static_cast<long>(at),
                                                   stream.begin() + static_cast<long>(at + n)));
    }
  }
  session::StreamCapturer& Capturer() { return capturer_; }
  std::vector<std::string> AllFiles() const {
    std::vector<std::string> out;
    for (int i = 0; i < capturer_.AllFiles().Count(); ++i)
      out.push_back(util::ToUtf8(*capturer_.AllFiles().Get(i)));
    return out;
  }
  void Stop() {
    capturer_.Stop();
    EXPECT_EQ(capturer_.AllFiles().Count(), 0);
    EXPECT_EQ(capturer_.MmsHttpFiles().Count(), 0);
    EXPECT_EQ(capturer_.Streams().Count(), 0);
  }

 private:
  orvanta::test::FakeTicks ticks_{1000};
  session::StreamCapturer capturer_{ticks_};
  std::deque<orvanta::test::Connection> connections_;
};

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool HasPrefix(const Bytes& bytes, const Bytes& prefix_of) {
  return bytes.size() <= prefix_of.size() &&
         std::equal(bytes.begin(), bytes.end(), prefix_of.begin());
}

// A tmpfs of `bytes` mounted on `at` for the test's duration.
class TinyTmpfs {
 public:
  TinyTmpfs(const fs::path& at, std::size_t bytes) : at_(at) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ =
        mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) == 0;
    error_ = mounted_ ? 0 : errno;
  }
  ~TinyTmpfs() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  TinyTmpfs(const TinyTmpfs&) = delete;
  TinyTmpfs& operator=(const TinyTmpfs&) = delete;
  [[nodiscard]] bool Mounted() const { return mounted_; }
  [[nodiscard]] int Error() const { return error_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  int error_ = 0;
};

// --- The save folder fills up ------------------------------------------------------------------

// An MMS stream is captured whole, then an FLV stream fills the folder and a third stream starts
// on the full disk. The engine goes on; each file holds a leading part of its stream; the stop
// cannot write the MMS conversion, so the capture keeps its bytes under its own name.
TEST(Faults, SaveFolderFillsUpDuringACapture) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  for (const auto& options : {kClosing, kKeepOpen}) {
    SCOPED_TRACE(options.KeepFilesOpened != 0 ? "files kept open" : "files closed after writes");
    TempDir dir;
    const fs::path folder = dir.Path() / "save";
    fs::create_directory(folder);
    TinyTmpfs tmpfs(folder, 256 * 1024);
    if (!tmpfs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(tmpfs.Error());

    const Bytes mms = MmsResponse(MmsPackets(150, 1));  // about 140 KB
    const Bytes flv = FlvResponse(400 * 1024);
    const Bytes late = FlvResponse(20 * 1024);
    Session session(options, folder);
    auto& a = session.Open(50001);
    Session::Send(a, mms, 0, mms.size());
    auto& b = session.Open(50002);
    Session::Send(b, flv, 0, flv.size());
    auto& c = session.Open(50003);
    Session::Send(c, late, 0, late.size());
    const std::vector<std::string> files = session.AllFiles();
    ASSERT_EQ(files.size(), 3u);  // the third stream was recognised on the full disk too
    const std::string_view end_of_header = "\r\n\r\n";
    const auto body =
        std::search(flv.begin(), flv.end(), end_of_header.begin(), end_of_header.end()) + 4;
    const Bytes flv_body(body, flv.end());

    // The capturer closes its files in Stop; read them as the stop will find them.
    session.Capturer().CloseStreams();
    const Bytes mms_captured = ReadAll(files[0]);
    const Bytes flv_captured = ReadAll(files[1]);
    EXPECT_EQ(mms_captured, mms);
    EXPECT_GT(flv_captured.size(), 0u);
    EXPECT_LT(flv_captured.size(), flv_body.size());
    EXPECT_TRUE(HasPrefix(flv_captured, flv_body));

    session.Stop();
    const Bytes mms_after = ReadAll(files[0]);
    EXPECT_TRUE(mms_after == mms_captured || mms_after == ConvertedMms(mms_captured))
        << "neither the capture nor its whole conversion: " << mms_after.size() << " bytes";
    EXPECT_EQ(mms_after, mms_captured);  // the disk has no room for the conversion
    EXPECT_EQ(ReadAll(files[1]), flv_captured);
    for (const auto& name : Names(folder)) EXPECT_EQ(name.find("~0"), std::string::npos) << name;
  }
}

// --- The save folder or a capture file goes away -------------------------------------------------

TEST(Faults, SaveFolderDeletedDuringACapture) {
  for (const auto& options : {kClosing, kKeepOpen}) {
    SCOPED_TRACE(options.KeepFilesOpened != 0 ? "files kept open" : "files closed after writes");
    TempDir dir;
    const fs::path folder = dir.Path() / "save";
    fs::create_directory(folder);
    const Bytes mms = MmsResponse(MmsPackets(20, 2));
    const Bytes flv = FlvResponse(30000);
    Session session(options, folder);
    auto& a = session.Open(50001);
    Session::Send(a, mms, 0, mms.size() / 2);
    fs::remove_all(folder);
    Session::Send(a, mms, mms.size() / 2, mms.size());
    auto& b = session.Open(50002);  // recognised after the folder went
    Session::Send(b, flv, 0, flv.size());
    EXPECT_EQ(session.AllFiles().size(), 2u);
    session.Stop();
    EXPECT_FALSE(fs::exists(folder));  // nothing makes the folder again
    EXPECT_TRUE(Names(dir.Path()).empty());
  }
}

TEST(Faults, CaptureFileDeletedOrReplacedBeforeTheStop) {
  enum class Fault { Deleted, Folder, Link };
  struct Case {
    const char* name;
    Fault fault;
    capture::CaptureOptions options;
  };
  const Case kCases[] = {
      {"deleted", Fault::Deleted, kClosing},
      {"deleted_while_open", Fault::Deleted, kKeepOpen},
      {"replaced_by_a_folder", Fault::Folder, kClosing},
      {"replaced_by_a_folder_while_open", Fault::Folder, kKeepOpen},
      {"replaced_by_a_link_to_a_file_elsewhere", Fault::Link, kClosing},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Bytes hit = MmsResponse(MmsPackets(20, 3));
    const Bytes other = MmsResponse(MmsPackets(10, 4));
    Session session(c.options, dir.Path());
    auto& a = session.Open(50001);
    auto& b = session.Open(50002);
    Session::Send(a, hit, 0, hit.size() / 2);
    Session::Send(b, other, 0, other.size());
    const fs::path file = session.AllFiles().at(0);
    ASSERT_TRUE(fs::remove(file));
    TempDir elsewhere;
    const fs::path victim = elsewhere.Path() / "victim";
    WriteAll(victim, {9, 9});
    if (c.fault == Fault::Folder) {
      fs::create_directory(file);
      WriteAll(file / "inside", {1, 2, 3});
    }
    if (c.fault == Fault::Link) fs::create_symlink(victim, file);
    Session::Send(a, hit, hit.size() / 2, hit.size());
    session.Stop();

    EXPECT_EQ(ReadAll(victim), (Bytes{9, 9}));  // nothing written or converted through a link
    if (c.fault == Fault::Folder) {
      EXPECT_TRUE(fs::is_directory(file));
      EXPECT_EQ(ReadAll(file / "inside"), (Bytes{1, 2, 3}));
    } else if (c.fault == Fault::Link) {
      EXPECT_TRUE(fs::is_symlink(file));
    } else if (fs::exists(file)) {
      EXPECT_TRUE(fs::is_regular_file(file));  // the later segments made it again
    }
    // The other capture of the session is converted as if nothing had happened.
    EXPECT_EQ(ReadAll(dir.Path() / "V1.wmv"), cb::Slotted(kAsfHeader, MmsPackets(10, 4), 1000));
    for (const auto& name : Names(dir.Path()))
      EXPECT_EQ(name.find("~0"), std::string::npos) << name;
  }
}

// --- The process is killed while the stop converts
// -------------------------------------------------

// The child captures an MMS stream and stops; on the fourth record of the conversion it tells
// the parent and waits, and the parent kills it. A restarted capture in the same folder then
// records and converts a new stream. The first capture's bytes are still there, whole, under its
// name or its temporary name, and the new capture did not take that name.
TEST(Faults, KilledDuringTheConversionThenRestarted) {
  TempDir dir;
  const Bytes first = MmsResponse(MmsPackets(30, 5));
  const Bytes second = MmsResponse(MmsPackets(8, 6));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    {
      Session session(kClosing, dir.Path());
      auto& a = session.Open(50001);
      Session::Send(a, first, 0, first.size());
      int records = 0;
      convert::SetMessagePumpHook([&records, &ready] {
        if (++records != 4) return;
        const char byte = 'k';
        (void)!write(ready[1], &byte, 1);
        for (;;) pause();  // killed here
      });
      session.Capturer().Stop();
    }
    _exit(3);  // the conversion ended without reaching the fourth record
  }
  close(ready[1]);
  char byte = 0;
  const ssize_t got = read(ready[0], &byte, 1);
  close(ready[0]);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(got, 1) << "the child's conversion never reached its fourth record";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"V0.wmv", "V0.wmv~0"}));
  EXPECT_EQ(ReadAll(dir.Path() / "V0.wmv~0"), first);

  Session restarted(kClosing, dir.Path());
  auto& b = restarted.Open(50002);
  Session::Send(b, second, 0, second.size());
  EXPECT_EQ(restarted.AllFiles(), std::vector<std::string>{(dir.Path() / "V1.wmv").string()});
  restarted.Stop();
  EXPECT_EQ(ReadAll(dir.Path() / "V0.wmv~0"), first);
  EXPECT_EQ(ReadAll(dir.Path() / "V1.wmv"), cb::Slotted(kAsfHeader, MmsPackets(8, 6), 1000));
}

// A kill right after the rename leaves the capture under its temporary name alone. A restarted
// capture must neither take that name nor delete the file as a stale one.
TEST(Faults, KilledRightAfterTheRenameThenRestarted) {
  TempDir dir;
  const Bytes first = MmsResponse(MmsPackets(5, 7));
  WriteAll(dir.Path() / "V0.wmv~0", first);
  const Bytes second = MmsResponse(MmsPackets(5, 8));
  Session restarted(kClosing, dir.Path());
  auto& b = restarted.Open(50002);
  Session::Send(b, second, 0, second.size());
  restarted.Stop();
  EXPECT_EQ(ReadAll(dir.Path() / "V0.wmv~0"), first);
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"V0.wmv~0", "V1.wmv"}));
}

}  // namespace
}  // namespace orvanta
