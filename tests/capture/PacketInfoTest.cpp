/*
 * Builds TCP/IPv4 datagrams field by field and checks whether DecodePacket accepts them and what
 * it writes into a PacketInfo. A table covers header lengths and cut or padded byte counts; the
 * other tests cover byte order, a protocol other than TCP, and the prefixes of one segment. The IP
 * header length in bytes is the caller's to supply, so each test passes the one its datagram was
 * built with.
 */
#include "capture/PacketInfo.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/DatagramBuilder.h"

namespace orvanta::capture {
namespace {

using test::Datagram;
using test::Ipv4;

struct DecodeCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  bool ok;
  // Offset and length are compared only where ok is true; the refused rows carry zeros as filler.
  std::int32_t payload_offset;
  std::int32_t payload_length;
};

TEST(DecodePacket, HeaderLengthsAndBoundsOfTheReceivedBytes) {
  const std::vector<std::uint8_t> padded = [] {
    auto d = Datagram().Payload("abc").Build();
    d.insert(d.end(), {0, 0, 0, 0, 0, 0});  // link-layer padding after the datagram
    return d;
  }();
  // Offsets add both headers: TcpWords(8) gives 20 + 8 * 4 = 52, IhlWords(6) gives 24 + 20 = 44.
  // The last row is accepted with 30 - 40 = -10, so users of PayloadLength must expect a negative
  // value.
  const DecodeCase kCases[] = {
      {"plain_segment", Datagram().Payload("hello").Build(), true, 40, 5},
      {"zero_length_segment", Datagram().Build(), true, 40, 0},
      {"count_20_is_not_above_header", Datagram().Truncate(20).Build(), false, 0, 0},
      {"count_below_20", Datagram().Truncate(12).Build(), false, 0, 0},
      {"udp", Datagram().Protocol(17).Payload("x").Build(), false, 0, 0},
      {"tcp_data_offset_8", Datagram().TcpWords(8).Payload("ab").Build(), true, 52, 2},
      {"ip_options_24_bytes", Datagram().IhlWords(6).Payload("ab").Build(), true, 44, 2},
      {"ip_header_length_not_below_count", Datagram().IhlWords(15).Truncate(60).Build(), false, 0,
       0},
      {"total_length_beyond_count", Datagram().Payload("0123456789").TotalLength(60).Build(), false,
       0, 0},
      {"truncated_payload", Datagram().Payload("0123456789").Truncate(45).Build(), false, 0, 0},
      {"tcp_header_cut_short", Datagram().Truncate(30).TotalLength(30).Build(), false, 0, 0},
      {"tcp_data_offset_beyond_count", Datagram().TcpWords(15).Truncate(50).TotalLength(50).Build(),
       false, 0, 0},
      {"padding_after_total_length_ignored", padded, true, 40, 3},
      {"total_length_below_headers", Datagram().Payload("abcd").TotalLength(30).Build(), true, 40,
       -10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PacketInfo info;
    ASSERT_EQ(DecodePacket(c.bytes, (c.bytes[0] & 0x0F) * 4, info), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(info.PayloadOffset, c.payload_offset);
    EXPECT_EQ(info.PayloadLength, c.payload_length);
    // Without the clamp a negative length would lower the sum and could hide an offset past the
    // end.
    EXPECT_LE(info.PayloadOffset + std::max(info.PayloadLength, 0),
              static_cast<std::int32_t>(c.bytes.size()));
  }
}

TEST(DecodePacket, FieldsInTheirByteOrder) {
  const auto d = Datagram()
                     .From(Ipv4(192, 168, 1, 7), 0x1F90)
                     .To(Ipv4(10, 1, 2, 3), 0xC350)
                     .Seq(0xA1B2C3D4)
                     .Payload("xy")
                     .Build();
  PacketInfo info;
  ASSERT_TRUE(DecodePacket(d, 20, info));
  EXPECT_EQ(info.SourceAddress, Ipv4(192, 168, 1, 7));
  EXPECT_EQ(info.DestAddress, Ipv4(10, 1, 2, 3));
  EXPECT_EQ(info.SourcePort, 0x1F90);
  EXPECT_EQ(info.DestPort, 0xC350);
  EXPECT_EQ(info.Sequence, 0xA1B2C3D4u);
  // 20 bytes of IP header, 20 of TCP and the two of "xy".
  EXPECT_EQ(info.TotalLength, 42);
}

TEST(DecodePacket, NonTcpClearsThePorts) {
  const auto d = Datagram().Protocol(17).From(Ipv4(1, 2, 3, 4), 53).Payload("q").Build();
  PacketInfo info;
  // Starting from nonzero ports shows that the failed call itself writes the zeros. The address is
  // filled in even so.
  info.SourcePort = 7;
  info.DestPort = 9;
  EXPECT_FALSE(DecodePacket(d, 20, info));
  EXPECT_EQ(info.SourcePort, 0);
  EXPECT_EQ(info.DestPort, 0);
  EXPECT_EQ(info.SourceAddress, Ipv4(1, 2, 3, 4));
}

TEST(DecodePacket, EveryTruncationOfASegmentStaysInsideTheBytes) {
  // Each prefix is handed over in its own exactly sized heap block, so the sanitizer build
  // catches any read past the received count.
  const auto full = Datagram().IhlWords(6).TcpWords(7).Payload("payload").Build();
  for (std::size_t n = 1; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    PacketInfo info;
    const bool ok = DecodePacket(cut, 24, info);
    // The header still announces 24 + 28 + 7 = 59 bytes, so just the full length decodes.
    EXPECT_EQ(ok, n == full.size());
  }
}

}  // namespace
}  // namespace orvanta::capture
