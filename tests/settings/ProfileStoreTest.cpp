#include "app/settings/ProfileStore.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/Profile.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::settings {
namespace {

using test::TempDir;

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

// Each byte becomes two upper-case digits, with one space between bytes and none at the end, so n
// bytes take 3n - 1 characters: three bytes give eight.
TEST(BinaryText, Encoding) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  const Case kCases[] = {
      {"three_bytes", Bytes({0x0A, 0xFF, 0x10}), "0A FF 10"},
      {"one_byte", Bytes({0x00}), "00"},
      {"none", {}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(util::ToUtf8(EncodeBinaryText(c.bytes)), c.text);
  }
  // 2,731 bytes fill the 8,192-character area exactly; the rest are dropped.
  const std::vector<std::uint8_t> many(3000, 0xAB);
  const std::u16string text = EncodeBinaryText(many);
  EXPECT_EQ(text.size(), 8192u);
  // 3 * 2731 - 1 = 8192, so the cut falls between bytes and the text ends in a complete pair.
  EXPECT_EQ(text.substr(text.size() - 3), u" AB");
}

// Spaces are skipped and either letter case is accepted. Digits are paired from the left, and one
// left over at the end becomes a low digit: ABC gives AB and 0C, not C0. A character that is no
// digit counts as zero or ends the byte, so 4G gives 04. Decoding stops when the area is full.
TEST(BinaryText, Decoding) {
  struct Case {
    const char* name;
    std::u16string_view text;
    std::size_t room;
    std::vector<std::uint8_t> bytes;  // what is stored
  };
  const Case kCases[] = {
      {"three_bytes", u"0A FF 10", 3, Bytes({0x0A, 0xFF, 0x10})},
      {"area_full_stops", u"0A FF 10", 2, Bytes({0x0A, 0xFF})},
      {"lower_case", u"0a ff", 2, Bytes({0x0A, 0xFF})},
      {"no_spaces", u"0AFF10", 3, Bytes({0x0A, 0xFF, 0x10})},
      {"many_spaces", u"  0A   FF", 2, Bytes({0x0A, 0xFF})},
      {"digit_then_other", u"4G", 1, Bytes({0x04})},
      {"other_then_digit", u"G4", 1, Bytes({0x00})},
      {"single_digit_at_end", u"0A F", 2, Bytes({0x0A, 0x0F})},
      {"odd_pairing", u"ABC", 2, Bytes({0xAB, 0x0C})},
      {"empty", u"", 2, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The filler 0xEE occurs in no expected result, so a write past the stored count shows. The
    // empty text is the case that leaves room unused, and both of its bytes must keep the filler.
    std::vector<std::uint8_t> area(c.room, 0xEE);
    const std::size_t stored = DecodeBinaryText(c.text, area);
    ASSERT_EQ(stored, c.bytes.size());
    EXPECT_EQ(
        std::vector<std::uint8_t>(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(stored)),
        c.bytes);
    for (std::size_t i = stored; i < area.size(); ++i) EXPECT_EQ(area[i], 0xEE);  // untouched
  }
}

TEST(ProfileStore, BinaryValueWritesHexAndReadsIntoASmallerArea) {
  TempDir dir;
  const auto path = dir.Text("s.ini");
  std::array<std::uint8_t, 3> bytes = {0x0A, 0xFF, 0x10};
  ProfileStore writer(ProfileStore::kWriteMode, path, u"Bin");
  EXPECT_TRUE(writer.BinaryValue(u"Data", bytes));
  EXPECT_EQ(platform::ReadProfileString(path, u"Bin", u"Data", u"", 100), u"0A FF 10");

  std::array<std::uint8_t, 2> small = {0, 0};
  ProfileStore reader(ProfileStore::kReadMode, path, u"Bin");
  // The area's size sets the limit: three bytes are stored, two are read, and the call still
  // succeeds.
  EXPECT_TRUE(reader.BinaryValue(u"Data", small));
  EXPECT_EQ(small, (std::array<std::uint8_t, 2>{0x0A, 0xFF}));
  EXPECT_FALSE(reader.BinaryValue(u"Missing", small));

  // Zero bytes write the empty text, which a read then reports as nothing.
  EXPECT_TRUE(writer.BinaryValue(u"Empty", std::span<std::uint8_t>{}));
  // The fallback "none" tells an empty value from an absent key; getting empty text back proves
  // that the key was written.
  EXPECT_EQ(platform::ReadProfileString(path, u"Bin", u"Empty", u"none", 100), u"");
  EXPECT_FALSE(reader.BinaryValue(u"Empty", small));

  // The directory does not exist, so the write fails. The failure shows both in the call's result
  // and afterwards in WriteFailed.
  ProfileStore nowhere(ProfileStore::kWriteMode, dir.Text("no/such/s.ini"), u"Bin");
  EXPECT_FALSE(nowhere.BinaryValue(u"Data", bytes));
  EXPECT_TRUE(nowhere.WriteFailed());
}

TEST(ProfileStore, IntegerOperationsRead) {
  struct Case {
    const char* name;
    const char* value;  // nullptr: no key
    std::int32_t as_int;
    std::uint16_t as_word;
    std::int16_t as_short;
  };
  // Defaults: int 5, word 65535, short -1.
  const Case kCases[] = {
      {"missing", nullptr, 5, 65535, -1},
      {"small", "42", 42, 42, 42},
      {"negative", "-2", -2, 65534, -2},
      {"above_16_bits_keeps_low_bits", "70000", 70000, 4464, 4464},
      {"word_max", "65535", 65535, 65535, -1},
      {"short_min", "-32768", -32768, 32768, -32768},
      {"text", "x1", 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.Text("s.ini");
    if (c.value != nullptr) {
      ASSERT_TRUE(platform::WriteProfileString(path, u"S", u"K", util::FromUtf8(c.value)));
    }
    ProfileStore store(ProfileStore::kReadMode, path, u"S");
    // These starting values match no expected result, so a call that left its variable alone would
    // fail.
    std::int32_t i = 999, l = 999, b = 999;
    std::uint16_t w = 7;
    std::int16_t s = 7;
    EXPECT_EQ(store.IntValue(u"K", i, 5), 1);
    EXPECT_EQ(store.LongValue(u"K", l, 5), 1);
    // The flag is kept as a full integer and not reduced to 0 or 1: a stored 42 comes back as 42.
    EXPECT_EQ(store.BoolValue(u"K", b, 5), 1);
    EXPECT_EQ(store.WordValue(u"K", w, 65535), 1);
    EXPECT_EQ(store.ShortValue(u"K", s, -1), 1);
    EXPECT_EQ(i, c.as_int);
    EXPECT_EQ(l, c.as_int);
    EXPECT_EQ(b, c.as_int);
    EXPECT_EQ(w, c.as_word);
    EXPECT_EQ(s, c.as_short);
  }
}

TEST(ProfileStore, WriteModeStoresDecimalTextAndReadModeWritesNothing) {
  TempDir dir;
  const auto path = dir.Text("s.ini");
  ProfileStore store(ProfileStore::kWriteMode, path, u"S");
  std::int32_t i = -12;
  std::uint16_t w = 65535;
  std::int16_t s = -3;
  std::u16string text = u"abcdef";
  store.IntValue(u"I", i, 0);
  store.WordValue(u"W", w, 0);
  store.ShortValue(u"H", s, 0);
  store.StringValue(u"T", text, u"", 4);  // room 4 keeps three characters
  EXPECT_FALSE(store.WriteFailed());
  EXPECT_EQ(i, -12);
  EXPECT_EQ(w, 65535);
  EXPECT_EQ(s, -3);
  // The exact bytes also fix the layout: keys in the order written, no spaces around the equals
  // sign, and bare line feeds.
  const auto bytes = test::ReadAll(dir.Path() / "s.ini");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[S]\nI=-12\nW=65535\nH=-3\nT=abc\n");

  ProfileStore reader(ProfileStore::kReadMode, path, u"S");
  std::u16string out = u"unchanged";
  reader.StringValue(u"Missing", out, u"dflt", 260);
  EXPECT_EQ(out, u"dflt");
  // The room limits reading as well: the stored abc comes back as ab, one character fewer than the
  // room of 3.
  reader.StringValue(u"T", out, u"dflt", 3);
  EXPECT_EQ(out, u"ab");
  const auto after = test::ReadAll(dir.Path() / "s.ini");
  // Reading the missing key handed out its default but must not have saved it to the file.
  EXPECT_EQ(after, bytes);
}

// The key is deleted as "a" although it was written as "A", so names match regardless of case.
// Deletion changes the file even in read mode, and the section header and the other key stay.
TEST(ProfileStore, DeleteKeyWorksInEitherMode) {
  for (std::int32_t mode : {ProfileStore::kReadMode, ProfileStore::kWriteMode}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const auto path = dir.Text("s.ini");
    ASSERT_TRUE(platform::WriteProfileString(path, u"S", u"A", u"1"));
    ASSERT_TRUE(platform::WriteProfileString(path, u"S", u"B", u"2"));
    ProfileStore store(mode, path, u"S");
    EXPECT_EQ(store.DeleteKey(u"a"), 1);
    const auto bytes = test::ReadAll(dir.Path() / "s.ini");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[S]\nB=2\n");
  }
}

// A store on a text in memory acts as one on a file holding that text: each operation changes
// the text as the other changes the file, refuses the same writes and reads the same values.
TEST(ProfileStore, OnATextItActsAsOnAFileHoldingIt) {
  const std::string before = "[S]\r\nA=1\r\nT='q'\r\n[Other]\r\nA=2\r\n";
  const std::vector<std::uint8_t> before_bytes(before.begin(), before.end());
  TempDir dir;
  test::WriteAll(dir.Path() / "file.ini", before_bytes);
  platform::ProfileText text(before_bytes);
  ProfileStore on_file(ProfileStore::kWriteMode, dir.Text("file.ini"), u"S");
  ProfileStore on_text(ProfileStore::kWriteMode, text, u"S");
  for (ProfileStore* store : {&on_file, &on_text}) {
    std::int32_t number = -12;
    std::u16string padded = u" padded ";
    std::u16string broken = u"a\nb";
    std::array<std::uint8_t, 2> bytes = {0x01, 0xFE};
    EXPECT_FALSE(store->WriteFailed());
    store->IntValue(u"a", number, 0);
    store->StringValue(u"New", padded, u"", 260);
    EXPECT_TRUE(store->BinaryValue(u"Bin", bytes));
    store->DeleteKey(u"T");
    EXPECT_FALSE(store->WriteFailed());
    store->StringValue(u"Bad", broken, u"", 260);
    EXPECT_TRUE(store->WriteFailed());
  }
  ASSERT_TRUE(platform::WriteProfileFile(dir.Text("text.ini"), text));
  const auto written = test::ReadAll(dir.Path() / "file.ini");
  EXPECT_EQ(std::string(written.begin(), written.end()),
            "[S]\r\na=-12\r\nNew=\" padded \"\r\nBin=01 FE\r\n[Other]\r\nA=2\r\n");
  EXPECT_EQ(test::ReadAll(dir.Path() / "text.ini"), written);

  platform::ProfileText read_back(written);
  ProfileStore from_file(ProfileStore::kReadMode, dir.Text("file.ini"), u"S");
  ProfileStore from_text(ProfileStore::kReadMode, read_back, u"S");
  for (ProfileStore* store : {&from_file, &from_text}) {
    std::int32_t number = 0;
    std::u16string padded, missing;
    std::array<std::uint8_t, 2> bytes = {};
    store->IntValue(u"A", number, 0);
    store->StringValue(u"NEW", padded, u"", 5);
    store->StringValue(u"T", missing, u"gone", 260);
    EXPECT_TRUE(store->BinaryValue(u"Bin", bytes));
    EXPECT_EQ(number, -12);
    EXPECT_EQ(padded, u" pad");
    EXPECT_EQ(missing, u"gone");
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 2>{0x01, 0xFE}));
  }
}

}  // namespace
}  // namespace orvanta::settings
