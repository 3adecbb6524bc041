#include "platform/Profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::platform {
namespace {

using test::TempDir;

// Copies the characters unchanged, so a UTF-8 literal becomes exactly the file's bytes and "\r\n"
// stays two bytes.
std::vector<std::uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// The length comes from the range and not from a terminator, so NUL bytes survive the trip into
// the string.
std::string Text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// UTF-16LE with its byte-order mark.
std::vector<std::uint8_t> Utf16Le(std::u16string_view text) {
  std::vector<std::uint8_t> bytes = {0xFF, 0xFE};
  for (char16_t c : text) {
    // Low byte first: u'中' (0x4E2D) is stored as 2D 4E. A surrogate pair simply goes out as two
    // such units.
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

std::vector<std::uint8_t> WithUtf8Bom(std::string_view text) {
  std::vector<std::uint8_t> bytes = {0xEF, 0xBB, 0xBF};
  for (char ch : text) bytes.push_back(static_cast<std::uint8_t>(ch));
  return bytes;
}

// A file of `bytes` in a fresh folder.
struct IniFile {
  TempDir dir;
  // Must stay below `dir`: members are initialised in declaration order, and this initialiser
  // calls `dir`.
  std::u16string path = dir.Text("test.ini");
  explicit IniFile(const std::vector<std::uint8_t>& bytes) {
    test::WriteAll(dir.Path() / "test.ini", bytes);
  }
  // Creates the folder but no file, so a write test can begin with a missing file while `path` is
  // already valid.
  IniFile() = default;
  // Reads the raw bytes without the profile functions, so a fault in their parsing cannot hide a
  // fault in what they wrote.
  [[nodiscard]] std::string Contents() const {
    return Text(test::ReadAll(dir.Path() / "test.ini"));
  }
};

TEST(ProfileRead, LookupRules) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::u16string_view section, key;
    std::size_t room;
    std::string expected;
  };
  const Case kCases[] = {
      {"plain", Bytes("[General]\nKey=value\n"), u"General", u"Key", 100, "value"},
      {"section_and_key_ignore_case", Bytes("[GENERAL]\nkEy=value\n"), u"general", u"KEY", 100,
       "value"},
      {"blanks_around_trimmed", Bytes("[General]\n  Key \t=  some value \t\n"), u"General", u"Key",
       100, "some value"},
      {"blanks_inside_header", Bytes("  [ General ]  \nKey=v\n"), u"General", u"Key", 100, "v"},
      {"double_quotes_removed", Bytes("[S]\nK=\" padded \"\n"), u"S", u"K", 100, " padded "},
      {"single_quotes_removed", Bytes("[S]\nK='x'\n"), u"S", u"K", 100, "x"},
      {"unmatched_quote_kept", Bytes("[S]\nK=\"x'\n"), u"S", u"K", 100, "\"x'"},
      {"lone_quote_kept", Bytes("[S]\nK=\"\n"), u"S", u"K", 100, "\""},
      {"first_key_wins", Bytes("[S]\nK=one\nK=two\n"), u"S", u"K", 100, "one"},
      {"first_section_wins", Bytes("[S]\nA=1\n[s]\nK=second\n"), u"S", u"K", 100, "default"},
      {"empty_value_is_not_default", Bytes("[S]\nK=\n"), u"S", u"K", 100, ""},
      {"equals_in_value", Bytes("[S]\nK=a=b\n"), u"S", u"K", 100, "a=b"},
      {"comment_is_not_a_key", Bytes("[S]\n;K=commented\n"), u"S", u"K", 100, "default"},
      {"indented_comment", Bytes("[S]\n   ; K=commented\n"), u"S", u"K", 100, "default"},
      {"line_without_equals_ignored", Bytes("[S]\nK\n"), u"S", u"K", 100, "default"},
      {"key_before_any_section", Bytes("K=loose\n[S]\n"), u"S", u"K", 100, "default"},
      {"key_of_other_section", Bytes("[T]\nK=other\n[S]\n"), u"S", u"K", 100, "default"},
      {"missing_section", Bytes("[T]\nK=x\n"), u"S", u"K", 100, "default"},
      {"crlf_lines", Bytes("[S]\r\nK=v\r\n"), u"S", u"K", 100, "v"},
      {"no_final_newline", Bytes("[S]\nK=last"), u"S", u"K", 100, "last"},
      {"header_with_trailing_text", Bytes("[S] trailing\nK=v\n"), u"S", u"K", 100, "v"},
      {"unclosed_header", Bytes("[S\nK=v\n"), u"S", u"K", 100, "v"},
      {"utf8_bom", WithUtf8Bom("[S]\nK=中文\n"), u"S", u"K", 100, "中文"},
      {"utf16le_bom", Utf16Le(u"[S]\r\nK=简体中文\r\n"), u"S", u"K", 100, "简体中文"},
      {"room_counts_terminator", Bytes("[S]\nK=abcdef\n"), u"S", u"K", 4, "abc"},
      {"room_cuts_default", Bytes(""), u"S", u"K", 4, "def"},
      {"room_zero", Bytes("[S]\nK=abc\n"), u"S", u"K", 0, ""},
      {"room_one", Bytes("[S]\nK=abc\n"), u"S", u"K", 1, ""},
      {"room_ending_inside_a_surrogate_pair", Bytes("[S]\nK=a\U0001F3ACb\n"), u"S", u"K", 3, "a"},
      {"room_ending_after_a_surrogate_pair", Bytes("[S]\nK=a\U0001F3ACb\n"), u"S", u"K", 4,
       "a\U0001F3AC"},
      {"empty_file", Bytes(""), u"S", u"K", 100, "default"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IniFile ini(c.file);
    EXPECT_EQ(util::ToUtf8(ReadProfileString(ini.path, c.section, c.key, u"default", c.room)),
              c.expected);
  }
}

TEST(ProfileRead, MissingFileOrFolderGivesTheDefault) {
  TempDir dir;
  EXPECT_EQ(ReadProfileString(dir.Text("none.ini"), u"S", u"K", u"dflt", 10), u"dflt");
  EXPECT_EQ(ReadProfileString(dir.Text("no/such/none.ini"), u"S", u"K", u"dflt", 10), u"dflt");
  // The path exists but names a folder, so an existence check alone would not be enough to reach
  // the default.
  EXPECT_EQ(ReadProfileString(dir.Text(), u"S", u"K", u"dflt", 10), u"dflt");  // a folder
  EXPECT_EQ(ReadProfileString(u"", u"S", u"K", u"dflt", 10), u"dflt");
  // A negative default comes back as it is, with no clamping.
  EXPECT_EQ(ReadProfileInt(dir.Text("none.ini"), u"S", u"K", -3), -3);
}

TEST(ProfileRead, Integers) {
  struct Case {
    const char* name;
    const char* line;  // nullptr: no key
    std::int32_t expected;
  };
  // An empty value counts as missing and gives 99, but a value without leading digits gives 0.
  // Reading stops at the first character that is no digit, so "0x10" is 0 and "12abc" is 12. Large
  // numbers wrap modulo 2^32: 4294967297 is 2^32 + 1 and gives 1, and 4294967295 gives -1.
  const Case kCases[] = {
      {"plain", "K=42", 42},
      {"leading_blanks", "K=   17", 17},
      {"negative", "K=-7", -7},
      {"plus_sign", "K=+5", 5},
      {"digits_then_text", "K=12abc", 12},
      {"digits_then_blank", "K=1 2", 1},
      {"no_digits", "K=abc", 0},
      {"sign_only", "K=-", 0},
      {"hex_is_not_read", "K=0x10", 0},
      {"quoted", "K=\"64\"", 64},
      {"empty_value_gives_default", "K=", 99},
      {"missing_key_gives_default", nullptr, 99},
      {"largest", "K=2147483647", 2147483647},
      {"smallest", "K=-2147483648", -2147483647 - 1},
      {"wraps_past_32_bits", "K=4294967297", 1},
      {"unsigned_high_value", "K=4294967295", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text = "[S]\n";
    // With nullptr the file holds only the section header, which tells a missing key from an empty
    // one.
    if (c.line != nullptr) text += std::string(c.line) + "\n";
    IniFile ini(Bytes(text));
    EXPECT_EQ(ReadProfileInt(ini.path, u"S", u"K", 99), c.expected);
  }
}

TEST(ProfileWrite, PlacesLinesAsTheRulesSay) {
  struct Write {
    std::u16string_view section, key, value;
  };
  struct Case {
    const char* name;
    std::string before;  // empty: no file
    std::vector<Write> writes;
    std::string after;
  };
  const Case kCases[] = {
      {"new_file", "", {{u"S", u"K", u"v"}}, "[S]\nK=v\n"},
      {"new_sections_in_order",
       "",
       {{u"A", u"1", u"x"}, {u"B", u"2", u"y"}, {u"A", u"3", u"z"}},
       "[A]\n1=x\n3=z\n[B]\n2=y\n"},
      {"replace_in_place",
       "[S]\nA=1\nK=old\nB=2\n",
       {{u"S", u"K", u"new"}},
       "[S]\nA=1\nK=new\nB=2\n"},
      {"replace_ignores_case", "[s]\nk=old\n", {{u"S", u"K", u"new"}}, "[s]\nK=new\n"},
      {"replace_first_of_duplicates", "[S]\nK=1\nK=2\n", {{u"S", u"K", u"x"}}, "[S]\nK=x\nK=2\n"},
      {"append_at_end_of_section_before_blank_lines",
       "[S]\nA=1\n\n[T]\nB=2\n",
       {{u"S", u"K", u"v"}},
       "[S]\nA=1\nK=v\n\n[T]\nB=2\n"},
      {"append_after_comment_in_section",
       "[S]\nA=1\n; note\n[T]\n",
       {{u"S", u"K", u"v"}},
       "[S]\nA=1\n; note\nK=v\n[T]\n"},
      {"append_to_empty_section", "[S]\n[T]\nB=2\n", {{u"S", u"K", u"v"}}, "[S]\nK=v\n[T]\nB=2\n"},
      {"new_section_at_end", "[T]\nB=2\n", {{u"S", u"K", u"v"}}, "[T]\nB=2\n[S]\nK=v\n"},
      {"first_section_of_duplicates",
       "[S]\nA=1\n[T]\n[S]\nB=2\n",
       {{u"S", u"B", u"x"}},
       "[S]\nA=1\nB=x\n[T]\n[S]\nB=2\n"},
      {"crlf_file_keeps_crlf",
       "[S]\r\nA=1\r\n",
       {{u"S", u"A", u"2"}, {u"S", u"K", u"v"}},
       "[S]\r\nA=2\r\nK=v\r\n"},
      {"missing_final_newline", "[S]\nA=1", {{u"S", u"K", u"v"}}, "[S]\nA=1\nK=v\n"},
      {"empty_value", "", {{u"S", u"K", u""}}, "[S]\nK=\n"},
      {"blanks_quoted", "", {{u"S", u"K", u" a "}}, "[S]\nK=\" a \"\n"},
      {"quote_pair_quoted", "", {{u"S", u"K", u"'a'"}}, "[S]\nK=\"'a'\"\n"},
      {"utf16_file_rewritten_as_utf8", "", {{u"S", u"K", u"中"}}, "[S]\nK=中\n"},
      {"bom_dropped", "\xEF\xBB\xBF[S]\nK=1\n", {{u"S", u"K", u"2"}}, "[S]\nK=2\n"},
      {"text_starting_like_a_utf16_file_keeps_a_mark",
       "\xEF\xBB\xBF\xFF\xFE;x\n",
       {{u"S", u"K", u"v"}},
       "\xEF\xBB\xBF\xFF\xFE;x\n[S]\nK=v\n"},
      {"text_starting_with_a_mark_keeps_a_mark",
       "\xEF\xBB\xBF\xEF\xBB\xBF;x\n",
       {{u"S", u"K", u"v"}},
       "\xEF\xBB\xBF\xEF\xBB\xBF;x\n[S]\nK=v\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IniFile ini;
    if (!c.before.empty()) test::WriteAll(ini.dir.Path() / "test.ini", Bytes(c.before));
    for (const auto& w : c.writes)
      EXPECT_TRUE(WriteProfileString(ini.path, w.section, w.key, w.value));
    EXPECT_EQ(ini.Contents(), c.after);
    // Each value reads back, from the reader and from the file's bytes parsed anew.
    const ProfileText parsed(test::ReadAll(ini.dir.Path() / "test.ini"));
    for (const auto& w : c.writes) {
      EXPECT_EQ(ReadProfileString(ini.path, w.section, w.key, u"-", 100), w.value);
      EXPECT_EQ(parsed.ReadString(w.section, w.key, u"-", 100), w.value);
    }
  }
}

TEST(ProfileWrite, Utf16FileIsRewrittenAsUtf8KeepingItsText) {
  // The existing text has to be converted, not just copied, because the new line is added in UTF-8
  // and one file cannot hold both encodings. The added section also takes over the file's CRLF
  // line ends.
  IniFile ini(Utf16Le(u"[general]\r\nTranslatorName=张三\r\n"));
  EXPECT_TRUE(WriteProfileString(ini.path, u"strings", u"1", u"一"));
  EXPECT_EQ(ini.Contents(), "[general]\r\nTranslatorName=张三\r\n[strings]\r\n1=一\r\n");
}

TEST(ProfileWrite, DeleteKey) {
  struct Case {
    const char* name;
    std::string before, after;
  };
  const Case kCases[] = {
      {"removes_its_line", "[S]\nA=1\nK=x\nB=2\n", "[S]\nA=1\nB=2\n"},
      {"ignores_case", "[s]\nk=x\n", "[s]\n"},
      {"missing_key_leaves_file", "[S]\nA=1\n", "[S]\nA=1\n"},
      {"other_section_untouched", "[T]\nK=x\n", "[T]\nK=x\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IniFile ini(Bytes(c.before));
    // Success means that the key is absent afterwards, so the rows where nothing was there to
    // remove expect true as well.
    EXPECT_TRUE(DeleteProfileKey(ini.path, u"S", u"K"));
    EXPECT_EQ(ini.Contents(), c.after);
  }
  TempDir dir;
  // The same holds for a missing file, and the call must not create an empty one.
  EXPECT_TRUE(DeleteProfileKey(dir.Text("none.ini"), u"S", u"K"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "none.ini"));
}

TEST(ProfileWrite, EveryCharacterSurvivesAWriteAndARead) {
  struct Case {
    const char* name;
    std::u16string value;
  };
  const Case kCases[] = {
      {"chinese", u"在捕获被停止之后，自动删除小于KB文件： "},
      {"leading_and_trailing_blanks", u"  both  "},
      {"tab_at_end", u"tab\t"},
      {"double_quoted", u"\"quoted\""},
      {"single_quoted", u"'quoted'"},
      {"quote_at_start_only", u"\"start"},
      {"semicolon_start", u";not a comment"},
      {"bracket_start", u"[not a section]"},
      {"equals", u"a=b=c"},
      {"surrogate_pair", u"\U0001F3AC film"},
      {"long", std::u16string(5000, u'长')},
  };
  // One file serves all the rows. Each row uses its own name as the key, so no row overwrites
  // another and the file grows as the loop runs.
  IniFile ini;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A failed write ends the test here, since the read below would have nothing to compare.
    ASSERT_TRUE(WriteProfileString(ini.path, u"S", util::FromUtf8(c.name), c.value));
    // The room of 100000 leaves space for the 5000-character value and its terminator, so a
    // mismatch cannot come from cutting.
    EXPECT_TRUE(ReadProfileString(ini.path, u"S", util::FromUtf8(c.name), u"", 100000) == c.value);
  }
}

TEST(ProfileWrite, RefusesWhatOneLineCannotHold) {
  struct Case {
    const char* name;
    std::u16string_view section, key, value;
  };
  // Each row would read back as something else, or break the line structure. Key "K=1" with value
  // "v" would give the line "K=1=v", which reads as key K with value "1=v". Key ";K" would become
  // a comment, and " K" would lose its blank and match K.
  const Case kCases[] = {
      {"line_break_in_value", u"S", u"K", u"a\nb"},
      {"carriage_return_in_value", u"S", u"K", u"a\rb"},
      {"equals_in_key", u"S", u"K=1", u"v"},
      {"empty_key", u"S", u"", u"v"},
      {"blank_around_key", u"S", u" K", u"v"},
      {"comment_key", u"S", u";K", u"v"},
      {"bracket_in_section", u"S]", u"K", u"v"},
      {"empty_section", u"", u"K", u"v"},
      {"line_break_in_section", u"S\n", u"K", u"v"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The file already holds section S, so a refused write that still touched it would show up in
    // the comparison below.
    IniFile ini(Bytes("[S]\nA=1\n"));
    EXPECT_FALSE(WriteProfileString(ini.path, c.section, c.key, c.value));
    EXPECT_EQ(ini.Contents(), "[S]\nA=1\n");
  }
}

// Bytes that are no INI text at all: every byte value, NULs, broken UTF-8.
std::vector<std::uint8_t> Garbage() {
  std::vector<std::uint8_t> bytes;
  std::uint32_t x = 12345;
  for (int i = 0; i < 4096; ++i) {
    // Unsigned arithmetic wraps by definition, and the start value is fixed, so every run tests
    // the same bytes.
    x = x * 1103515245u + 12345u;
    // Takes higher bits because the lowest bits of such a generator repeat after very few steps.
    bytes.push_back(static_cast<std::uint8_t>(x >> 16));
  }
  // Guarantees that each byte value occurs. The last one is 0xFF, so this data ends without a line
  // end and a write has to supply one.
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  return bytes;
}

TEST(ProfileMalformed, ReadsNeverFailAndWritesKeepEveryOtherByte) {
  const std::string kOther = "[Other]\nKeep=this \xE4\xB8\xAD\n";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> overlong = Bytes(kOther);
  // A single line of more than 1 MiB with no line end after it.
  overlong.insert(overlong.end(), 1 << 20, 'x');
  std::vector<std::uint8_t> garbage_then_other = Garbage();
  // Ends the last garbage line, so that the [Other] header starts a line of its own.
  garbage_then_other.push_back('\n');
  for (char ch : kOther) garbage_then_other.push_back(static_cast<std::uint8_t>(ch));
  std::vector<std::uint8_t> broken_utf8 = Bytes(kOther);
  for (std::uint8_t b : {0xC3, 0x28, 0xE2, 0x82, 0xF0, 0x9F, 0xFF, 0x00, 0x0A})
    broken_utf8.push_back(b);
  std::vector<std::uint8_t> odd_utf16 = Utf16Le(u"[Other]\nKeep=1\n");
  // Leaves half a UTF-16 unit at the end of the file.
  odd_utf16.push_back(0x41);
  const Case kCases[] = {
      {"binary_garbage", Garbage()},
      {"garbage_then_section", garbage_then_other},
      {"no_sections", Bytes("just text\nK=v\n=\n==\n[\n]\n")},
      {"overlong_line", overlong},
      {"missing_final_newline", Bytes("[Other]\nKeep=x")},
      {"broken_utf8", broken_utf8},
      {"nul_bytes", {'[', 'O', 0, ']', '\n', 'K', 0, '=', 0, '\n'}},
      {"only_bom", {0xEF, 0xBB, 0xBF}},
      {"utf16_bom_only", {0xFF, 0xFE}},
      {"utf16_odd_length", odd_utf16},
      {"lone_carriage_returns", Bytes("[Other]\rKeep=1\r\r")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IniFile ini(c.bytes);
    EXPECT_EQ(ReadProfileString(ini.path, u"General", u"Key", u"d", 64), u"d");
    EXPECT_EQ(ReadProfileInt(ini.path, u"General", u"Key", 7), 7);
    // None of the inputs has a [General] section, so this write must append both a header and a
    // key line.
    ASSERT_TRUE(WriteProfileString(ini.path, u"General", u"Key", u"value"));
    EXPECT_EQ(ReadProfileString(ini.path, u"General", u"Key", u"d", 64), u"value");
    const std::string after = ini.Contents();
    if (c.bytes.size() >= 2 && c.bytes[0] == 0xFF && c.bytes[1] == 0xFE) continue;  // re-encoded
    // Everything the file held is still there, in front of the new section.
    std::string before = Text(c.bytes);
    // A write drops the UTF-8 mark, so it is taken off the expected text too. For only_bom nothing
    // remains, and the prefix check then passes trivially.
    if (before.rfind("\xEF\xBB\xBF", 0) == 0) before.erase(0, 3);
    EXPECT_EQ(after.compare(0, before.size(), before), 0);
    // If the new file were shorter than the old one, `substr` would throw on the larger offset.
    // With the minimum the test reports failed comparisons instead.
    std::string added = after.substr(std::min(before.size(), after.size()));
    // For "[Other]\nKeep=x" the added part is "\n[General]\nKey=value\n", and its first byte only
    // completes the old last line. When the old text was empty or already ended in a line end, the
    // byte is left in, so a stray blank line would fail the test.
    if (!before.empty() && before.back() != '\n' && !added.empty() && added[0] == '\n') {
      added.erase(0, 1);  // the last line gets its missing line end
    }
    std::erase(added, '\r');  // a file whose first line ends in "\r" gets "\r\n" lines
    EXPECT_EQ(added, "[General]\nKey=value\n");
  }
}

TEST(ProfileMalformed, AFileTooLargeOrUnreadableIsNeverRewritten) {
  TempDir dir;
  // A folder under the file's name cannot be read, so it is not replaced.
  std::filesystem::create_directory(dir.Path() / "folder.ini");
  EXPECT_FALSE(WriteProfileString(dir.Text("folder.ini"), u"S", u"K", u"v"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "folder.ini"));

  const auto big = dir.Path() / "big.ini";
  {
    std::vector<std::uint8_t> bytes = Bytes("[S]\nK=1\n");
    bytes.resize(static_cast<std::size_t>(kMaxProfileFileSize) + 1, 'x');
    test::WriteAll(big, bytes);
  }
  EXPECT_EQ(ReadProfileString(dir.Text("big.ini"), u"S", u"K", u"d", 10), u"d");
  EXPECT_FALSE(WriteProfileString(dir.Text("big.ini"), u"S", u"K", u"2"));
  EXPECT_EQ(std::filesystem::file_size(big), static_cast<std::uintmax_t>(kMaxProfileFileSize) + 1);

  EXPECT_FALSE(WriteProfileString(dir.Text("no/such/folder.ini"), u"S", u"K", u"v"));

  // A named pipe is not waited on and not replaced.
  ASSERT_EQ(mkfifo((dir.Path() / "pipe.ini").c_str(), 0600), 0);
  EXPECT_EQ(ReadProfileString(dir.Text("pipe.ini"), u"S", u"K", u"d", 10), u"d");
  EXPECT_FALSE(WriteProfileString(dir.Text("pipe.ini"), u"S", u"K", u"v"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir.Path() / "pipe.ini"));

  // Whole files: none of these is read, written or replaced.
  const ProfileText text(Bytes("[S]\nK=1\n"));
  for (const char* name : {"folder.ini", "big.ini", "pipe.ini", "no/such/folder.ini"}) {
    SCOPED_TRACE(name);
    ProfileText read = text;
    EXPECT_FALSE(ReadProfileFile(dir.Text(name), read));
    EXPECT_EQ(read.ReadString(u"S", u"K", u"d", 10), u"d");
    if (std::string_view(name) != "big.ini") {  // too large to read, not to replace
      EXPECT_FALSE(WriteProfileFile(dir.Text(name), text));
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "folder.ini"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir.Path() / "pipe.ini"));
}

TEST(ProfileWrite, RewritingTheSameValueLeavesTheFileUntouched) {
  IniFile ini(Bytes("[S]\r\nK=v\r\n"));
  const auto before_time = std::filesystem::last_write_time(ini.dir.Path() / "test.ini");
  // Moves the stamp back an hour, so that a rewrite would be noticed even where file times are
  // coarse.
  std::filesystem::last_write_time(ini.dir.Path() / "test.ini",
                                   before_time - std::chrono::hours(1));
  // Reads the stamp back because the file system may round what was set; the later comparison
  // needs the stored value.
  const auto old_time = std::filesystem::last_write_time(ini.dir.Path() / "test.ini");
  EXPECT_TRUE(WriteProfileString(ini.path, u"S", u"K", u"v"));
  EXPECT_EQ(std::filesystem::last_write_time(ini.dir.Path() / "test.ini"), old_time);
  EXPECT_EQ(ini.Contents(), "[S]\r\nK=v\r\n");
}

}  // namespace
}  // namespace orvanta::platform

namespace orvanta::platform {
namespace {

// Random INI-like files built from the pieces that matter (headers, keys of either case,
// comments, blank lines, CR, broken bytes); after one write, reading gives the value and every
// other line is still there, in order, byte for byte.
TEST(ProfileMalformed, OneWriteChangesOnlyOneLineOfAnyFile) {
  // "[general ]" names the same section as "[General]", and the unclosed "[General" counts as a
  // header too, so duplicates of the target section turn up. The NUL piece is built with a length
  // because the literal "\0" would convert to an empty string.
  const std::vector<std::string> kPieces = {
      "[General]",
      "[general ]",
      "[Other]",
      "[",
      "]",
      "Key=old",
      " key = old ",
      "Key",
      "Other=1",
      ";Key=c",
      "",
      "  ",
      "\r",
      "\xFF\xFE",
      "\xE4\xB8",
      std::string(1, '\0'),
      "=x",
      "[General",
      "Key=\"q\"",
  };
  std::uint32_t seed = 99;
  // Takes `seed` by reference, so every call moves the one sequence on. The result lies in 0 to n
  // - 1, and n must not be zero. With the fixed start, a failing round number stands for the same
  // file in every run.
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    // Drops the low eight bits, which have short cycles; the lowest one merely alternates.
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> lines;
    // From 0 to 11 lines, so an empty file is among the inputs.
    const std::uint32_t count = next(12);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string line = kPieces[next(static_cast<std::uint32_t>(kPieces.size()))];
      // About one line in three joins two pieces, such as "[Other]Key=old", a header with trailing
      // text.
      if (next(3) == 0) line += kPieces[next(static_cast<std::uint32_t>(kPieces.size()))];
      lines.push_back(line);
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      text += lines[i];
      // Only the last line draws a random number here, so about half of the files with lines lack
      // the final line end.
      if (i + 1 < lines.size() || next(2) == 0) text += '\n';
    }
    // A leading FF FE would mark the file as UTF-16. The write would then re-encode it and the
    // byte comparison below would mean nothing, so the first byte is changed.
    if (!text.empty() && text[0] == '\xFF' && text.size() > 1 && text[1] == '\xFE') text[0] = 'x';
    // A leading UTF-8 mark would be dropped by the write and make the first line differ.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text[0] = 'x';
    IniFile ini(Bytes(text));
    // One value needs UTF-8 encoding, the other needs quotes to keep its blanks.
    const std::u16string value = next(2) == 0 ? u"新值" : u" padded ";
    ASSERT_TRUE(WriteProfileString(ini.path, u"General", u"Key", value));
    EXPECT_TRUE(ReadProfileString(ini.path, u"General", u"Key", u"", 100) == value);

    // Split both versions into lines and check that removing one line of the new file (the
    // written one) and at most one line of the old file (the replaced one) leaves equal lists.
    auto split = [](const std::string& t) {
      std::vector<std::string> out;
      std::size_t begin = 0;
      while (begin < t.size()) {
        std::size_t end = t.find('\n', begin);
        if (end == std::string::npos) end = t.size();
        out.push_back(t.substr(begin, end - begin));
        begin = end + 1;
      }
      return out;
    };
    const std::vector<std::string> before = split(text);
    std::vector<std::string> after = split(ini.Contents());
    bool found = false;
    // Tries each line of the new file as the written one. Take old lines [Other], Other=1 and new
    // lines [Other], Other=1, [General], Key=新值: skipping index 3 leaves three lines, the header
    // is popped, and the two left equal the old list.
    for (std::size_t skip_new = 0; skip_new < after.size() && !found; ++skip_new) {
      std::vector<std::string> rest = after;
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(skip_new));
      // The size test comes first because `back()` needs a line to exist. The count condition
      // keeps a [General] header that the old file already ended with. Matching only the start
      // allows for a trailing '\r' on the new header.
      if (rest.size() > 0 && rest.back().rfind("[General]", 0) == 0 &&
          rest.size() == before.size() + 1) {
        rest.pop_back();  // a new section header came with the line
      }
      if (rest == before) found = true;
      // Covers replacement: old [General], Key=old and new [General], Key=新值 both shrink to the
      // header alone once index 1 is left out of each.
      for (std::size_t skip_old = 0; skip_old < before.size() && !found; ++skip_old) {
        std::vector<std::string> old_rest = before;
        old_rest.erase(old_rest.begin() + static_cast<std::ptrdiff_t>(skip_old));
        if (rest == old_rest) found = true;
      }
    }
    EXPECT_TRUE(found) << "before:\n" << text << "\nafter:\n" << ini.Contents();
  }
}

}  // namespace
}  // namespace orvanta::platform

namespace orvanta::platform {
namespace {

// A file mapped into memory for writing. Once a page has been written through the mapping, more
// writes to it change the file's bytes without a new stamp from the file system.
struct SharedMapping {
  int fd = -1;
  char* bytes = nullptr;
  std::size_t size = 0;
  bool Map(const std::filesystem::path& path) {
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    size = static_cast<std::size_t>(std::filesystem::file_size(path));
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED || size == 0) return false;
    bytes = static_cast<char*>(at);
    volatile char* first = bytes;  // a write the compiler keeps: it makes the page writable
    *first = *first;
    return true;
  }
  ~SharedMapping() {
    if (bytes != nullptr) munmap(bytes, size);
    if (fd >= 0) close(fd);
  }
};

// A file is parsed once and kept; whatever changes the file, and whichever of its names it is
// read through, every call sees the file as it is. The changes below come faster than a file
// system's timestamps move, several of them keep the size, one puts the old modification time
// back.
TEST(ProfileKeptCopy, EveryCallSeesTheFileAsItIs) {
  enum class Do {
    Put,         // the file's bytes replaced in place (same inode)
    PutOldTime,  // Put, then the modification time set back to what it was
    RenameOver,  // a new file renamed over it
    Link,        // a hard link "link.ini" made to it
    Map,         // the file mapped into memory, shared, and its first byte written again
    MapPut,      // `text` (of the file's size) copied into the mapping: the bytes change, while
                 // size, times and inode stay as they were
    Remove,      // the file removed
    MakeFolder,  // a folder made under its name
    Read,        // [S] K reads as `text` ("-" when the key or file is missing)
    Write,       // WriteProfileString [S] K = `text`, which succeeds
    WriteFails,  // WriteProfileString [S] K = `text`, which fails
    Delete,      // DeleteProfileKey [S] K
    PutWhole,    // WriteProfileFile with `text` as the file's text, which succeeds
    ReadWhole,   // ReadProfileFile's text reads [S] K as `text` ("-": missing, and no text)
    Contents,    // the file holds exactly `text`
  };
  // The names the steps use: the file, the same through "./", a symbolic link, a hard link.
  enum Name { kFile, kDotted, kSymlink, kHardLink };
  struct Step {
    Do action;
    const char* text;
    Name name = kFile;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case kCases[] = {
      {"rewritten_with_the_same_size",
       {{Do::Put, "[S]\nK=1\n"}, {Do::Read, "1"}, {Do::Put, "[S]\nK=2\n"}, {Do::Read, "2"}}},
      {"rewritten_with_the_old_modification_time",
       {{Do::Put, "[S]\nK=1\n"}, {Do::Read, "1"}, {Do::PutOldTime, "[S]\nK=2\n"}, {Do::Read, "2"}}},
      {"grown_and_cut",
       {{Do::Put, "[S]\nK=1\n"},
        {Do::Read, "1"},
        {Do::Put, "[S]\nK=longer\n"},
        {Do::Read, "longer"},
        {Do::Put, "[S]\n"},
        {Do::Read, "-"}}},
      {"changed_through_a_mapping_that_keeps_its_stamp",
       {{Do::Put, "[S]\nK=1\n"},
        {Do::Map, ""},
        {Do::Read, "1"},
        {Do::MapPut, "[S]\nK=2\n"},
        {Do::Read, "2"}}},
      {"a_write_after_a_change_that_kept_the_stamp",
       {{Do::Put, "[S]\nK=1\n"},
        {Do::Map, ""},
        {Do::Read, "1"},
        {Do::MapPut, "[S]\nJ=2\n"},
        {Do::Write, "3"},
        {Do::Contents, "[S]\nJ=2\nK=3\n"}}},
      {"a_whole_file_written_reads_back_at_once",
       {{Do::Put, "[S]\nK=1\n"},
        {Do::Read, "1"},
        {Do::PutWhole, "[S]\nK=2\n"},
        {Do::Read, "2"},
        {Do::Write, "3"},
        {Do::Contents, "[S]\nK=3\n"}}},
      {"a_whole_file_read_after_a_change",
       {{Do::Put, "[S]\nK=1\n"},
        {Do::ReadWhole, "1"},
        {Do::Put, "[S]\nK=2\n"},
        {Do::ReadWhole, "2"},
        {Do::Remove, ""},
        {Do::ReadWhole, "-"}}},
      {"renamed_over",
       {{Do::Put, "[S]\nK=1\n"}, {Do::Read, "1"}, {Do::RenameOver, "[S]\nK=2\n"}, {Do::Read, "2"}}},
      {"removed_and_made_again",
       {{Do::Put, "[S]\nK=1\n"},
        {Do::Read, "1"},
        {Do::Remove, ""},
        {Do::Read, "-"},
        {Do::Write, "3"},
        {Do::Contents, "[S]\nK=3\n"}}},
      {"replaced_by_a_folder",
       {{Do::Put, "[S]\nK=1\n"},
        {Do::Read, "1"},
        {Do::Remove, ""},
        {Do::MakeFolder, ""},
        {Do::Read, "-"},
        {Do::WriteFails, "2"}}},
      {"a_write_reads_back_at_once",
       {{Do::Put, "[S]\nK=1\nJ=x\n"},
        {Do::Read, "1"},
        {Do::Write, "2"},
        {Do::Read, "2"},
        {Do::Delete, ""},
        {Do::Read, "-"},
        {Do::Contents, "[S]\nJ=x\n"}}},
      {"a_write_keeps_what_changed_behind_the_reader",
       {{Do::Put, "[S]\nK=1\n"},
        {Do::Read, "1"},
        {Do::Put, "[S]\nK=1\nJ=x\n"},
        {Do::Write, "2"},
        {Do::Contents, "[S]\nK=2\nJ=x\n"}}},
      {"a_change_right_after_a_write",
       {{Do::Write, "1"}, {Do::Put, "[S]\nK=2\n"}, {Do::Read, "2"}}},
      {"two_names_of_one_path",
       {{Do::Put, "[S]\nK=1\n"},
        {Do::Read, "1"},
        {Do::Read, "1", kDotted},
        {Do::Write, "2", kDotted},
        {Do::Read, "2"},
        {Do::Write, "3"},
        {Do::Read, "3", kDotted}}},
      {"a_symbolic_link_and_its_file",
       {{Do::Put, "[S]\nK=1\n"},
        {Do::Read, "1", kSymlink},
        {Do::Write, "2"},
        {Do::Read, "2", kSymlink},
        {Do::Write, "3", kSymlink},
        {Do::Read, "3"}}},
      {"a_hard_link_and_its_file",
       {{Do::Put, "[S]\nK=1\n"},
        {Do::Link, ""},
        {Do::Read, "1", kHardLink},
        {Do::Write, "2"},
        {Do::Read, "2", kHardLink},
        {Do::Put, "[S]\nK=4\n"},
        {Do::Read, "4", kHardLink}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.Path() / "test.ini";
    std::filesystem::create_symlink(file, dir.Path() / "sym.ini");
    const std::u16string names[] = {dir.Text("test.ini"), dir.Text("./test.ini"),
                                    dir.Text("sym.ini"), dir.Text("link.ini")};
    SharedMapping mapping;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE(i);
      const std::u16string& path = names[step.name];
      const std::string text = step.text;
      switch (step.action) {
        case Do::Put:
          test::WriteAll(file, Bytes(text));
          break;
        case Do::PutOldTime: {
          struct stat before {};
          ASSERT_EQ(stat(file.c_str(), &before), 0);
          test::WriteAll(file, Bytes(text));
          const timespec times[2] = {before.st_atim, before.st_mtim};
          ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
          break;
        }
        case Do::RenameOver:
          test::WriteAll(dir.Path() / "new.ini", Bytes(text));
          std::filesystem::rename(dir.Path() / "new.ini", file);
          break;
        case Do::Map:
          ASSERT_TRUE(mapping.Map(file));
          break;
        case Do::MapPut:
          ASSERT_EQ(text.size(), mapping.size);
          std::copy(text.begin(), text.end(), mapping.bytes);
          break;
        case Do::Link:
          std::filesystem::create_hard_link(file, dir.Path() / "link.ini");
          break;
        case Do::Remove:
          std::filesystem::remove(file);
          break;
        case Do::MakeFolder:
          std::filesystem::create_directory(file);
          break;
        case Do::Read:
          EXPECT_EQ(util::ToUtf8(ReadProfileString(path, u"S", u"K", u"-", 100)), text);
          break;
        case Do::Write:
          EXPECT_TRUE(WriteProfileString(path, u"S", u"K", util::FromUtf8(text)));
          break;
        case Do::WriteFails:
          EXPECT_FALSE(WriteProfileString(path, u"S", u"K", util::FromUtf8(text)));
          break;
        case Do::Delete:
          EXPECT_TRUE(DeleteProfileKey(path, u"S", u"K"));
          break;
        case Do::PutWhole:
          EXPECT_TRUE(WriteProfileFile(path, ProfileText(Bytes(text))));
          break;
        case Do::ReadWhole: {
          ProfileText whole(Bytes("[S]\nK=stale\n"));
          EXPECT_EQ(ReadProfileFile(path, whole), text != "-");
          EXPECT_EQ(util::ToUtf8(whole.ReadString(u"S", u"K", u"-", 100)), text);
          break;
        }
        case Do::Contents:
          EXPECT_EQ(Text(test::ReadAll(file)), text);
          break;
      }
    }
  }
}

// More files than are kept, read and written in turn: each answers with its own values.
TEST(ProfileKeptCopy, ManyFilesInTurnEachKeepTheirOwnValues) {
  TempDir dir;
  constexpr int kFiles = 20;
  auto name_of = [](int i) {
    std::string name = std::to_string(i);
    name += ".ini";
    return name;
  };
  for (int i = 0; i < kFiles; ++i) {
    std::string text = "[S]\nK=";
    text += std::to_string(i);
    test::WriteAll(dir.Path() / name_of(i), Bytes(text));
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < kFiles; ++i) {
      const std::u16string path = dir.Text(name_of(i));
      const std::u16string expected = util::FromUtf8(std::to_string(i * (round + 1)));
      EXPECT_EQ(ReadProfileString(path, u"S", u"K", u"-", 100), expected);
      ASSERT_TRUE(
          WriteProfileString(path, u"S", u"K", util::FromUtf8(std::to_string(i * (round + 2)))));
    }
  }
}

// Two threads writing keys of their own into one file: every key of both ends up in it.
TEST(ProfileKeptCopy, TwoThreadsWritingOneFileLoseNoWrite) {
  TempDir dir;
  const std::u16string path = dir.Text("test.ini");
  constexpr int kKeys = 100;
  auto writer = [&path](std::u16string section) {
    for (int i = 0; i < kKeys; ++i) {
      const std::u16string number = util::FromUtf8(std::to_string(i));
      EXPECT_TRUE(WriteProfileString(path, section, number, section + number));
      EXPECT_EQ(ReadProfileString(path, section, number, u"-", 100), section + number);
    }
  };
  std::thread first(writer, u"A");
  std::thread second(writer, u"B");
  first.join();
  second.join();
  for (const std::u16string section : {u"A", u"B"}) {
    for (int i = 0; i < kKeys; ++i) {
      const std::u16string number = util::FromUtf8(std::to_string(i));
      EXPECT_EQ(ReadProfileString(path, section, number, u"-", 100), section + number);
    }
  }
}

}  // namespace
}  // namespace orvanta::platform
