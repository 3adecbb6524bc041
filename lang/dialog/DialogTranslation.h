#pragma once  // The language file's hooks into a dialog being created: its texts replaced from the
              // dialog's section, and its layout mirrored for right-to-left languages.

#include <cstdint>

class QWidget;

namespace orvanta::lang {

class LanguageFile;

/// The template number of the dialog being created; written immediately before a dialog of the
/// framework is created (by DoModal and by the About command) and read by TranslateDialog.
extern std::int32_t CurrentDialogId;

/// The bits of ApplyRightToLeft's `passes`.
inline constexpr int kMirrorPositions = 1;  // mirror every descendant's horizontal position
inline constexpr int kMirrorLayout = 2;     // give every descendant the right-to-left layout
inline constexpr int kMirrorBoth = kMirrorPositions | kMirrorLayout;

/// When a language file is active: the dialog's title from "caption" of section
/// "dialog_<CurrentDialogId>", then every descendant window at any depth, in enumeration order,
/// from the key formed by its control id in signed decimal. Empty or missing values leave a text
/// as it is; the walk never stops early.
void TranslateDialog(LanguageFile& language, QWidget* dialog);

/// When the language file turned right-to-left on: with kMirrorLayout, every descendant gets the
/// right-to-left layout direction; then, with kMirrorPositions, every control the dialog builder
/// placed moves to the mirrored position in its parent (left edge = parent width - old right
/// edge), keeping its top, size and stacking; finally the dialog itself turns right-to-left.
/// Widgets Qt places itself inside compound controls follow their layout direction instead.
void ApplyRightToLeft(LanguageFile& language, QWidget* dialog, int passes);

/// The mirrored left edge of a child [left, left + width) in a parent client area that spans
/// [client_left, client_right).
[[nodiscard]] int MirroredLeft(int client_left, int client_right, int left, int width);

}  // namespace orvanta::lang
