/*
 * Turns arbitrary bytes into quoted JSON string text, and microsecond counts into ISO 8601 text.
 * JsonString sets up a buffer and hands the work to AppendJsonString, which walks the input once
 * and asks Utf8SequenceAt how many bytes to take whenever it meets one of 0x80 or above. The
 * functions share no mutable state, so they can be called in any order.
 */
#include "util/Json.h"

#include <chrono>
#include <cstdio>

namespace orvanta::util {
namespace {

// The length of the well-formed UTF-8 sequence at `at`, 0 when none starts there.
std::size_t Utf8SequenceAt(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char b0 = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;   // no overlong form
    if (b0 == 0xED) high = 0x9F;  // no surrogate
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;   // no overlong form
    if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Must come before the reads below, as byte() does no bounds check of its own.
  if (bytes.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t at = 0; at < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceAt(bytes, at);
      if (length == 0) {
        out.append("\\ufffd");
        ++at;
        continue;
      }
      // U+2028 and U+2029 end a line in JavaScript.
      if (length == 3 && c == 0xE2 && static_cast<unsigned char>(bytes[at + 1]) == 0x80 &&
          (static_cast<unsigned char>(bytes[at + 2]) & 0xFE) == 0xA8) {
        out.append(static_cast<unsigned char>(bytes[at + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      } else {
        out.append(bytes.substr(at, length));
      }
      at += length;
      continue;
    }
    // Advances before the switch, because its continue statements go straight back to a loop that
    // has no step of its own.
    ++at;
    switch (c) {
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\b':
        out.append("\\b");
        continue;
      case '\f':
        out.append("\\f");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

std::string JsonString(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  AppendJsonString(out, bytes);
  return out;
}

std::string IsoTimeUtc(std::int64_t unix_us) {
  using namespace std::chrono;
  const sys_time<microseconds> at{microseconds(unix_us)};
  // Rounds down, not towards zero, so the time of day is never negative: -1 falls on 1969-12-31
  // with ms = 86,399,999.
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  // Milliseconds into the day: [0, 86,400,000).
  const auto ms =
      static_cast<unsigned>(duration_cast<milliseconds>(floor<milliseconds>(at) - day).count());
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%03uZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), ms / 3'600'000u % 24u, ms / 60'000u % 60u,
                ms / 1000u % 60u, ms % 1000u);
  return text;
}

}  // namespace orvanta::util
