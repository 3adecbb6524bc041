#include "platform/ProgramPlaces.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/File.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::platform {
namespace {

// Converting results to UTF-8 lets the tables below hold ordinary narrow literals next to the
// UTF-16 inputs.
std::string Utf8(std::u16string_view text) {
  return util::ToUtf8(text);
}

std::vector<std::string> Utf8(const std::vector<std::u16string>& texts) {
  std::vector<std::string> out;
  for (const auto& text : texts) out.push_back(util::ToUtf8(text));
  return out;
}

// An installed program of user "u": not writable, home /home/u.
ProgramPlaces Installed() {
  // ConfigHome, UserDirs and Locale keep their defaults here, so a test that depends on one of
  // them has to set it after this call.
  ProgramPlaces places;
  places.ModulePath = u"/usr/bin/orvanta";
  places.FolderWritable = false;
  places.Home = u"/home/u";
  return places;
}

TEST(ProgramPlaces, TheOwnNameNeverComesFromAFolder) {
  struct Case {
    const char* name;
    std::u16string module;
    const char* folder;
    const char* stem;
    const char* settings;
  };
  // The stem is cut at the last dot of the name alone. So tool.tar.gz gives tool.tar, and .tool,
  // whose one dot is its first character, gives an empty stem and a settings file called just
  // .cfg. Dots in the folders before the last slash must not count.
  const Case kCases[] = {
      {"plain", u"/opt/orvanta/orvanta", "/opt/orvanta", "orvanta", "/opt/orvanta/orvanta.cfg"},
      {"extension", u"/opt/tools/capture.exe", "/opt/tools", "capture", "/opt/tools/capture.cfg"},
      {"last_dot_of_the_name", u"/opt/tool.tar.gz", "/opt", "tool.tar", "/opt/tool.tar.cfg"},
      // The fault this rule mends: ~/.local/bin/orvanta wrote ~/.cfg.
      {"dotted_folder", u"/home/u/.local/bin/orvanta", "/home/u/.local/bin", "orvanta",
       "/home/u/.local/bin/orvanta.cfg"},
      {"dotted_folder_and_name", u"/a.b/c.d/tool.x", "/a.b/c.d", "tool", "/a.b/c.d/tool.cfg"},
      {"hidden_name", u"/opt/.tool", "/opt", "", "/opt/.cfg"},
      {"root_folder", u"/orvanta", "/", "orvanta", "/orvanta.cfg"},
      {"no_folder", u"orvanta.bin", "", "orvanta", "orvanta.cfg"},
      {"chinese", u"/home/用户/视频.工具/录像", "/home/用户/视频.工具", "录像",
       "/home/用户/视频.工具/录像.cfg"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8(ProgramFolder(c.module)), c.folder);
    EXPECT_EQ(Utf8(ProgramStem(c.module)), c.stem);
    // With nothing but ModulePath set, the settings file is expected beside the program, so this
    // table needs no home.
    ProgramPlaces places;
    places.ModulePath = c.module;
    EXPECT_EQ(Utf8(SettingsFilePath(places)), c.settings);
    // Taking the four characters of ".cfg" off the expected settings path leaves folder and stem:
    // /opt/tools/capture.cfg becomes /opt/tools/capture_lng.ini. A new row therefore needs a
    // settings path that ends in .cfg.
    EXPECT_EQ(Utf8(BesideProgram(c.module, u"_lng.ini")),
              std::string(c.settings).substr(0, std::string(c.settings).size() - 4) + "_lng.ini");
  }
}

// After an upgrade while the program runs, the kernel names the replaced file with a mark; the
// program's files keep the installed name's.
TEST(ProgramPlaces, AReplacedExecutableKeepsItsInstalledName) {
  struct Case {
    const char* name;
    std::u16string link;
    bool names_the_running_file;
    const char* program;
    const char* installed_settings;  // for user "u"
  };
  const Case kCases[] = {
      {"running_file_in_place", u"/usr/bin/orvanta", true, "/usr/bin/orvanta",
       "/home/u/.config/orvanta/orvanta.cfg"},
      {"upgraded_while_running", u"/usr/bin/orvanta (deleted)", false, "/usr/bin/orvanta",
       "/home/u/.config/orvanta/orvanta.cfg"},
      {"upgraded_with_an_extension", u"/opt/o.d/orvanta.bin (deleted)", false,
       "/opt/o.d/orvanta.bin", "/home/u/.config/orvanta/orvanta.cfg"},
      {"really_named_so", u"/opt/orvanta (deleted)", true, "/opt/orvanta (deleted)",
       "/home/u/.config/orvanta/orvanta (deleted).cfg"},
      {"mark_only_at_the_end", u"/opt/x (deleted)/orvanta", false, "/opt/x (deleted)/orvanta",
       "/home/u/.config/orvanta/orvanta.cfg"},
      {"mark_twice", u"/opt/orvanta (deleted) (deleted)", false, "/opt/orvanta (deleted)",
       "/home/u/.config/orvanta/orvanta (deleted).cfg"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProgramPlaces places = Installed();
    places.ModulePath = ProgramPathFromLink(c.link, c.names_the_running_file);
    EXPECT_EQ(Utf8(places.ModulePath), c.program);
    EXPECT_EQ(Utf8(SettingsFilePath(places)), c.installed_settings);
    const std::string language = c.installed_settings;
    EXPECT_EQ(Utf8(LanguageFileSavePath(places)),
              language.substr(0, language.size() - 4) + "_lng.ini");
  }
}

TEST(ProgramPlaces, AnInstalledProgramKeepsItsFilesInTheConfigurationHome) {
  struct Case {
    const char* name;
    std::u16string home, config_home, module;
    const char* settings;
    const char* language;
  };
  // ConfigHome counts only when it is absolute: /srv/cfg is used as it stands, while cfg falls
  // back to .config below Home. A slash at the end of Home is not doubled. With neither an
  // absolute ConfigHome nor a Home there is no place at all, and both paths come back empty.
  const Case kCases[] = {
      {"default_config_home", u"/home/u", u"", u"/usr/bin/orvanta",
       "/home/u/.config/orvanta/orvanta.cfg", "/home/u/.config/orvanta/orvanta_lng.ini"},
      {"xdg_config_home", u"/home/u", u"/srv/cfg", u"/usr/bin/orvanta",
       "/srv/cfg/orvanta/orvanta.cfg", "/srv/cfg/orvanta/orvanta_lng.ini"},
      {"relative_xdg_config_home_is_ignored", u"/home/u", u"cfg", u"/usr/bin/orvanta",
       "/home/u/.config/orvanta/orvanta.cfg", "/home/u/.config/orvanta/orvanta_lng.ini"},
      {"home_with_a_slash", u"/home/u/", u"", u"/usr/bin/orvanta",
       "/home/u/.config/orvanta/orvanta.cfg", "/home/u/.config/orvanta/orvanta_lng.ini"},
      {"named_after_the_program", u"/home/u", u"", u"/usr/local/bin/orvanta.app",
       "/home/u/.config/orvanta/orvanta.cfg", "/home/u/.config/orvanta/orvanta_lng.ini"},
      {"xdg_config_home_without_a_home", u"", u"/srv/cfg", u"/usr/bin/orvanta",
       "/srv/cfg/orvanta/orvanta.cfg", "/srv/cfg/orvanta/orvanta_lng.ini"},
      {"no_home_no_place", u"", u"", u"/usr/bin/orvanta", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, because FolderWritable is switched on further down and would
    // otherwise carry over into the next row.
    ProgramPlaces places = Installed();
    places.Home = c.home;
    places.ConfigHome = c.config_home;
    places.ModulePath = c.module;
    EXPECT_EQ(Utf8(SettingsFilePath(places)), c.settings);
    EXPECT_EQ(Utf8(LanguageFileSavePath(places)), c.language);
    // The same program beside a writable folder keeps its files there.
    places.FolderWritable = true;
    // A writable folder goes before both homes, so even the row without any home gets a path here.
    EXPECT_EQ(Utf8(SettingsFilePath(places)), Utf8(BesideProgram(c.module, u".cfg")));
    EXPECT_EQ(Utf8(LanguageFileSavePath(places)), Utf8(BesideProgram(c.module, u"_lng.ini")));
  }
}

TEST(ProgramPlaces, TheVideosFolderComesFromUserDirs) {
  struct Case {
    const char* name;
    std::u16string home, config_home, user_dirs;
    const char* user_dirs_path;
    const char* videos;
  };
  // A value is taken only if it is quoted and either absolute or begins with $HOME as a whole
  // word: $HOME/Filme becomes /home/u/Filme, while $HOMEx/v, a bare Filme and an unquoted value
  // leave the default, Videos below Home. The key must match in full too, so XDG_VIDEOS_DIRS is
  // another key. Lines may end in \n or \r\n, and the last one may have no line end.
  const Case kCases[] = {
      {"no_file", u"/home/u", u"", u"", "/home/u/.config/user-dirs.dirs", "/home/u/Videos"},
      {"under_home", u"/home/u", u"", u"XDG_VIDEOS_DIR=\"$HOME/Filme\"\n",
       "/home/u/.config/user-dirs.dirs", "/home/u/Filme"},
      {"absolute", u"/home/u", u"/srv/cfg", u"XDG_VIDEOS_DIR=\"/data/video\"\n",
       "/srv/cfg/user-dirs.dirs", "/data/video"},
      {"among_other_lines", u"/home/u", u"",
       u"# This file is written by xdg-user-dirs-update\r\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\r\n"
       u"XDG_VIDEOS_DIR=\"$HOME/视频\"\r\nXDG_MUSIC_DIR=\"$HOME/Music\"",
       "/home/u/.config/user-dirs.dirs", "/home/u/视频"},
      {"last_line_wins", u"/home/u", u"",
       u"XDG_VIDEOS_DIR=\"$HOME/a\"\nXDG_VIDEOS_DIR=\"$HOME/b\"\n",
       "/home/u/.config/user-dirs.dirs", "/home/u/b"},
      {"commented_out", u"/home/u", u"", u"#XDG_VIDEOS_DIR=\"$HOME/Filme\"\n",
       "/home/u/.config/user-dirs.dirs", "/home/u/Videos"},
      {"unquoted_is_not_taken", u"/home/u", u"", u"XDG_VIDEOS_DIR=$HOME/Filme\n",
       "/home/u/.config/user-dirs.dirs", "/home/u/Videos"},
      {"relative_is_not_taken", u"/home/u", u"", u"XDG_VIDEOS_DIR=\"Filme\"\n",
       "/home/u/.config/user-dirs.dirs", "/home/u/Videos"},
      {"home_prefix_of_a_longer_variable", u"/home/u", u"", u"XDG_VIDEOS_DIR=\"$HOMEx/v\"\n",
       "/home/u/.config/user-dirs.dirs", "/home/u/Videos"},
      {"other_key_with_the_same_start", u"/home/u", u"", u"XDG_VIDEOS_DIRS=\"/x\"\n",
       "/home/u/.config/user-dirs.dirs", "/home/u/Videos"},
      {"no_home", u"", u"", u"", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProgramPlaces places = Installed();
    places.Home = c.home;
    places.ConfigHome = c.config_home;
    places.UserDirs = c.user_dirs;
    // This path follows ConfigHome like the settings file, but has no program folder in it.
    // VideosFolder works on the text in UserDirs, so no file has to exist at this path.
    EXPECT_EQ(Utf8(UserDirsPath(places)), c.user_dirs_path);
    EXPECT_EQ(Utf8(VideosFolder(places)), c.videos);
  }
}

TEST(ProgramPlaces, LanguageFilesAreSearchedInOrder) {
  struct Case {
    const char* name;
    bool writable;
    std::u16string locale;
    std::vector<std::string> candidates;
  };
  // The order is the user's own file, the file beside the program, then the installed English one.
  // With a writable folder the first two are the same path, which is listed once. A Chinese locale
  // leaves the English file out, so zh_CN has one candidate in a writable folder and zh_TW has two
  // when installed.
  const Case kCases[] = {
      {"writable_english_locale",
       true,
       u"en_GB.UTF-8",
       {"/usr/bin/orvanta_lng.ini", "/usr/share/orvanta/english_lng.ini"}},
      {"writable_no_locale",
       true,
       u"",
       {"/usr/bin/orvanta_lng.ini", "/usr/share/orvanta/english_lng.ini"}},
      {"writable_chinese_locale", true, u"zh_CN.UTF-8", {"/usr/bin/orvanta_lng.ini"}},
      {"installed_c_locale",
       false,
       u"C",
       {"/home/u/.config/orvanta/orvanta_lng.ini", "/usr/bin/orvanta_lng.ini",
        "/usr/share/orvanta/english_lng.ini"}},
      {"installed_taiwan",
       false,
       u"zh_TW",
       {"/home/u/.config/orvanta/orvanta_lng.ini", "/usr/bin/orvanta_lng.ini"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProgramPlaces places = Installed();
    places.FolderWritable = c.writable;
    places.Locale = c.locale;
    EXPECT_EQ(Utf8(LanguageFileCandidates(places)), c.candidates);
  }
}

TEST(ProgramPlaces, ChineseLocalesByTheirLanguagePart) {
  struct Case {
    const char* locale;
    bool chinese;
  };
  // The language part ends at the first underscore, dot or at sign, or with the text, and has to
  // be exactly zh in lower case. So zha_CN and ZH_CN do not count, nor does de_zh, where zh stands
  // after the underscore.
  const Case kCases[] = {
      {"zh_CN.UTF-8", true},  {"zh_TW.Big5", true}, {"zh", true},     {"zh.UTF-8", true},
      {"zh_HK@stroke", true}, {"", false},          {"C", false},     {"C.UTF-8", false},
      {"en_US.UTF-8", false}, {"zha_CN", false},    {"ZH_CN", false}, {"de_zh", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(IsChineseLocale(util::FromUtf8(c.locale)), c.chinese);
  }
}

TEST(ProgramPlaces, InstalledFilesAreFoundFromTheProgramsFolder) {
  struct Case {
    const char* module;
    const char* language;
    const char* docs;
  };
  // The last part of the program's folder is replaced by share: /usr/bin leads to /usr/share and
  // /bin to /share. The root folder has no part to replace, so /orvanta leads to /share as well.
  // The program's own name plays no role, as orvanta-cli still finds share/orvanta.
  const Case kCases[] = {
      {"/usr/bin/orvanta", "/usr/share/orvanta/english_lng.ini", "/usr/share/doc/orvanta"},
      {"/opt/o.v/bin/orvanta-cli", "/opt/o.v/share/orvanta/english_lng.ini",
       "/opt/o.v/share/doc/orvanta"},
      {"/bin/orvanta", "/share/orvanta/english_lng.ini", "/share/doc/orvanta"},
      {"/orvanta", "/share/orvanta/english_lng.ini", "/share/doc/orvanta"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.module);
    EXPECT_EQ(Utf8(InstalledLanguageFile(util::FromUtf8(c.module))), c.language);
    EXPECT_EQ(Utf8(InstalledDocFolder(util::FromUtf8(c.module))), c.docs);
  }
}

TEST(ProgramPlaces, CreateUserFolderMakesPrivateFoldersDownThePath) {
  test::TempDir dir;
  const std::u16string deep = dir.Text("a/b/c");
  // All three levels are missing at this point, so one call has to create each of them in turn.
  EXPECT_TRUE(CreateUserFolder(deep));
  for (const char* part : {"a", "a/b", "a/b/c"}) {
    SCOPED_TRACE(part);
    struct stat info {};
    ASSERT_EQ(::stat((dir.Path() / part).c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask leaves the nine permission bits, and 0700 gives access to the owner alone. The
    // folders made on the way down must have it too, not just the last one.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  EXPECT_TRUE(CreateUserFolder(deep)) << "an existing folder is fine";
  { std::ofstream(dir.Path() / "file") << "x"; }
  EXPECT_FALSE(CreateUserFolder(dir.Text("file"))) << "a file is no folder";
  // The parent exists but is a regular file, so nothing can be created below it.
  EXPECT_FALSE(CreateUserFolder(dir.Text("file/below")));
  EXPECT_FALSE(CreateUserFolder(u""));
}

TEST(ProgramPlaces, TheRunningProcessIsDescribedFromItsEnvironment) {
  const ProgramPlaces places = CurrentProgramPlaces();
  EXPECT_EQ(places.ModulePath, ModulePath());
  // The test binary lies in the build tree, which the test can write to.
  EXPECT_TRUE(places.FolderWritable);
  // The test fails in an environment where no home can be found.
  EXPECT_FALSE(places.Home.empty());
}

}  // namespace
}  // namespace orvanta::platform
