#include "platform/ProfileText.h"

#include <algorithm>
#include <utility>

#include "util/Utf16.h"

namespace orvanta::platform {
namespace {

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

std::u16string_view Trim(std::u16string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool HasLineBreak(std::u16string_view text) {
  return text.find_first_of(u"\r\n") != std::u16string_view::npos;
}

// UTF-16LE bytes after the byte-order mark; an odd last byte is dropped.
std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (std::size_t i = 0; bytes.size() - i >= 2; i += 2) {
    text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return util::ToUtf8(text);
}

std::u16string_view Unquote(std::u16string_view value) {
  if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') &&
      value[value.size() - 1] == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

bool NeedsQuotes(std::u16string_view value) {
  if (value.empty()) return false;
  if (IsBlank(value.front()) || IsBlank(value.back())) return true;
  return value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
         value.back() == value.front();
}

bool StorableNames(std::u16string_view section, std::u16string_view key) {
  if (section.empty() || HasLineBreak(section) || Trim(section) != section ||
      section.find(u']') != std::u16string_view::npos) {
    return false;
  }
  if (key.empty() || HasLineBreak(key) || Trim(key) != key ||
      key.find(u'=') != std::u16string_view::npos || key.front() == u'[' || key.front() == u';') {
    return false;
  }
  return true;
}

}  // namespace

ProfileText::ProfileText(std::span<const std::uint8_t> bytes) {
  std::string text;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    text = Utf16LeToUtf8(bytes.subspan(2));
  } else {
    const std::size_t start =
        (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ? 3 : 0;
    text.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
  }
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    raw_.emplace_back(text, begin, end - begin);
    begin = end + 1;
  }
  lines_.reserve(raw_.size());
  for (const auto& raw : raw_) {
    lines_.push_back(Parse(raw));
    if (lines_.back().kind == LineKind::Section) sections_.push_back(lines_.size() - 1);
  }
  crlf_ = !raw_.empty() && !raw_[0].empty() && raw_[0].back() == '\r';
}

ProfileText::Line ProfileText::Parse(const std::string& raw) {
  Line parsed;
  const std::u16string decoded = util::FromUtf8(raw);
  const std::u16string_view line = Trim(decoded);
  parsed.blank = line.empty();
  if (line.empty() || line.front() == u';') return parsed;
  if (line.front() == u'[') {
    const std::u16string_view inner = line.substr(1);
    parsed.kind = LineKind::Section;
    parsed.name = Trim(inner.substr(0, inner.find(u']')));
    return parsed;
  }
  const std::size_t equals = line.find(u'=');
  if (equals == std::u16string_view::npos) return parsed;
  const std::u16string_view key = Trim(line.substr(0, equals));
  if (key.empty()) return parsed;
  parsed.kind = LineKind::Key;
  parsed.name = key;
  parsed.value = Trim(line.substr(equals + 1));
  return parsed;
}

ProfileText::Location ProfileText::Locate(std::u16string_view section,
                                          std::u16string_view key) const {
  Location at;
  for (std::size_t n = 0; n < sections_.size(); ++n) {
    const std::size_t first = sections_[n];
    if (!util::EqualsIgnoreCase(lines_[first].name, section)) continue;
    // The section's lines run up to the next section line, whatever its name.
    at.section_line = static_cast<std::ptrdiff_t>(first);
    at.insert_at = first + 1;
    const std::size_t end = n + 1 < sections_.size() ? sections_[n + 1] : lines_.size();
    // Where a new key would go matters only while the key is not found.
    for (std::size_t i = first + 1; i < end; ++i) {
      const Line& line = lines_[i];
      if (line.kind == LineKind::Key && util::EqualsIgnoreCase(line.name, key)) {
        at.key_line = static_cast<std::ptrdiff_t>(i);
        break;
      }
      if (!line.blank) at.insert_at = i + 1;
    }
    break;
  }
  return at;
}

bool ProfileText::Find(std::u16string_view section, std::u16string_view key,
                       std::u16string& value) const {
  const Location at = Locate(section, key);
  if (at.key_line < 0) return false;
  value = Unquote(lines_[static_cast<std::size_t>(at.key_line)].value);
  return true;
}

std::u16string ProfileText::ReadString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view default_text, std::size_t room) const {
  std::u16string value;
  if (!Find(section, key, value)) value = default_text;
  value.resize(util::CutToUnits(value, room == 0 ? 0 : room - 1).size());
  return value;
}

std::int32_t ProfileText::ReadInt(std::u16string_view section, std::u16string_view key,
                                  std::int32_t default_value) const {
  std::u16string value;
  if (!Find(section, key, value) || value.empty()) return default_value;
  std::size_t i = 0;
  while (i < value.size() && IsBlank(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == u'-' || value[i] == u'+')) {
    negative = value[i] == u'-';
    ++i;
  }
  std::uint32_t number = 0;
  for (; i < value.size() && value[i] >= u'0' && value[i] <= u'9'; ++i) {
    number = number * 10u + static_cast<std::uint32_t>(value[i] - u'0');
  }
  if (negative) number = 0u - number;
  return static_cast<std::int32_t>(number);
}

void ProfileText::Insert(std::size_t at, std::string raw) {
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), Parse(raw));
  raw_.insert(raw_.begin() + static_cast<std::ptrdiff_t>(at), std::move(raw));
  auto later = std::lower_bound(sections_.begin(), sections_.end(), at);
  for (auto it = later; it != sections_.end(); ++it) ++*it;
  if (lines_[at].kind == LineKind::Section) sections_.insert(later, at);
}

