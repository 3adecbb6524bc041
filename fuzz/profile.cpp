// The private-profile reader and writer: read, write (or delete) one key, read again.
//
// Input:
//   0 bits 0-1 the file's encoding (0 or 3 UTF-8, 1 UTF-8 with a byte-order mark, 2 UTF-16LE with
//     one), bit 2 delete the key instead of writing it, bit 3 read with a small room, bit 4 the
//     file changes behind the reader's back once it has been read
//   1 length of the file's text (BE16), the text
//   then section, key and value: each a length byte and that many bytes, a byte below 0x80 an
//   ASCII character, any other one a CJK character
//   then, for bit 4, where (BE16, modulo the text's length) and which byte the change puts into
//   a UTF-8 text; the file is rewritten in place at its size, faster than its times can move
//
// Checked: a successful write reads back as written; a refused write leaves the file's bytes
// alone; every other key of every section (the written section included) reads as before; the
// lines of the file are kept, with at most one line replaced or removed and at most two added;
// every read, from the reader's kept copy, gives what the file's bytes parsed anew give (after a
// change behind its back too), and so does the whole file's text.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/Profile.h"
#include "util/Utf16.h"

namespace {

using orvanta::fuzz::InputReader;
using orvanta::fuzz::ReadFileBytes;
using orvanta::fuzz::ScratchFolder;
using orvanta::fuzz::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;

constexpr std::u16string_view kMissing = u"\x01missing";
constexpr std::size_t kRoom = 1 << 20;
constexpr std::size_t kMaxPairs = 48;

std::u16string TextOf(std::span<const std::uint8_t> bytes) {
  std::u16string text;
  for (std::uint8_t b : bytes)
    text.push_back(b < 0x80 ? char16_t{b} : static_cast<char16_t>(0x4E00 + b));
  return text;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The file's lines without their "\n"; a last empty piece is no line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text, begin, end - begin);
    begin = end + 1;
  }
  return lines;
}

// The section and key names the lines mention, as a reader would look them up.
std::vector<std::pair<std::u16string, std::u16string>> NamesIn(
    const std::vector<std::string>& lines) {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  std::u16string section;
  bool in_section = false;
  for (const auto& raw : lines) {
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::string_view inner = line.substr(1);
      section = orvanta::util::FromUtf8(Trim(inner.substr(0, inner.find(']'))));
      in_section = true;
      continue;
    }
    const auto equals = line.find('=');
    if (!in_section || equals == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, equals));
    if (key.empty()) continue;
    pairs.emplace_back(section, orvanta::util::FromUtf8(key));
    if (pairs.size() == kMaxPairs) break;
  }
  return pairs;
}

std::vector<std::u16string> ReadAllValues(
    const std::u16string& path,
    const std::vector<std::pair<std::u16string, std::u16string>>& pairs) {
  std::vector<std::u16string> values;
  for (const auto& [section, key] : pairs)
    values.push_back(orvanta::platform::ReadProfileString(path, section, key, kMissing, kRoom));
  return values;
}

// The file's bytes holding `text` in the encoding the input chose.
Bytes Encoded(const std::string& text, int encoding) {
  Bytes file;
  if (encoding == 1) file = {0xEF, 0xBB, 0xBF};
  if (encoding == 2) {
    file = {0xFF, 0xFE};
    for (char16_t c : orvanta::util::FromUtf8(text)) {
      file.push_back(static_cast<std::uint8_t>(c & 0xFF));
      file.push_back(static_cast<std::uint8_t>(c >> 8));
    }
  } else {
    for (char c : text) file.push_back(static_cast<std::uint8_t>(c));
  }
  return file;
}

// Every pair reads from the reader as from the file's bytes parsed anew, and so from the whole
// file's text.
void ExpectReadsAsParsed(const std::u16string& path, const std::filesystem::path& file_path,
                         const std::vector<std::pair<std::u16string, std::u16string>>& pairs) {
  const orvanta::platform::ProfileText fresh(ReadFileBytes(file_path));
  orvanta::platform::ProfileText whole;
  FUZZ_CHECK(orvanta::platform::ReadProfileFile(path, whole));
  for (const auto& [section, key] : pairs) {
    const std::u16string expected = fresh.ReadString(section, key, kMissing, kRoom);
    FUZZ_CHECK(orvanta::platform::ReadProfileString(path, section, key, kMissing, kRoom) ==
               expected);
    FUZZ_CHECK(whole.ReadString(section, key, kMissing, kRoom) == expected);
  }
}

