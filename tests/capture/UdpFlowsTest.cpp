#include "capture/UdpFlows.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "tests/support/DatagramBuilder.h"

namespace orvanta::capture {
namespace {

using test::ByteString;
using test::Datagram;
using test::Ipv4;

TEST(DecodeUdpDatagram, PortsPayloadAndBoundsOfBothFamilies) {
  const ByteString padded = [] {
    auto d = Datagram().Udp().Payload("abc").Build();
    d.insert(d.end(), {0, 0, 0, 0});  // link-layer padding after the datagram
    return d;
  }();
  ByteString udp_length_7 = Datagram().Udp().Payload("abc").Build();
  udp_length_7[20 + 5] = 7;
  ByteString udp_length_past_ip = Datagram().Udp().Payload("abc").Build();
  udp_length_past_ip[20 + 5] = 12;
  ByteString udp_length_short = Datagram().Udp().Payload("abcdef").Build();
  udp_length_short[20 + 5] = 8 + 2;  // the UDP length leaves IP padding behind
  ByteString ipv6_udp_length_past = Datagram().Udp().Ipv6().Payload("abc").Build();
  ipv6_udp_length_past[40 + 5] = 12;
  struct Case {
    const char* name;
    ByteString bytes;
    bool ok;
    std::string payload;
  };
  const Case kCases[] = {
      {"ipv4", Datagram().Udp().Payload("hello").Build(), true, "hello"},
      {"ipv4_empty_payload", Datagram().Udp().Build(), true, ""},
      {"ipv4_options", Datagram().Udp().IhlWords(6).Payload("ab").Build(), true, "ab"},
      {"ipv4_padding_left_out", padded, true, "abc"},
      {"udp_length_cuts_ip_padding", udp_length_short, true, "ab"},
      {"ipv6", Datagram().Udp().Ipv6().Payload("hello").Build(), true, "hello"},
      {"ipv6_behind_options",
       Datagram()
           .Udp()
           .Extension(test::kHopByHop, 8)
           .Extension(test::kDestOptions, 16)
           .Payload("x")
           .Build(),
       true, "x"},
      {"ipv6_atomic_fragment",
       Datagram().Udp().Extension(test::kFragmentHeader, 8, 0).Payload("x").Build(), true, "x"},
      {"tcp", Datagram().Payload("hello").Build(), false, ""},
      {"ipv6_tcp", Datagram().Ipv6().Payload("hello").Build(), false, ""},
      {"ipv4_fragment", Datagram().Udp().FragmentField(0x2000).Payload("x").Build(), false, ""},
      {"ipv6_fragment",
       Datagram().Udp().Extension(test::kFragmentHeader, 8, 0x0001).Payload("x").Build(), false,
       ""},
      {"udp_length_below_header", udp_length_7, false, ""},
      {"udp_length_past_ip", udp_length_past_ip, false, ""},
      {"ipv6_udp_length_past", ipv6_udp_length_past, false, ""},
      {"udp_header_cut", Datagram().Udp().Payload("abc").Truncate(24).TotalLength(24).Build(),
       false, ""},
      {"ip_length_past_capture", Datagram().Udp().Payload("abc").Truncate(28).Build(), false, ""},
      {"ipv6_jumbogram", Datagram().Udp().Ipv6().PayloadLengthField(0).Payload("x").Build(), false,
       ""},
      {"empty", ByteString{}, false, ""},
      {"version_5", Datagram().Udp().Version(5).Payload("x").Build(), false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UdpInfo info;
    ASSERT_EQ(DecodeUdpDatagram(c.bytes, info), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(std::string(info.Payload.begin(), info.Payload.end()), c.payload);
    EXPECT_EQ(info.SourcePort, 80);
    EXPECT_EQ(info.DestPort, 40000);
    EXPECT_EQ(info.Ipv6, (c.bytes[0] >> 4) == 6);
  }
  // The addresses, as they stand in the header.
  UdpInfo v4;
  const ByteString d4 =
      Datagram().Udp().From(Ipv4(192, 0, 2, 1), 443).To(Ipv4(192, 0, 2, 9), 5000).Build();
  ASSERT_TRUE(DecodeUdpDatagram(d4, v4));
  EXPECT_EQ(v4.Source, (platform::Ipv6Address{192, 0, 2, 1}));
  EXPECT_EQ(v4.Dest, (platform::Ipv6Address{192, 0, 2, 9}));
  UdpInfo v6;
  const auto a = test::Ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 7});
  const ByteString d6 = Datagram().Udp().From6(a, 443).Build();
  ASSERT_TRUE(DecodeUdpDatagram(d6, v6));
  EXPECT_TRUE(std::equal(a.begin(), a.end(), v6.Source.begin()));
  EXPECT_EQ(v6.SourcePort, 443);
}

// A datagram of the pair (a, port_a) to (b, port_b).
UdpInfo Between(std::uint8_t a, std::uint16_t port_a, std::uint8_t b, std::uint16_t port_b,
                bool ipv6 = false) {
  UdpInfo d;
  d.Source[3] = a;
  d.Dest[3] = b;
  d.SourcePort = port_a;
  d.DestPort = port_b;
  d.Ipv6 = ipv6;
  return d;
}

TEST(UdpFlowTable, BothDirectionsFindTheFlowWithTheirSide) {
  UdpFlowTable table(16);
  std::int32_t ended = 0;
  struct Case {
    const char* name;
    UdpInfo client_to_server;
  };
  // The client's endpoint sorts before the server's in some, after it in others.
  const Case kCases[] = {
      {"client_lower_address", Between(1, 50000, 2, 443)},
      {"client_higher_address", Between(9, 50000, 2, 443)},
      {"same_address_client_lower_port", Between(5, 4000, 5, 4433)},
      {"same_address_client_higher_port", Between(5, 60000, 5, 4433)},
      {"ipv6", Between(1, 50001, 2, 443, true)},
  };
  std::vector<std::int32_t> indexes;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const UdpInfo& there = c.client_to_server;
    const UdpInfo back =
        Between(there.Dest[3], there.DestPort, there.Source[3], there.SourcePort, there.Ipv6);
    EXPECT_EQ(table.Find(there).Index, -1);
    const std::int32_t index = table.Add(there, 1000, ended);
    ASSERT_GE(index, 0);
    EXPECT_EQ(ended, -1);
    indexes.push_back(index);
    EXPECT_EQ(table.Find(there).Index, index);
    EXPECT_EQ(table.Find(there).Side, 0);
    EXPECT_EQ(table.Find(back).Index, index);
    EXPECT_EQ(table.Find(back).Side, 1);
    // Another port of the client, or the other family, is another pair.
    UdpInfo moved = there;
    moved.SourcePort = static_cast<std::uint16_t>(there.SourcePort + 1);
    EXPECT_EQ(table.Find(moved).Index, -1);
    UdpInfo other_family = there;
    other_family.Ipv6 = !there.Ipv6;
    EXPECT_EQ(table.Find(other_family).Index, -1);
  }
  EXPECT_EQ(table.Count(), static_cast<std::int32_t>(std::size(kCases)));
  table.Free(indexes[1]);
  EXPECT_EQ(table.Find(kCases[1].client_to_server).Index, -1);
  EXPECT_EQ(table.Find(kCases[2].client_to_server).Index, indexes[2]);
  table.Clear();
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.Find(kCases[0].client_to_server).Index, -1);
}

