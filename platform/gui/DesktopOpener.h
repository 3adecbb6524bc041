#pragma once  // Opening a folder, a file or an address with the desktop's opener (xdg-open), and
              // watching how the opener ends, so that a failure can be told.

#include <functional>
#include <string_view>

class QObject;

namespace orvanta::platform::gui {

/// The opener's program, looked up on PATH.
inline constexpr char kDesktopOpener[] = "xdg-open";

struct OpenOptions {
  /// Ask the desktop not to give the window that opens the focus (a window opened beside a
  /// program that goes on being used): the opener gets a startup id with time 0, which window
  /// managers take as "not focused when mapped", and no activation token.
  bool KeepFocus = false;
  /// Called on the GUI thread when the opener ends with an exit code other than 0 (-1 when it
  /// crashed or could not run), while `Context` lives; never for an opener that succeeds.
  std::function<void(int exit_code)> OnFailure;
  QObject* Context = nullptr;
};

/// Starts the opener on `target` (a local path, or an address holding "://") and returns at
/// once. False when it cannot be started (no opener on PATH, an empty target); the opener's
/// own end is told through `options`.
bool OpenWithDesktop(std::u16string_view target, const OpenOptions& options);

}  // namespace orvanta::platform::gui
