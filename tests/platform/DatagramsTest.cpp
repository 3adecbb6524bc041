#include "platform/Datagrams.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tests/support/PcapWriter.h"

namespace orvanta::platform {
namespace {

using test::ByteString;
using test::Datagram;
using test::GetBE16;
using test::GetBE32;

// All pieces of one frame, each a datagram of its own.
std::vector<ByteString> Pieces(LinkLayer link, const ByteString& frame) {
  DatagramSplitter splitter;
  std::vector<ByteString> pieces;
  // A refused frame gives an empty list, which is how the tests recognise a drop.
  if (!splitter.Begin(link, frame)) return pieces;
  // The buffer has to hold the largest piece. Next also returns 0 for a buffer that is too small,
  // which would end the loop below early.
  std::array<std::uint8_t, kMaxDatagram> out{};
  while (std::size_t n = splitter.Next(out)) pieces.emplace_back(out.begin(), out.begin() + n);
  return pieces;
}

// Adds the ten 16-bit words of a 20-byte IPv4 header, its checksum field included, and folds the
// carries back in. A correct header sums to 0xFFFF in ones' complement arithmetic. Headers with
// options are not covered, since the length is fixed at 20.
bool HeaderChecksumHolds(const ByteString& d) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 20; i += 2) sum += GetBE16(d, i);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum == 0xFFFF;
}

TEST(DatagramSplitter, FindsTheDatagramInEachLinkLayer) {
  const ByteString d = Datagram().Payload(test::TextBytes("HTTP/1.1 200 OK\r\n")).Build();
  const ByteString udp = Datagram().Protocol(17).Payload(ByteString(8, 1)).Build();
  ByteString ipv6 = d;
  // Only the version nibble changes; the bytes behind it are still those of an IPv4 header.
  ipv6[0] = 0x60;
  // The first 14 bytes end with the tag type 0x8100. Cutting at 15 therefore leaves one byte of
  // the tag's remainder, too few to read the inner EtherType.
  const ByteString vlan_frame = test::EthernetFrame(d, 0x0800, {0x8100});
  struct Case {
    const char* name;
    LinkLayer link;
    ByteString frame;
    bool found;
    ByteString expected;
  };
  // The loopback family is a 4-byte number in the byte order of the capturing machine, so 2 (IPv4)
  // must be recognised from either end. UDP that fits is handed on like TCP; the protocol matters
  // only once a datagram has to be split.
  const Case kCases[] = {
      {"ethernet", LinkLayer::Ethernet, test::EthernetFrame(d), true, d},
      {"ethernet_vlan", LinkLayer::Ethernet, test::EthernetFrame(d, 0x0800, {0x8100}), true, d},
      {"ethernet_qinq", LinkLayer::Ethernet, test::EthernetFrame(d, 0x0800, {0x88A8, 0x8100}), true,
       d},
      {"ethernet_udp_is_handed_on", LinkLayer::Ethernet, test::EthernetFrame(udp), true, udp},
      {"bsd_loopback_little_endian", LinkLayer::BsdLoopback, test::Frame(test::Link::Null, d), true,
       d},
      {"bsd_loopback_big_endian", LinkLayer::BsdLoopback, test::Concat({0, 0, 0, 2}, d), true, d},
      {"linux_cooked", LinkLayer::LinuxCooked, test::Frame(test::Link::Cooked, d), true, d},
      {"linux_cooked_v2", LinkLayer::LinuxCooked2, test::Frame(test::Link::Cooked2, d), true, d},
      {"raw", LinkLayer::RawIp, d, true, d},
      {"ethernet_arp", LinkLayer::Ethernet, test::EthernetFrame(d, 0x0806), false, {}},
      {"ethernet_ipv6_type", LinkLayer::Ethernet, test::EthernetFrame(d, 0x86DD), false, {}},
      {"ethernet_header_only", LinkLayer::Ethernet, ByteString(14, 0), false, {}},
      {"ethernet_cut_inside_vlan_tag",
       LinkLayer::Ethernet,
       ByteString(vlan_frame.begin(), vlan_frame.begin() + 15),
       false,
       {}},
      {"loopback_family_inet6", LinkLayer::BsdLoopback, ByteString{24, 0, 0, 0, 0x45}, false, {}},
      {"loopback_too_short", LinkLayer::BsdLoopback, ByteString{2, 0}, false, {}},
      {"cooked_ipv6",
       LinkLayer::LinuxCooked,
       [&] {
         ByteString f = test::Frame(test::Link::Cooked, d);
         // Bytes 14 and 15 of the 16-byte cooked header hold the protocol. It now says IPv6 while
         // the datagram behind it is still IPv4.
         f[14] = 0x86;
         f[15] = 0xDD;
         return f;
       }(),
       false,
       {}},
      {"raw_version_6", LinkLayer::RawIp, ipv6, false, {}},
      {"raw_shorter_than_a_header",
       LinkLayer::RawIp,
       ByteString(d.begin(), d.begin() + 19),
       false,
       {}},
      {"empty_frame", LinkLayer::Ethernet, ByteString{}, false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto pieces = Pieces(c.link, c.frame);
    if (!c.found) {
      EXPECT_TRUE(pieces.empty());
      continue;
    }
    // ASSERT ends the whole test here, which protects the index below when no piece came out.
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], c.expected);
  }
}

