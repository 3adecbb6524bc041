#include "util/Utf16.h"

namespace orvanta::util {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void PushUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    // U+1F600 leaves 0xF600 after the subtraction: the top ten bits, 0x3D, give 0xD83D and the low
    // ten, 0x200, give 0xDE00.
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Writes one to four bytes with no bounds check and returns the position after them; the caller
// must provide the room.
char* PushUtf8(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace

std::u16string FromUtf8(std::string_view utf8) {
  std::u16string out;
  // Enough for any input, since no byte yields more than one UTF-16 unit.
  out.reserve(utf8.size());
  std::size_t i = 0;
  const std::size_t n = utf8.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length; anything below it is an overlong form, such
    // as C0 80 for zero.
    char32_t min = 0;
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      const auto b = static_cast<unsigned char>(utf8[i + k]);
      if ((b & 0xC0) != 0x80) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    // k < len means the sequence was cut short or broken: E2 82 41 stops at k = 2, gives one
    // replacement, and 41 is then read as A.
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(static_cast<char16_t>(kReplacement));
      i += k;  // resynchronise at the first byte that did not continue the sequence
      continue;
    }
    PushUtf16(out, cp);
    i += len;
  }
  return out;
}

std::size_t EncodeUtf8(std::u16string_view text, char* out) {
  char* const start = out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // A pair: two units, four bytes, within the three bytes a unit is allowed.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    out = PushUtf8(out, cp);
  }
  return static_cast<std::size_t>(out - start);
}

std::string ToUtf8(std::u16string_view text) {
  // Sized for the worst case because EncodeUtf8 does not check for room, then shrunk to the count
  // it returns.
  std::string out(MaxUtf8Bytes(text.size()), '\0');
  out.resize(EncodeUtf8(text, out.data()));
  return out;
}

std::u16string FromAscii(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // The cast stops sign extension where char is signed: 0xE9 must become 0x00E9, not 0xFFE9.
  for (char c : text) out.push_back(static_cast<unsigned char>(c));
  return out;
}

std::u16string DecimalText(std::int64_t value) {
  return FromAscii(std::to_string(value));
}

char16_t AsciiLower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c;
}

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  // Folding maps one unit to one unit, so texts of different lengths can never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::u16string_view CutToUnits(std::u16string_view text, std::size_t units) {
  if (text.size() <= units) return text;
  const bool splits_pair = units > 0 && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF &&
                           text[units] >= 0xDC00 && text[units] <= 0xDFFF;
  return text.substr(0, splits_pair ? units - 1 : units);
}

}  // namespace orvanta::util
