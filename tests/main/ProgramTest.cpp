// The whole GUI program in a child process: exit codes, the command-line switch, the settings
// written at exit and the default save folder. The program runs from a copy in a temporary
// folder so that its settings and language files are the test's own.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

// Qt's offscreen platform lets the dialogs run on a machine without a display.
const EnvChanges kOffscreen = {{"QT_QPA_PLATFORM", "offscreen"}};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A copy of `program` named "orvanta" in its own temporary folder.
class InstalledProgram {
 public:
  // dir_ is constructed before this body runs, so Path() already lies in an existing folder.
  explicit InstalledProgram(const char* program) {
    fs::copy_file(program, Path(), fs::copy_options::overwrite_existing);
  }
  [[nodiscard]] fs::path Path() const { return dir_.Path() / "orvanta"; }
  // Settings and language file stand beside the program as long as it can write there and is not
  // in an installed layout; the later tests cover the other places.
  [[nodiscard]] fs::path Settings() const { return dir_.Path() / "orvanta.cfg"; }
  [[nodiscard]] fs::path LanguageFile() const { return dir_.Path() / "orvanta_lng.ini"; }
  [[nodiscard]] fs::path Folder() const { return dir_.Path(); }

  // The program's own path goes in front as argument 0. An env given by the caller replaces
  // kOffscreen rather than adding to it, so such a caller has to set QT_QPA_PLATFORM itself where
  // a dialog is to run.
  ProcessResult Run(std::vector<std::string> arguments, EnvChanges env = kOffscreen) const {
    arguments.insert(arguments.begin(), Path().string());
    return RunProcess(arguments, env);
  }

 private:
  TempDir dir_;
};

TEST(Program, WithoutADisplayItSaysWhyAndEndsWithCode1) {
  struct Case {
    const char* name;
    EnvChanges env;
    const char* reason;
  };
  const Case kCases[] = {
      {"nothing_set",
       {{"QT_QPA_PLATFORM", std::nullopt},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt}},
       "no display was found"},
      {"display_that_does_not_answer",
       {{"QT_QPA_PLATFORM", std::nullopt},
        {"DISPLAY", ":97"},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"XAUTHORITY", "/nonexistent"}},
       "could not be opened"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    InstalledProgram program(ORVANTA_GUI_BINARY);
    const ProcessResult r = program.Run({}, c.env);
    ASSERT_TRUE(r.Exited) << "signal " << r.Signal;
    EXPECT_EQ(r.ExitCode, 1);
    // The first line says why and where to turn instead; the toolkit's details may follow.
    const std::string first = r.Stderr.substr(0, r.Stderr.find('\n'));
    EXPECT_TRUE(first.starts_with("orvanta: ")) << r.Stderr;
    EXPECT_TRUE(Contains(first, c.reason)) << r.Stderr;
    EXPECT_TRUE(first.ends_with(" orvanta-cli captures without a display.")) << r.Stderr;
    EXPECT_FALSE(Contains(r.Stderr, "common control")) << r.Stderr;
    EXPECT_FALSE(fs::exists(program.Settings()));
  }
}