TEST(DatagramSplitter, CutsToTheTotalLengthAndDropsShortCaptures) {
  const ByteString d = Datagram().Payload(ByteString(30, 9)).Build();  // 70 bytes
  struct Case {
    const char* name;
    ByteString datagram;
    ByteString frame;
    std::size_t expected;  // 0: dropped
  };
  // Ethernet pads short frames and a capture may keep trailing bytes, so the end of the frame does
  // not mark the end of the datagram; the total length field does.
  const ByteString padded = test::Concat(test::EthernetFrame(d), {0, 0, 0, 0, 0xDE, 0xAD});
  const ByteString claims_more = Datagram().Payload(ByteString(30, 9)).TotalLength(71).Build();
  const ByteString claims_less = Datagram().Payload(ByteString(30, 9)).TotalLength(60).Build();
  const ByteString below_header = Datagram().Payload(ByteString(30, 9)).TotalLength(19).Build();
  const ByteString header_only = Datagram().Payload(ByteString(30, 9)).TotalLength(20).Build();
  // The field is compared with the 70 bytes present: 71 promises data that was not captured and
  // drops the datagram, 60 shortens it, and 19 cannot even cover the IPv4 header. 20 is the
  // smallest length accepted, although no TCP header is left then.
  const Case kCases[] = {
      {"padding_and_trailer_dropped", d, padded, 70},
      {"total_length_beyond_capture", claims_more, test::EthernetFrame(claims_more), 0},
      {"total_length_shorter_than_frame", claims_less, test::EthernetFrame(claims_less), 60},
      {"total_length_below_20", below_header, test::EthernetFrame(below_header), 0},
      {"total_length_20", header_only, test::EthernetFrame(header_only), 20},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto pieces = Pieces(LinkLayer::Ethernet, c.frame);
    if (c.expected == 0) {
      EXPECT_TRUE(pieces.empty());
      continue;
    }
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].size(), c.expected);
    EXPECT_TRUE(std::equal(pieces[0].begin(), pieces[0].end(), c.datagram.begin()));
  }
}

