/*
 * Fixes the exact text that JsonString and IsoTimeUtc give, with tables of inputs and expected
 * outputs. The strings cover escapes, valid UTF-8 of each length and malformed sequences; the
 * times cover rounding, calendar edges and a moment before 1970.
 */
#include "util/Json.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanta::util {
namespace {

TEST(JsonString, EscapesWhatJsonForbidsAndReplacesWhatIsNotUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string json;
  };
  // The row of other controls passes a length of 4 because its text starts with a NUL, where a
  // plain literal would end and leave an empty string.
  const Case kCases[] = {
      {"plain", "/tmp/Files/V0.flv", "\"/tmp/Files/V0.flv\""},
      {"empty", "", "\"\""},
      {"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"short_escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"other_controls", std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
      {"slash_and_space_kept", "a/ b", "\"a/ b\""},
      {"two_byte_utf8_kept", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"three_byte_utf8_kept", "\xe2\x82\xac", "\"\xe2\x82\xac\""},
      {"four_byte_utf8_kept", "\xf0\x9f\x8e\xa5", "\"\xf0\x9f\x8e\xa5\""},
      {"line_separators_escaped", "\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"latin1_byte", "caf\xe9", "\"caf\\ufffd\""},
      {"stray_continuation", "\x80x", "\"\\ufffdx\""},
      {"cut_sequence_at_end", "a\xe2\x82", "\"a\\ufffd\\ufffd\""},
      {"cut_sequence_before_ascii", "\xe2\x82z", "\"\\ufffd\\ufffdz\""},
      {"overlong_slash", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"overlong_three_byte", "\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\""},
      {"encoded_surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"above_10ffff", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"highest_code_point_kept", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"ff_byte", "\xff", "\"\\ufffd\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonString(c.bytes), c.json);
  }
}

TEST(IsoTimeUtc, WritesUtcWithMilliseconds) {
  struct Case {
    const char* name;
    std::int64_t unix_us;
    const char* text;
  };
  // Microseconds are cut towards the past, not towards zero: 999 stays at .000, but -1 falls in
  // the millisecond before the epoch and gives .999 of the last second of 1969.
  const Case kCases[] = {
      {"epoch", 0, "1970-01-01T00:00:00.000Z"},
      {"christmas_eve", 1'798'146'303'123'456, "2026-12-24T21:05:03.123Z"},
      {"cut_not_rounded", 999, "1970-01-01T00:00:00.000Z"},
      {"leap_day", 951'782'400'000'000, "2000-02-29T00:00:00.000Z"},
      {"end_of_a_year", 1'704'067'199'999'999, "2023-12-31T23:59:59.999Z"},
      {"before_1970", -1, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsoTimeUtc(c.unix_us), c.text);
  }
}

}  // namespace
}  // namespace orvanta::util
