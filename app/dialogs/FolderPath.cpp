/*
 * Creates missing folders from the top down: the recursion handles the parent first and stops at
 * an existing folder or the root.
 */
#include "app/dialogs/FolderPath.h"

#include "platform/File.h"
#include "util/Paths.h"

namespace orvanta::dialogs {

void CreateFolderPath(std::u16string_view path) {
  if (path.empty() || platform::PathExists(path)) return;
  const auto cut = path.rfind(util::kPathSeparator);
  if (cut != std::u16string_view::npos && cut > 0) CreateFolderPath(path.substr(0, cut));
  static_cast<void>(platform::CreateFolder(path));
}

}  // namespace orvanta::dialogs