TEST(DatagramSplitter, SplitsLongTcpIntoConsecutiveSegmentsWithTheSameStream) {
  struct Case {
    const char* name;
    std::size_t payload;
    std::uint8_t tcp_words;
    std::uint8_t flags;
    // The payload divided by the room per piece, rounded up. With 8 TCP words the headers take 52
    // bytes and leave 4043, so 65483 bytes fill 16 pieces (64688) and leave 795 for a 17th.
    std::size_t pieces;
  };
  // Per piece: 4095 minus the headers (20 + 4 * tcp_words) payload bytes.
  const Case kCases[] = {
      {"exactly_4095_is_whole", 4095 - 40, 5, test::kAck, 1},
      {"4096_makes_two", 4096 - 40, 5, test::kAck, 2},
      {"64k_loopback_segment", 65483, 8, test::kAck | test::kPsh, 17},
      {"syn_and_fin_with_data", 10000, 5, test::kSyn | test::kFin | test::kAck, 3},
      {"largest_tcp_header", 5000, 15, test::kAck, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t seq = 0xFFFFF000;  // the sequence numbers wrap inside the datagram
    const ByteString payload = test::PatternBytes(c.payload);
    const ByteString d =
        Datagram().Seq(seq).TcpWords(c.tcp_words).Flags(c.flags).Payload(payload).Build();
    const auto pieces = Pieces(LinkLayer::RawIp, d);
    ASSERT_EQ(pieces.size(), c.pieces);
    const std::size_t headers = 20 + c.tcp_words * 4u;
    ByteString joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      SCOPED_TRACE(i);
      const ByteString& p = pieces[i];
      ASSERT_LE(p.size(), kMaxDatagram);
      if (i + 1 < pieces.size()) {
        // Only the last piece may be short, so the number of pieces stays as small as possible.
        EXPECT_EQ(p.size(), kMaxDatagram);
      }
      // Total length and header checksum must be written anew for each piece, or a reader would
      // take the piece for a truncated or damaged datagram.
      EXPECT_EQ(GetBE16(p, 2), p.size());
      EXPECT_TRUE(HeaderChecksumHolds(p));
      // joined still holds only the earlier pieces at this point, so its size is this piece's
      // offset in the stream. The cast wraps modulo 2^32: at 4043 bytes per piece the second
      // starts at 0xFFFFFFCB and the third at 0x00000F96.
      EXPECT_EQ(GetBE32(p, 24), static_cast<std::uint32_t>(seq + joined.size()));
      // Everything else of the headers is the original's, but the flags at the edges.
      for (std::size_t k = 0; k < headers; ++k) {
        // The skipped bytes are the total length (2, 3), the header checksum (10, 11), the
        // sequence number (24 to 27) and the TCP flags (33). The TCP checksum at 36 and 37 is not
        // among them, so each piece carries the original's value.
        if (k == 2 || k == 3 || k == 10 || k == 11 || (k >= 24 && k < 28) || k == 33) continue;
        EXPECT_EQ(p[k], d[k]) << "header byte " << k;
      }
      const bool first = i == 0, last = i + 1 == pieces.size();
      // SYN opens a stream and belongs to the first piece alone. FIN and PSH refer to the end of
      // the data, so they wait for the last one; a FIN on an earlier piece would announce the end
      // too soon.
      EXPECT_EQ((p[33] & test::kSyn) != 0, first && (c.flags & test::kSyn) != 0);
      EXPECT_EQ((p[33] & test::kFin) != 0, last && (c.flags & test::kFin) != 0);
      EXPECT_EQ((p[33] & test::kPsh) != 0, last && (c.flags & test::kPsh) != 0);
      EXPECT_NE(p[33] & test::kAck, 0);
      // Appending comes after the sequence check, which relies on the size before this piece.
      joined.insert(joined.end(), p.begin() + static_cast<long>(headers), p.end());
    }
    EXPECT_EQ(joined, payload);
  }
}

TEST(DatagramSplitter, DropsLongDatagramsThatCannotBeSplit) {
  struct Case {
    const char* name;
    ByteString datagram;
  };
  const Case kCases[] = {
      {"other_protocol", Datagram().Protocol(50).Payload(ByteString(5000, 1)).Build()},
      {"udp_fragment", Datagram().Udp().FragmentField(0x2000).Payload(ByteString(5000, 1)).Build()},
      {"tcp_fragment_more_follow",
       Datagram().FragmentField(0x2000).Payload(ByteString(5000, 1)).Build()},
      {"tcp_fragment_offset",
       Datagram().FragmentField(0x0010).Payload(ByteString(5000, 1)).Build()},
      {"tcp_header_below_20", Datagram().TcpWords(4).Payload(ByteString(5000, 1)).Build()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Pieces(LinkLayer::RawIp, c.datagram).empty());
  }
}