TEST(Program, SaveLangFileWritesTheLanguageFileAndNothingElse) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Case kCases[] = {
      {"first", {"/savelangfile"}},
      {"capitals", {"/SAVELANGFILE"}},
      {"third_mixed_case", {"a", "b", "/SaveLangFile"}},
      {"quoted", {"\"/savelangfile\""}},
      {"quote_pair_inside", {"\"/save\"langfile"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    InstalledProgram program(ORVANTA_GUI_BINARY);
    // A settings file that must be neither read nor rewritten.
    const std::string settings = "[General]\nSaveFolder=/nowhere\nExtra=1\n";
    { std::ofstream(program.Settings()) << settings; }
    const ProcessResult r = program.Run(c.arguments);
    ASSERT_TRUE(r.Exited) << "signal " << r.Signal;
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_FALSE(Contains(r.Stdout, "dialog")) << "no window may be shown";
    EXPECT_EQ(ReadText(program.Settings()), settings);
    const std::string written = ReadText(program.LanguageFile());
    // Standard output names the file and what it does at the next start.
    EXPECT_EQ(r.Stdout, "Wrote the built-in texts into the language file " +
                            program.LanguageFile().string() +
                            ".\nOrvanta reads this file at its next start; translate its texts "
                            "there.\n");
    EXPECT_TRUE(Contains(written, "[general]")) << written;
    EXPECT_TRUE(Contains(written, "[dialog_109]")) << written;
    EXPECT_TRUE(Contains(written, "[strings]")) << written;
    EXPECT_FALSE(Contains(written, "[dialog_107]")) << written;
  }
}

TEST(Program, SaveLangFileNeedsNoDisplay) {
  InstalledProgram program(ORVANTA_GUI_BINARY);
  const ProcessResult r = program.Run({"/savelangfile"}, {{"QT_QPA_PLATFORM", std::nullopt},
                                                          {"DISPLAY", std::nullopt},
                                                          {"WAYLAND_DISPLAY", std::nullopt}});
  ASSERT_TRUE(r.Exited) << "signal " << r.Signal;
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  // This text belongs to the error for a missing display. Its absence shows that the switch is
  // handled without getting as far as that error.
  EXPECT_FALSE(Contains(r.Stderr, "common control")) << r.Stderr;
  EXPECT_TRUE(Contains(ReadText(program.LanguageFile()), "[strings]"));
  EXPECT_FALSE(fs::exists(program.Settings()));
}

TEST(Program, VersionAndHelpArePrintedWithoutADisplayOrAWindow) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* first_line;
  };
  const std::string version = std::string("orvanta ") + ORVANTA_VERSION + "\n";
  const Case kCases[] = {
      {"version", {"--version"}, version.c_str()},
      {"help", {"--help"}, "Usage: orvanta [/savelangfile]\n"},
      {"short_help", {"-h"}, "Usage: orvanta [/savelangfile]\n"},
      {"help_among_others", {"x", "--help"}, "Usage: orvanta [/savelangfile]\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    InstalledProgram program(ORVANTA_DRIVER_BINARY);
    const ProcessResult r = program.Run(c.arguments, {{"QT_QPA_PLATFORM", std::nullopt},
                                                      {"DISPLAY", std::nullopt},
                                                      {"WAYLAND_DISPLAY", std::nullopt},
                                                      {"ORVANTA_DRIVER_SCENARIO", "exit"}});
    ASSERT_TRUE(r.Exited) << "signal " << r.Signal;
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_TRUE(r.Stdout.starts_with(c.first_line)) << r.Stdout;
    EXPECT_FALSE(Contains(r.Stdout, "dialog\n")) << "no window may be shown";
    EXPECT_EQ(r.Stderr, "");
    EXPECT_FALSE(fs::exists(program.Settings()));
    EXPECT_FALSE(fs::exists(program.LanguageFile()));
  }
}

