// Recognition through the engine: whole connections' first bytes deciding what is captured,
// where each file starts, which list it joins, and what frees the entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture/StreamClassifier.h"
#include "http/HeaderFields.h"
#include "tests/capture/Connection.h"
#include "tests/capture/EngineRig.h"
#include "tests/capture/MediaSignatures.h"
#include "tests/capture/Switches.h"
#include "tests/support/FakeTicks.h"
#include "tests/support/TempDir.h"

namespace orvanta::capture {
namespace {

using test::Cat;
using test::Connection;
using test::FakeTicks;
using test::HttpHeader;
using test::kAsfGuid;
using test::kFlvBody;
using test::Repeat;
using test::TempDir;
using test::TextBytes;
using namespace test::media;

constexpr CaptureOptions kAllOn = test::AllKinds();
constexpr std::string_view kMmsLine = "Content-Type: application/vnd.ms.wms-hdr.asfv1\r\n";

CaptureOptions With(std::uint32_t CaptureOptions::*word, std::uint32_t value,
                    CaptureOptions options = kAllOn) {
  options.*word = value;
  return options;
}

CaptureOptions Classic() {
  CaptureOptions o = kAllOn;
  OnlyClassicKinds(o);
  return o;
}

class Classifier : public ::testing::Test {
 protected:
  void Prepare(const CaptureOptions& options = kAllOn, std::u16string_view prefix = u"clip") {
    capturer_.PrepareCapture(options, dir_.Text(), prefix);
  }
  /// The file as a reader sees it 100 ms later, when held-back appends are written.
  std::vector<std::uint8_t> File(const std::string& name) {
    capturer_.FlushHeldWrites(ticks_.NowMs() + CaptureFiles::kMaxHoldMs);
    return test::ReadAll(dir_.Path() / name);
  }
  bool Exists(const std::string& name) { return std::filesystem::exists(dir_.Path() / name); }
  std::u16string Path(const std::string& name) { return dir_.Text(name); }

  TempDir dir_;
  FakeTicks ticks_{5000};
  test::EngineRig capturer_{ticks_};
};

TEST_F(Classifier, FlvResponseAfterSynAckStartsAFileAtTheSignature) {
  Prepare();
  Connection c(capturer_, 7000);
  c.SynAck();
  const auto header = HttpHeader("Content-Type: video/x-flv\r\n");
  const auto more = TextBytes("tail bytes");
  c.Data(0, Cat({header, kFlvBody, TextBytes("abc")}));
  ASSERT_TRUE(Exists("clip0.flv"));
  EXPECT_EQ(File("clip0.flv"), Cat({kFlvBody, TextBytes("abc")}));
  const auto written = static_cast<std::uint32_t>(header.size() + kFlvBody.size() + 3);
  c.Data(written, more);
  EXPECT_EQ(File("clip0.flv"), Cat({kFlvBody, TextBytes("abc"), more}));
  ASSERT_EQ(capturer_.AllFiles().Count(), 1);
  EXPECT_EQ(*capturer_.AllFiles().Get(0), Path("clip0.flv"));
  EXPECT_EQ(capturer_.RtspFiles().Count() + capturer_.MmsHttpFiles().Count() +
                capturer_.WmvStreamFiles().Count(),
            0);
  EXPECT_EQ(c.Entry()->HeaderLength, header.size());
}

TEST_F(Classifier, HeaderSplitOverSegmentsAndBodyLater) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint8_t>> segments;  // consecutive, in order
    std::size_t file_after;                           // segments sent before the file exists
  };
  const auto header = HttpHeader("Content-Length: 100\r\n");
  const auto first_half = std::vector<std::uint8_t>(header.begin(), header.begin() + 20);
  const auto second_half = std::vector<std::uint8_t>(header.begin() + 20, header.end());
  const Case kCases[] = {
      {"header_split_in_two", {first_half, Cat({second_half, kFlvBody})}, 2},
      {"header_alone_then_body", {header, kFlvBody}, 2},
      {"header_end_split_between_cr_and_lf",
       {std::vector<std::uint8_t>(header.begin(), header.end() - 1),
        Cat({TextBytes("\n"), kFlvBody})},
       2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeTicks ticks(100);
    test::EngineRig capturer(ticks);
    capturer.PrepareCapture(kAllOn, dir.Text(), u"v");
    Connection conn(capturer, 123456);
    conn.SynAck();
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < c.segments.size(); ++i) {
      EXPECT_EQ(std::filesystem::exists(dir.Path() / "v0.flv"), i >= c.file_after) << i;
      ASSERT_NE(conn.Entry(), nullptr);
      EXPECT_EQ(conn.Entry()->Capturing, 0u);
      conn.Data(offset, c.segments[i]);
      offset += static_cast<std::uint32_t>(c.segments[i].size());
    }
    EXPECT_EQ(test::ReadAll(dir.Path() / "v0.flv"), kFlvBody);
  }
}

