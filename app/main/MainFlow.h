#pragma once  // The GUI program from start to exit: toolkit, command line, language file,
              // settings, the main dialog, and the settings saved at a normal end.

#include <functional>
#include <string>

#include "app/settings/CaptureSettings.h"

namespace orvanta::dialogs {
class DialogServices;
class MainDialog;
}  // namespace orvanta::dialogs

namespace orvanta::app {

/// What a test may put into a run of the program; a normal run leaves both empty.
struct ProgramHooks {
  /// Answers message boxes, the folder picker and the shell's "open"; nullptr: the desktop.
  dialogs::DialogServices* Services = nullptr;
  /// Called with the filled main dialog just before it runs, e.g. to queue clicks.
  std::function<void(dialogs::MainDialog&)> BeforeModal;
};

/// The text that follows the program's name: the arguments joined by single spaces, taken as
/// UTF-8.
[[nodiscard]] std::u16string CommandLineText(int argc, char** argv);

/// The process-wide settings record, holding the new-record values until the settings are
/// loaded.
[[nodiscard]] settings::CaptureSettings& ProcessSettings();

/// Runs the program and returns its exit code: 0 after a normal end or after writing the
/// language file ("/savelangfile"), 1 when the GUI cannot start. The settings are loaded before
/// the main dialog runs and saved after it ends, however it ended.
int RunProgram(int& argc, char** argv, const ProgramHooks& hooks = {});

}  // namespace orvanta::app
