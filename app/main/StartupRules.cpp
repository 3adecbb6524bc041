#include "app/main/StartupRules.h"

#include "util/Paths.h"
#include "util/Utf16.h"

namespace orvanta::app {
namespace {

constexpr std::u16string_view kFilesFolder = u"Files";

std::u16string_view ExecutableFolder(std::u16string_view module_path) {
  const auto cut = module_path.rfind(util::kPathSeparator);
  if (cut == std::u16string_view::npos) return module_path;
  // "/orvanta" lives in "/": keep the separator, or the result would become a relative path.
  if (cut == 0) return module_path.substr(0, 1);
  return module_path.substr(0, cut);
}

}  // namespace

std::u16string DefaultSaveFolder(std::u16string_view module_path) {
  const std::u16string_view folder = ExecutableFolder(module_path);
  // The 1 counts the separator. With a limit of 260, a folder of 253 characters gives 253 + 5 + 1
  // = 259 and passes, while 254 gives 260 and is refused.
  if (folder.size() + kFilesFolder.size() + 1 >= util::kMaxPath) return {};
  return util::JoinPath(folder, kFilesFolder);
}

std::u16string DefaultSaveFolder(const platform::ProgramPlaces& places) {
  if (places.FolderWritable) return DefaultSaveFolder(places.ModulePath);
  const std::u16string videos = platform::VideosFolder(places);
  if (videos.empty()) return {};
  std::u16string folder = util::JoinPath(videos, platform::kVideosSubfolder);
  if (folder.size() >= util::kMaxPath) return {};
  return folder;
}

std::u16string EffectiveSaveFolder(std::u16string_view save_folder,
                                   std::u16string_view module_path) {
  if (!save_folder.empty()) return std::u16string(save_folder);
  return DefaultSaveFolder(module_path);
}

std::u16string EffectiveSaveFolder(std::u16string_view save_folder,
                                   const platform::ProgramPlaces& places) {
  if (!save_folder.empty()) return std::u16string(save_folder);
  return DefaultSaveFolder(places);
}

std::string LanguageFileSavedText(std::u16string_view written, std::u16string_view replaced,
                                  bool installed) {
  std::string text = "Wrote the built-in texts into the language file " + util::ToUtf8(written) +
                     ".\nOrvanta reads this file at its next start";
  if (replaced.empty()) {
    text += "; translate its texts there.\n";
  } else {
    text += std::string(" in place of the ") + (installed ? "installed " : "") + "language file " +
            util::ToUtf8(replaced) +
            "; translate its texts there, or remove it to have that file's texts again.\n";
  }
  return text;
}

}  // namespace orvanta::app