TEST_F(Classifier, RejectionsFreeTheEntry) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> segments;
    bool rejected;
    CaptureOptions options = kAllOn;
  };
  const auto unknown = HttpHeader("Content-Type: text/plain\r\n");
  // An MMS keep-alive connection: the header reply (a "$H" record as its body) and the framed
  // reply after it.
  const auto mms_reply =
      Cat({HttpHeader(kMmsLine),
           Cat({TextBytes("$H"), {0x10, 0x00}, Repeat(0, 8), kAsfGuid, Repeat(7, 4)})});
  const auto mms_next =
      Cat({HttpHeader("Content-Type: application/x-mms-framed\r\nTransfer-Encoding: chunked\r\n"),
           Repeat('c', 4000)});
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> long_header = {
      {0, TextBytes("HTTP/1.1 200 OK\r\n")}};
  for (std::uint32_t at = 17; at <= http::kMaxHeaderBlock; at += 4000)
    long_header.emplace_back(at, Repeat('h', 4000));
  const Case kCases[] = {
      // A request direction is read for the pairing of its responses, never captured.
      {"request_direction", {{0, TextBytes("GET / HTTP/1.1\r\nHost: x\r\n\r\n")}}, false},
      {"other_protocol", {{0, TextBytes("SSH-2.0-OpenSSH_9.2\r\n")}}, true},
      {"unknown_body_reaches_past_8190",
       {{0, Cat({unknown, Repeat('x', 4000)})},
        {static_cast<std::uint32_t>(unknown.size() + 4000), Repeat('y', 4200)}},
       true},
      // A body that is not media and runs to the connection's end is judged by its first bytes:
      // nothing can follow it, so the entry is done with at once, whatever its length.
      {"unknown_body_ends_exactly_at_8190",
       {{0, Cat({unknown, Repeat('x', 4000)})},
        {static_cast<std::uint32_t>(unknown.size() + 4000),
         Repeat('y', 8190 - unknown.size() - 4000)}},
       true},
      // Named by its length, such a body is passed over: the connection is followed on.
      {"unknown_body_with_a_length_is_passed_over",
       {{0, Cat({HttpHeader("Content-Length: 4000\r\n"), Repeat('x', 4000)})}},
       false},
      // A header block is followed up to 64 KiB (a long one moves to a large look-ahead).
      {"header_end_beyond_65536", long_header, true},
      {"rtsp_401", {{0, TextBytes("RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\n\r\n")}}, true},
      {"rtsp_with_rtsp_off_bound_rejects",
       {{0, TextBytes("RTSP/1.0 200 OK\r\n\r\n")}, {19, Repeat('r', 8172)}},
       true,
       With(&CaptureOptions::CaptureRTSP, 0)},
      {"mms_keep_alive_with_mms_off_bound_rejects",
       {{0, mms_reply},
        {static_cast<std::uint32_t>(mms_reply.size()), mms_next},
        {static_cast<std::uint32_t>(mms_reply.size() + mms_next.size()), Repeat('d', 4000)}},
       true,
       With(&CaptureOptions::CaptureMMS, 0)},
      {"late_segment_far_ahead_before_start", {{9000, TextBytes("HTTP/1.1")}}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeTicks ticks(100);
    test::EngineRig capturer(ticks);
    capturer.PrepareCapture(c.options, dir.Text(), u"");
    Connection conn(capturer, 1);
    conn.SynAck();
    for (const auto& [offset, bytes] : c.segments) conn.Data(offset, bytes);
    EXPECT_EQ(conn.Entry() == nullptr, c.rejected);
    EXPECT_EQ(capturer.AllFiles().Count(), 0);
    if (c.rejected) {
      ASSERT_EQ(capturer.Streams().Count(), 1);
      EXPECT_EQ(capturer.Streams().StreamAt(0)->SourceAddress, 0u);  // free for reuse
    }
  }
}

