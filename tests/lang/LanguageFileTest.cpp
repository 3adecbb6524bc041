/*
 * Checks how a LanguageFile chooses its file, reads sections from it and hands out program texts.
 * Most tests write a real file into a temporary folder, construct the object from a program path
 * and call Load, which decides whether a file is active. Reads then go to that file on demand,
 * while GetString keeps what it finds in a bounded cache and falls back to the built-in texts.
 * Rewriting the file between lookups is how the tests tell a cached text from a fresh read. The
 * last test compares the shipped English file and the README with the built-in texts.
 */
#include "lang/LanguageFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Profile.h"
#include "resources/StringTable.h"
#include "tests/lang/LanguageTestSupport.h"
#include "util/Utf16.h"

namespace orvanta::lang {
namespace {

using test_support::LanguageFolder;
using test_support::Utf8;

TEST(LanguageFilePath, CutsAtTheLastDotOfTheProgramsName) {
  struct Case {
    const char* name;
    std::u16string module, expected;
  };
  // Only a dot after the last slash counts: /a.b/tool keeps its folder and gains the suffix, while
  // tool.v2.bin loses just .bin and becomes tool.v2_lng.ini.
  const Case kCases[] = {
      {"no_extension", u"/opt/orvanta/orvanta", u"/opt/orvanta/orvanta_lng.ini"},
      {"extension", u"/opt/tools/capture.exe", u"/opt/tools/capture_lng.ini"},
      {"dot_in_folder_name", u"/a.b/tool", u"/a.b/tool_lng.ini"},
      {"dotted_home_folder", u"/home/u/.local/bin/orvanta", u"/home/u/.local/bin/orvanta_lng.ini"},
      {"two_dots", u"/x/tool.v2.bin", u"/x/tool.v2_lng.ini"},
      {"bare_name", u"tool", u"tool_lng.ini"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The path is worked out from the program name alone; neither Load nor an existing file is
    // needed.
    const LanguageFile language(c.module);
    EXPECT_EQ(util::ToUtf8(language.LanguageFilePath()), util::ToUtf8(c.expected));
  }
}

// An installed program: <prefix>/bin/orvanta in a folder the user cannot write, the English
// file under <prefix>/share/orvanta, and the user's configuration home.
struct InstalledLayout {
  // Has to stay the first member, because the initialisers of the paths below use it.
  orvanta::test::TempDir dir;
  std::filesystem::path beside = dir.Path() / "bin" / "orvanta_lng.ini";
  std::filesystem::path english = dir.Path() / "share" / "orvanta" / "english_lng.ini";
  std::filesystem::path own = dir.Path() / "config" / "orvanta" / "orvanta_lng.ini";

  [[nodiscard]] platform::ProgramPlaces Places(std::u16string locale) const {
    platform::ProgramPlaces places;
    places.ModulePath = dir.Text("bin/orvanta");
    // The folder is declared unwritable by this flag and not by real permissions, so Put can still
    // create the file beside the program.
    places.FolderWritable = false;
    places.Home = dir.Text("home");
    places.ConfigHome = dir.Text("config");
    places.Locale = std::move(locale);
    return places;
  }
  static void Put(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    orvanta::test::WriteAll(path, {text.begin(), text.end()});
  }
};

TEST(LanguageFileLoad, AnInstalledProgramFindsTheUsersFileThenTheInstalledEnglish) {
  struct Case {
    const char* name;
    // Pointers to members let the table name files before any layout exists; each case then
    // applies them to its own temporary folder.
    std::vector<std::filesystem::path InstalledLayout::*> present;
    std::u16string locale;
    std::filesystem::path InstalledLayout::*chosen;  // nullptr: none is active
  };
  // The order of preference is the user's own file, the one beside the program, then the installed
  // English. A Chinese locale rules out only the installed English, since the built-in texts are
  // Chinese already; the user's own file is taken under zh_TW too.
  const Case kCases[] = {
      {"nothing", {}, u"C", nullptr},
      {"installed_english", {&InstalledLayout::english}, u"en_US.UTF-8", &InstalledLayout::english},
      {"english_with_no_locale", {&InstalledLayout::english}, u"", &InstalledLayout::english},
      {"chinese_locale_keeps_the_built_in_texts",
       {&InstalledLayout::english},
       u"zh_CN.UTF-8",
       nullptr},
      {"beside_the_program_before_english",
       {&InstalledLayout::english, &InstalledLayout::beside},
       u"C",
       &InstalledLayout::beside},
      {"the_users_own_file_first",
       {&InstalledLayout::english, &InstalledLayout::beside, &InstalledLayout::own},
       u"C",
       &InstalledLayout::own},
      {"the_users_own_file_with_a_chinese_locale",
       {&InstalledLayout::own},
       u"zh_TW",
       &InstalledLayout::own},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    InstalledLayout layout;
    for (const auto member : c.present) {
      // Each file names its parent folder as translator: "bin" beside the program, "orvanta" for
      // the other two. The path check below is what tells those two apart.
      InstalledLayout::Put(
          layout.*member,
          "[general]\nTranslatorName=" + (layout.*member).parent_path().filename().string() + "\n");
    }
    LanguageFile language(layout.Places(c.locale));
    language.Load();
    // Leaves the case early, because a null member pointer must not be applied to the layout
    // further down.
    if (c.chosen == nullptr) {
      EXPECT_FALSE(language.IsActive()) << Utf8(language.FilePath().c_str());
      continue;
    }
    ASSERT_TRUE(language.IsActive());
    EXPECT_EQ(Utf8(language.FilePath().c_str()), (layout.*c.chosen).string());
    EXPECT_EQ(Utf8(language.TranslatorName().c_str()),
              (layout.*c.chosen).parent_path().filename().string());
  }
}

TEST(LanguageFileSave, AnInstalledProgramWritesIntoTheUsersConfigurationFolder) {
  InstalledLayout layout;
  LanguageFile language(layout.Places(u"C"));
  EXPECT_EQ(Utf8(language.LanguageFilePath().c_str()), layout.own.string());
  constexpr std::int32_t kNothingExcluded[] = {0};
  // Nothing has created the configuration folder yet, so Save has to make it as well as the file.
  language.Save(kNothingExcluded);
  const std::string written = orvanta::test::ReadText(layout.own);
  EXPECT_NE(written.find("[strings]"), std::string::npos) << written;
  EXPECT_FALSE(std::filesystem::exists(layout.beside));
  // The mask keeps the read, write and execute bits of owner, group and others. The result must
  // equal owner_all exactly, so any right for group or others fails.
  EXPECT_EQ(
      std::filesystem::status(layout.own.parent_path()).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_all);
}

TEST(LanguageFileLoad, GeneralSection) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    bool active, rtl;
    std::string translator, url;
  };
  // A file that exists is active even when empty. Only the number 1 turns rtl on: 2, -1 and yes do
  // not, while "1 ; on" counts because the number is read up to the text after it. Section and key
  // names match in either case.
  const Case kCases[] = {
      {"no_file", nullptr, false, false, "", ""},
      {"empty_file", "", true, false, "", ""},
      {"rtl_1", "[general]\nrtl=1\n", true, true, "", ""},
      {"rtl_2", "[general]\nrtl=2\n", true, false, "", ""},
      {"rtl_yes", "[general]\nrtl=yes\n", true, false, "", ""},
      {"rtl_0", "[general]\nrtl=0\n", true, false, "", ""},
      {"rtl_minus_1", "[general]\nrtl=-1\n", true, false, "", ""},
      {"rtl_1_with_text_after", "[general]\nrtl=1 ; on\n", true, true, "", ""},
      {"rtl_in_other_section", "[strings]\nrtl=1\n", true, false, "", ""},
      {"rtl_upper_case_names", "[GENERAL]\nRTL=1\n", true, true, "", ""},
      {"translator", "[general]\nTranslatorName=李四\nTranslatorURL=https://example.org/li\n", true,
       false, "李四", "https://example.org/li"},
      {"translator_quoted", "[general]\nTranslatorName=\" Ann \"\n", true, false, " Ann ", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LanguageFolder folder;
    if (c.file != nullptr) folder.Write(c.file);
    LanguageFile language(folder.module);
    language.Load();
    EXPECT_EQ(language.IsActive(), c.active);
    EXPECT_EQ(language.RightToLeft(), c.rtl);
    EXPECT_EQ(util::ToUtf8(language.TranslatorName()), c.translator);
    EXPECT_EQ(util::ToUtf8(language.TranslatorUrl()), c.url);
    // The path is reported just for an active file; otherwise it stays empty.
    if (c.active) {
      EXPECT_EQ(language.FilePath(), folder.dir.Text("orvanta_lng.ini"));
    } else {
      EXPECT_TRUE(language.FilePath().empty());
    }
  }
}

TEST(LanguageFileLoad, TranslatorTextsAreCutTo62And254Characters) {
  LanguageFolder folder;
  // Both texts are longer than their limits: the name has 100 characters and the address 20 + 280
  // = 300. They are plain ASCII, so bytes and characters agree in the substr calls below.
  const std::string name(100, 'n');
  const std::string url = "https://example.org/" + std::string(280, 'u');
  folder.Write("[general]\nTranslatorName=" + name + "\nTranslatorURL=" + url + "\n");
  LanguageFile language(folder.module);
  language.Load();
  EXPECT_EQ(util::ToUtf8(language.TranslatorName()), name.substr(0, 62));
  EXPECT_EQ(util::ToUtf8(language.TranslatorUrl()), url.substr(0, 254));
}

TEST(LanguageFileLoad, AFolderUnderThePathActivatesIt) {
  LanguageFolder folder;
  // A folder takes the place of the file. It is enough for Load that the path exists, but no key
  // can be read from it, so rtl stays off and GetString gives the built-in text.
  std::filesystem::create_directory(folder.file);
  LanguageFile language(folder.module);
  language.Load();
  EXPECT_TRUE(language.IsActive());
  EXPECT_FALSE(language.RightToLeft());
  EXPECT_EQ(Utf8(language.GetString(3)), "不能访问指定的文件夹! ");
}

TEST(LanguageFileSections, NamesAndReads) {
  struct Case {
    const char* name;
    SectionKind kind;
    std::int32_t number;
    std::u16string_view section;
  };
  // The number matters only for Dialog and Menu: General with 5 is still "general". A negative
  // number keeps its sign, as in dialog_-3.
  const Case kCases[] = {
      {"general", SectionKind::General, 5, u"general"},
      {"strings", SectionKind::Strings, 0, u"strings"},
      {"dialog", SectionKind::Dialog, 111, u"dialog_111"},
      {"dialog_negative", SectionKind::Dialog, -3, u"dialog_-3"},
      {"menu", SectionKind::Menu, 200, u"menu_200"},
  };
  // Selecting a section needs no file and no Load. One object serves all cases, so each selection
  // must fully replace the one before.
  LanguageFile language(u"/nowhere/orvanta");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    language.SelectSection(c.kind, c.number);
    EXPECT_EQ(util::ToUtf8(language.CurrentSection()), util::ToUtf8(c.section));
  }
}

TEST(LanguageFileSections, ReadTextLeavesOutAloneUnlessThereIsText) {
  LanguageFolder folder;
  folder.Write(
      "[dialog_111]\n1025=Keep files open\ncaption=Advanced\n1=\n-1=minus one\n"
      "[dialog_109]\n1022=Other dialog\n");
  LanguageFile language(folder.module);
  language.Load();
  language.SelectSection(SectionKind::Dialog, 111);
  std::u16string out = u"before";
  EXPECT_TRUE(language.ReadTextById(1025, out));
  EXPECT_EQ(out, u"Keep files open");
  // Keys match in either case: the file spells this one in lower case.
  EXPECT_TRUE(language.ReadText(u"CAPTION", out));
  EXPECT_EQ(out, u"Advanced");
  // An id is turned into a decimal key with its sign, so -1 finds the line "-1=minus one".
  EXPECT_TRUE(language.ReadTextById(-1, out));
  EXPECT_EQ(out, u"minus one");
  // Set back to a known text, so that the final comparison shows none of the three failing reads
  // wrote to it.
  out = u"before";
  EXPECT_FALSE(language.ReadTextById(1, out));     // empty value
  EXPECT_FALSE(language.ReadTextById(1022, out));  // only in dialog_109
  EXPECT_FALSE(language.ReadText(u"missing", out));
  EXPECT_EQ(out, u"before");

  // Without an active file nothing is read.
  LanguageFile inactive(folder.module);
  // The file is still on disk and the section is right; only the call to Load is left out.
  inactive.SelectSection(SectionKind::Dialog, 111);
  EXPECT_FALSE(inactive.ReadTextById(1025, out));
}

TEST(GetString, LookupAndFallback) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    std::uint32_t number;
    std::string expected;
  };
  // A translation wins over the built-in text, and an empty one counts as absent. A number without
  // a built-in text can still come from the file, as 77 does. When neither has it, the result is
  // an empty text.
  const Case kCases[] = {
      {"built_in_without_file", nullptr, 3, "不能访问指定的文件夹! "},
      {"built_in_1", nullptr, 1, "选择文件夹保存所有被捕获的文件 "},
      {"replaced", "[strings]\n3=Folder not found\n", 3, "Folder not found"},
      {"empty_value_keeps_built_in", "[strings]\n3=\n", 3, "不能访问指定的文件夹! "},
      {"other_number_keeps_built_in", "[strings]\n3=Folder not found\n", 4,
       "没有开始捕获过程。 如果您不是有管理员特权的，用户错误可能生成。 "},
      {"other_section_ignored", "[general]\n3=nope\n", 3, "不能访问指定的文件夹! "},
      {"translation_of_unknown_number", "[strings]\n77=Extra\n", 77, "Extra"},
      {"unknown_number", nullptr, 77, ""},
      {"zero", nullptr, 0, ""},
      {"quoted_blanks_kept", "[strings]\n2=\" Stop? \"\n", 2, " Stop? "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LanguageFolder folder;
    if (c.file != nullptr) folder.Write(c.file);
    LanguageFile language(folder.module);
    language.Load();
    const char16_t* text = language.GetString(c.number);
    // The result is never null in these cases, not even for 0, so callers can use the pointer
    // without a check. The conversion below reads through it.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Utf8(text), c.expected);
  }
}