// True when `after` is `before` with at most one line replaced or removed and at most
// `most_added` lines added, all in one place.
bool KeepsLines(const std::vector<std::string>& before, const std::vector<std::string>& after,
                std::size_t most_added) {
  std::size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
    ++prefix;
  std::size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  return before.size() - prefix - suffix <= 1 && after.size() - prefix - suffix <= most_added;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ScratchFolder& scratch = ScratchFolder::Get();
  scratch.Clear();
  InputReader in(data, size);
  const std::uint8_t flags = in.U8();
  const int encoding = flags & 3;
  const bool remove = (flags >> 2) & 1;
  const auto text_bytes = in.Take(in.BE16());
  std::string text(text_bytes.begin(), text_bytes.end());
  const std::u16string section = TextOf(in.Take(in.U8()));
  const std::u16string key = TextOf(in.Take(in.U8()));
  const std::u16string value = TextOf(in.Take(in.U8()));

  const bool change_behind = (flags >> 4) & 1;
  const std::uint16_t change_at = in.BE16();
  const auto change_to = static_cast<char>(in.U8());

  const auto file_path = scratch.Path() / "test.ini";
  const std::u16string path = scratch.Text("test.ini");
  Bytes file = Encoded(text, encoding);
  WriteFileBytes(file_path, file);
  if (change_behind && encoding != 2 && !text.empty()) {
    // The reader keeps the file's text after this read; one byte of the UTF-8 text changes in
    // place, so the file keeps its size and inode.
    (void)orvanta::platform::ReadProfileString(path, section, key, kMissing, kRoom);
    const std::size_t at = change_at % text.size();
    text[at] = change_to;
    file[file.size() - text.size() + at] = static_cast<std::uint8_t>(change_to);
    std::fstream out(file_path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
  }
  // What the reader sees of a UTF-16 file is the text re-encoded, so its lines are compared so.
  const std::vector<std::string> lines_before =
      Lines(encoding == 2 ? orvanta::util::ToUtf8(orvanta::util::FromUtf8(text)) : text);

  auto pairs = NamesIn(lines_before);
  const auto before = ReadAllValues(path, pairs);
  ExpectReadsAsParsed(path, file_path, pairs);
  if ((flags >> 3) & 1) {
    const std::u16string cut =
        orvanta::platform::ReadProfileString(path, section, key, kMissing, 3);
    FUZZ_CHECK(cut.size() <= 2);
  }
  (void)orvanta::platform::ReadProfileInt(path, section, key, -7);

  bool ok;
  if (remove) {
    ok = orvanta::platform::DeleteProfileKey(path, section, key);
  } else {
    ok = orvanta::platform::WriteProfileString(path, section, key, value);
    if (ok) {
      FUZZ_CHECK(orvanta::platform::ReadProfileString(path, section, key, kMissing, kRoom) ==
                 value);
    } else {
      FUZZ_CHECK(ReadFileBytes(file_path) == file);
    }
  }

  const auto after = ReadAllValues(path, pairs);
  pairs.emplace_back(section, key);
  ExpectReadsAsParsed(path, file_path, pairs);
  pairs.pop_back();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const bool written = orvanta::util::EqualsIgnoreCase(pairs[i].first, section) &&
                         orvanta::util::EqualsIgnoreCase(pairs[i].second, key);
    if (!written) FUZZ_CHECK(after[i] == before[i]);
  }
  // A text that itself starts with a byte-order mark is read in that encoding, not line by line
  // as the model here splits it.
  const bool marked =
      (encoding == 0 || encoding == 3) && text.size() >= 2 &&
      ((text[0] == '\xFF' && text[1] == '\xFE') || text.rfind("\xEF\xBB\xBF", 0) == 0);
  const Bytes rewritten = ReadFileBytes(file_path);
  if (ok && !marked && rewritten != file) {
    // A rewritten text that begins with the bytes of a mark has a mark of its own before it.
    std::string rewritten_text(rewritten.begin(), rewritten.end());
    if (rewritten_text.starts_with("\xEF\xBB\xBF")) rewritten_text.erase(0, 3);
    const std::vector<std::string> lines_after = Lines(rewritten_text);
    FUZZ_CHECK(KeepsLines(lines_before, lines_after, remove ? 0 : 2));
  }
  return 0;
}
