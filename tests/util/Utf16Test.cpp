#include "util/Utf16.h"

#include <gtest/gtest.h>

namespace orvanta::util {
namespace {

TEST(Utf16, RoundTripsEveryPlane) {
  const std::u16string text = u"abc \u4e2d\u6587 \U0001F600 \u00e9";
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
  // Fixes the actual bytes, since a round trip alone would also pass if both directions shared the
  // same mistake.
  EXPECT_EQ(ToUtf8(u"\u4e2d"), "\xe4\xb8\xad");
}

TEST(Utf16, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string text;
  };
  // A cut or invalid sequence becomes one U+FFFD as a whole: E4 B8 at the end gives one, not two.
  // The first input is split into two literals because b is a hex digit and would join the \x80
  // escape.
  const Case kCases[] = {
      {"lone_continuation",
       "a\x80"
       "b",
       u"a\uFFFDb"},
      {"truncated_at_end", "a\xe4\xb8", u"a\uFFFD"},
      {"overlong_slash", "\xc0\xaf", u"\uFFFD"},
      {"surrogate_encoded", "\xed\xa0\x80", u"\uFFFD"},
      {"invalid_lead",
       "\xff"
       "x",
       u"\uFFFDx"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FromUtf8(c.utf8), c.text);
  }
  // A high surrogate without its partner has no UTF-8 form, so it becomes U+FFFD, the bytes EF BF
  // BD.
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(Utf16, EqualsIgnoreCaseFoldsAsciiOnly) {
  EXPECT_TRUE(EqualsIgnoreCase(u"General", u"gENERAL"));
  EXPECT_FALSE(EqualsIgnoreCase(u"General", u"Genera"));
  EXPECT_FALSE(EqualsIgnoreCase(u"\u00c9", u"\u00e9"));
}

TEST(Utf16, CutToUnitsKeepsSurrogatePairsWhole) {
  struct Case {
    const char* name;
    std::u16string_view text;
    std::size_t units;
    std::u16string_view kept;
  };
  const Case kCases[] = {
      {"shorter_than_the_cut", u"ab", 5, u"ab"},
      {"plain_cut", u"abcd", 2, u"ab"},
      {"nothing", u"ab", 0, u""},
      {"after_a_pair", u"a\U0001F3ACb", 3, u"a\U0001F3AC"},
      {"inside_a_pair", u"a\U0001F3ACb", 2, u"a"},
      {"lone_high_half_cut_after",
       u"a\xD83C"
       u"b",
       2, u"a\xD83C"},
      {"pair_is_the_whole_text", u"\U0001F3AC", 1, u""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(CutToUnits(c.text, c.units) == c.kept);
  }
}

}  // namespace
}  // namespace orvanta::util