TEST_F(Classifier, OnlyZeroLengthSegmentsCreateEntries) {
  Prepare();
  Connection c(capturer_, 500);
  c.Data(0, Cat({HttpHeader(), kFlvBody}));  // no entry yet: data creates nothing
  EXPECT_EQ(capturer_.Streams().Count(), 0);
  c.SynAck();
  EXPECT_EQ(capturer_.Streams().Count(), 1);
  c.SynAck();  // a zero-length segment of a known direction changes nothing
  EXPECT_EQ(capturer_.Streams().Count(), 1);
  // A rejected direction is not found again; its next zero-length segment makes a fresh entry.
  c.Data(0, TextBytes("SSH-2.0-OpenSSH_9.2\r\n"));
  EXPECT_EQ(c.Entry(), nullptr);
  c.Send(520, {});
  ASSERT_NE(c.Entry(), nullptr);
  EXPECT_EQ(c.Entry()->Sequence, 520u);
  EXPECT_EQ(capturer_.Streams().Count(), 1);  // the free slot was reused
}

TEST_F(Classifier, OffsetsCountFromTheByteAfterTheCreatingSegment) {
  Prepare();
  const auto response = Cat({HttpHeader(), kFlvBody});
  {
    // Created from a pure ACK at s: the segment starting at s is at or before the entry and is
    // ignored; the same bytes one later land at offset 0.
    Connection ack(capturer_, 9000, 40001);
    ack.SynAck();
    ack.Send(9000, response);
    EXPECT_EQ(ack.Entry()->Cursor.End, 0u);
    EXPECT_FALSE(Exists("clip0.flv"));
    ack.Send(9001, response);
    EXPECT_TRUE(Exists("clip0.flv"));
  }
  {
    // Segments before the entry's sequence number are ignored and do not touch it.
    Connection old(capturer_, 100, 40002);
    old.SynAck();
    ticks_.Advance(10);
    old.Send(50, response);
    EXPECT_EQ(old.Entry()->LastActivity, 5000u);
    EXPECT_EQ(old.Entry()->Cursor.End, 0u);
  }
}

