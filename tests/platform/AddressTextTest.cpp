#include "platform/AddressText.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace orvanta::platform {
namespace {

// Network byte order: the first part is the first byte in memory.
std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return htonl((std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d);
}

TEST(AddressText, ParsesAsTheSocketsLibraryDoes) {
  struct Case {
    const char* name;
    std::string_view text;
    std::uint32_t expected;
  };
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

}  // namespace
}  // namespace orvanta::platform
