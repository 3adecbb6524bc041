// IPv6 through a capture session: connections followed and saved as IPv4 ones are, kept apart
// from IPv4 and from each other, their datagrams counted in the report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "capture/PacketInfo.h"
#include "session/StreamCapturer.h"
#include "tests/capture/Connection.h"
#include "tests/capture/Switches.h"
#include "tests/support/FakeTicks.h"
#include "tests/support/TempDir.h"

namespace orvanta::capture {
namespace {

using session::StreamCapturer;
using test::ByteString;
using test::Datagram;
using test::FakeTicks;
using test::TempDir;

constexpr CaptureOptions kClosing = test::AllKinds();

const test::Ipv6Bytes kServer = test::Ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 2});
const test::Ipv6Bytes kClient = test::Ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1});

class Ipv6Capture : public ::testing::Test {
 protected:
  void SetUp() override { capturer_.PrepareCapture(kClosing, dir_.Text(), u"v"); }
  static ByteString FileBytes(const std::u16string& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static ByteString FlvBody(std::size_t size, std::uint32_t seed) {
    ByteString body = test::PatternBytes(size, seed);
    std::copy(test::kFlvBody.begin(), test::kFlvBody.end(), body.begin());
    return body;
  }
  // A download of `body` over `c`: SYN/ACK, header, body in 1000-byte segments (every second
  // pair swapped), FIN from both ends.
  static void Download(test::Connection& c, std::uint32_t isn, const ByteString& body) {
    c.SynAck();
    const auto header = test::HttpHeader("Content-Type: video/x-flv\r\n");
    const auto h = static_cast<std::uint32_t>(header.size());
    c.Data(0, header);
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < body.size(); at += 1000) starts.push_back(at);
    for (std::size_t i = 2; i + 1 < starts.size(); i += 4) std::swap(starts[i], starts[i + 1]);
    for (std::size_t at : starts) {
      const std::size_t end = std::min(body.size(), at + 1000);
      c.Data(static_cast<std::uint32_t>(h + at), ByteString(body.begin() + static_cast<long>(at),
                                                            body.begin() + static_cast<long>(end)));
    }
    c.Send(isn + 1 + h + static_cast<std::uint32_t>(body.size()), {}, test::kFin | test::kAck);
    c.FromClient(9000, {}, test::kFin | test::kAck);
  }

  TempDir dir_;
  FakeTicks ticks_{1000};
  StreamCapturer capturer_{ticks_};
};

TEST_F(Ipv6Capture, AnFlvDownloadIsSavedByteForByteAndReportedWithItsAddresses) {
  const ByteString body = FlvBody(25000, 1);
  test::Connection c(capturer_, 4000, 50000, kServer, kClient);
  Download(c, 4000, body);
  // Closed in both directions and written whole: the entry is gone.
  EXPECT_EQ(c.Entry(), nullptr);
  capturer_.Stop();
  const CaptureReport& report = capturer_.Report();
  ASSERT_EQ(report.Files.size(), 1u);
  EXPECT_EQ(FileBytes(report.Files[0].Path), body);
  EXPECT_EQ(EndpointText(report.Files[0].Client), "[2001:db8::1]:50000");
  EXPECT_EQ(EndpointText(report.Files[0].Server), "[2001:db8::2]:80");
  EXPECT_TRUE(report.Files[0].Complete());
  EXPECT_GT(report.Totals.Ipv6Datagrams, 25u);
  EXPECT_EQ(report.Totals.Ipv6Ignored, 0u);
}

