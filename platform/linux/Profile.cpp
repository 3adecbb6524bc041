/*
 * Reads and edits INI-style text files of sections and key=value lines. Each public call loads the
 * whole file again, so no state is kept between calls. LoadDocument splits the file into lines,
 * Find parses them until it has the wanted section and key, and the callers take the value or
 * change that line. SaveDocument then writes all the lines back. Parsing works on a decoded copy
 * of a line, so comments, spacing and unknown lines survive an edit.
 */
#include "platform/Profile.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/File.h"
#include "util/Utf16.h"

namespace orvanta::platform {
namespace {

// The file as lines of raw bytes: each line without its "\n", a "\r" before it kept, so lines
// that a write does not touch are written back byte for byte.
struct Document {
  std::vector<std::string> lines;
  bool crlf = false;  // new lines get "\r\n" when the file's first line has it
};

// Missing and Unreadable stay apart because writers treat them differently: a missing file is an
// empty document to write into and already counts as deleted from, while an unreadable one makes
// both operations fail before anything is saved.
enum class LoadResult { Loaded, Missing, Unreadable };

// "\r" counts as blank so that the one kept at the end of a "\r\n" line disappears when the line
// is trimmed. "\n" cannot occur in a line, since lines are split on it.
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
std::string Utf16LeToUtf8(const std::vector<std::uint8_t>& bytes, std::size_t start) {
  std::u16string text;
  text.reserve((bytes.size() - start) / 2);
  // The low byte comes first: 0x41 0x00 gives u'A'. The condition needs two bytes left, so bytes[i
  // + 1] stays in range.
  for (std::size_t i = start; bytes.size() - i >= 2; i += 2) {
    text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return util::ToUtf8(text);
}

// Appends to doc.lines, so callers pass an empty Document. The text becomes UTF-8 without its
// byte-order mark, and that is the form a later save writes.
LoadResult LoadDocument(std::u16string_view path, Document& doc) {
  // Only regular files are read: opening a FIFO would wait for a writer, a device never ends.
  struct stat info {};
  if (stat(util::ToUtf8(path).c_str(), &info) != 0) {
    return (errno == ENOENT || errno == ENOTDIR) ? LoadResult::Missing : LoadResult::Unreadable;
  }
  if (!S_ISREG(info.st_mode)) return LoadResult::Unreadable;
  ErrorCode error = 0;
  FileHandle file = FileHandle::Open(path, OpenMode::ReadExisting, &error);
  if (!file.IsOpen()) {
    return (error == ENOENT || error == ENOTDIR) ? LoadResult::Missing : LoadResult::Unreadable;
  }
  const std::int64_t size = file.Size();
  // The size is checked before it is used for the allocation; a negative one would turn into a
  // huge std::size_t.
  if (size < 0 || size > kMaxProfileFileSize) return LoadResult::Unreadable;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  const std::int64_t got = file.Read(bytes);
  if (got < 0) return LoadResult::Unreadable;
  bytes.resize(static_cast<std::size_t>(got));

  std::string text;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    text = Utf16LeToUtf8(bytes, 2);
  } else {
    const std::size_t start =
        (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ? 3 : 0;
    text.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
  }

  std::size_t begin = 0;
  // A final "\n" does not produce an extra empty line: "a\nb\n" and "a\nb" both give two lines.
  // After a save both end in "\n".
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    doc.lines.emplace_back(text, begin, end - begin);
    begin = end + 1;
  }
  doc.crlf = !doc.lines.empty() && !doc.lines[0].empty() && doc.lines[0].back() == '\r';
  return LoadResult::Loaded;
}

bool SaveDocument(std::u16string_view path, const Document& doc) {
  std::string text;
  std::size_t total = 0;
  for (const auto& line : doc.lines) total += line.size() + 1;
  text.reserve(total);
  for (const auto& line : doc.lines) {
    text += line;
    text += '\n';
  }
  FileHandle file = FileHandle::Open(path, OpenMode::WriteCreateAlways);
  if (!file.IsOpen()) return false;
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  return file.Write({data, text.size()}) == static_cast<std::int64_t>(text.size());
}

enum class LineKind { Other, Section, Key };

struct ParsedLine {
  LineKind kind = LineKind::Other;
  bool blank = false;    // nothing but blanks
  std::u16string name;   // section or key name, trimmed
  std::u16string value;  // trimmed, quotes still on
};

// Only the first "=" splits, and ";" starts a comment only at the front of a line: " Key = a=b ;
// x" gives the name "Key" and the value "a=b ; x".
ParsedLine ParseLine(const std::string& raw) {
  ParsedLine parsed;
  const std::u16string decoded = util::FromUtf8(raw);
  const std::u16string_view line = Trim(decoded);
  parsed.blank = line.empty();
  if (line.empty() || line.front() == u';') return parsed;
  if (line.front() == u'[') {
    const std::u16string_view inner = line.substr(1);
    parsed.kind = LineKind::Section;
    // Text after the "]" is ignored. Without a "]", find returns npos and the rest of the line
    // becomes the name.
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

// Removes one matching outer pair only. The size check keeps a lone quote character from being
// taken as both ends.
std::u16string Unquote(std::u16string_view value) {
  if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') &&
      value[value.size() - 1] == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  return std::u16string(value);
}

// True for values that reading would alter: outer blanks would be trimmed, and an outer quote pair
// would be stripped by Unquote. A value that is itself "a" in quotes is stored as ""a"" and reads
// back with one pair left.
bool NeedsQuotes(std::u16string_view value) {
  if (value.empty()) return false;
  if (IsBlank(value.front()) || IsBlank(value.back())) return true;
  return value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
         value.back() == value.front();
}

// Where a section and a key sit in a document.
struct Location {
  std::ptrdiff_t section_line = -1;
  std::ptrdiff_t key_line = -1;
  std::size_t insert_at = 0;  // after the section's last non-blank line
  std::u16string value;
};

// The first matching section and the first matching key in it win, ignoring case. For the lines
// "[A]", "x=1", "", "[B]", looking for a new key in A gives insert_at 2, so the key goes before
// the blank separator line.
Location Find(const Document& doc, std::u16string_view section, std::u16string_view key) {
  Location at;
  bool inside = false;
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    ParsedLine parsed = ParseLine(doc.lines[i]);
    if (parsed.kind == LineKind::Section) {
      // The section ends at the next header, even one that repeats its name, so keys under a
      // repeated header are not found.
      if (inside) break;
      if (at.section_line < 0 && util::EqualsIgnoreCase(parsed.name, section)) {
        inside = true;
        at.section_line = static_cast<std::ptrdiff_t>(i);
        at.insert_at = i + 1;
      }
      continue;
    }
    if (!inside) continue;
    if (!parsed.blank) at.insert_at = i + 1;
    if (parsed.kind == LineKind::Key && at.key_line < 0 &&
        util::EqualsIgnoreCase(parsed.name, key)) {
      at.key_line = static_cast<std::ptrdiff_t>(i);
      at.value = std::move(parsed.value);
    }
  }
  return at;
}

// The unquoted value of the key; false when the file, the section or the key is missing.
bool ReadValue(std::u16string_view path, std::u16string_view section, std::u16string_view key,
               std::u16string& value) {
  Document doc;
  if (LoadDocument(path, doc) != LoadResult::Loaded) return false;
  Location at = Find(doc, section, key);
  if (at.key_line < 0) return false;
  value = Unquote(at.value);
  return true;
}

// Rejects names that ParseLine would not give back unchanged. A key "a=b", for example, would be
// read as "a" with a value starting with "b".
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

std::u16string ReadProfileString(std::u16string_view path, std::u16string_view section,
                                 std::u16string_view key, std::u16string_view default_text,
                                 std::size_t room) {
  std::u16string value;
  if (!ReadValue(path, section, key, value)) value = default_text;
  // room includes one unit for a terminator, so 5 keeps at most 4 UTF-16 units, and 0 or 1 gives
  // an empty string. The default text is cut in the same way.
  const std::size_t keep = room == 0 ? 0 : room - 1;
  if (value.size() > keep) value.resize(keep);
  return value;
}

std::int32_t ReadProfileInt(std::u16string_view path, std::u16string_view section,
                            std::u16string_view key, std::int32_t default_value) {
  std::u16string value;
  // The default covers only a missing or empty value. Text without leading digits gives 0, and
  // "12abc" gives 12.
  if (!ReadValue(path, section, key, value) || value.empty()) return default_value;
  std::size_t i = 0;
  while (i < value.size() && IsBlank(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == u'-' || value[i] == u'+')) {
    negative = value[i] == u'-';
    ++i;
  }
  // Unsigned arithmetic wraps on overflow instead of being undefined: "4294967295" ends as -1, and
  // "-5" becomes 4294967291, which converts to -5.
  std::uint32_t number = 0;
  for (; i < value.size() && value[i] >= u'0' && value[i] <= u'9'; ++i) {
    number = number * 10u + static_cast<std::uint32_t>(value[i] - u'0');
  }
  if (negative) number = 0u - number;
  return static_cast<std::int32_t>(number);
}

bool WriteProfileString(std::u16string_view path, std::u16string_view section,
                        std::u16string_view key, std::u16string_view value) {
  if (!StorableNames(section, key) || HasLineBreak(value)) return false;
  Document doc;
  // A missing file passes as an empty document, so the save below creates it with the section
  // header and the key.
  if (LoadDocument(path, doc) == LoadResult::Unreadable) return false;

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
  const std::string eol = doc.crlf ? "\r" : "";

  const Location at = Find(doc, section, key);
  if (at.key_line >= 0) {
    std::string& old = doc.lines[static_cast<std::size_t>(at.key_line)];
    // A replaced line keeps its own ending, whatever the first line uses; the comparison below
    // would otherwise see a difference in each "\r\n" line.
    if (!old.empty() && old.back() == '\r') line += '\r';
    if (old == line) return true;  // nothing changes: leave the file alone
    old = std::move(line);
  } else if (at.section_line >= 0) {
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at.insert_at), line + eol);
  } else {
    std::string header(1, '[');
    header += util::ToUtf8(section);
    header += ']';
    header += eol;
    doc.lines.push_back(std::move(header));
    doc.lines.push_back(line + eol);
  }
  return SaveDocument(path, doc);
}

// Succeeds without writing when the file, section or key is absent. Only the first match is
// erased, so a duplicate further down the section becomes the value that is read. The header stays
// even if its section is now empty.
bool DeleteProfileKey(std::u16string_view path, std::u16string_view section,
                      std::u16string_view key) {
  Document doc;
  const LoadResult loaded = LoadDocument(path, doc);
  if (loaded == LoadResult::Missing) return true;
  if (loaded == LoadResult::Unreadable) return false;
  const Location at = Find(doc, section, key);
  if (at.key_line < 0) return true;
  doc.lines.erase(doc.lines.begin() + at.key_line);
  return SaveDocument(path, doc);
}

}  // namespace orvanta::platform
