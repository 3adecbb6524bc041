#pragma once  // The settings file: thirteen keys of section "General", the media families' five
              // and KeepSegments after them, then the IPv6 address, the TLS key log and the
              // programs to record when set; beside the executable or, for an installed
              // program, in the user's configuration folder.

#include <string>
#include <string_view>

#include "app/settings/CaptureSettings.h"
#include "app/settings/ProfileStore.h"

namespace orvanta::settings {

/// Moves every key of the settings file between `store` and `settings`, in file order; the
/// store's mode decides the direction. CaptureSWF and CaptureSWFVariants have no key.
void ExchangeSettings(ProfileStore& store, CaptureSettings& settings);

/// `module_path` with its own name's extension replaced by ".cfg" (appended when the name has
/// none); a "." in a folder name does not count.
[[nodiscard]] std::u16string SettingsPathFor(std::u16string_view module_path);
/// The settings path of the running executable: beside it when its folder is writable, else
/// $XDG_CONFIG_HOME/orvanta/NAME.cfg (see platform/ProgramPlaces.h); empty when no folder is
/// known.
[[nodiscard]] std::u16string SettingsPath();

/// Reads every key (defaults for missing keys or a missing file); values are taken as they
/// come, without range checks.
void LoadSettings(CaptureSettings& settings);
void LoadSettings(CaptureSettings& settings, std::u16string_view settings_path);

/// Replaces the file with one holding exactly the thirteen keys, the five media keys and
/// KeepSegments (and IPv6Address, TlsKeyLogFile, OnlyPrograms and BrowserCommand when they are
/// set). Failures are ignored; a save that cannot complete leaves the previous file in place when
/// it can. The form without a path first creates the configuration folder when it is missing.
void SaveSettings(const CaptureSettings& settings);
void SaveSettings(const CaptureSettings& settings, std::u16string_view settings_path);

}  // namespace orvanta::settings
