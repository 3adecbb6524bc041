#include "platform/ProgramPlaces.h"

#include "util/Paths.h"

namespace orvanta::platform {
namespace {

constexpr std::u16string_view kSettingsSuffix = u".cfg";
constexpr std::u16string_view kLanguageSuffix = u"_lng.ini";
constexpr std::u16string_view kVideosKey = u"XDG_VIDEOS_DIR=";
constexpr std::u16string_view kHomeVariable = u"$HOME";

std::u16string_view OwnName(std::u16string_view module_path) {
  const auto slash = module_path.rfind(util::kPathSeparator);
  return slash == std::u16string_view::npos ? module_path : module_path.substr(slash + 1);
}

std::u16string_view TrimSpaces(std::u16string_view text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  // A carriage return is dropped at the back, so a line with a CRLF end still finishes with the
  // closing quote that UserDirValue insists on.
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t' || text.back() == u'\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The folder a user-dirs.dirs value names: "$HOME/x" or "/x", quoted; empty for anything else.
std::u16string UserDirValue(std::u16string_view value, std::u16string_view home) {
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  if (value.size() < 2 || value.front() != u'"' || value.back() != u'"') return {};
  value = value.substr(1, value.size() - 2);
  if (value.starts_with(kHomeVariable)) {
    const std::u16string_view rest = value.substr(kHomeVariable.size());
    // The variable must be followed by a separator or nothing, so "$HOMEWORK/x" is refused. With
    // home "/home/u", "$HOME/x" becomes "/home/u/x" and a bare "$HOME" becomes "/home/u".
    if (home.empty() || !(rest.empty() || rest.front() == util::kPathSeparator)) return {};
    std::u16string folder(home);
    folder.append(rest);
    return folder;
  }
  if (!value.empty() && value.front() == util::kPathSeparator) return std::u16string(value);
  return {};
}

// The file named after the program with `suffix`, beside it or in the configuration folder.
std::u16string OwnFilePath(const ProgramPlaces& places, std::u16string_view suffix) {
  if (places.FolderWritable) return BesideProgram(places.ModulePath, suffix);
  const std::u16string folder = ConfigFolder(places);
  if (folder.empty()) return {};
  return util::JoinPath(folder, ProgramStem(places.ModulePath) + std::u16string(suffix));
}

// The folder above the program's folder ("" for a program in "/" or in a top-level folder).
std::u16string PrefixFolder(std::u16string_view module_path) {
  const std::u16string folder = ProgramFolder(module_path);
  const auto cut = folder.rfind(util::kPathSeparator);
  // "/usr/bin/orvanta" goes through "/usr/bin" to "/usr". For "/bin/orvanta" the cut is 0 and the
  // result empty, so the "/share/..." that the callers append still gives an absolute path.
  if (cut == std::u16string::npos) return {};
  return folder.substr(0, cut);
}

}  // namespace

std::u16string ProgramPathFromLink(std::u16string_view link_text, bool names_the_running_file) {
  if (names_the_running_file || !link_text.ends_with(kReplacedExecutableMark)) {
    return std::u16string(link_text);
  }
  return std::u16string(link_text.substr(0, link_text.size() - kReplacedExecutableMark.size()));
}

std::u16string ProgramFolder(std::u16string_view module_path) {
  const auto cut = module_path.rfind(util::kPathSeparator);
  if (cut == std::u16string_view::npos) return {};
  if (cut == 0) return std::u16string(module_path.substr(0, 1));
  return std::u16string(module_path.substr(0, cut));
}

std::u16string ProgramStem(std::u16string_view module_path) {
  const std::u16string_view name = OwnName(module_path);
  return std::u16string(name.substr(0, name.rfind(u'.')));
}

std::u16string BesideProgram(std::u16string_view module_path, std::u16string_view suffix) {
  const std::u16string_view name = OwnName(module_path);
  const auto dot = name.rfind(u'.');
  // The dot is searched in the name alone, then turned into an offset in the full path.
  // "/opt/a.b/tool.exe" has 17 characters and its name 8 with the dot at 4, so 17 - 8 + 4 = 13 are
  // kept: "/opt/a.b/tool".
  const std::size_t keep =
      module_path.size() - name.size() + (dot == std::u16string_view::npos ? name.size() : dot);
  std::u16string path(module_path.substr(0, keep));
  path.append(suffix);
  return path;
}

std::u16string ConfigHome(const ProgramPlaces& places) {
  if (!places.ConfigHome.empty() && places.ConfigHome.front() == util::kPathSeparator) {
    return places.ConfigHome;
  }
  if (places.Home.empty()) return {};
  return util::JoinPath(places.Home, u".config");
}

std::u16string ConfigFolder(const ProgramPlaces& places) {
  const std::u16string home = ConfigHome(places);
  return home.empty() ? std::u16string() : util::JoinPath(home, kConfigFolderName);
}

std::u16string UserDirsPath(const ProgramPlaces& places) {
  const std::u16string home = ConfigHome(places);
  return home.empty() ? std::u16string() : util::JoinPath(home, u"user-dirs.dirs");
}

std::u16string VideosFolder(const ProgramPlaces& places) {
  std::u16string named;
  std::u16string_view text = places.UserDirs;
  while (!text.empty()) {
    const auto end = text.find(u'\n');
    const std::u16string_view line =
        TrimSpaces(text.substr(0, end == std::u16string_view::npos ? text.size() : end));
    text = end == std::u16string_view::npos ? std::u16string_view() : text.substr(end + 1);
    if (!line.starts_with(kVideosKey)) continue;
    // A later line overrides an earlier one, as when the file is sourced by a shell.
    named = UserDirValue(TrimSpaces(line.substr(kVideosKey.size())), places.Home);
  }
  // A malformed last line leaves this empty even when an earlier one was valid, and the default
  // folder is used then.
  if (!named.empty()) return named;
  if (places.Home.empty()) return {};
  return util::JoinPath(places.Home, u"Videos");
}

std::u16string SettingsFilePath(const ProgramPlaces& places) {
  return OwnFilePath(places, kSettingsSuffix);
}

std::u16string LanguageFileSavePath(const ProgramPlaces& places) {
  return OwnFilePath(places, kLanguageSuffix);
}

std::vector<std::u16string> LanguageFileCandidates(const ProgramPlaces& places) {
  std::vector<std::u16string> candidates;
  // With a writable folder the save path is the one beside the program, which is added below
  // anyway; asking only here avoids listing it twice.
  if (!places.FolderWritable) {
    if (std::u16string own = LanguageFileSavePath(places); !own.empty()) {
      candidates.push_back(std::move(own));
    }
  }
  candidates.push_back(BesideProgram(places.ModulePath, kLanguageSuffix));
  if (!IsChineseLocale(places.Locale)) {
    candidates.push_back(InstalledLanguageFile(places.ModulePath));
  }
  return candidates;
}

bool IsChineseLocale(std::u16string_view locale) {
  if (!locale.starts_with(u"zh")) return false;
  // The length is tested first because locale[2] lies past the end of a two-letter text. The
  // separator test keeps out other codes that begin with the same letters, such as "zhx".
  return locale.size() == 2 || locale[2] == u'_' || locale[2] == u'.' || locale[2] == u'@';
}

std::u16string InstalledDataFolder(std::u16string_view module_path) {
  return PrefixFolder(module_path) + u"/share/orvanta";
}

std::u16string InstalledLanguageFile(std::u16string_view module_path) {
  return util::JoinPath(InstalledDataFolder(module_path), kInstalledLanguageFileName);
}

std::u16string InstalledDocFolder(std::u16string_view module_path) {
  return PrefixFolder(module_path) + u"/share/doc/orvanta";
}

}  // namespace orvanta::platform