TEST(Program, OtherArgumentsStartTheProgramNormally) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  // These come close to the switch without being it, so each has to lead to the main dialog.
  // "/save langfile" is a single argument with a space in it.
  const Case kCases[] = {
      {"no_arguments", {}},
      {"longer_name", {"/savelangfile.txt"}},
      {"dash", {"-savelangfile"}},
      {"quoted_space", {"/save langfile"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The scripted program is needed here, since the dialog really opens and something has to
    // press Exit.
    InstalledProgram program(ORVANTA_DRIVER_BINARY);
    const ProcessResult r = program.Run(
        c.arguments, {{"QT_QPA_PLATFORM", "offscreen"}, {"ORVANTA_DRIVER_SCENARIO", "exit"}});
    ASSERT_TRUE(r.Exited) << "signal " << r.Signal;
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_TRUE(Contains(r.Stdout, "dialog\n")) << r.Stdout;
    // The missing language file shows that the switch was not taken, and the settings file that
    // the program went through to its normal end.
    EXPECT_FALSE(fs::exists(program.LanguageFile()));
    EXPECT_TRUE(fs::exists(program.Settings()));
  }
}

TEST(Program, FirstStartSavesTheDefaultFolderAndLaterStartsKeepIt) {
  InstalledProgram program(ORVANTA_DRIVER_BINARY);
  // Both starts use the same copy and the same folder, so the second one finds whatever stands in
  // the settings file by then.
  const EnvChanges env = {{"QT_QPA_PLATFORM", "offscreen"}, {"ORVANTA_DRIVER_SCENARIO", "exit"}};
  ProcessResult r = program.Run({}, env);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  const std::string first = ReadText(program.Settings());
  // With no settings file the save folder is "Files" beside the program, stored as a full path.
  EXPECT_TRUE(Contains(first, "SaveFolder=" + (program.Folder() / "Files").string() + "\n"))
      << first;
  EXPECT_TRUE(Contains(first, "FilenamePrefix=V\n")) << first;
  EXPECT_FALSE(fs::exists(program.Folder() / "Files")) << "the folder is made at Start only";

  { std::ofstream(program.Settings()) << "[General]\nSaveFolder=/data/videos\n"; }
  r = program.Run({}, env);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  const std::string second = ReadText(program.Settings());
  EXPECT_TRUE(Contains(second, "SaveFolder=/data/videos\n")) << second;
  // Exactly the thirteen keys, the five media keys and KeepSegments after them, whatever the
  // file held.
  EXPECT_EQ(std::count(second.begin(), second.end(), '='), 19) << second;
  // One search text for two lines, so CaptureMP4 has to follow KeepFilesOpened directly. The file
  // named neither key, so these are the values a start without them gives.
  EXPECT_TRUE(Contains(second, "KeepFilesOpened=0\nCaptureMP4=1\n")) << second;
}

TEST(Program, SettingsAreTakenBackHoweverTheDialogEnds) {
  struct Case {
    const char* name;
    const char* scenario;
    const char* prefix_line;
    const char* swf;
  };
  // The "escape" scenario types "edited" into the prefix before it rejects the dialog, so V in the
  // file means that the edit was dropped. The "swf" scenario ticks the box and leaves through
  // Exit.
  const Case kCases[] = {
      // Esc leaves without storing the edits, yet the copy is taken back and saved.
      {"escape_drops_the_edits", "escape", "FilenamePrefix=V\n", "swf 0"},
      // The switch reaches the process-wide record although the file does not keep it.
      {"swf_switch_taken_back", "swf", "FilenamePrefix=V\n", "swf 1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    InstalledProgram program(ORVANTA_DRIVER_BINARY);
    const ProcessResult r = program.Run(
        {}, {{"QT_QPA_PLATFORM", "offscreen"}, {"ORVANTA_DRIVER_SCENARIO", c.scenario}});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    // The driver prints this line after RunProgram has returned and takes the number from the
    // process-wide settings, so it shows what came back from the dialog and not what was saved.
    EXPECT_TRUE(Contains(r.Stdout, std::string("exit 0 ") + c.swf)) << r.Stdout;
    const std::string saved = ReadText(program.Settings());
    EXPECT_TRUE(Contains(saved, c.prefix_line)) << saved;
    EXPECT_FALSE(Contains(saved, "CaptureSWF")) << saved;
  }
}

// The settings of a session survive an upgrade of the program under it: they go to the file of
// the program's name, never to one named after the replaced file.
TEST(Program, AnUpgradeWhileRunningKeepsTheSessionsSettings) {
  InstalledProgram program(ORVANTA_DRIVER_BINARY);
  const ProcessResult r =
      program.Run({}, {{"QT_QPA_PLATFORM", "offscreen"}, {"ORVANTA_DRIVER_SCENARIO", "upgrade"}});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_FALSE(Contains(r.Stdout, "upgrade failed")) << r.Stdout;
  EXPECT_TRUE(Contains(ReadText(program.Settings()), "FilenamePrefix=upgraded\n"))
      << ReadText(program.Settings());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(program.Folder()))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"orvanta", "orvanta.cfg"}));
}

TEST(Program, EndingFromTheCrashReportSavesNothing) {
  InstalledProgram program(ORVANTA_DRIVER_BINARY);
  const ProcessResult r =
      program.Run({}, {{"QT_QPA_PLATFORM", "offscreen"}, {"ORVANTA_DRIVER_SCENARIO", "crash"}});
  ASSERT_TRUE(r.Exited) << "signal " << r.Signal;
  // The code of an end chosen in the crash report. The driver itself ends with 3 when a step it
  // waits for never comes, so the two cannot be confused.
  EXPECT_EQ(r.ExitCode, 1) << r.Stdout << r.Stderr;
  EXPECT_TRUE(Contains(r.Stdout, "message ")) << r.Stdout;
  // The driver prints its "exit" line once RunProgram returns; here the process has to end before
  // that.
  EXPECT_FALSE(Contains(r.Stdout, "exit ")) << "the main flow must not return";
  // The first start of a fresh copy would leave a settings file at a normal end, so none may exist
  // here.
  EXPECT_FALSE(fs::exists(program.Settings()));
}

