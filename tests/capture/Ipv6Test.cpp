// IPv6 in the engine: the decoder's header walk and bounds, and the stand-in addresses that
// keep IPv6 connections apart in the table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "capture/CaptureOptions.h"
#include "capture/PacketInfo.h"
#include "tests/support/DatagramBuilder.h"

namespace orvanta::capture {
namespace {

using test::ByteString;
using test::Datagram;

const test::Ipv6Bytes kServer = test::Ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 2});
const test::Ipv6Bytes kClient = test::Ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1});

TEST(DecodeIpv6Packet, WalksTheExtensionHeadersWithinThePayloadLength) {
  const ByteString payload = test::TextBytes("HTTP/1.1 200 OK\r\n");
  // Builds a TCP segment of 17 payload bytes behind the given extension headers, in their order.
  // Without any, it is 40 + 20 + 17 = 77 bytes long, and the cases below damage such datagrams at
  // fixed offsets.
  const auto make = [&](std::vector<std::pair<std::uint8_t, std::size_t>> extensions) {
    Datagram d;
    d.Ipv6().Seq(77).Flags(test::kAck | test::kPsh).Payload(payload);
    for (const auto& [type, length] : extensions) d.Extension(type, length);
    return d.Build();
  };
  // Byte 41 is the length byte of the extension header that starts at 40. It counts units of 8
  // bytes beyond the first 8, so 10 means (10 + 1) * 8 = 88, while only 45 bytes follow the fixed
  // header.
  ByteString past_end = make({{test::kDestOptions, 8}});
  past_end[41] = 10;  // 88 bytes of options: beyond the datagram
  ByteString cut_in_chain = make({{test::kHopByHop, 8}, {test::kRouting, 16}});
  cut_in_chain.resize(60);  // the routing header ends at 64
  // The length field is set to 60 - 40 = 20 to agree with the shortened datagram. Otherwise the
  // mismatch alone would have it refused, and the walk through the chain would not be tested.
  test::PutBE16(cut_in_chain, 4, 20);
  ByteString header_cut = make({});
  header_cut.resize(39);
  // All the bytes are still present here. The decoder has to go by the length field, which ends
  // one byte before the TCP header does, and not by the size of the buffer.
  ByteString tcp_past_length = make({});
  test::PutBE16(tcp_past_length, 4, 19);  // TCP's 20 bytes do not fit
  ByteString tcp_options_past_length = make({});
  // Byte 52 is offset 12 of the TCP header, whose upper four bits give the header length in words
  // of 4 bytes: 15 * 4 = 60, against the 20 + 17 bytes that are there.
  tcp_options_past_length[52] = 0xF0;  // a 60-byte TCP header in 37 bytes
  struct Case {
    const char* name;
    ByteString datagram;
    bool decoded;
    std::int32_t payload_offset;
  };
  // A payload offset is 40 + the extension lengths + 20, so the chain of four gives 40 + 56 + 20 =
  // 116. In a fragment header the value 0x0001 means offset 0 with more to follow, and 0x0008
  // means offset 8 bytes as the last piece. Both are refused, while a fragment header with neither
  // is a whole datagram and is decoded. The length field of 38 is one more than the 37 bytes
  // received.
  const Case kCases[] = {
      {"plain", make({}), true, 60},
      {"hop_by_hop", make({{test::kHopByHop, 8}}), true, 68},
      {"chain_of_four",
       make({{test::kHopByHop, 16},
             {test::kDestOptions, 8},
             {test::kRouting, 24},
             {test::kDestOptions, 8}}),
       true, 116},
      {"authentication_header", make({{test::kAuthHeader, 24}}), true, 84},
      {"atomic_fragment", make({{test::kFragmentHeader, 8}}), true, 68},
      {"first_fragment", Datagram().Extension(test::kFragmentHeader, 8, 0x0001).Build(), false, 0},
      {"later_fragment", Datagram().Extension(test::kFragmentHeader, 8, 0x0008).Build(), false, 0},
      {"extension_length_past_the_end", past_end, false, 0},
      {"chain_cut_by_payload_length", cut_in_chain, false, 0},
      {"tcp_past_payload_length", tcp_past_length, false, 0},
      {"tcp_options_past_payload_length", tcp_options_past_length, false, 0},
      {"payload_length_0_jumbogram",
       Datagram().Ipv6().Payload(payload).PayloadLengthField(0).Build(), false, 0},
      {"payload_length_past_received",
       Datagram().Ipv6().Payload(payload).PayloadLengthField(38).Build(), false, 0},
      {"udp", Datagram().Ipv6().Protocol(17).Payload(payload).Build(), false, 0},
      {"esp_after_options", Datagram().Extension(test::kDestOptions, 8).Protocol(50).Build(), false,
       0},
      {"fixed_header_cut", header_cut, false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PacketInfo p;
    ASSERT_EQ(DecodeIpv6Packet(c.datagram, p), c.decoded);
    // The general entry point has to reach the same answer as the IPv6 decoder for each case,
    // refusals included.
    ASSERT_EQ(DecodeDatagram(c.datagram, p), c.decoded);
    if (!c.decoded) continue;
    EXPECT_EQ(p.Ipv6, 1);
    // Here the datagram's default source is ::1 with port 80, the other way round from kServer and
    // kClient, which serve the connection tests below.
    EXPECT_EQ(p.SourceAddress6, test::Ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(p.DestAddress6, test::Ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 2}));
    // The 32-bit address field isn't left empty for IPv6: it carries the folded address, so keys
    // built on that field keep working.
    EXPECT_EQ(p.SourceAddress, Ipv6Fold(p.SourceAddress6));
    EXPECT_EQ(p.SourcePort, 80);
    EXPECT_EQ(p.DestPort, 40000);
    EXPECT_EQ(p.Sequence, 77u);
    EXPECT_EQ(p.Flags, test::kAck | test::kPsh);
    EXPECT_EQ(p.PayloadOffset, c.payload_offset);
    // The total counts the 40 bytes of the fixed header too, unlike the length field in the
    // datagram, which starts after them.
    EXPECT_EQ(p.TotalLength, static_cast<std::int32_t>(c.datagram.size()));
    EXPECT_EQ(p.PayloadLength, static_cast<std::int32_t>(payload.size()));
  }
}