TEST(DatagramSplitter, FindsIpv6DatagramsInEachLinkLayer) {
  const ByteString d = Datagram().Ipv6().Payload(test::TextBytes("HTTP/1.1 200 OK\r\n")).Build();
  struct Case {
    const char* name;
    LinkLayer link;
    ByteString frame;
  };
  // The BSD systems number the IPv6 address family differently, so 24, 28 and 30 all have to be
  // accepted, again in either byte order.
  const Case kCases[] = {
      {"ethernet", LinkLayer::Ethernet, test::EthernetFrame(d, 0x86DD)},
      {"ethernet_vlan", LinkLayer::Ethernet, test::EthernetFrame(d, 0x86DD, {0x8100})},
      {"bsd_loopback_24", LinkLayer::BsdLoopback, test::Concat({24, 0, 0, 0}, d)},
      {"bsd_loopback_28", LinkLayer::BsdLoopback, test::Concat({28, 0, 0, 0}, d)},
      {"bsd_loopback_30_big_endian", LinkLayer::BsdLoopback, test::Concat({0, 0, 0, 30}, d)},
      {"linux_cooked", LinkLayer::LinuxCooked, test::Frame(test::Link::Cooked, d)},
      {"linux_cooked_v2", LinkLayer::LinuxCooked2, test::Frame(test::Link::Cooked2, d)},
      {"raw_version_6", LinkLayer::RawIp, d},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DatagramSplitter splitter;
    const auto pieces = Pieces(c.link, c.frame);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], d);
  }
  // A link layer that says IPv6 around a datagram of another version hands on nothing.
  EXPECT_TRUE(Pieces(LinkLayer::Ethernet, test::EthernetFrame(Datagram().Build(), 0x86DD)).empty());
  // The opposite mismatch: family 2 announces IPv4 in front of an IPv6 datagram.
  EXPECT_TRUE(Pieces(LinkLayer::BsdLoopback, test::Concat({2, 0, 0, 0}, d)).empty());
}

TEST(DatagramSplitter, CutsIpv6ToItsPayloadLengthAndRefusesJumbograms) {
  const ByteString d = Datagram().Ipv6().Payload(ByteString(30, 9)).Build();  // 90 bytes
  struct Case {
    const char* name;
    ByteString frame;
    std::size_t expected;  // 0: dropped
  };
  // The IPv6 length field leaves out the fixed 40-byte header, so the true value for this datagram
  // is 50.
  const auto with_length = [](std::uint16_t payload_length) {
    return Datagram().Ipv6().Payload(ByteString(30, 9)).PayloadLengthField(payload_length).Build();
  };
  // 51 is one byte more than was captured, and 40 gives 40 + 40 = 80 bytes. A length of 0 is
  // refused even though the data is there, because a jumbogram keeps its real length in an
  // extension header.
  const Case kCases[] = {
      {"padding_dropped", test::Concat(d, {0, 0, 0, 0}), 90},
      {"payload_length_beyond_capture", with_length(51), 0},
      {"payload_length_shorter_than_frame", with_length(40), 80},
      {"payload_length_0_jumbogram", with_length(0), 0},
      {"fixed_header_cut", ByteString(d.begin(), d.begin() + 39), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DatagramSplitter splitter;
    const bool begun = splitter.Begin(LinkLayer::RawIp, c.frame);
    // A dropped frame still counts as seen, even one cut inside the fixed header, so the two
    // counters can be compared to find the share that was lost.
    EXPECT_EQ(splitter.Ipv6Frames(), 1u);
    EXPECT_EQ(splitter.Ipv6Dropped(), c.expected == 0 ? 1u : 0u);
    if (c.expected == 0) {
      EXPECT_FALSE(begun);
      continue;
    }
    ASSERT_TRUE(begun);
    std::array<std::uint8_t, kMaxDatagram> out{};
    ASSERT_EQ(splitter.Next(out), c.expected);
    EXPECT_TRUE(
        std::equal(out.begin(), out.begin() + static_cast<long>(c.expected), c.frame.begin()));
  }
}

TEST(DatagramSplitter, SplitsLongIpv6TcpBehindItsExtensionHeaders) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint8_t, std::size_t>> extensions;  // type, length
    std::size_t payload;
    // Rounded up as for IPv4. Extensions of 8 + 24 + 16 bytes bring the headers to 108 and leave
    // 3987 per piece, so 9000 bytes need three.
    std::size_t pieces;
  };
  // Per piece: 4095 minus 40, the extension headers and 20 of TCP.
  const Case kCases[] = {
      {"exactly_4095_is_whole", {}, 4095 - 60, 1},
      {"4096_makes_two", {}, 4096 - 60, 2},
      {"64k_loopback_segment", {}, 65475, 17},
      {"hop_by_hop_routing_destination", {{0, 8}, {43, 24}, {60, 16}}, 9000, 3},
      {"authentication_header", {{51, 24}}, 5000, 2},
      {"atomic_fragment", {{44, 8}}, 5000, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t seq = 0xFFFFF000;
    const ByteString payload = test::PatternBytes(c.payload);
    Datagram builder;
    for (const auto& [type, length] : c.extensions) builder.Extension(type, length);
    const ByteString d = builder.Ipv6()
                             .Seq(seq)
                             .Flags(test::kAck | test::kPsh | test::kFin)
                             .Payload(payload)
                             .Build();
    // The fixed header's 40 bytes and 20 of TCP, before any extensions are added.
    std::size_t headers = 60;
    for (const auto& e : c.extensions) headers += e.second;
    const auto pieces = Pieces(LinkLayer::RawIp, d);
    ASSERT_EQ(pieces.size(), c.pieces);
    ByteString joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      SCOPED_TRACE(i);
      const ByteString& p = pieces[i];
      ASSERT_LE(p.size(), kMaxDatagram);
      if (i + 1 < pieces.size()) {
        EXPECT_EQ(p.size(), kMaxDatagram);
      }
      // Unlike the IPv4 total length, this field omits the fixed 40 bytes but includes the
      // extension headers.
      EXPECT_EQ(GetBE16(p, 4), p.size() - 40);
      // The TCP header moves back with the extensions, so its fields are addressed from here
      // rather than at constant offsets.
      const std::size_t tcp = headers - 20;
      EXPECT_EQ(GetBE32(p, tcp + 4), static_cast<std::uint32_t>(seq + joined.size()));
      for (std::size_t k = 0; k < headers; ++k) {
        // Payload length, sequence number and flags may differ. IPv6 has no header checksum to
        // renew, and the extension headers must be repeated unchanged in every piece.
        if (k == 4 || k == 5 || (k >= tcp + 4 && k < tcp + 8) || k == tcp + 13) continue;
        EXPECT_EQ(p[k], d[k]) << "header byte " << k;
      }
      const bool last = i + 1 == pieces.size();
      // Earlier pieces must carry neither flag.
      EXPECT_EQ((p[tcp + 13] & (test::kFin | test::kPsh)) != 0, last);
      joined.insert(joined.end(), p.begin() + static_cast<long>(headers), p.end());
    }
    EXPECT_EQ(joined, payload);
  }
}