TEST(GetString, ALookedUpTextSurvivesChangesToTheFile) {
  LanguageFolder folder;
  folder.Write("[strings]\n3=Folder not found\n");
  LanguageFile language(folder.module);
  language.Load();
  const char16_t* first = language.GetString(3);
  EXPECT_EQ(Utf8(first), "Folder not found");

  folder.Write("[strings]\n3=Changed\n4=New four\n");
  const char16_t* again = language.GetString(3);
  // The same address, not just the same words: the second call is answered from the cache and does
  // not look at the changed file.
  EXPECT_EQ(again, first);
  EXPECT_EQ(Utf8(again), "Folder not found");
  EXPECT_EQ(Utf8(language.GetString(4)), "New four");  // not looked up before the change
  // Adding the entry for 4 must not move or overwrite a text handed out earlier, since callers
  // hold bare pointers.
  EXPECT_EQ(Utf8(first), "Folder not found");
}

TEST(GetString, AnEmptyResultIsNotCachedAndIsTriedAgain) {
  LanguageFolder folder;
  folder.Write("[strings]\n");
  LanguageFile language(folder.module);
  language.Load();
  // Number 9 has no built-in text either. Were this empty result cached, the lookup after the
  // rewrite would still be empty.
  EXPECT_EQ(Utf8(language.GetString(9)), "");
  folder.Write("[strings]\n9=Nine\n");
  EXPECT_EQ(Utf8(language.GetString(9)), "Nine");
}