TEST(DecodeIpv6Packet, EveryTruncationStaysInsideTheBytes) {
  const ByteString whole = Datagram()
                               .Extension(test::kHopByHop, 8)
                               .Extension(test::kAuthHeader, 16)
                               .Payload(ByteString(50, 3))
                               .Build();
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    SCOPED_TRACE(n);
    // A copy of exactly n bytes, so that a read past them is a sanitizer fault.
    const ByteString cut(whole.begin(), whole.begin() + static_cast<long>(n));
    PacketInfo p;
    const bool decoded = DecodeDatagram(cut, p);
    // Any shorter copy is refused, even one that still holds all the headers, because the length
    // field then promises more than is there. Cutting the last payload byte is enough.
    EXPECT_EQ(decoded, n == whole.size());
  }
}

TEST(Ipv6Fold, StartsWithOctet0AndIsNeverZero) {
  // The 32-bit word 0x00010002 stands here twice, which an XOR of the words would cancel to 0.
  // With the all-zero address it covers the results that need a replacement value.
  const test::Ipv6Bytes same_words = test::Ipv6({1, 2, 1, 2, 0, 0, 0, 0});
  // Only the first byte left: cleared, and the stand-in is still not 0.
  const test::Ipv6Bytes first_byte_only = test::Ipv6({0x2000, 0, 0, 0, 0, 0, 0, 0});
  for (const auto& address : {test::Ipv6Bytes{}, same_words, first_byte_only, kServer, kClient}) {
    const std::uint32_t fold = Ipv6Fold(address);
    EXPECT_NE(fold, 0u);
    EXPECT_TRUE(MayBeIpv6StandIn(fold));
  }
  EXPECT_NE(Ipv6Fold(kServer), Ipv6Fold(kClient));
  EXPECT_FALSE(MayBeIpv6StandIn(test::Ipv4(10, 0, 0, 1)));
  EXPECT_TRUE(MayBeIpv6StandIn(test::Ipv4(0, 1, 2, 3)));
}

}  // namespace
}  // namespace orvanta::capture