TEST_F(Classifier, SequenceNumbersWrapInSequenceSpace) {
  struct Case {
    const char* name;
    std::uint32_t isn;
  };
  const Case kCases[] = {{"wrap_inside_header", 0xFFFFFFF0u},
                         {"wrap_in_body", 0xFFFFFF00u},
                         {"wrap_at_syn_ack", 0xFFFFFFFFu},
                         {"no_wrap", 0x10000000u}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeTicks ticks(100);
    test::EngineRig capturer(ticks);
    capturer.PrepareCapture(kAllOn, dir.Text(), u"w");
    Connection conn(capturer, c.isn);
    conn.SynAck();
    const auto first = Cat({HttpHeader(), kFlvBody});
    conn.Data(0, first);
    std::vector<std::uint8_t> expect = kFlvBody;
    std::uint32_t offset = static_cast<std::uint32_t>(first.size());
    for (int i = 0; i < 6; ++i) {
      const auto seg = Repeat(static_cast<std::uint8_t>('a' + i), 100);
      conn.Data(offset, seg);
      offset += 100;
      expect.insert(expect.end(), seg.begin(), seg.end());
    }
    capturer.FlushHeldWrites(ticks.NowMs() + CaptureFiles::kMaxHoldMs);
    EXPECT_EQ(test::ReadAll(dir.Path() / "w0.flv"), expect);
    // Far behind (half the sequence space or more) is ignored, never written at a wrapped place.
    conn.Send(c.isn + 1 + 0x80000000u, Repeat('z', 10));
    conn.Send(c.isn, Repeat('z', 10));
    capturer.FlushHeldWrites(ticks.NowMs() + CaptureFiles::kMaxHoldMs);
    EXPECT_EQ(test::ReadAll(dir.Path() / "w0.flv"), expect);
  }
}

// Offsets are taken relative to the end accepted so far, so a stream runs on past 2 and 4 GiB
// (its sequence numbers wrapping twice and more); a segment half the sequence space away from
// that end is never written.
TEST_F(Classifier, StreamsPast4GiBLandAtTheirOffsetsWhateverTheInitialSequence) {
  Prepare();
  const std::uint32_t isn = 0xF0000000u;  // the sequence numbers wrap inside the stream
  Connection c(capturer_, isn);
  c.SynAck();
  const auto header = HttpHeader();
  const auto h = static_cast<std::uint32_t>(header.size());
  // Four bytes every 48 MiB up to 4.5 GiB: the file is sparse between them.
  constexpr std::uint64_t kStep = std::uint64_t{48} << 20;
  const std::uint64_t last = (std::uint64_t{9} << 29) / kStep * kStep;
  {
    std::error_code ec;
    test::WriteAll(dir_.Path() / "sparse", {1});
    std::filesystem::resize_file(dir_.Path() / "sparse", last + 8, ec);
    std::filesystem::remove(dir_.Path() / "sparse");
    if (ec) GTEST_SKIP() << "the temporary folder cannot hold a sparse file of 4.5 GiB";
  }
  c.Data(0, Cat({header, kFlvBody}));
  for (std::uint64_t at = kStep; at <= last; at += kStep)
    c.Data(static_cast<std::uint32_t>(h + at), TextBytes("mark"));
  // Half the sequence space behind and ahead of the end: ignored, and dropped by the window.
  const auto end_sequence = static_cast<std::uint32_t>(isn + 1 + h + last + 4);
  c.Send(end_sequence + 0x80000000u, TextBytes("wrong"));
  c.Send(end_sequence + 0x7FFFFFF0u, TextBytes("wrong"));
  c.Send(end_sequence - 0x7FFFFFF0u, TextBytes("wrong"));
  c.Data(static_cast<std::uint32_t>(h + last + 4), TextBytes("tail"));
  EXPECT_EQ(capturer_.Files().DroppedSegments(), 1u);
  capturer_.CloseStreams();  // the gaps between the marks are holes: they read as zeros
  ASSERT_EQ(std::filesystem::file_size(dir_.Path() / "clip0.flv"), last + 8);
  auto file = platform::FileHandle::Open(Path("clip0.flv"), platform::OpenMode::ReadExisting);
  std::vector<std::uint8_t> head(kFlvBody.size()), bytes(8), hole(16);
  EXPECT_EQ(file.ReadAt(0, head), static_cast<std::int64_t>(head.size()));
  EXPECT_EQ(head, kFlvBody);
  EXPECT_EQ(file.ReadAt(last, bytes), 8);
  EXPECT_EQ(bytes, TextBytes("marktail"));
  EXPECT_EQ(file.ReadAt(std::uint64_t{1} << 32, hole), 16);
  EXPECT_EQ(hole, std::vector<std::uint8_t>(16, 0));
  EXPECT_EQ(file.ReadAt(last - 2 * kStep, bytes), 8);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4), TextBytes("mark"));
}