TEST(DatagramSplitter, DropsLongIpv6DatagramsThatCannotBeSplit) {
  const ByteString big(5000, 1);
  ByteString length_past_end = Datagram().Extension(test::kDestOptions, 8).Payload(big).Build();
  length_past_end[41] = 255;  // (255 + 1) * 8 bytes: beyond the datagram
  struct Case {
    const char* name;
    ByteString datagram;
  };
  const Case kCases[] = {
      {"other_protocol", Datagram().Ipv6().Protocol(50).Payload(big).Build()},
      {"udp_fragment",
       Datagram().Udp().Extension(test::kFragmentHeader, 8, 0x0001).Payload(big).Build()},
      {"first_fragment",
       Datagram().Extension(test::kFragmentHeader, 8, 0x0001).Payload(big).Build()},
      {"later_fragment",
       Datagram().Extension(test::kFragmentHeader, 8, 0x0100).Payload(big).Build()},
      {"extension_length_past_the_end", length_past_end},
      {"esp", Datagram().Extension(test::kDestOptions, 8).Protocol(50).Payload(big).Build()},
      {"tcp_header_below_20", Datagram().Ipv6().TcpWords(4).Payload(big).Build()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DatagramSplitter splitter;
    EXPECT_FALSE(splitter.Begin(LinkLayer::RawIp, c.datagram));
    EXPECT_EQ(splitter.Ipv6Dropped(), 1u);
  }
}

// A UDP payload is one message (a QUIC datagram, or many joined by offload): a long one is
// handed on whole when the reader has the room, and dropped (counted) when it has not.
TEST(DatagramSplitter, HandsLongUdpOnWholeWhenTheRoomIsThere) {
  ByteString most(65535 - 20 - 8, 0);
  for (std::size_t i = 0; i < most.size(); ++i) most[i] = static_cast<std::uint8_t>(i * 7);
  const ByteString ipv6_most(65535 - 8, 0x5A);
  struct Case {
    const char* name;
    ByteString datagram;
    std::size_t room;
    bool whole;  // else dropped for want of room
  };
  const Case kCases[] = {
      {"ipv4_just_over_the_piece", Datagram().Udp().Payload(ByteString(4096, 3)).Build(),
       kMaxUdpDatagram, true},
      {"ipv4_largest", Datagram().Udp().Payload(most).Build(), kMaxUdpDatagram, true},
      {"ipv6_largest", Datagram().Udp().Ipv6().Payload(ipv6_most).Build(), kMaxUdpDatagram, true},
      {"ipv6_behind_options",
       Datagram().Udp().Extension(test::kDestOptions, 16).Payload(ByteString(9000, 1)).Build(),
       kMaxUdpDatagram, true},
      {"room_of_a_piece_only", Datagram().Udp().Payload(ByteString(5000, 1)).Build(), kMaxDatagram,
       false},
      {"room_one_short", Datagram().Udp().Payload(ByteString(5000, 1)).Build(), 5000 + 28 - 1,
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DatagramSplitter splitter;
    const bool ipv6 = (c.datagram[0] >> 4) == 6;
    const ByteString frame = test::EthernetFrame(c.datagram, ipv6 ? 0x86DD : 0x0800);
    ASSERT_TRUE(splitter.Begin(LinkLayer::Ethernet, frame));
    EXPECT_EQ(splitter.NextLength(), c.datagram.size());
    std::vector<std::uint8_t> out(c.room);
    const std::size_t n = splitter.Next(out);
    EXPECT_FALSE(splitter.HasMore());
    EXPECT_EQ(splitter.NextLength(), 0u);
    if (c.whole) {
      ASSERT_EQ(n, c.datagram.size());
      EXPECT_TRUE(std::equal(c.datagram.begin(), c.datagram.end(), out.begin()));
      EXPECT_EQ(splitter.TooLongForRoom(), 0u);
    } else {
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(splitter.TooLongForRoom(), 1u);
    }
  }
  // A long datagram whose UDP header does not fit behind its extension headers is dropped.
  const ByteString no_udp_header = Datagram()
                                       .Udp()
                                       .Extension(test::kDestOptions, 2048)
                                       .Extension(test::kDestOptions, 2048)
                                       .PayloadLengthField(4096 + 4)
                                       .Truncate(40 + 4096 + 4)
                                       .Build();
  DatagramSplitter splitter;
  EXPECT_FALSE(splitter.Begin(LinkLayer::RawIp, no_udp_header));
  EXPECT_EQ(splitter.Ipv6Dropped(), 1u);
}

TEST(DatagramSplitter, ATooSmallBufferGetsNothingAndBeginStartsOver) {
  DatagramSplitter splitter;
  const ByteString d = Datagram().Payload(ByteString(9000, 4)).Build();
  ASSERT_TRUE(splitter.Begin(LinkLayer::RawIp, d));
  std::array<std::uint8_t, 100> small{};
  // Returning 0 here does not mean the end: the piece stays pending, and HasMore tells the two
  // cases apart.
  EXPECT_EQ(splitter.Next(small), 0u);
  EXPECT_TRUE(splitter.HasMore());
  const ByteString other = Datagram().Payload(ByteString(10, 4)).Build();
  // Beginning again discards the unread pieces of the 9040-byte datagram, so the next call returns
  // the new one from its start.
  ASSERT_TRUE(splitter.Begin(LinkLayer::RawIp, other));
  std::array<std::uint8_t, kMaxDatagram> out{};
  EXPECT_EQ(splitter.Next(out), other.size());
  EXPECT_FALSE(splitter.HasMore());
  EXPECT_EQ(splitter.Next(out), 0u);
  // A refused frame also leaves nothing pending from before.
  EXPECT_FALSE(splitter.Begin(LinkLayer::RawIp, ByteString{}));
  EXPECT_FALSE(splitter.HasMore());
}

}  // namespace
}  // namespace orvanta::platform