TEST_F(Ipv6Capture, ConnectionsSharingTheKeysStandInsAreKeptApart) {
  // Two IPv6 clients whose addresses fold to the same stand-in (their words swapped), and an
  // IPv4 connection whose addresses are those stand-ins, all on the same ports, interleaved.
  const test::Ipv6Bytes a = test::Ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0xaaaa, 0x5555});
  const test::Ipv6Bytes b = test::Ipv6({0, 0, 0x2001, 0xdb8, 0, 0, 0xaaaa, 0x5555});
  ASSERT_EQ(Ipv6Fold(a), Ipv6Fold(b));
  test::Connection first(capturer_, 100, 50000, kServer, a);
  test::Connection second(capturer_, 100, 50000, kServer, b);
  test::Connection v4(capturer_, 100, 50000, Ipv6Fold(kServer), Ipv6Fold(a));
  const PacketInfo key = v4.Key();
  ASSERT_EQ(key.Ipv6, 0);
  ASSERT_EQ(key.SourceAddress, first.Key().SourceAddress);
  ASSERT_EQ(key.DestAddress, first.Key().DestAddress);
  const ByteString bodies[3] = {FlvBody(6000, 10), FlvBody(7000, 20), FlvBody(8000, 30)};
  test::Connection* connections[3] = {&first, &second, &v4};
  const auto header = test::HttpHeader();
  const auto h = static_cast<std::uint32_t>(header.size());
  for (auto* c : connections) c->SynAck();
  for (auto* c : connections) c->Data(0, header);
  for (std::size_t at = 0; at < 8000; at += 1000) {
    for (int i = 0; i < 3; ++i) {
      if (at >= bodies[i].size()) continue;
      connections[i]->Data(static_cast<std::uint32_t>(h + at),
                           ByteString(bodies[i].begin() + static_cast<long>(at),
                                      bodies[i].begin() + static_cast<long>(at + 1000)));
    }
  }
  ASSERT_NE(first.Entry(), nullptr);
  ASSERT_NE(second.Entry(), nullptr);
  EXPECT_NE(first.Entry(), second.Entry());
  EXPECT_NE(first.Entry(), v4.Entry());
  // A reset of one IPv6 connection ends its entry only.
  first.FromClient(9000, {}, test::kRst);
  EXPECT_EQ(first.Entry(), nullptr);
  EXPECT_NE(second.Entry(), nullptr);
  capturer_.Stop();
  const CaptureReport& report = capturer_.Report();
  ASSERT_EQ(report.Files.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(FileBytes(report.Files[static_cast<std::size_t>(i)].Path), bodies[i]);
  }
  EXPECT_EQ(EndpointText(report.Files[1].Client), "[::2001:db8:0:0:aaaa:5555]:50000");
  EXPECT_EQ(EndpointText(report.Files[2].Client),
            platform::FormatIPv4Address(Ipv6Fold(a)) + ":50000");
}

TEST_F(Ipv6Capture, ResponsesArePairedWithTheRequestsOfTheirConnection) {
  // HEAD, then GET on one connection: only the request direction tells that the first
  // response, whose Content-Length is that of the file, has no body.
  const ByteString body = FlvBody(20000, 5);
  test::Connection c(capturer_, 4000, 50000, kServer, kClient);
  c.Open(9000);
  const std::string request = " /a.flv HTTP/1.1\r\nHost: [2001:db8::2]\r\n\r\n";
  c.FromClient(9001, test::TextBytes("HEAD" + request + "GET" + request));
  const ByteString header = test::HttpHeader("Content-Length: 20000\r\n");
  const ByteString responses = test::Cat({header, header, body});
  for (std::size_t at = 0; at < responses.size(); at += 1000) {
    const std::size_t end = std::min(responses.size(), at + 1000);
    c.Data(static_cast<std::uint32_t>(at), ByteString(responses.begin() + static_cast<long>(at),
                                                      responses.begin() + static_cast<long>(end)));
  }
  capturer_.Stop();
  const CaptureReport& report = capturer_.Report();
  ASSERT_EQ(report.Files.size(), 1u);
  EXPECT_EQ(FileBytes(report.Files[0].Path), body);
  EXPECT_EQ(report.Files[0].Url, "http://[2001:db8::2]/a.flv");
  EXPECT_TRUE(report.Files[0].Complete());
  EXPECT_EQ(report.Totals.FramingLost, 0u);
}

TEST_F(Ipv6Capture, IgnoredIpv6DatagramsAreCounted) {
  const ByteString ignored[] = {
      Datagram().Ipv6().Protocol(17).Payload("x").Build(),
      Datagram().Extension(test::kFragmentHeader, 8, 0x0009).Payload("abc").Build(),
      Datagram().Ipv6().PayloadLengthField(0).Payload("abc").Build(),
  };
  for (const auto& d : ignored) capturer_.OnPacket(d.data(), static_cast<int>(d.size()));
  const ByteString taken = Datagram().Ipv6().Flags(test::kSyn | test::kAck).Build();
  capturer_.OnPacket(taken.data(), static_cast<int>(taken.size()));
  const ByteString v4 = Datagram().Protocol(17).Payload("x").Build();
  capturer_.OnPacket(v4.data(), static_cast<int>(v4.size()));
  capturer_.NoteSourceIpv6Dropped(2);
  const CaptureTotals totals = capturer_.Snapshot().Totals;
  EXPECT_EQ(totals.Datagrams, 5u);
  EXPECT_EQ(totals.Ipv6Datagrams, 4u + 2u);
  EXPECT_EQ(totals.Ipv6Ignored, 3u + 2u);
  EXPECT_EQ(capturer_.Streams().Count(), 1);
}

}  // namespace
}  // namespace orvanta::capture
