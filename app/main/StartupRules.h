#pragma once  // Start-up rules of the GUI program that need no window: the default save folder.

#include <string>
#include <string_view>

namespace orvanta::app {

/// The folder that receives captures when the settings name none: the executable's folder
/// followed by "/Files". `module_path` is the executable's full path; its folder is the text
/// before the last "/" ("/" itself for a program in the root folder, the whole text when there
/// is no "/"). The result has at most 259 characters; it is empty when the folder is too long
/// for that (folder length + 6 not below 260).
[[nodiscard]] std::u16string DefaultSaveFolder(std::u16string_view module_path);

/// The save folder to use: `save_folder` when it is not empty, else DefaultSaveFolder.
[[nodiscard]] std::u16string EffectiveSaveFolder(std::u16string_view save_folder,
                                                 std::u16string_view module_path);

}  // namespace orvanta::app
