#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tests/capture/Connection.h"
#include "tests/capture/EngineRig.h"
#include "tests/capture/Switches.h"
#include "tests/support/FakeTicks.h"
#include "tests/support/TempDir.h"

namespace orvanta::capture {
namespace {

using test::Cat;
using test::Connection;
using test::FakeTicks;
using test::TempDir;
using test::TextBytes;

constexpr CaptureOptions kAllOn = test::AllKinds();
const std::vector<std::uint8_t> kRequest = TextBytes("GET /clip HTTP/1.1\r\nHost: a\r\n\r\n");

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t from,
                                std::size_t to) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
          bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

/// Sends body[from, to) after a header of `h` bytes, in 1400-byte segments.
void SendBody(Connection& c, std::uint32_t h, const std::vector<std::uint8_t>& body,
              std::size_t from, std::size_t to) {
  for (std::size_t at = from; at < to; at += 1400)
    c.Data(static_cast<std::uint32_t>(h + at), Slice(body, at, std::min(to, at + 1400)));
}

/// The client ports of the live entries of the table (either direction).
std::set<std::uint16_t> LivePorts(const StreamTable& table) {
  std::set<std::uint16_t> ports;
  for (std::int32_t i = 0; i < table.Count(); ++i) {
    const TcpStream* s = table.StreamAt(i);
    if (s->SourceAddress != 0) ports.insert(s->SourcePort == 80 ? s->DestPort : s->SourcePort);
  }
  return ports;
}

// A player paused by its user keeps its connection open and silent for three minutes; other
// connections come and go meanwhile (downloads closed by both sides, reset ones, rejected ones,
// and silent ones that sit in their slots past the idle time, in a table that cannot grow past
// 64 entries). The paused download finds its entry when it resumes and is saved whole; the
// entries of finished and rejected connections are freed, so every other download gets one.
TEST(EntryLifetime, APausedDownloadIsSavedWholeWhileOthersComeAndGo) {
  for (const bool coalescing : {false, true}) {
    SCOPED_TRACE(coalescing ? "coalescing" : "direct");
    TempDir dir;
    FakeTicks ticks(1000);
    test::EngineRig capturer(ticks);
    capturer.PrepareCapture(kAllOn, dir.Text(), u"p");
    capturer.SetWriteCoalescing(coalescing);
    capturer.Streams().SetCapacityLimit(64);

    auto body = test::PatternBytes(300000, 9);
    std::copy(test::kFlvBody.begin(), test::kFlvBody.end(), body.begin());
    const auto header = test::HttpHeader("Content-Length: 300000\r\n");
    const auto h = static_cast<std::uint32_t>(header.size());
    // As a capture sees a download: the client's SYN (its entry), the request (which rejects
    // that entry), then the client's acknowledgements after the request (a new entry, created
    // at the sequence number its FIN will have).
    const auto acked = static_cast<std::uint32_t>(7000 + 1 + kRequest.size());
    Connection paused(capturer, 500, 40000);
    paused.Open(7000);
    paused.FromClient(7001, kRequest);
    paused.FromClient(acked, {});
    paused.Data(0, Cat({header, Slice(body, 0, 1000)}));
    SendBody(paused, h, body, 1000, 150000);

    int downloads = 0;
    std::set<std::uint16_t> finished;
    for (std::uint16_t second = 1; second <= 180; ++second) {
      ticks.Advance(1000);
      const auto port = static_cast<std::uint16_t>(41000 + second);
      Connection other(capturer, 1000u * second, port);
      other.Open(9000);
      if (second % 12 == 3) continue;  // opened and left silent: its entries idle in their slots
      other.FromClient(9001, kRequest);
      const auto other_acked = static_cast<std::uint32_t>(9001 + kRequest.size());
      other.FromClient(other_acked, {});
      if (second % 12 == 7) {  // not a response the engine captures: rejected, left open
        other.Data(0, TextBytes("SSH-2.0-other\r\n"));
        continue;
      }
      const auto reply = Cat({test::HttpHeader(), test::kFlvBody, TextBytes("tail")});
      other.Data(0, reply);
      ++downloads;
      finished.insert(port);
      const auto end = static_cast<std::uint32_t>(1000u * second + 1 + reply.size());
      if (second % 2 == 0) {  // closed by both sides
        other.Send(end, {}, test::kFin | test::kAck);
        other.FromClient(other_acked, {}, test::kFin | test::kAck);
      } else {  // reset by the client
        other.FromClient(other_acked, {}, test::kRst);
      }
    }
    SendBody(paused, h, body, 150000, 300000);
    paused.Send(500 + 1 + h + 300000, {}, test::kFin | test::kAck);
    paused.FromClient(acked, {}, test::kFin | test::kAck);
    EXPECT_EQ(paused.Entry(), nullptr);  // freed: written up to its end

    // Only connections still open hold entries (those idle for two minutes gave their slots to
    // newer ones); none of a finished connection is left.
    const auto live = LivePorts(capturer.Streams());
    EXPECT_FALSE(live.empty());
    for (const std::uint16_t port : live) EXPECT_FALSE(finished.contains(port)) << port;
    EXPECT_EQ(capturer.AllFiles().Count(), downloads + 1);
    capturer.CloseStreams();
    EXPECT_EQ(test::ReadAll(dir.Path() / "p0.flv"), body);
    ASSERT_FALSE(capturer.Facts().empty());
    EXPECT_TRUE(capturer.Facts()[0].Complete());
    EXPECT_EQ(capturer.IncompleteFiles(), 0u);
  }
}

// A connection closed in both directions while its file still has a hole keeps its entry
// for the late segment (which then completes the file and frees the entry); a reset one is
// freed at once.
TEST(EntryLifetime, AClosedStreamWaitsForALateSegmentAndAResetOneDoesNot) {
  TempDir dir;
  FakeTicks ticks(1000);
  test::EngineRig capturer(ticks);
  capturer.PrepareCapture(kAllOn, dir.Text(), u"l");
  const auto header = test::HttpHeader();
  const auto h = static_cast<std::uint32_t>(header.size());
  Connection late(capturer, 100, 40001);
  late.SynAck();
  late.Data(0, Cat({header, test::kFlvBody}));
  late.Data(h + 13 + 10, TextBytes("after the hole"));
  late.Send(100 + 1 + h + 13 + 10 + 14, {}, test::kFin | test::kAck);
  late.FromClient(5000, {}, test::kFin | test::kAck);
  ASSERT_NE(late.Entry(), nullptr);  // waiting for bytes 13 to 23
  late.Data(h + 13, TextBytes("0123456789"));
  EXPECT_EQ(late.Entry(), nullptr);
  EXPECT_EQ(test::ReadAll(dir.Path() / "l0.flv"),
            Cat({test::kFlvBody, TextBytes("0123456789after the hole")}));

  Connection reset(capturer, 200, 40002);
  reset.SynAck();
  reset.Data(0, Cat({header, test::kFlvBody}));
  reset.Data(h + 13 + 10, TextBytes("after the hole"));
  reset.Send(200 + 1 + h + 13 + 24, {}, test::kRst);
  EXPECT_EQ(reset.Entry(), nullptr);
  EXPECT_EQ(test::ReadAll(dir.Path() / "l1.flv").size(), 13u + 24u);

  capturer.CloseStreams();
  ASSERT_EQ(capturer.Facts().size(), 2u);
  EXPECT_TRUE(capturer.Facts()[0].Complete());
  EXPECT_EQ(capturer.Facts()[0].ExpectedSize, 37);
  EXPECT_TRUE(capturer.Facts()[1].Reset);
  EXPECT_EQ(capturer.Facts()[1].Missing(), (std::vector<ByteRange>{{13, 23}}));
}

// A followed keep-alive connection holds the look-ahead only while a response is being judged
// and its state (one for both directions) only while it lives: a connection closed in both
// directions or reset gives everything back, and so does a stream that is rejected.
TEST(EntryLifetime, AConnectionGivesBackItsLookAheadAndHttpState) {
  enum class End { ClosedBothWays, Reset, Rejected };
  struct Row {
    const char* name;
    End end;
  };
  const Row kRows[] = {
      {"closed_both_ways", End::ClosedBothWays},
      {"reset", End::Reset},
      {"rejected", End::Rejected},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    FakeTicks ticks(1000);
    test::EngineRig capturer(ticks);
    capturer.PrepareCapture(kAllOn, dir.Text(), u"g");
    const StreamTable& table = capturer.Streams();
    const CaptureEngine& engine = capturer.Engine();
    Connection c(capturer, 100, 40002);
    c.Open(7000);
    const auto requests = Cat({kRequest, kRequest});
    c.FromClient(7001, requests);
    const auto acked = static_cast<std::uint32_t>(7001 + requests.size());
    std::uint32_t sent = 0;
    if (row.end == End::Rejected) {
      c.Data(0, TextBytes("SSH-2.0-other\r\n"));
      EXPECT_EQ(c.Entry(), nullptr);
      EXPECT_EQ(engine.Buffers().Lent(), 0u);
      EXPECT_EQ(engine.ConnectionStates().Lent(), 1u);  // held by the request direction still
      c.FromClient(acked, {}, test::kRst);
    } else {
      auto body = test::PatternBytes(20000, 4);
      std::copy(test::kFlvBody.begin(), test::kFlvBody.end(), body.begin());
      const auto header = test::HttpHeader("Content-Length: 20000\r\n");
      const auto h = static_cast<std::uint32_t>(header.size());
      for (int message = 0; message < 2; ++message) {
        c.Data(sent, Cat({header, Slice(body, 0, 1000)}));
        SendBody(c, sent + h, body, 1000, 10000);
        // Judged, and inside its body: the look-ahead is back, the connection keeps its state.
        EXPECT_EQ(engine.Buffers().Lent(), 0u) << message;
        EXPECT_EQ(engine.ConnectionStates().Lent(), 1u) << message;
        SendBody(c, sent + h, body, 10000, body.size());
        sent += h + static_cast<std::uint32_t>(body.size());
      }
      if (row.end == End::ClosedBothWays) {
        c.Send(100 + 1 + sent, {}, test::kFin | test::kAck);
        c.FromClient(acked, {}, test::kFin | test::kAck);
      } else {
        c.FromClient(acked, {}, test::kRst);
      }
      EXPECT_EQ(c.Entry(), nullptr);
    }
    EXPECT_TRUE(LivePorts(table).empty());
    EXPECT_EQ(engine.Buffers().Lent(), 0u);
    EXPECT_EQ(engine.ConnectionStates().Lent(), 0u);
    capturer.CloseStreams();
    EXPECT_EQ(capturer.Facts().size(), row.end == End::Rejected ? 0u : 2u);
  }
}

}  // namespace
}  // namespace orvanta::capture