// An installed layout, <prefix>/bin/orvanta with the English file in <prefix>/share/orvanta:
// with no language file beside the program the installed English one is used, unless the
// locale is Chinese.
TEST(Program, TheInstalledEnglishFileServesEveryLocaleButChinese) {
  struct Case {
    const char* name;
    EnvChanges locale;
    const char* title;
  };
  const Case kCases[] = {
      {"c_locale",
       {{"LANG", "C"}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}},
       "title advanced Advanced options\n"},
      {"german",
       {{"LANG", std::nullopt}, {"LC_ALL", "de_DE.UTF-8"}, {"LC_MESSAGES", std::nullopt}},
       "title advanced Advanced options\n"},
      {"chinese",
       {{"LANG", "en_US.UTF-8"}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", "zh_CN.UTF-8"}},
       "title advanced 高级选项\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir prefix;
    fs::create_directories(prefix.Path() / "bin");
    fs::create_directories(prefix.Path() / "share" / "orvanta");
    fs::copy_file(ORVANTA_DRIVER_BINARY, prefix.Path() / "bin" / "orvanta");
    fs::copy_file(fs::path(ORVANTA_SOURCE_DIR) / "docs/lang/english_lng.ini",
                  prefix.Path() / "share" / "orvanta" / "english_lng.ini");
    // Installed: the settings go to the configuration home, the test's own.
    fs::create_directories(prefix.Path() / "home");
    EnvChanges env = {{"QT_QPA_PLATFORM", "offscreen"},
                      {"HOME", (prefix.Path() / "home").string()},
                      {"XDG_CONFIG_HOME", std::nullopt},
                      {"ORVANTA_DRIVER_SCENARIO", "shots"},
                      {"ORVANTA_DRIVER_SHOTS", prefix.Path().string()},
                      {"ORVANTA_DRIVER_SHOT_PREFIX", "shot-"}};
    env.insert(env.end(), c.locale.begin(), c.locale.end());
    const ProcessResult r = RunProcess({(prefix.Path() / "bin" / "orvanta").string()}, env);
    ASSERT_EQ(r.ExitCode, 0) << r.Stdout << r.Stderr;
    EXPECT_TRUE(Contains(r.Stdout, c.title)) << r.Stdout;
    // Even root's settings stay out of the program's folder once it is installed.
    EXPECT_TRUE(fs::exists(prefix.Path() / "home" / ".config" / "orvanta" / "orvanta.cfg"));
    EXPECT_FALSE(fs::exists(prefix.Path() / "bin" / "orvanta.cfg"));

    // /savelangfile says which file it wrote and which one that file replaces from now on; the
    // next start shows what it said.
    EnvChanges save = env;
    save.push_back({"ORVANTA_DRIVER_SCENARIO", std::nullopt});
    const ProcessResult saved =
        RunProcess({(prefix.Path() / "bin" / "orvanta").string(), "/savelangfile"}, save);
    ASSERT_EQ(saved.ExitCode, 0) << saved.Stderr;
    const fs::path own = prefix.Path() / "home" / ".config" / "orvanta" / "orvanta_lng.ini";
    const fs::path installed = prefix.Path() / "share" / "orvanta" / "english_lng.ini";
    const bool chinese = c.name == std::string_view("chinese");
    const std::string said =
        "Wrote the built-in texts into the language file " + own.string() +
        ".\nOrvanta reads this file at its next start" +
        (chinese ? std::string("; translate its texts there.\n")
                 : " in place of the installed language file " + installed.string() +
                       "; translate its texts there, or remove it to have that file's texts "
                       "again.\n");
    EXPECT_TRUE(saved.Stdout.starts_with(said)) << saved.Stdout;
    const ProcessResult next = RunProcess({(prefix.Path() / "bin" / "orvanta").string()}, env);
    EXPECT_TRUE(Contains(next.Stdout, "title advanced 高级选项\n")) << next.Stdout;
  }
}

// A user who cannot write into the program's folder (an installed program): the settings, the
// language file and the save folder move to the user's XDG folders, and nothing is written
// beside the program. Needs root to become user "nobody".
class ProgramAsAnotherUser : public ::testing::Test {
 protected:
  // GTEST_SKIP leaves SetUp at once and keeps the test body from running, so a test of this
  // fixture never starts with half of the folders in place.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as user nobody";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "this system has no user nobody";
    // The record belongs to the C library and a later lookup may overwrite it, so the two ids are
    // copied straight away.
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
    // The program's folder: root's, readable by everyone, writable by nobody else.
    fs::permissions(program_.Path(), fs::perms(0755));
    fs::create_directories(program_.Path() / "bin");
    fs::create_directories(program_.Path() / "driver");
    fs::copy_file(ORVANTA_GUI_BINARY, Program());
    fs::copy_file(ORVANTA_DRIVER_BINARY, Driver());
    fs::permissions(home_.Path(), fs::perms(0755));
    // The home folder has to belong to the user, because the program creates .config in it.
    GiveToNobody(home_.Path());
  }

  // The program, and the scripted one under the same name in a folder of its own.
  [[nodiscard]] fs::path Program() const { return program_.Path() / "bin" / "orvanta"; }
  [[nodiscard]] fs::path Driver() const { return program_.Path() / "driver" / "orvanta"; }
  [[nodiscard]] fs::path Home() const { return home_.Path(); }
  [[nodiscard]] fs::path Config() const { return Home() / ".config" / "orvanta"; }

  // Switches to the user's ids through setpriv, which needs root, and drops the supplementary
  // groups so that none of root's groups still opens the program's folder. The "--" ends setpriv's
  // own options; what follows is the program and its arguments.
  ProcessResult RunAsNobody(const fs::path& program, std::vector<std::string> arguments,
                            EnvChanges env) const {
    std::vector<std::string> argv = {"setpriv",
                                     "--reuid=" + std::to_string(uid_),
                                     "--regid=" + std::to_string(gid_),
                                     "--clear-groups",
                                     "--",
                                     program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // setpriv passes the environment on, so without this entry HOME would still be that of the
    // user running the tests.
    env.push_back({"HOME", Home().string()});
    env.push_back({"XDG_CONFIG_HOME", std::nullopt});
    return RunProcess(argv, env);
  }

  // Changes the one path given and not what lies below it. ASSERT_EQ needs a function returning
  // void, and a failure here leaves this helper but not its caller.
  void GiveToNobody(const fs::path& path) const {
    ASSERT_EQ(::chown(path.c_str(), uid_, gid_), 0) << path;
  }

  // Everything in the program's folder tree: only what the test put there.
  [[nodiscard]] std::vector<std::string> ProgramFolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(program_.Path())) {
      names.push_back(fs::relative(entry.path(), program_.Path()).string());
    }
    // A directory is listed in no fixed order; sorting makes the result comparable with a written
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TempDir program_;
  TempDir home_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(ProgramAsAnotherUser, SettingsAndCapturesGoToTheXdgFolders) {
  struct Case {
    const char* name;
    const char* user_dirs;  // the text of ~/.config/user-dirs.dirs; nullptr for none
    const char* videos;     // under the home folder
  };
  // The second case names the folder through $HOME, which has to be replaced by the home folder:
  // the expected path is <home>/Filme/Orvanta.
  const Case kCases[] = {
      {"default_videos_folder", nullptr, "Videos"},
      {"named_videos_folder", "# written by xdg-user-dirs-update\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n",
       "Filme"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both cases share one home folder. Without this the second would find the settings of the
    // first and keep its save folder.
    fs::remove_all(Home() / ".config");
    if (c.user_dirs != nullptr) {
      fs::create_directories(Home() / ".config");
      std::ofstream(Home() / ".config" / "user-dirs.dirs") << c.user_dirs;
      // The folder was just made by root, and the program has to create its own folder in it as
      // the other user.
      GiveToNobody(Home() / ".config");
    }
    const ProcessResult r = RunAsNobody(
        Driver(), {}, {{"QT_QPA_PLATFORM", "offscreen"}, {"ORVANTA_DRIVER_SCENARIO", "exit"}});
    ASSERT_EQ(r.ExitCode, 0) << r.Stdout << r.Stderr;
    const std::string saved = ReadText(Config() / "orvanta.cfg");
    EXPECT_TRUE(Contains(saved, "SaveFolder=" + (Home() / c.videos / "Orvanta").string() + "\n"))
        << saved;
    struct stat info {};
    ASSERT_EQ(::stat(Config().c_str(), &info), 0);
    // The mask removes the file type from the mode. 0700 means that nobody but the owner can enter
    // the folder or list it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_NE(info.st_uid, 0u) << "the folder belongs to the user";
    // Nothing may have been added beside either program; a settings file or a "Files" folder there
    // would show up in this list.
    EXPECT_EQ(ProgramFolderEntries(),
              (std::vector<std::string>{"bin", "bin/orvanta", "driver", "driver/orvanta"}));
  }
}

TEST_F(ProgramAsAnotherUser, SaveLangFileWritesIntoTheConfigurationFolderWithoutADisplay) {
  const ProcessResult r = RunAsNobody(Program(), {"/savelangfile"},
                                      {{"QT_QPA_PLATFORM", std::nullopt},
                                       {"DISPLAY", std::nullopt},
                                       {"WAYLAND_DISPLAY", std::nullopt}});
  ASSERT_TRUE(r.Exited) << "signal " << r.Signal;
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  // The language file goes to the same folder as the settings would, which the program has to
  // create first, since this home folder starts without .config.
  EXPECT_TRUE(Contains(ReadText(Config() / "orvanta_lng.ini"), "[strings]"));
  EXPECT_FALSE(fs::exists(Config() / "orvanta.cfg"));
  EXPECT_EQ(ProgramFolderEntries(),
            (std::vector<std::string>{"bin", "bin/orvanta", "driver", "driver/orvanta"}));
}

}  // namespace
}  // namespace orvanta::test

