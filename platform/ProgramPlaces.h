#pragma once  // Where the program keeps its files. Beside a writable program folder: the
              // settings, the language file and the captures sit next to the executable, named
              // after it. Otherwise (an installed program): the user's XDG folders, settings and
              // language file under $XDG_CONFIG_HOME/orvanta, captures under the videos folder.
              // The rules are plain functions of ProgramPlaces; CurrentProgramPlaces() gathers
              // the facts of the running process.

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::platform {

/// The facts the placement rules read.
struct ProgramPlaces {
  std::u16string ModulePath;   // the executable's full path
  bool FolderWritable = true;  // the user may create files in the executable's folder
  std::u16string Home;         // the home folder; empty when unknown
  std::u16string ConfigHome;   // $XDG_CONFIG_HOME as set; empty when unset
  std::u16string UserDirs;     // the text of UserDirsPath(); empty when there is none
  std::u16string Locale;       // LC_ALL, else LC_MESSAGES, else LANG; empty when none is set
};

/// The name of the settings file's and language file's folder under the configuration home.
inline constexpr std::u16string_view kConfigFolderName = u"orvanta";
/// The folder made under the videos folder for captures.
inline constexpr std::u16string_view kVideosSubfolder = u"Orvanta";
/// The English language file as installed, in the data folder.
inline constexpr std::u16string_view kInstalledLanguageFileName = u"english_lng.ini";

/// What the kernel appends to the text of a process's executable link once the file it started
/// from was removed or replaced, as a package upgrade does while the program runs.
inline constexpr std::u16string_view kReplacedExecutableMark = u" (deleted)";
/// The program's path from its executable link's text: the text without kReplacedExecutableMark
/// at its end, unless `names_the_running_file` (the text, mark and all, names the very file
/// that runs: a program really named so). The files named after the program are then those of
/// its installed name, before and after an upgrade alike.
[[nodiscard]] std::u16string ProgramPathFromLink(std::u16string_view link_text,
                                                 bool names_the_running_file);

/// The executable's folder: the text before the last "/" ("/" for a program in the root
/// folder; empty when there is no "/").
[[nodiscard]] std::u16string ProgramFolder(std::u16string_view module_path);
/// The executable's own name up to its last "." (the whole name when it holds none). A "." in
/// a folder name never counts.
[[nodiscard]] std::u16string ProgramStem(std::u16string_view module_path);
/// `module_path` with its own name's extension replaced by `suffix` (appended when the name has
/// none): "/opt/a.b/tool.exe" with ".cfg" gives "/opt/a.b/tool.cfg".
[[nodiscard]] std::u16string BesideProgram(std::u16string_view module_path,
                                           std::u16string_view suffix);

/// The configuration home: $XDG_CONFIG_HOME when it is an absolute path (a relative one is
/// ignored, as the XDG rules say), else Home + "/.config"; empty when neither is known.
[[nodiscard]] std::u16string ConfigHome(const ProgramPlaces& places);
/// ConfigHome() + "/orvanta"; empty when ConfigHome() is.
[[nodiscard]] std::u16string ConfigFolder(const ProgramPlaces& places);
/// ConfigHome() + "/user-dirs.dirs", the file that names the user's videos folder; empty when
/// ConfigHome() is.
[[nodiscard]] std::u16string UserDirsPath(const ProgramPlaces& places);
/// The user's videos folder: the last XDG_VIDEOS_DIR line of UserDirs ("$HOME/..." or an
/// absolute path, in double quotes; lines starting with "#" are comments), else Home +
/// "/Videos"; empty when the home is unknown and no absolute folder is named.
[[nodiscard]] std::u16string VideosFolder(const ProgramPlaces& places);

/// The settings file: beside the program (BesideProgram(".cfg")) when its folder is writable,
/// else ConfigFolder() + "/" + stem + ".cfg". Empty when it would lie in an unknown folder.
[[nodiscard]] std::u16string SettingsFilePath(const ProgramPlaces& places);
/// The language file that "/savelangfile" writes: as SettingsFilePath with "_lng.ini".
[[nodiscard]] std::u16string LanguageFileSavePath(const ProgramPlaces& places);
/// The language files to read, the first that exists wins: beside the program (writable
/// folder), or the user's own file in ConfigFolder() and then one beside the program
/// (installed program); last, unless the locale is Chinese (the built-in texts' language),
/// the installed English file InstalledLanguageFile(). Empty paths are left out.
[[nodiscard]] std::vector<std::u16string> LanguageFileCandidates(const ProgramPlaces& places);
/// True for a Chinese locale: one whose language part is "zh" ("zh_CN.UTF-8", "zh_TW", "zh").
[[nodiscard]] bool IsChineseLocale(std::u16string_view locale);

/// The installed data folder, found from the executable: the folder above the program's
/// folder + "/share/orvanta" ("/usr/bin/orvanta" gives "/usr/share/orvanta").
[[nodiscard]] std::u16string InstalledDataFolder(std::u16string_view module_path);
/// InstalledDataFolder() + "/english_lng.ini".
[[nodiscard]] std::u16string InstalledLanguageFile(std::u16string_view module_path);
/// The installed documentation folder: as InstalledDataFolder with "/share/doc/orvanta".
[[nodiscard]] std::u16string InstalledDocFolder(std::u16string_view module_path);

/// The facts of the running process: its path; whether its folder counts as writable (the
/// real user may write into it and the program is not installed, i.e. it has no
/// InstalledDataFolder(): root may write into /usr/bin, yet an installed program keeps root's
/// files in root's own folders); HOME (else the user database); XDG_CONFIG_HOME; the
/// user-dirs.dirs text (at most 64 KB read) and the locale variables.
[[nodiscard]] ProgramPlaces CurrentProgramPlaces();

/// Creates `path` and any missing folder above it, each new one with mode 0700 (the XDG rule
/// for the user's own folders). True when `path` is a folder afterwards.
bool CreateUserFolder(std::u16string_view path);

/// True when the environment variable `name` is set to a non-empty value.
[[nodiscard]] bool EnvironmentIsSet(const char* name);
/// Sets the environment variable `name` to `value` for this process and its children.
void SetEnvironmentVariable(const char* name, const char* value);

}  // namespace orvanta::platform
