#pragma once  // The dialog manager over Qt Widgets: a dialog built from its template, its events
              // turned into messages for one dialog procedure, and the per-control operations.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Window.h"
#include "resources/DialogTemplate.h"
#include "resources/Images.h"

class QDialog;
class QImage;
class QWidget;

namespace orvanta::platform::gui {

// Messages a dialog procedure receives, beyond those of platform/Window.h.
using platform::kWmCommand;
using platform::kWmDestroy;
using platform::kWmInitDialog;
using platform::kWmNotify;
using platform::kWmUser;
inline constexpr std::uint32_t kWmSize = 0x0005;
inline constexpr std::uint32_t kWmSetFont = 0x0030;
inline constexpr std::uint32_t kWmCtlColorStatic = 0x0138;
inline constexpr std::uint32_t kWmMouseMove = 0x0200;
inline constexpr std::uint32_t kWmLButtonDown = 0x0201;
inline constexpr std::uint32_t kWmLButtonUp = 0x0202;
inline constexpr std::uint32_t kWmRButtonUp = 0x0205;

// Notification codes in the high word of a WM_COMMAND's wParam.
inline constexpr std::uint16_t kBnClicked = 0;
inline constexpr std::uint16_t kCbnSelChange = 1;
inline constexpr std::uint16_t kCbnEditChange = 5;
inline constexpr std::uint16_t kEnChange = 0x0300;

// Notification codes of WM_NOTIFY (ControlNotification::Code).
inline constexpr std::int32_t kNmDblClk = -3;

/// What a control's WM_NOTIFY carries: wParam is the control id and lParam points to this
/// record, valid while the procedure runs.
struct ControlNotification {
  QWidget* Control = nullptr;
  int Id = 0;
  std::int32_t Code = 0;
  int Row = -1;  // a list view's row, -1 when none
  int Column = -1;
};

// Mouse key-state flags in the wParam of the mouse messages.
inline constexpr std::uint32_t kMkLButton = 0x0001;
inline constexpr std::uint32_t kMkRButton = 0x0002;
inline constexpr std::uint32_t kMkShift = 0x0004;
inline constexpr std::uint32_t kMkControl = 0x0008;
inline constexpr std::uint32_t kMkMButton = 0x0010;

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

using platform::LParam;
using platform::MessageResult;
using platform::WindowHandle;
using platform::WParam;

constexpr WParam MakeWParam(std::uint16_t low, std::uint16_t high) {
  return static_cast<WParam>(low) | (static_cast<WParam>(high) << 16);
}
constexpr LParam MakeLParam(std::uint16_t low, std::uint16_t high) {
  return static_cast<LParam>(static_cast<std::uint32_t>(low) |
                             (static_cast<std::uint32_t>(high) << 16));
}
constexpr std::uint16_t LowWord(std::uintptr_t value) {
  return static_cast<std::uint16_t>(value);
}
constexpr std::uint16_t HighWord(std::uintptr_t value) {
  return static_cast<std::uint16_t>(value >> 16);
}

/// The procedure that receives every message of a dialog. For WM_COMMAND, wParam holds the
/// control id (low word) and the notification code (high word) and lParam the control's
/// QWidget* (0 for none). For the mouse messages, lParam holds the point in the dialog's client
/// coordinates (x low word, y high word). For WM_CTLCOLORSTATIC, wParam points to the
/// StaticColours the procedure may fill and lParam is the static's QWidget*; a non-zero result
/// applies them.
using DialogProc = MessageResult (*)(QDialog* dialog, std::uint32_t message, WParam wparam,
                                     LParam lparam);

/// What a procedure may set while answering WM_CTLCOLORSTATIC.
struct StaticColours {
  bool TextColourSet = false;
  std::uint32_t TextColour = 0;  // 0x00BBGGRR
  bool Transparent = false;
};

/// Pixels per four horizontal and per eight vertical dialog units.
struct DialogBaseUnits {
  int X = 0;
  int Y = 0;
};

struct PixelRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

/// The base units of a font: X from the advance of the 52 letters A-Z a-z (half the average
/// width, rounded), Y the font's height.
[[nodiscard]] DialogBaseUnits BaseUnitsFromFont(int extent_of_52_letters, int height);
/// value * numerator / denominator, rounded half away from zero; 0 for a zero denominator.
[[nodiscard]] int MulDiv(int value, int numerator, int denominator);
/// A rectangle in dialog units converted to pixels, each field on its own.
[[nodiscard]] PixelRect DialogUnitsToPixels(int x, int y, int width, int height,
                                            DialogBaseUnits units);

/// The pixel height of a closed combo box: one line of its font with the frame around it, never
/// more than the template's height (which is that of the dropped-down list).
[[nodiscard]] int ClosedComboHeight(int font_height, int template_height);

/// Builds the dialog of `dialog_template` (not yet shown) with `owner` as parent, sends
/// WM_SETFONT and then WM_INITDIALOG (lParam = `param`) to `procedure`. A non-zero answer to
/// WM_INITDIALOG gives the focus to the first control that takes it. An icon control shows the
/// image its template names, at that image's size (nothing, at the template's size, for an
/// unknown image). The caller owns the result; nullptr when `dialog_template` is null.
[[nodiscard]] QDialog* CreateDialogFromTemplate(const resources::DialogTemplate* dialog_template,
                                                QWidget* owner, DialogProc procedure, LParam param);
/// Creates the dialog as above, runs it modally until EndDialog, sends WM_DESTROY and destroys
/// it. Returns the value given to EndDialog, or -1 when the dialog cannot be created.
MessageResult RunModalDialog(const resources::DialogTemplate* dialog_template, QWidget* owner,
                             DialogProc procedure, LParam param);
/// Ends a dialog made by this module: RunModalDialog returns `result`.
void EndDialog(QDialog* dialog, MessageResult result);
/// True once EndDialog was called for the dialog.
[[nodiscard]] bool DialogEnded(const QDialog* dialog);
/// Queues a message; it reaches the dialog's procedure from the event loop, in posting order.
/// Dropped when the dialog is destroyed first.
void PostDialogMessage(QDialog* dialog, std::uint32_t message, WParam wparam, LParam lparam);
/// Calls the dialog's procedure at once and returns its answer (0 for a foreign widget).
MessageResult SendDialogMessage(QDialog* dialog, std::uint32_t message, WParam wparam,
                                LParam lparam);

/// The window handle of a dialog made by this module: unique for the process's life (never
/// reused after the dialog is gone); nullptr for any other widget. platform::SendMessage and
/// platform::PostMessage with this handle reach the dialog's procedure.
[[nodiscard]] WindowHandle HandleOf(const QWidget* dialog);
/// The dialog with this handle while it exists; nullptr otherwise.
[[nodiscard]] QDialog* DialogOf(WindowHandle handle);

/// The control with `id` among the descendants of `dialog`; nullptr when none.
[[nodiscard]] QWidget* GetDlgItem(const QWidget* dialog, int id);
/// The control id stored on a widget by the builder; 0 for a widget without one.
[[nodiscard]] int GetDlgCtrlID(const QWidget* widget);
/// True for a widget the builder made from a control of the template.
[[nodiscard]] bool IsTemplateControl(const QWidget* widget);
/// Every descendant window of `window`, each followed by its own descendants, children in
/// creation order (the template's order); popups and other top-level windows are left out.
[[nodiscard]] std::vector<QWidget*> DescendantWindows(const QWidget* window);
/// The immediate child of `parent` under the point (client coordinates), hidden and disabled
/// children included, first in template order; `parent` itself when none.
[[nodiscard]] QWidget* ChildFromPoint(QWidget* parent, int x, int y);

/// A window's text: a dialog's title, a button's, static's or edit's text, a combo box's
/// current text, a list view's column titles.
void SetWindowText(QWidget* window, std::u16string_view text);
[[nodiscard]] std::u16string GetWindowText(const QWidget* window);
void EnableWindow(QWidget* window, bool enable);
void SetFocus(QWidget* window);
/// Check boxes; a widget that is not one reads as unchecked.
void SetCheck(QWidget* button, bool checked);
[[nodiscard]] bool IsChecked(const QWidget* button);

/// Combo boxes. Adding puts the text in sorted place for a combo box with the sort style, at the
/// end otherwise; returns its index, -1 for a widget that is not a combo box.
int ComboAddString(QWidget* combo, std::u16string_view text);
bool ComboSetItemData(QWidget* combo, int index, std::uint32_t data);
[[nodiscard]] std::uint32_t ComboGetItemData(const QWidget* combo, int index);
[[nodiscard]] int ComboGetCount(const QWidget* combo);
void ComboSetCurSel(QWidget* combo, int index);  // -1 clears the selection
[[nodiscard]] int ComboGetCurSel(const QWidget* combo);

/// List views: rows of texts, one per column of the header. The window text of a list view is
/// its column titles separated by resources::kColumnSeparator; a double click on a row sends
/// WM_NOTIFY with kNmDblClk and that row (Enter stays with the dialog). Each function does
/// nothing (or answers 0 or the empty text) for a widget that is not a list view or a row or
/// column out of range.
[[nodiscard]] int ListGetRowCount(const QWidget* list);
[[nodiscard]] int ListGetColumnCount(const QWidget* list);
/// A column's width in pixels; setting it leaves the other columns as they are.
[[nodiscard]] int ListGetColumnWidth(const QWidget* list, int column);
void ListSetColumnWidth(QWidget* list, int column, int pixels);
/// Adds empty rows at the end or removes rows from the end until there are `rows`.
void ListSetRowCount(QWidget* list, int rows);
void ListSetItemText(QWidget* list, int row, int column, std::u16string_view text);
[[nodiscard]] std::u16string ListGetItemText(const QWidget* list, int row, int column);
/// The selected row, -1 when none.
[[nodiscard]] int ListGetSelectedRow(const QWidget* list);
void ListSelectRow(QWidget* list, int row);  // -1 clears the selection

/// The text shown when the pointer rests on a cell (empty: none).
void ListSetItemToolTip(QWidget* list, int row, int column, std::u16string_view text);
[[nodiscard]] std::u16string ListGetItemToolTip(const QWidget* list, int row, int column);
/// True when the list shows its last row, or has none (the list is scrolled to its end).
[[nodiscard]] bool ListShowsEnd(const QWidget* list);
/// Scrolls the list so that `row` shows.
void ListScrollToRow(QWidget* list, int row);

/// Puts `text` on the clipboard as it stands.
void SetClipboardText(std::u16string_view text);

/// A pixel table as an image (ARGB, transparent where the palette says so).
[[nodiscard]] QImage ImageFromResource(const resources::PixelImage& image);

/// Edit controls: selects characters [start, end) (clamped to the text).
void EditSetSelection(QWidget* edit, int start, int end);

/// The window's top-left corner that centres a width x height window on the screen, each
/// coordinate truncated toward zero (negative for a window larger than the screen).
struct Point {
  int X = 0, Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
[[nodiscard]] Point CenteredPosition(int screen_width, int screen_height, int width, int height);

/// Lets the user resize a dialog made by this module, from its size now (its smallest) upward.
/// Every change of a dialog's size sends WM_SIZE with the new client width and height in the
/// low and high words of lParam, whether it may be resized or not.
void SetResizable(QDialog* dialog);
/// A window's rectangle in its parent's client coordinates (a dialog's: its client area, at 0,0).
[[nodiscard]] PixelRect WindowRect(const QWidget* window);
/// Moves and sizes a control within its dialog's client area.
void MoveWindow(QWidget* window, const PixelRect& rect);
/// Moves a window to the middle of its screen, keeping its size.
void CenterWindow(QWidget* window);

}  // namespace orvanta::platform::gui
