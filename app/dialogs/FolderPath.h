#pragma once  // Creating a save folder together with the parents it is missing.

#include <string_view>

namespace orvanta::dialogs {

/// Creates `path` as a folder, first creating every missing parent folder ("/a/b/c" creates
/// "/a", "/a/b" and "/a/b/c" as far as they are missing). Does nothing when the path exists.
/// Failures are not reported; the caller checks the folder afterwards.
void CreateFolderPath(std::u16string_view path);

}  // namespace orvanta::dialogs
