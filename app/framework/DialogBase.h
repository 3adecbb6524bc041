#pragma once  // The dialog object layer: dialog objects bound to the dialogs made from their
              // templates, every message routed to the object inside the fault guard.

#include <cstdint>
#include <string>

#include "platform/Window.h"
#include "platform/gui/DialogManager.h"

namespace orvanta::lang {
class LanguageFile;
}

namespace orvanta::framework {

using platform::LParam;
using platform::MessageResult;
using platform::WindowHandle;
using platform::WParam;

/// A dialog object. Derived classes override HandleMessage (or use StandardDialog's dispatcher).
/// Lives on its opener's stack; its destructor removes its pairs from the dialog map.
class DialogBase {
 public:
  explicit DialogBase(std::int32_t template_number) : TemplateNumber(template_number) {}
  ~DialogBase();
  DialogBase(const DialogBase&) = delete;
  DialogBase& operator=(const DialogBase&) = delete;

  /// The dialog procedure's answer to a message; the base answers 0.
  virtual MessageResult HandleMessage(std::uint32_t message, WParam wparam, LParam lparam);
  /// Copies the object's data into the controls (true) or the controls' state into the data
  /// (false); the base does nothing.
  virtual void ExchangeData(bool to_controls);
  /// Sets CurrentDialogId to the template number, then runs the dialog of that template
  /// modally above `parent` (may be null). True exactly when it ended with result 1; a dialog
  /// that cannot be created, and every other result, give false.
  virtual bool DoModal(QWidget* parent);

  /// The dialog's window: set at WM_INITDIALOG, back to nullptr when DoModal returns.
  QDialog* Window = nullptr;
  /// The resource number of the template; the low 16 bits are used.
  std::int32_t TemplateNumber;
};

/// A dialog with the standard dispatcher: WM_NOTIFY, WM_INITDIALOG and WM_COMMAND go to the
/// operations below, every other message answers 0.
class StandardDialog : public DialogBase {
 public:
  using DialogBase::DialogBase;

  MessageResult HandleMessage(std::uint32_t message, WParam wparam, LParam lparam) override;
  /// Code 0: id 1 stores the controls (ExchangeData(false)) and ends with 1, id 2 ends with 2;
  /// then UpdateControls for every id. EN_CHANGE: UpdateControls. Returns 0.
  virtual MessageResult OnCommand(std::uint16_t code, std::uint16_t id, QWidget* control);
  /// ExchangeData(true), UpdateControls, CenterWindow; returns 0, so a derived dialog that
  /// places the focus does so before calling this.
  virtual MessageResult OnInitDialog();
  /// The base answers 0.
  virtual MessageResult OnNotify(WParam wparam, LParam lparam);
  /// Refreshes which controls are enabled; the base does nothing.
  virtual void UpdateControls();
};

/// The process-wide map of dialog objects bound to their dialogs.
platform::HandleMap<DialogBase>& DialogMap();

/// The language file whose dialog sections translate the framework's dialogs; nullptr (the
/// default) is the process-wide one.
void SetDialogLanguageFile(lang::LanguageFile* language);

/// The one procedure of every framework dialog. At WM_INITDIALOG: the language file translates
/// the dialog, then the object in lParam is bound to it. A message of a dialog with no bound
/// object answers 0 and reaches nothing. Otherwise the object's HandleMessage runs inside the
/// fault guard with the dialog as owner (a caught fault answers 0, or ends the process when the
/// crash report says so). After WM_INITDIALOG, the dialog is mirrored for a right-to-left
/// language.
MessageResult DialogProcedure(QDialog* dialog, std::uint32_t message, WParam wparam, LParam lparam);

// Control helpers: a dialog's window and a control id.
void EnableControl(QWidget* dialog, int id, bool enable);
void FocusControl(QWidget* dialog, int id);
/// To the control: checked when `value` is non-zero; from it: 1 when checked, else 0.
void ExchangeCheck(QWidget* dialog, bool to_controls, int id, std::uint32_t& value);
/// Signed decimal; text that is not a number in the 32-bit range reads as 0.
void ExchangeInt(QWidget* dialog, bool to_controls, int id, std::int32_t& value);
/// With room for 260 characters, terminator included: at most 259 arrive.
void ExchangeText(bool to_controls, QWidget* dialog, int id, std::u16string& buffer);
/// Adds `text` (in sorted place for a sorted combo box) with its data; returns its index, -1
/// when `combo` is not a combo box.
int AddComboItem(QWidget* combo, std::u16string_view text, std::uint32_t data);
void SelectComboIndex(QWidget* combo, int index);
/// Selects the first item whose data equals `data` and returns true; false (selection left as
/// it was) when none does.
bool SelectComboItemByData(QWidget* combo, std::uint32_t data);

/// Moves a window to the middle of the screen, keeping its size.
using platform::gui::CenterWindow;

/// The number GetDlgItemInt reads from a text: blanks around it allowed, an optional "-", decimal
/// digits only, inside the signed 32-bit range; anything else reads as 0.
[[nodiscard]] std::int32_t ParseDialogInt(std::u16string_view text);

}  // namespace orvanta::framework
