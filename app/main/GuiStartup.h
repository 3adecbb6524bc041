#pragma once  // Bringing up the GUI toolkit, or saying clearly why it cannot come up.

#include <memory>
#include <string>

class QApplication;

namespace orvanta::app {

/// Why the GUI cannot start before trying it: a text when neither a display nor a Qt platform
/// is named in the environment (DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM), else empty.
[[nodiscard]] std::string MissingDisplayReason();

/// Creates the application object. On failure, one line naming the reason (and orvanta-cli, which
/// needs no display) goes to standard error and nullptr is returned. A platform plugin that fails
/// inside Qt's own start-up ends the process there: the same line is printed and the exit code
/// is 1.
std::unique_ptr<QApplication> LoadCommonControls(int& argc, char** argv);

}  // namespace orvanta::app
