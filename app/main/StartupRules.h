#pragma once  // Start-up rules of the GUI program that need no window: the default save folder.

#include <string>
#include <string_view>

#include "platform/ProgramPlaces.h"

namespace orvanta::app {

/// The folder that receives captures when the settings name none: the executable's folder
/// followed by "/Files". `module_path` is the executable's full path; its folder is the text
/// before the last "/" ("/" itself for a program in the root folder, the whole text when there
/// is no "/"). The result has at most 259 characters; it is empty when the folder is too long
/// for that (folder length + 6 not below 260).
[[nodiscard]] std::u16string DefaultSaveFolder(std::u16string_view module_path);

/// The default save folder of a program placed as `places` says: DefaultSaveFolder(module
/// path) beside a writable program folder, else the user's videos folder followed by
/// "/Orvanta" (empty when that has 260 characters or more, or no videos folder is known).
[[nodiscard]] std::u16string DefaultSaveFolder(const platform::ProgramPlaces& places);

/// The save folder to use: `save_folder` when it is not empty, else DefaultSaveFolder.
[[nodiscard]] std::u16string EffectiveSaveFolder(std::u16string_view save_folder,
                                                 std::u16string_view module_path);
[[nodiscard]] std::u16string EffectiveSaveFolder(std::u16string_view save_folder,
                                                 const platform::ProgramPlaces& places);

/// What /savelangfile says on standard output once it has written `written`: the file, and that
/// the program reads it at its next start in place of `replaced` (the language file it would
/// read otherwise, `installed` when that is the installed one; empty: the built-in texts), so
/// that the one who translates knows where, and nobody is surprised by the next start.
[[nodiscard]] std::string LanguageFileSavedText(std::u16string_view written,
                                                std::u16string_view replaced, bool installed);

}  // namespace orvanta::app
