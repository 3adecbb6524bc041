/*
 * Checks the conversion between address text and binary form, for IPv4 and IPv6. IPv4 parsing
 * accepts the short, hexadecimal and octal forms of the classic sockets functions and reports
 * failure through the value kNoAddress, while IPv6 parsing returns an empty optional. Formatting
 * gives one fixed spelling, so several accepted texts can lead back to the same output.
 */
#include "platform/AddressText.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>

namespace orvanta::platform {
namespace {

// Network byte order: the first part is the first byte in memory.
std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  // Each part is widened before the shift, since a promoted int could not hold a part of 128 or
  // more moved up by 24 bits.
  return htonl((std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d);
}

TEST(AddressText, ParsesAsTheSocketsLibraryDoes) {
  struct Case {
    const char* name;
    std::string_view text;
    std::uint32_t expected;
  };
  // The last part fills all the bytes that remain: 258 in "10.1.258" is 1 * 256 + 2 and becomes
  // 1.2, and 16909060 is 0x01020304. The row with a NUL gives its length explicitly, because a
  // view made from the plain literal would end before the junk.
  const Case kCases[] = {
      {"dotted", "192.168.1.20", Address(192, 168, 1, 20)},
      {"zero", "0.0.0.0", 0},
      {"three_parts", "10.1.258", Address(10, 1, 1, 2)},
      {"two_parts", "1.2", Address(1, 0, 0, 2)},
      {"one_part", "16909060", Address(1, 2, 3, 4)},
      {"hex_part", "0x7f.1", Address(127, 0, 0, 1)},
      {"octal_part", "010.0.0.1", Address(8, 0, 0, 1)},
      {"empty", "", kNoAddress},
      {"letters", "abc", kNoAddress},
      {"part_too_large", "1.2.3.256", kNoAddress},
      {"five_parts", "1.2.3.4.5", kNoAddress},
      {"trailing_dot", "1.2.3.", kNoAddress},
      {"bad_octal", "09.1.1.1", kNoAddress},
      {"stops_at_nul", std::string_view("1.2.3.4\0junk", 12), Address(1, 2, 3, 4)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseIPv4Address(c.text), c.expected);
  }
}

TEST(AddressText, FormatsDottedDecimal) {
  EXPECT_EQ(FormatIPv4Address(0), "0.0.0.0");
  EXPECT_EQ(FormatIPv4Address(Address(192, 168, 1, 20)), "192.168.1.20");
  EXPECT_EQ(FormatIPv4Address(kNoAddress), "255.255.255.255");
  EXPECT_EQ(ParseIPv4Address(FormatIPv4Address(Address(10, 0, 0, 7))), Address(10, 0, 0, 7));
}

TEST(AddressText, Ipv6TextBothWays) {
  struct Case {
    const char* name;
    std::string_view text;
    std::optional<Ipv6Address> expected;
    const char* formatted;  // the shortest form
  };
  const Ipv6Address loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Ipv6Address doc{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  const Ipv6Address mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1};
  // Brackets and zone suffixes are refused, so a caller must strip them before parsing.
  const Case kCases[] = {
      {"loopback", "::1", loopback, "::1"},
      {"long_form", "2001:0db8:0000:0000:0000:0000:0000:0002", doc, "2001:db8::2"},
      {"upper_case", "2001:DB8::2", doc, "2001:db8::2"},
      {"ipv4_mapped", "::ffff:192.0.2.1", mapped, "::ffff:192.0.2.1"},
      {"stops_at_nul", std::string_view("::1\0junk", 8), loopback, "::1"},
      {"unspecified", "::", Ipv6Address{}, "::"},
      {"empty", "", std::nullopt, nullptr},
      {"ipv4_text", "127.0.0.1", std::nullopt, nullptr},
      {"brackets", "[::1]", std::nullopt, nullptr},
      {"zone", "fe80::1%lo", std::nullopt, nullptr},
      {"two_gaps", "1::2::3", std::nullopt, nullptr},
      {"group_too_long", "12345::1", std::nullopt, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto parsed = ParseIPv6Address(c.text);
    EXPECT_EQ(parsed, c.expected);
    // A failed EXPECT_EQ does not leave the loop, so this guard keeps an empty optional from being
    // dereferenced.
    if (parsed && c.formatted != nullptr) {
      EXPECT_EQ(FormatIPv6Address(*parsed), c.formatted);
    }
  }
}

}  // namespace
}  // namespace orvanta::platform