// Many adds and frees in a small table (long probe runs, wrapping at the index's end), checked
// against a map after every step: a freed flow is never found, a live one always.
TEST(UdpFlowTable, AddsAndFreesMatchAModelThroughLongProbeRuns) {
  constexpr std::int32_t kCapacity = 64;
  UdpFlowTable table(kCapacity);
  std::map<std::tuple<int, int>, std::int32_t> model;  // (address, port) of the client -> index
  std::mt19937 random(24);
  for (int step = 0; step < 20000; ++step) {
    const int address = static_cast<int>(random() % 12);
    const int port = static_cast<int>(random() % 12);
    const UdpInfo d = Between(static_cast<std::uint8_t>(address + 10),
                              static_cast<std::uint16_t>(port + 1000), 1, 443);
    const auto known = model.find({address, port});
    const UdpFlowTable::Found found = table.Find(d);
    ASSERT_EQ(found.Index, known == model.end() ? -1 : known->second) << "step " << step;
    if (known != model.end()) {
      table.Free(known->second);
      model.erase(known);
    } else if (static_cast<std::int32_t>(model.size()) < kCapacity) {
      std::int32_t ended = 0;
      const std::int32_t index = table.Add(d, 1, ended);
      ASSERT_GE(index, 0);
      model[{address, port}] = index;
    }
    ASSERT_EQ(table.Count(), static_cast<std::int32_t>(model.size()));
  }
  for (const auto& [key, index] : model) {
    const UdpInfo d = Between(static_cast<std::uint8_t>(std::get<0>(key) + 10),
                              static_cast<std::uint16_t>(std::get<1>(key) + 1000), 1, 443);
    EXPECT_EQ(table.Find(d).Index, index);
  }
}

TEST(UdpFlowTable, AFullTableCountsNewFlowsUntilTheLeastActiveIsIdle) {
  UdpFlowTable table(3);
  std::int32_t ended = 0;
  const std::int32_t a = table.Add(Between(1, 1000, 9, 443), 1000, ended);
  const std::int32_t b = table.Add(Between(2, 1000, 9, 443), 2000, ended);
  const std::int32_t c = table.Add(Between(3, 1000, 9, 443), 3000, ended);
  ASSERT_TRUE(a >= 0 && b >= 0 && c >= 0);
  // a is active again: b is now the least recently active.
  table.Touch(a, 4000);
  const std::uint32_t b_idle = 2000 + UdpFlowTable::kIdleMs;
  EXPECT_EQ(table.Add(Between(4, 1000, 9, 443), b_idle, ended), -1);
  EXPECT_EQ(ended, -1);
  EXPECT_EQ(table.OverCapacity(), 1u);
  EXPECT_EQ(table.TakeIdle(b_idle), -1);
  // One millisecond later b has been idle for more than the idle time and gives its slot up.
  const std::int32_t d = table.Add(Between(4, 1000, 9, 443), b_idle + 1, ended);
  EXPECT_EQ(d, b);
  EXPECT_EQ(ended, b);
  EXPECT_EQ(table.Find(Between(2, 1000, 9, 443)).Index, -1);
  EXPECT_EQ(table.Find(Between(4, 1000, 9, 443)).Index, d);
  EXPECT_EQ(table.OverCapacity(), 1u);
  // The owner's sweep: the idle ones in the order of their last activity, then none.
  const std::uint32_t later = 4000 + UdpFlowTable::kIdleMs + 1;
  EXPECT_EQ(table.TakeIdle(later), c);
  EXPECT_EQ(table.TakeIdle(later), a);
  EXPECT_EQ(table.TakeIdle(later), -1);
  EXPECT_EQ(table.Count(), 1);
  // A clock that went back (a capture file's times) makes nothing idle.
  EXPECT_EQ(table.TakeIdle(10), -1);
}

}  // namespace
}  // namespace orvanta::capture
