// Base64: the encoder the test builders use and the decoder of the session descriptions.

#include "util/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::util {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

TEST(Base64, EncodesEachLengthWithItsPadding) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string text;
  };
  const Case kCases[] = {
      {"empty", {}, ""},
      {"one_byte_two_pads", Text("f"), "Zg=="},
      {"two_bytes_one_pad", Text("fo"), "Zm8="},
      {"three_bytes_no_pad", Text("foo"), "Zm9v"},
      {"four_bytes", Text("foob"), "Zm9vYg=="},
      {"last_digits_of_the_alphabet", {0xFB, 0xFF, 0xBF}, "+/+/"},
      {"zero_bytes", {0, 0, 0, 0}, "AAAAAA=="},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeBase64(c.bytes), c.text);
  }
}

TEST(Base64, DecodingFollowsItsGroupAndLimitRules) {
  struct Case {
    const char* name;
    std::string text;
    Bytes decoded;
  };
  const Case kCases[] = {
      {"two_equals_one_byte", "QQ==", Text("A")},
      {"one_equals_two_bytes", "QUI=", Text("AB")},
      {"two_characters_nothing", "QU", {}},
      {"three_characters_use_a_zero_fourth", "QUJ", {0x41, 0x42, 0x40}},
      {"eight_characters_stop_at_the_limit", "QUJDREVG", Text("ABC")},
      {"long_text_decoded_whole", "QUJDREVGR0hJSktMTU5PUA==", Text("ABCDEFGHIJKLMNOP")},
      {"other_characters_count_as_zero", "Q Q=", {0x40, 0x04}},
      {"remnant_of_two_ignored",
       "QUJDREVGR0hJSktMTU5PUFFS"
       "QU",
       Text("ABCDEFGHIJKLMNOPQR")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.text.size() + 1, 0xFF);
    const auto n = DecodeBase64(Text(c.text), out, static_cast<std::int32_t>(c.text.size()));
    ASSERT_EQ(n, static_cast<std::int32_t>(c.decoded.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.decoded);
    EXPECT_EQ(out[static_cast<std::size_t>(n)], 0);
  }
  // Too small an output buffer decodes nothing.
  Bytes small(4, 0xFF);
  EXPECT_EQ(DecodeBase64(Text("QUJD"), small, 100), 0);
  EXPECT_EQ(small[0], 0);
}

TEST(Base64, WhatIsEncodedDecodesBack) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  for (std::size_t length : {1u, 2u, 3u, 100u, 256u}) {
    SCOPED_TRACE(length);
    const Bytes bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
    const std::string text = EncodeBase64(bytes);
    Bytes out(text.size() + 1);
    const auto n = DecodeBase64(Text(text), out, static_cast<std::int32_t>(text.size() + 8));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), bytes);
  }
}

}  // namespace
}  // namespace orvanta::util