TEST_F(Classifier, AfterRecognitionSegmentsGoToTheirFileOffsets) {
  Prepare();
  Connection c(capturer_, 42);
  c.SynAck();
  const auto header = HttpHeader();
  const auto h = static_cast<std::uint32_t>(header.size());
  c.Data(0, Cat({header, kFlvBody}));
  const auto end = h + static_cast<std::uint32_t>(kFlvBody.size());
  c.Data(end, TextBytes("BBBB"));
  c.Data(end, TextBytes("CCCC"));     // a retransmission: each byte is handed on once, the first
  c.Data(h - 3, TextBytes("xyzFL"));  // begins before HeaderLength: nothing more of it is new
  c.Data(end + 8, TextBytes("DD"));   // beyond a gap of four bytes: held while the gap may fill
  ticks_.Advance(77);
  c.Data(end, TextBytes("C"));  // old bytes still tell the connection is alive
  EXPECT_EQ(c.Entry()->LastActivity, 5077u);
  EXPECT_EQ(File("clip0.flv"), Cat({kFlvBody, TextBytes("BBBB")}));
  capturer_.CloseStreams();  // the gap is given up: it reads as zeros, and the bytes go on
  EXPECT_EQ(test::ReadAll(dir_.Path() / "clip0.flv"),
            Cat({kFlvBody, TextBytes("BBBB"), {0, 0, 0, 0}, TextBytes("DD")}));
}

TEST_F(Classifier, OutOfOrderSegmentsBeforeRecognition) {
  Prepare();
  const auto header = HttpHeader();
  const auto h = static_cast<std::uint32_t>(header.size());
  {
    Connection c(capturer_, 1000, 41000);
    c.SynAck();
    c.Data(h, Cat({kFlvBody, TextBytes("late")}));  // body before header: held, undecided
    EXPECT_EQ(capturer_.Engine().Segments().HeldBytes(c.Entry()->Cursor), kFlvBody.size() + 4);
    EXPECT_FALSE(Exists("clip0.flv"));
    c.Data(0, header);  // the start test runs now, and the stream is recognised
    EXPECT_EQ(File("clip0.flv"), Cat({kFlvBody, TextBytes("late")}));
  }
  {
    Connection c(capturer_, 2000, 41001);
    c.SynAck();
    c.Data(30, Repeat('q', 10));
    ASSERT_NE(c.Entry(), nullptr);
    c.Data(0, Repeat('p', 30));  // not HTTP/ or RTSP/1. at offset 0
    EXPECT_EQ(c.Entry(), nullptr);
  }
}

TEST_F(Classifier, KindsGoToTheirLists) {
  Prepare();
  const auto framed = Cat({TextBytes("$H"), {0x10, 0x00}, Repeat(0, 8), kAsfGuid});
  struct Case {
    std::uint16_t port;
    std::vector<std::uint8_t> response;
    std::u16string file;
    std::size_t file_starts_at;
  };
  const auto rtsp = TextBytes("RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n$\x00\x01\x02");
  const auto mms = HttpHeader(kMmsLine);
  const Case kCases[] = {
      {1, rtsp, u"clip0.wmv", 0},
      {2, mms, u"clip1.wmv", 0},
      {3, Cat({HttpHeader(), framed}), u"clip2.wmv", HttpHeader().size()},
      {4, Cat({HttpHeader(), kFlvBody}), u"clip0.flv", HttpHeader().size()},
      {5, Cat({mms, framed}), u"clip3.wmv", 0},  // header and "$H" body in one segment
  };
  for (const auto& c : kCases) {
    Connection conn(capturer_, 10, c.port);
    conn.SynAck();
    conn.Data(0, c.response);
  }
  auto names = [](const util::StringList& list) {
    std::vector<std::u16string> out;
    for (int i = 0; i < list.Count(); ++i) out.emplace_back(*list.Get(i));
    return out;
  };
  using V = std::vector<std::u16string>;
  EXPECT_EQ(names(capturer_.AllFiles()), (V{Path("clip0.wmv"), Path("clip1.wmv"), Path("clip2.wmv"),
                                            Path("clip0.flv"), Path("clip3.wmv")}));
  EXPECT_EQ(names(capturer_.RtspFiles()), (V{Path("clip0.wmv")}));
  EXPECT_EQ(names(capturer_.MmsHttpFiles()), (V{Path("clip1.wmv"), Path("clip3.wmv")}));
  EXPECT_EQ(names(capturer_.WmvStreamFiles()), (V{Path("clip2.wmv")}));
  for (const auto& c : kCases) {
    const auto bytes = test::ReadAll(dir_.Path() / util::ToUtf8(c.file));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(
                         c.response.begin() + static_cast<std::ptrdiff_t>(c.file_starts_at),
                         c.response.end()));
  }
}