TEST(GetString, CacheHolds256Entries) {
  LanguageFolder folder;
  std::string file = "[strings]\n";
  // Writes 300 short texts, more than the cache has entries for. The 256 that get cached take 6
  // pool characters each, 1,536 in all, so the entry count is the limit reached here and not the
  // pool.
  for (int n = 1000; n < 1300; ++n) file += std::to_string(n) + "=t" + std::to_string(n) + "\n";
  folder.Write(file);
  LanguageFile language(folder.module);
  language.Load();
  std::vector<const char16_t*> kept;
  for (int n = 1000; n < 1256; ++n)
    kept.push_back(language.GetString(static_cast<std::uint32_t>(n)));
  // The 257th distinct number finds the entries full: the empty text, nothing cached.
  EXPECT_EQ(Utf8(language.GetString(1256)), "");
  for (int n = 1000; n < 1256; ++n) {
    SCOPED_TRACE(n);
    // A full cache keeps serving what it already has, at unchanged addresses.
    EXPECT_EQ(language.GetString(static_cast<std::uint32_t>(n)), kept[n - 1000]);
    EXPECT_EQ(Utf8(kept[n - 1000]), std::string(1, 't').append(std::to_string(n)));
  }
}

TEST(GetString, PoolOf32768CharactersBoundsTheCache) {
  // Texts of 4,095 characters take 4,096 pool characters each; an entry needs
  // used + length + 2 below 32,768, so seven fit and the eighth does not.
  LanguageFolder folder;
  std::string file = "[strings]\n";
  // Each number gets its own letter, from b for 1 to i for 8, so a text stored over another would
  // show.
  for (int n = 1; n <= 8; ++n) file += std::to_string(n) + "=" + std::string(4095, 'a' + n) + "\n";
  folder.Write(file);
  LanguageFile language(folder.module);
  language.Load();
  for (std::uint32_t n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Utf8(language.GetString(n)), std::string(4095, static_cast<char>('a' + n)));
  }
  // 28,672 + 4,095 + 2 = 32,769 is not below 32,768. The refused text uses up no pool space, which
  // the next lookup depends on.
  EXPECT_EQ(Utf8(language.GetString(8)), "");
  // 7 * 4096 = 28,672 used: a text of up to 4,093 characters still fits.
  folder.Write("[strings]\n9=" + std::string(4093, 'z') + "\n10=" + std::string(4094, 'y') + "\n");
  // 28,672 + 4,093 + 2 = 32,767 just fits. That leaves 32,766 characters used, so number 10 finds
  // no room and gives the empty text.
  EXPECT_EQ(Utf8(language.GetString(9)), std::string(4093, 'z'));
  EXPECT_EQ(Utf8(language.GetString(10)), "");
}

