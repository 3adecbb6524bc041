#include "util/Ascii.h"

#include <gtest/gtest.h>

namespace orvanta::util {
namespace {

TEST(Ascii, DecimalNumbersAreTakenByTheirDigitsOnly) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t max_digits;
    bool taken;
    std::uint64_t value;
    std::string_view rest;
  };
  const Case kCases[] = {
      {"digits_then_text", "1234abc", kMaxDecimalDigits, true, 1234, "abc"},
      {"leading_zeros", "007", kMaxDecimalDigits, true, 7, ""},
      {"no_digit", "x1", kMaxDecimalDigits, false, 0, "x1"},
      {"sign_is_no_digit", "+1", kMaxDecimalDigits, false, 0, "+1"},
      {"empty", "", kMaxDecimalDigits, false, 0, ""},
      {"nineteen_digits", "9999999999999999999", kMaxDecimalDigits, true, 9999999999999999999u, ""},
      {"twenty_digits", "12345678901234567890", kMaxDecimalDigits, false, 0,
       "12345678901234567890"},
      {"within_a_smaller_bound", "123456789012", 12, true, 123456789012u, ""},
      {"beyond_a_smaller_bound", "1234567890123", 12, false, 0, "1234567890123"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string_view text = c.text;
    std::uint64_t value = 0;
    EXPECT_EQ(TakeDecimal(text, value, c.max_digits), c.taken);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(text, c.rest);
  }
}

TEST(Ascii, AWholeDecimalIsAPlainNumberOfAtMost18Digits) {
  struct Case {
    std::string_view text;
    std::int64_t value;
  };
  const Case kCases[] = {
      {"0", 0},   {"42", 42},  {"999999999999999999", 999999999999999999},
      {"", -1},   {" 1", -1},  {"1 ", -1},
      {"-1", -1}, {"12a", -1}, {"1000000000000000000", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(DecimalOf(c.text), c.value);
  }
}

TEST(Ascii, LetterCaseFoldsOnlyAsciiLetters) {
  EXPECT_TRUE(EqualsNoCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualsNoCase("content-length", "content-lengt"));
  EXPECT_FALSE(EqualsNoCase("[", "{"));  // 0x5B and 0x7B differ by the case bit, not letters
  EXPECT_FALSE(EqualsNoCase("\xC4", "\xE4"));
  EXPECT_TRUE(StartsWithNoCase("Bytes 0-1/2", "bytes "));
  EXPECT_FALSE(StartsWithNoCase("byte", "bytes"));
  EXPECT_EQ(TrimBlanks(" \t value \t"), "value");
  EXPECT_EQ(TrimBlanks("\r\nvalue"), "\r\nvalue");
}

}  // namespace
}  // namespace orvanta::util