TEST_F(Classifier, MalformedDatagramsAreDroppedWhole) {
  Prepare();
  Connection c(capturer_, 100);
  c.SynAck();
  c.Data(0, HttpHeader());
  const test::Datagram data = test::Datagram()
                                  .From(test::Ipv4(10, 0, 0, 2), 80)
                                  .To(test::Ipv4(10, 0, 0, 1), 50000)
                                  .Seq(100 + 1 + static_cast<std::uint32_t>(HttpHeader().size()))
                                  .Payload(kFlvBody);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case kCases[] = {
      {"total_length_beyond_count", test::Datagram(data).TotalLength(200).Build()},
      {"cut_inside_payload", test::Datagram(data).Truncate(45).Build()},
      {"cut_inside_tcp_header", test::Datagram(data).Truncate(30).Build()},
      {"cut_inside_ip_header", test::Datagram(data).Truncate(10).Build()},
      {"one_byte", test::Datagram(data).Truncate(1).Build()},
      {"ipv6_version", test::Datagram(data).Version(6).Build()},
      {"ip_header_longer_than_datagram", test::Datagram(data).IhlWords(15).Truncate(50).Build()},
      {"tcp_offset_beyond_datagram", test::Datagram(data).TcpWords(15).Truncate(56).Build()},
      {"udp", test::Datagram(data).Protocol(17).Build()},
  };
  for (const auto& m : kCases) {
    SCOPED_TRACE(m.name);
    // An exactly sized heap block: the sanitizer build reports any read past the count.
    auto block = std::make_unique<std::uint8_t[]>(m.bytes.size());
    std::copy(m.bytes.begin(), m.bytes.end(), block.get());
    capturer_.OnPacket(block.get(), static_cast<int>(m.bytes.size()));
    EXPECT_FALSE(Exists("clip0.flv"));
    EXPECT_EQ(capturer_.Streams().Count(), 1);
  }
  capturer_.OnPacket(nullptr, 40);
  const std::uint8_t zero[1] = {0x45};
  capturer_.OnPacket(zero, 0);
  // The intact datagram still works.
  const auto good = data.Build();
  capturer_.OnPacket(good.data(), static_cast<int>(good.size()));
  EXPECT_EQ(File("clip0.flv"), kFlvBody);
}

TEST_F(Classifier, AFullTableDropsNewConnections) {
  Prepare();
  capturer_.Streams().SetCapacityLimit(32);
  for (std::uint16_t port = 1; port <= 40; ++port) Connection(capturer_, 5, port).SynAck();
  EXPECT_EQ(capturer_.Streams().Count(), 32);
  Connection late(capturer_, 5, 40);
  EXPECT_EQ(late.Entry(), nullptr);
  late.Data(0, Cat({HttpHeader(), kFlvBody}));
  EXPECT_FALSE(Exists("clip0.flv"));
  Connection early(capturer_, 5, 1);
  early.Data(0, Cat({HttpHeader(), kFlvBody}));
  EXPECT_TRUE(Exists("clip0.flv"));
}