TEST(GetString, TextsLongerThan4095CharactersAreCut) {
  LanguageFolder folder;
  folder.Write("[strings]\n1=" + std::string(5000, 'x') + "\n");
  LanguageFile language(folder.module);
  language.Load();
  // A text that is too long is shortened and still returned; here the last 905 characters are
  // dropped.
  EXPECT_EQ(Utf8(language.GetString(1)), std::string(4095, 'x'));
}

TEST(ProcessLanguageFile, IsOneObject) {
  EXPECT_EQ(&ProcessLanguageFile(), &ProcessLanguageFile());
  // Holds as long as no other test in the same process has loaded the shared object.
  EXPECT_FALSE(ProcessLanguageFile().IsActive());
}

// The shipped English file translates every built-in text, and the no-privilege message says
// the same in the built-in texts, the English file and the README: the cause (CAP_NET_RAW, or
// root) and the command that mends it.
TEST(ShippedLanguageFile, CoversEveryTextAndTellsTheSameNoPrivilegeMessage) {
  // The build has to define this macro as the root of the source tree; the English file and the
  // README are read from there.
  const std::string source = ORVANTA_SOURCE_DIR;
  const std::u16string english = util::FromUtf8(source + "/docs/lang/english_lng.ini");
  for (const auto& s : resources::AllStrings()) {
    SCOPED_TRACE(s.Number);
    // Reads the file directly, not through GetString, whose fallback to the built-in text would
    // hide a missing key. The default is empty, so a missing key fails the check below.
    const std::u16string text = platform::ReadProfileString(
        english, u"strings", util::DecimalText(static_cast<std::int32_t>(s.Number)), u"", 4096);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find(u"%1") != std::u16string::npos, s.Text.find(u"%1") != std::u16string::npos)
        << "both or neither name the path";
  }
  // The same number is spelled out as the key "5" in the read below; the two must change together.
  constexpr std::uint32_t kNoPrivilege = 5;
  const std::u16string translated =
      platform::ReadProfileString(english, u"strings", u"5", u"", 4096);
  for (const std::u16string_view text :
       {resources::FindString(kNoPrivilege), std::u16string_view(translated)}) {
    SCOPED_TRACE(util::ToUtf8(text));
    EXPECT_NE(text.find(u"CAP_NET_RAW"), std::u16string_view::npos);
    EXPECT_NE(text.find(u"root"), std::u16string_view::npos);
    // The command has to close the message, with the placeholder as its very last characters.
    EXPECT_TRUE(text.ends_with(u"sudo setcap cap_net_raw=ep %1"));
  }
  // The README quotes the English text, folded over two lines, with PATH for the path.
  std::string readme = orvanta::test::ReadText(source + "/README.md");
  std::string folded;
  for (std::size_t i = 0; i < readme.size(); ++i) {
    // Joins a quotation that runs over two lines: a line break followed by "> " becomes one space.
    // The step of 2 and the loop's own increment skip all three characters. Near the end, compare
    // looks at fewer characters and simply finds no match.
    if (readme.compare(i, 3, "\n> ") == 0) {
      folded.push_back(' ');
      i += 2;
    } else {
      folded.push_back(readme[i]);
    }
  }
  std::string quoted = util::ToUtf8(translated);
  // Replaces the first %1 only. The text must contain one: without it find returns npos and
  // replace throws.
  quoted.replace(quoted.find("%1"), 2, "PATH");
  // The added line break requires the quotation to end its line right where the message ends.
  EXPECT_NE(folded.find(quoted + "\n"), std::string::npos) << quoted;
}

}  // namespace
}  // namespace orvanta::lang
