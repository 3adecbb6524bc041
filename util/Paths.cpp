/*
 * Splits, joins and bounds UTF-16 path text purely as text, without touching the file system.
 */
#include "util/Paths.h"

namespace orvanta::util {

std::u16string FolderOfPath(std::u16string_view module_path) {
  const auto cut = module_path.rfind(kPathSeparator);
  if (cut == std::u16string_view::npos) return {};
  return std::u16string(module_path.substr(0, cut));
}

std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) {
  std::u16string joined(folder);
  if (!folder.empty() && folder.back() != kPathSeparator) joined.push_back(kPathSeparator);
  joined.append(name);
  return joined;
}

bool AppendBounded(std::u16string& path, std::u16string_view text) {
  // The >= keeps one place for the terminator: 250 + 9 characters fit, while 250 + 10 are refused
  // and leave path as it was.
  if (path.size() + text.size() >= kMaxPath) return false;
  path.append(text);
  return true;
}

std::u16string CutToPathField(std::u16string_view text) {
  return std::u16string(text.substr(0, kMaxPath - 1));
}

}  // namespace orvanta::util