// A capturing entry keeps its slot through a pause of more than the idle time (a player paused
// by its user); only an hour of silence gives it up, and its file stays.
TEST_F(Classifier, AnIdleCapturingEntryKeepsItsSlotForAnHour) {
  Prepare();
  Connection a(capturer_, 1, 1001);
  a.SynAck();
  a.Data(0, Cat({HttpHeader(), kFlvBody}));
  const auto end = static_cast<std::uint32_t>(HttpHeader().size() + kFlvBody.size());
  ticks_.Advance(120001);
  Connection b(capturer_, 1, 1002);
  b.SynAck();  // slot 0 is still a's
  EXPECT_EQ(capturer_.Streams().Count(), 2);
  ASSERT_NE(a.Entry(), nullptr);
  a.Data(end, TextBytes("kept"));
  ticks_.Advance(StreamTable::kCapturingIdleMs);  // exactly an hour: still a's
  Connection c(capturer_, 1, 1003);
  c.SynAck();
  ASSERT_NE(a.Entry(), nullptr);
  EXPECT_EQ(capturer_.Streams().Count(), 2);  // b's slot was idle long enough
  ticks_.Advance(1);
  Connection d(capturer_, 1, 1004);
  d.SynAck();  // takes slot 0
  EXPECT_EQ(a.Entry(), nullptr);
  a.Data(end + 4, TextBytes("lost"));
  EXPECT_EQ(File("clip0.flv"), Cat({kFlvBody, TextBytes("kept")}));
  EXPECT_EQ(capturer_.AllFiles().Count(), 1);
}

TEST(Recognition, EachExtensionNumbersItsOwnFilesAndSwitchesOffSaveNothing) {
  struct Response {
    std::vector<std::uint8_t> body;
    const char* file;  // nullptr: nothing saved
  };
  struct Case {
    const char* name;
    CaptureOptions options;
    std::vector<Response> responses;
  };
  const auto mp3 = Cat({Id3(10), Mp3Frames(2)});
  const Case kCases[] = {
      {"all_on",
       kAllOn,
       {{Ftyp("isom"), "m0.mp4"},
        {Ebml("webm"), "m0.webm"},
        {Ftyp("mp42"), "m1.mp4"},
        {TsPackets(4), "m0.ts"},
        {mp3, "m0.mp3"},
        {Ebml("matroska"), "m0.mkv"},
        {test::kFlvBody, "m0.flv"}}},
      {"families_off",
       [] {
         CaptureOptions o = kAllOn;
         o.CaptureMP4 = o.CaptureWebM = o.CaptureTS = o.CaptureAudio = 0;
         return o;
       }(),
       {{Ftyp("isom"), nullptr},
        {Ebml("webm"), nullptr},
        {TsPackets(4), nullptr},
        {mp3, nullptr},
        {test::kFlvBody, "m0.flv"}}},
      {"only_classic", Classic(), {{Ftyp("isom"), nullptr}, {test::kFlvBody, "m0.flv"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::FakeTicks ticks(100);
    test::EngineRig capturer(ticks);
    capturer.PrepareCapture(c.options, dir.Text(), u"m");
    std::uint16_t port = 1000;
    int saved = 0;
    for (const auto& r : c.responses) {
      test::Connection conn(capturer, 77, port++);
      conn.SynAck();
      conn.Data(0, Cat({test::HttpHeader(), r.body}));
      if (r.file == nullptr) continue;
      ++saved;
      EXPECT_EQ(test::ReadAll(dir.Path() / r.file), r.body) << r.file;
    }
    EXPECT_EQ(capturer.AllFiles().Count(), saved);
  }
}

}  // namespace
}  // namespace orvanta::capture
