#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "lang/LanguageFile.h"
#include "platform/Profile.h"
#include "resources/DialogTemplate.h"
#include "resources/MenuTemplate.h"
#include "tests/lang/LanguageTestSupport.h"
#include "util/Utf16.h"

namespace orvanta::lang {
namespace {

using resources::ControlKind;
using resources::ControlTemplate;
using resources::DialogTemplate;
using resources::MenuItemTemplate;
using resources::MenuTemplate;
using resources::StringResource;
using test_support::LanguageFolder;
using test_support::SectionKeys;

// Leaves out dialog 107. The 0 is no dialog number but the end mark of the list.
constexpr std::array<std::int32_t, 2> kExcludeCrashReport = {107, 0};

// Prefixes every key with its section, for the expected lists below.
std::vector<std::string> Keys(const std::string& section, const std::vector<std::string>& keys) {
  // The header is an entry of its own, in the form SectionKeys gives it: section "dialog_112" with
  // keys "1" and "1005" becomes "[dialog_112]", "dialog_112/1", "dialog_112/1005".
  std::vector<std::string> out = {"[" + section + "]"};
  for (const auto& k : keys) out.push_back(section + "/" + k);
  return out;
}

// Joins the lists in the order given, so the order of the arguments states the order of the
// sections in the file.
std::vector<std::string> Concat(const std::vector<std::vector<std::string>>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::vector<std::string> kGeneral = Keys("general", {"TranslatorName", "TranslatorURL"});
const std::vector<std::string> kDialog109 =
    Keys("dialog_109", {"caption", "1007", "1008", "1011", "1015", "1016", "1019", "1017",
                        "1018",    "1009", "1010", "1020", "1012", "1",    "1000", "1001",
                        "1002",    "1014", "1021", "1024", "1022", "1025", "1026", "1070"});
const std::vector<std::string> kDialog111 =
    Keys("dialog_111", {"caption", "1022", "1", "2", "1025", "1026", "1027", "1028", "1029", "1030",
                        "1031", "1040", "1042", "1043"});
const std::vector<std::string> kDialog112 = Keys("dialog_112", {"1", "1005"});
// The capture list's texts are 20 to 45, the names of the media formats in it 46 to 52, the
// state texts 60 to 75, the start checks' 80 to 84, the Program column's and the summary's
// counts of what was not recorded 90 to 99, Start a browser's 100 and 101.
std::vector<std::string> StringKeys(std::vector<std::string> first) {
  for (int n = 20; n <= 52; ++n) first.push_back(std::to_string(n));
  for (int n = 60; n <= 75; ++n) first.push_back(std::to_string(n));
  for (int n = 80; n <= 84; ++n) first.push_back(std::to_string(n));
  for (int n = 90; n <= 101; ++n) first.push_back(std::to_string(n));
  return first;
}
const std::vector<std::string> kStrings =
    Keys("strings", StringKeys({"1", "2", "3", "4", "5", "6"}));

// The fallback "<missing>" tells an absent key from a key with an empty value, which reads as "".
// SectionKeys could not show that difference in values.
std::string Value(const LanguageFolder& folder, std::u16string_view section,
                  std::u16string_view key) {
  return util::ToUtf8(platform::ReadProfileString(folder.dir.Text("orvanta_lng.ini"), section, key,
                                                  u"<missing>", 4096));
}

TEST(LanguageWriter, AFreshFileHoldsEveryBuiltInTextInWalkOrder) {
  LanguageFolder folder;
  LanguageFile language(folder.module);
  language.Save(kExcludeCrashReport);
  EXPECT_FALSE(language.IsActive());  // the path is emptied at the end

  // One comparison covers order and completeness: a missing, surplus or moved key makes the lists
  // differ.
  EXPECT_EQ(SectionKeys(folder.Read()),
            Concat({kGeneral, kDialog109, kDialog111, kDialog112, kStrings}));
  // An empty result means that the key was written without a value; an absent key would give
  // "<missing>".
  EXPECT_EQ(Value(folder, u"general", u"TranslatorName"), "");
  EXPECT_EQ(Value(folder, u"general", u"TranslatorURL"), "");
  // Searches the raw text, so "rtl" may not occur in any name or value either.
  EXPECT_EQ(folder.Read().find("rtl"), std::string::npos);

  // Every value is the template's or the string table's text, blanks and all.
  for (const auto& dialog : resources::AllDialogTemplates()) {
    // Save was told to leave this dialog out, so its keys would read as "<missing>".
    if (dialog.Number == 107) continue;
    SCOPED_TRACE(dialog.Number);
    const std::u16string section = u"dialog_" + util::DecimalText(dialog.Number);
    // Empty texts get no key, and comparing one with "<missing>" would fail.
    if (!dialog.Caption.empty()) {
      EXPECT_EQ(Value(folder, section, u"caption"), util::ToUtf8(dialog.Caption));
    }
    for (const auto& control : dialog.Controls) {
      // Ids of 0 and below are shared by controls that cannot be told apart by a key, and they are
      // not written.
      if (control.Id <= 0 || control.Text.empty()) continue;
      EXPECT_EQ(Value(folder, section, util::DecimalText(control.Id)), util::ToUtf8(control.Text));
    }
  }
  for (const auto& s : resources::AllStrings()) {
    EXPECT_EQ(Value(folder, u"strings", util::DecimalText(s.Number)), util::ToUtf8(s.Text));
  }
}

TEST(LanguageWriter, TheLoaderReadsTheWrittenTextsBack) {
  LanguageFolder folder;
  LanguageFile writer(folder.module);
  writer.Save(kExcludeCrashReport);

  // Save leaves its own object inactive, so the texts are read through a second object that knows
  // nothing but the file.
  LanguageFile reader(folder.module);
  reader.Load();
  ASSERT_TRUE(reader.IsActive());
  EXPECT_FALSE(reader.RightToLeft());
  EXPECT_TRUE(reader.TranslatorName().empty());
  for (const auto& s : resources::AllStrings()) {
    EXPECT_EQ(test_support::Utf8(reader.GetString(s.Number)), util::ToUtf8(s.Text));
  }
  // ReadText takes just a key; the section is the one selected last.
  reader.SelectSection(SectionKind::Dialog, 109);
  std::u16string caption;
  ASSERT_TRUE(reader.ReadText(u"caption", caption));
  // The trailing blank is part of the caption and has to survive both writing and reading.
  EXPECT_EQ(caption, u"Orvanta ");
}

TEST(LanguageWriter, ASecondRunLeavesTheFileByteIdentical) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
  };
  // The first case lets Save create the file. The second has it add to a file with CRLF line ends
  // whose sections stand in another order than the writer's own walk, where general comes first.
  const Case kCases[] = {
      {"from_nothing", nullptr},
      {"half_translated_crlf", "[dialog_111]\r\n1025=Keep files open\r\n[general]\r\nrtl=1\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LanguageFolder folder;
    if (c.before != nullptr) folder.Write(c.before);
    LanguageFile language(folder.module);
    language.Save(kExcludeCrashReport);
    const std::string first = folder.Read();
    // The same object is used again although the first Save left it inactive, so Save has to set
    // itself up anew on each call.
    language.Save(kExcludeCrashReport);
    EXPECT_EQ(folder.Read(), first);
  }
}

TEST(LanguageWriter, ExistingTextsStayAndOnlyMissingKeysAreAdded) {
  struct Case {
    const char* name;
    std::string before;
    std::vector<std::string> order;
    std::vector<std::pair<std::u16string, std::u16string>> values;  // section/key -> value
    std::string kept_prefix;  // the file's first bytes afterwards
  };
  const std::vector<std::string> dialog_111_after_1025 =
      Keys("dialog_111", {"1025", "caption", "1022", "1", "2", "1026", "1027", "1028", "1029",
                          "1030", "1031", "1040", "1042", "1043"});
  const Case kCases[] = {
      {"translated_1025_kept",
       "[dialog_111]\n1025=Keep files open\n",
       Concat({dialog_111_after_1025, kGeneral, kDialog109, kDialog112, kStrings}),
       {{u"dialog_111/1025", u"Keep files open"}, {u"dialog_111/caption", u"高级选项"}},
       "[dialog_111]\n1025=Keep files open\n"},
      {"translator_kept_rtl_untouched",
       "[general]\nrtl = 1 \nTranslatorName=Ann\n",
       Concat({Keys("general", {"rtl", "TranslatorName", "TranslatorURL"}), kDialog109, kDialog111,
               kDialog112, kStrings}),
       {{u"general/TranslatorName", u"Ann"}, {u"general/rtl", u"1"}},
       "[general]\nrtl = 1 \nTranslatorName=Ann\nTranslatorURL=\n"},
      {"empty_value_filled_in_place",
       "[strings]\n3=\n[general]\n",
       Concat({Keys("strings", StringKeys({"3", "1", "2", "4", "5", "6"})), kGeneral, kDialog109,
               kDialog111, kDialog112}),
       {{u"strings/3", u"不能访问指定的文件夹! "}},
       "[strings]\n3=\"不能访问指定的文件夹! \"\n"},
      {"other_sections_kept",
       "; my notes\n[misc]\nfoo=bar\n",
       Concat({Keys("misc", {"foo"}), kGeneral, kDialog109, kDialog111, kDialog112, kStrings}),
       {{u"misc/foo", u"bar"}},
       "; my notes\n[misc]\nfoo=bar\n[general]\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LanguageFolder folder;
    folder.Write(c.before);
    LanguageFile language(folder.module);
    language.Save(kExcludeCrashReport);
    const std::string after = folder.Read();
    EXPECT_EQ(SectionKeys(after), c.order);
    for (const auto& [where, value] : c.values) {
      const auto slash = where.find(u'/');
      EXPECT_EQ(Value(folder, where.substr(0, slash), where.substr(slash + 1)),
                util::ToUtf8(value));
    }
    EXPECT_EQ(after.compare(0, c.kept_prefix.size(), c.kept_prefix), 0) << after;
  }
}

TEST(LanguageWriter, ExcludedDialogList) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> excluded;
    std::vector<std::string> dialogs;  // the dialog sections written, in order
  };
  // The list counts up to its first 0 or its end, whichever comes first: {111, 0, 112} leaves out
  // 111 alone, while {109, 112} leaves out both.
  const Case kCases[] = {
      {"crash_report", {107, 0}, {"dialog_109", "dialog_111", "dialog_112"}},
      {"nothing", {0}, {"dialog_107", "dialog_109", "dialog_111", "dialog_112"}},
      {"empty_list", {}, {"dialog_107", "dialog_109", "dialog_111", "dialog_112"}},
      {"list_ends_at_zero", {111, 0, 112}, {"dialog_107", "dialog_109", "dialog_112"}},
      {"unterminated", {109, 112}, {"dialog_107", "dialog_111"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LanguageFolder folder;
    LanguageFile language(folder.module);
    language.Save(c.excluded);
    std::vector<std::string> dialogs;
    for (const auto& entry : SectionKeys(folder.Read())) {
      // Keeps the dialog headers and strips their brackets: "[dialog_109]" has 12 characters, and
      // substr(1, 10) gives "dialog_109".
      if (entry.rfind("[dialog_", 0) == 0) dialogs.push_back(entry.substr(1, entry.size() - 2));
    }
    EXPECT_EQ(dialogs, c.dialogs);
  }
  // The crash report's texts, when it is not left out.
  LanguageFolder folder;
  LanguageFile language(folder.module);
  language.Save(std::span<const std::int32_t>{});
  EXPECT_EQ(Value(folder, u"dialog_107", u"caption"), "异常 !");
  EXPECT_EQ(Value(folder, u"dialog_107", u"1002"), "<missing>");  // the empty report box
  EXPECT_EQ(Value(folder, u"dialog_107", u"3"), "复制异常信息");
}

// A menu bar:  File (popup: Open<tab>Ctrl+O, separator, Recent (popup: One, (popup: Deep)),
// Exit), an untitled popup holding a command, Help (popup: About).
constexpr MenuItemTemplate kDeep[] = {{301, u"Deep item", false, {}}};
// A popup refers to the array of its children, so the arrays are defined from the deepest level
// up.
constexpr MenuItemTemplate kRecent[] = {
    {201, u"One", false, {}},
    {0, u"Deeper", true, kDeep},
};
constexpr MenuItemTemplate kFile[] = {
    {101, u"&Open\tCtrl+O", false, {}},
    {0, u"", false, {}},  // separator
    {0, u"Recent", true, kRecent},
    {102, u"E&xit", false, {}},
};
constexpr MenuItemTemplate kUntitled[] = {{401, u"Inside untitled", false, {}}};
constexpr MenuItemTemplate kHelp[] = {{501, u"About", false, {}}};
// The untitled popup gets no key, yet its place counts and its command is written: after 70001 for
// File comes 401, then 70003 for Help.
constexpr MenuItemTemplate kBar[] = {
    {0, u"File", true, kFile},
    {0, u"", true, kUntitled},
    {0, u"Help\tF1", true, kHelp},
};
// Shares kRecent with the other bar. Deeper hangs one level higher here and is written as 71001,
// where menu_200 has 71001 for Recent and 71002 for Deeper.
constexpr MenuItemTemplate kOtherBar[] = {
    {0, u"Tools", true, kRecent},
    {900, u"\tonly a tab", false, {}},
};
// Listed out of order: the writer goes by ascending number.
constexpr MenuTemplate kMenus[] = {{300, kOtherBar}, {200, kBar}};

// Has to stand before kTestControls, whose initialization uses it.
const std::u16string kLongText(5000, u'长');
// Three of the eight give keys, in table order 5, 9, 4. The date pickers are skipped with either
// spelling of their class name, 0 and -1 for their ids, and 8 for its empty text.
const ControlTemplate kTestControls[] = {
    {5, ControlKind::PushButton, u"Button", 0, u"Push", 0, 0, 10, 10},
    {6, ControlKind::DateTimePicker, u"SysDateTimePick32", 0, u"2024-01-01", 0, 0, 10, 10},
    {7, ControlKind::DateTimePicker, u"SYSDATETIMEPICK32", 0, u"upper", 0, 0, 10, 10},
    {0, ControlKind::Static, u"Static", 0, u"id zero", 0, 0, 10, 10},
    {-1, ControlKind::Static, u"Static", 0, u"id minus one", 0, 0, 10, 10},
    {8, ControlKind::Static, u"Static", 0, u"", 0, 0, 10, 10},
    {9, ControlKind::Static, u"Static", 0, kLongText, 0, 0, 10, 10},
    {4, ControlKind::AutoCheckBox, u"Button", 0, u"Last", 0, 0, 10, 10},
};
// Also out of order: dialog_50 is expected before dialog_60. Dialog 50 has no caption and 60 no
// controls, so each shows one half of a section.
const DialogTemplate kTestDialogs[] = {
    {60, u"Second", u"宋体", 9, 0, 10, 10, {}},
    {50, u"", u"宋体", 9, 0, 10, 10, kTestControls},
};
// 65535 is the highest number written, so 65536 is dropped, and 7 is dropped for its empty text.
// Unlike a control id, 0 is a valid number here.
constexpr StringResource kTestStrings[] = {
    {0, u"zero"}, {65535, u"last"}, {65536, u"beyond"}, {7, u""}};

TEST(LanguageWriter, WalksMenusDialogsAndStringsOfAGivenResourceSet) {
  LanguageFolder folder;
  LanguageFile language(folder.module, ResourceSet{kMenus, kTestDialogs, kTestStrings});
  language.Save(std::span<const std::int32_t>{});
  EXPECT_EQ(SectionKeys(folder.Read()),
            Concat({kGeneral,
                    Keys("menu_200", {"70001", "101", "71001", "201", "71002", "301", "102", "401",
                                      "70003", "501"}),
                    Keys("menu_300", {"70001", "201", "71001", "301", "900"}),
                    Keys("dialog_50", {"5", "9", "4"}), Keys("dialog_60", {"caption"}),
                    Keys("strings", {"0", "65535"})}));
  struct Expect {
    std::u16string_view section, key;
    std::string value;
  };
  // Menu texts end at their first tab: "&Open\tCtrl+O" is stored as "&Open", and "\tonly a tab"
  // leaves an empty value under a key that still exists. Of the 5000 characters of the long text,
  // 4095 come back.
  const Expect kValues[] = {
      {u"menu_200", u"101", "&Open"},
      {u"menu_200", u"70003", "Help"},
      {u"menu_200", u"71002", "Deeper"},
      {u"menu_300", u"900", ""},
      {u"dialog_50", u"9", util::ToUtf8(kLongText.substr(0, 4095))},
      {u"dialog_60", u"caption", "Second"},
      {u"strings", u"0", "zero"},
      {u"strings", u"65535", "last"},
  };
  for (const auto& e : kValues) {
    SCOPED_TRACE(util::ToUtf8(e.section) + "/" + util::ToUtf8(e.key));
    EXPECT_EQ(Value(folder, e.section, e.key), e.value);
  }
}

TEST(LanguageWriter, WriteTextIfMissingResults) {
  LanguageFolder folder;
  folder.Write("[general]\nFull=text\nEmpty=\n");
  LanguageFile language(folder.module);
  // Not active: no file to write to.
  language.SelectSection(SectionKind::General);
  // Selecting a section does not make the object active; the result 0 says that nothing was
  // written.
  EXPECT_EQ(language.WriteTextIfMissing(u"New", u"x"), 0);

  language.Load();
  language.SelectSection(SectionKind::General);
  // A key that has a text is left alone and gives 0; the calls below expect a non-zero result
  // because they write.
  EXPECT_EQ(language.WriteTextIfMissing(u"Full", u"other"), 0);
  EXPECT_NE(language.WriteTextIfMissing(u"Empty", u"filled"), 0);
  // An empty text is still written for an absent key, which leaves the line "New=".
  EXPECT_NE(language.WriteTextIfMissing(u"New", u""), 0);
  // The number becomes the key as decimal text, sign included.
  EXPECT_NE(language.WriteTextById(-5, u"minus"), 0);
  // Empty is filled in place, while the new keys follow at the end of the section in the order of
  // the calls.
  EXPECT_EQ(folder.Read(), "[general]\nFull=text\nEmpty=filled\nNew=\n-5=minus\n");
  // An empty value counts as missing: it is written again.
  EXPECT_NE(language.WriteTextIfMissing(u"New", u"now"), 0);
  EXPECT_EQ(Value(folder, u"general", u"New"), "now");
}

// The folder "missing" does not exist, so the file cannot be created. Save has to return normally,
// end inactive as after a success, and not make the folder itself.
TEST(LanguageWriter, AnUnwritableLocationIsIgnored) {
  orvanta::test::TempDir dir;
  LanguageFile language(dir.Text("missing/orvanta"));
  language.Save(kExcludeCrashReport);
  EXPECT_FALSE(language.IsActive());
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing"));
}

}  // namespace
}  // namespace orvanta::lang