ProfileText::Change ProfileText::Write(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view value) {
  if (!StorableNames(section, key) || HasLineBreak(value)) return Change::Refused;
  std::u16string line_text(key);
  line_text += u'=';
  if (NeedsQuotes(value)) {
    line_text += u'"';
    line_text += value;
    line_text += u'"';
  } else {
    line_text += value;
  }
  std::string line = util::ToUtf8(line_text);
  const std::string eol = crlf_ ? "\r" : "";

  const Location at = Locate(section, key);
  if (at.key_line >= 0) {
    const auto index = static_cast<std::size_t>(at.key_line);
    std::string& old = raw_[index];
    if (!old.empty() && old.back() == '\r') line += '\r';
    if (old == line) return Change::None;
    lines_[index] = Parse(line);
    old = std::move(line);
  } else if (at.section_line >= 0) {
    Insert(at.insert_at, line + eol);
  } else {
    std::string header(1, '[');
    header += util::ToUtf8(section);
    header += ']';
    header += eol;
    Insert(raw_.size(), std::move(header));
    Insert(raw_.size(), line + eol);
  }
  return Change::Made;
}

ProfileText::Change ProfileText::Delete(std::u16string_view section, std::u16string_view key) {
  const Location at = Locate(section, key);
  if (at.key_line < 0) return Change::None;
  raw_.erase(raw_.begin() + at.key_line);
  lines_.erase(lines_.begin() + at.key_line);
  const auto removed = static_cast<std::size_t>(at.key_line);
  for (auto it = std::upper_bound(sections_.begin(), sections_.end(), removed);
       it != sections_.end(); ++it) {
    --*it;
  }
  return Change::Made;
}

std::vector<std::uint8_t> ProfileText::Bytes() const {
  std::size_t total = 3;
  for (const auto& raw : raw_) total += raw.size() + 1;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(total);
  // A text whose first bytes are those of a byte-order mark would be read in another encoding,
  // or lose them: the file gets a mark of its own before them.
  if (!raw_.empty() && (raw_[0].starts_with("\xEF\xBB\xBF") || raw_[0].starts_with("\xFF\xFE"))) {
    bytes = {0xEF, 0xBB, 0xBF};
  }
  for (const auto& raw : raw_) {
    bytes.insert(bytes.end(), raw.begin(), raw.end());
    bytes.push_back('\n');
  }
  return bytes;
}

}  // namespace orvanta::platform