namespace orvanta::test {
namespace {

// The pictures for the manual: the three dialogs with the built-in texts and with the shipped
// English language file beside the program.
TEST(Program, PicturesTheThreeDialogsWithEitherLanguage) {
  struct Case {
    const char* name;
    const char* language_file;  // under the source tree; "" for none
    const char* captions;       // a language file of its own when not empty
    std::vector<std::string> titles;
  };
  // The line end in each title matters: the built-in main caption ends in a blank and the English
  // one does not, so "Orvanta \n" and "Orvanta\n" tell them apart. It also proves that the picture
  // was saved, since the driver otherwise adds " (not saved)" before the line end.
  const Case kCases[] = {
      {"built_in_texts",
       "",
       "",
       {"title main Orvanta \n", "title advanced 高级选项\n", "title about Orvanta\n"}},
      {"english",
       "docs/lang/english_lng.ini",
       "",
       {"title main Orvanta\n", "title advanced Advanced options\n", "title about Orvanta\n"}},
      // The About box names the product whatever the file says.
      {"captions_from_the_file",
       "",
       "[dialog_112]\ncaption=Not this\n[dialog_111]\ncaption=Options\n",
       {"title advanced Options\n", "title about Orvanta\n"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    InstalledProgram program(ORVANTA_DRIVER_BINARY);
    // Tests the first character, which is the terminating zero for an empty text.
    if (*c.language_file) {
      fs::copy_file(fs::path(ORVANTA_SOURCE_DIR) / c.language_file, program.LanguageFile());
    }
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // the program starts. It would overwrite a copied file, so a case sets one of the two sources
    // at most.
    if (*c.captions) std::ofstream(program.LanguageFile()) << c.captions;
    const ProcessResult r = program.Run({}, {{"QT_QPA_PLATFORM", "offscreen"},
                                             {"ORVANTA_DRIVER_SCENARIO", "shots"},
                                             {"ORVANTA_DRIVER_SHOTS", program.Folder().string()},
                                             {"ORVANTA_DRIVER_SHOT_PREFIX", "shot-"}});
    ASSERT_EQ(r.ExitCode, 0) << r.Stdout << r.Stderr;
    for (const auto& title : c.titles) EXPECT_TRUE(Contains(r.Stdout, title)) << r.Stdout;
    for (const char* name : {"shot-main.png", "shot-advanced.png", "shot-about.png"}) {
      SCOPED_TRACE(name);
      const auto png = ReadAll(program.Folder() / name);
      // An ASSERT, because the indexes below need a file of at least four bytes.
      ASSERT_GT(png.size(), 1000u);
      // A PNG file carries these three letters from its second byte on.
      EXPECT_EQ(png[1], 'P');
      EXPECT_EQ(png[2], 'N');
      EXPECT_EQ(png[3], 'G');
    }
  }
}

}  // namespace
}  // namespace orvanta::test
