// The facts of the running process for the placement rules, and the user's own folders.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/File.h"
#include "platform/ProgramPlaces.h"
#include "util/Paths.h"
#include "util/Utf16.h"

namespace orvanta::platform {
namespace {

constexpr std::streamsize kMaxUserDirsBytes = 64 * 1024;

std::u16string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::u16string() : util::FromUtf8(value);
}

std::u16string HomeFolder() {
  if (std::u16string home = Variable("HOME"); !home.empty()) return home;
  // getpwuid_r with a buffer of its own: the shared result of getpwuid is not ours to keep.
  passwd entry{};
  passwd* found = nullptr;
  std::string buffer(16 * 1024, '\0');
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return {};
  }
  return util::FromUtf8(found->pw_dir);
}

std::u16string ReadSmallText(std::u16string_view path) {
  if (path.empty()) return {};
  std::ifstream file(util::ToUtf8(path), std::ios::binary);
  if (!file) return {};
  std::string text(static_cast<std::size_t>(kMaxUserDirsBytes), '\0');
  file.read(text.data(), kMaxUserDirsBytes);
  text.resize(static_cast<std::size_t>(file.gcount()));
  return util::FromUtf8(text);
}

std::u16string MessageLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (std::u16string value = Variable(name); !value.empty()) return value;
  }
  return {};
}

}  // namespace

ProgramPlaces CurrentProgramPlaces() {
  ProgramPlaces places;
  places.ModulePath = ModulePath();
  const std::u16string folder = ProgramFolder(places.ModulePath);
  // An installed program has its data folder; root can write into /usr/bin, yet its files
  // belong in root's own folders there too.
  places.FolderWritable = !folder.empty() && ::access(util::ToUtf8(folder).c_str(), W_OK) == 0 &&
                          !IsDirectory(InstalledDataFolder(places.ModulePath));
  places.Home = HomeFolder();
  places.ConfigHome = Variable("XDG_CONFIG_HOME");
  places.UserDirs = ReadSmallText(UserDirsPath(places));
  places.Locale = MessageLocale();
  return places;
}

bool CreateUserFolder(std::u16string_view path) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  const auto cut = path.rfind(util::kPathSeparator);
  if (cut != std::u16string_view::npos && cut > 0) CreateUserFolder(path.substr(0, cut));
  const bool made = ::mkdir(util::ToUtf8(path).c_str(), 0700) == 0 || errno == EEXIST;
  return made && IsDirectory(path);
}

bool EnvironmentIsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

void SetEnvironmentVariable(const char* name, const char* value) {
  ::setenv(name, value, 1);
}

}  // namespace orvanta::platform
