/*
 * Binds dialog objects to the Qt dialogs made from their templates and routes messages to them.
 * DoModal sends the object along as the init parameter; DialogProcedure stores it in the map under
 * the window handle and finds it there for each later message. StandardDialog then splits the
 * messages into overridable steps, and the exchange helpers copy values between controls and
 * fields in the direction their flag gives. The map and the chosen language file are shared by the
 * whole process.
 */
#include "app/framework/DialogBase.h"

#include <QDialog>

#include "lang/LanguageFile.h"
#include "lang/dialog/DialogTranslation.h"
#include "platform/FaultGuard.h"
#include "platform/gui/DialogManager.h"
#include "resources/DialogTemplate.h"
#include "util/Utf16.h"

namespace orvanta::framework {

namespace gui = platform::gui;

namespace {

constexpr std::size_t kTextRoom = 260;  // characters, terminator included
lang::LanguageFile* g_language = nullptr;

lang::LanguageFile& DialogLanguage() {
  return g_language != nullptr ? *g_language : lang::ProcessLanguageFile();
}

}  // namespace

void SetDialogLanguageFile(lang::LanguageFile* language) {
  // Only the pointer is kept, so the file must live as long as dialogs may still open with it.
  g_language = language;
}

// A dialog run more than once was bound once per run.
DialogBase::~DialogBase() {
  while (DialogMap().Remove(this)) {
  }
}

MessageResult DialogBase::HandleMessage(std::uint32_t, WParam, LParam) {
  return 0;
}

void DialogBase::ExchangeData(bool) {}

bool DialogBase::DoModal(QWidget* parent) {
  const std::int32_t number = TemplateNumber & 0xFFFF;
  lang::CurrentDialogId = number;
  // The object's address arrives as the lParam of WM_INITDIALOG, the only message in which
  // DialogProcedure reads it as an object.
  const MessageResult result = gui::RunModalDialog(resources::FindDialogTemplate(number), parent,
                                                   DialogProcedure, reinterpret_cast<LParam>(this));
  // The dialog is gone; no helper may reach it through a stale pointer.
  Window = nullptr;
  return result == gui::kIdOk;
}

MessageResult StandardDialog::HandleMessage(std::uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case gui::kWmNotify:
      return OnNotify(wparam, lparam);
    case gui::kWmInitDialog:
      return OnInitDialog();
    case gui::kWmCommand:
      return OnCommand(gui::HighWord(wparam), gui::LowWord(wparam),
                       reinterpret_cast<QWidget*>(lparam));
    default:
      return 0;
  }
}

MessageResult StandardDialog::OnCommand(std::uint16_t code, std::uint16_t id, QWidget*) {
  if (code == gui::kBnClicked) {
    if (id == gui::kIdOk) {
      // The controls are read before the dialog ends. Cancel skips this step, so the object's data
      // keeps its old values.
      ExchangeData(false);
      gui::EndDialog(Window, gui::kIdOk);
    } else if (id == gui::kIdCancel) {
      gui::EndDialog(Window, gui::kIdCancel);
    }
    // Runs after EndDialog too. Window is still set then, because DoModal clears it only when the
    // modal run has returned.
    UpdateControls();
  } else if (code == gui::kEnChange) {
    UpdateControls();
  }
  return 0;
}

MessageResult StandardDialog::OnInitDialog() {
  // The controls are filled first, so an UpdateControls that looks at them sees the object's data
  // and not the template's state.
  ExchangeData(true);
  UpdateControls();
  gui::CenterWindow(Window);
  return 0;
}

MessageResult StandardDialog::OnNotify(WParam, LParam) {
  return 0;
}

void StandardDialog::UpdateControls() {}

platform::HandleMap<DialogBase>& DialogMap() {
  static platform::HandleMap<DialogBase> map;
  return map;
}

MessageResult DialogProcedure(QDialog* dialog, std::uint32_t message, WParam wparam,
                              LParam lparam) {
  const WindowHandle handle = gui::HandleOf(dialog);
  if (message == gui::kWmInitDialog) {
    // Translating before the object's handler runs lets OnInitDialog write its own texts over the
    // translated ones; the other way round they could be replaced.
    lang::TranslateDialog(DialogLanguage(), dialog);
    if (auto* object = reinterpret_cast<DialogBase*>(lparam); object != nullptr) {
      // Window and the map entry must both be set before the lookup below, or WM_INITDIALOG itself
      // would not reach the object.
      object->Window = dialog;
      DialogMap().Add(object, handle);
    }
  }
  DialogBase* object = DialogMap().Find(handle);
  if (object == nullptr) return 0;
  // Only the handler runs guarded. After a caught fault the crash report has been shown; when
  // its choice was to terminate, the guard has already ended the process.
  const MessageResult result = platform::CallGuarded(handle, [object, message, wparam, lparam] {
    return object->HandleMessage(message, wparam, lparam);
  });
  // Mirroring waits until the handler has run, so it works on the controls as OnInitDialog left
  // them.
  if (message == gui::kWmInitDialog) {
    lang::ApplyRightToLeft(DialogLanguage(), dialog, lang::kMirrorBoth);
  }
  return result;
}

void EnableControl(QWidget* dialog, int id, bool enable) {
  gui::EnableWindow(gui::GetDlgItem(dialog, id), enable);
}

void FocusControl(QWidget* dialog, int id) {
  gui::SetFocus(gui::GetDlgItem(dialog, id));
}

void ExchangeCheck(QWidget* dialog, bool to_controls, int id, std::uint32_t& value) {
  QWidget* control = gui::GetDlgItem(dialog, id);
  if (to_controls) {
    gui::SetCheck(control, value != 0);
  } else {
    value = gui::IsChecked(control) ? 1 : 0;
  }
}

void ExchangeInt(QWidget* dialog, bool to_controls, int id, std::int32_t& value) {
  QWidget* control = gui::GetDlgItem(dialog, id);
  if (to_controls) {
    gui::SetWindowText(control, util::DecimalText(value));
  } else {
    value = ParseDialogInt(gui::GetWindowText(control));
  }
}

void ExchangeText(bool to_controls, QWidget* dialog, int id, std::u16string& buffer) {
  QWidget* control = gui::GetDlgItem(dialog, id);
  if (to_controls) {
    gui::SetWindowText(control, buffer);
  } else {
    std::u16string text = gui::GetWindowText(control);
    if (text.size() > kTextRoom - 1) text.resize(kTextRoom - 1);
    buffer = std::move(text);
  }
}

int AddComboItem(QWidget* combo, std::u16string_view text, std::uint32_t data) {
  const int index = gui::ComboAddString(combo, text);
  // A sorted combo box may insert the text anywhere, so the data is attached through the returned
  // index and not through the item count.
  if (index >= 0) gui::ComboSetItemData(combo, index, data);
  return index;
}

void SelectComboIndex(QWidget* combo, int index) {
  gui::ComboSetCurSel(combo, index);
}

bool SelectComboItemByData(QWidget* combo, std::uint32_t data) {
  const int count = gui::ComboGetCount(combo);
  for (int i = 0; i < count; ++i) {
    if (gui::ComboGetItemData(combo, i) == data) {
      gui::ComboSetCurSel(combo, i);
      return true;
    }
  }
  return false;
}

// The digits are gathered as a positive magnitude and the sign is applied at the end. A "+" or a
// blank after the minus is no digit, so "+5" and "- 5" both read as 0.
std::int32_t ParseDialogInt(std::u16string_view text) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  bool negative = false;
  if (begin < end && text[begin] == u'-') {
    negative = true;
    ++begin;
  }
  // Covers empty text, blanks alone and a lone "-".
  if (begin == end) return 0;
  std::int64_t magnitude = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return 0;
    magnitude = magnitude * 10 + (text[i] - u'0');
    // Checking after each digit keeps the 64-bit value from overflowing however long the text is.
    // The extra 1 lets 2147483648 through for "-2147483648"; without the minus that number is
    // turned down by the range check below.
    if (magnitude > std::int64_t{INT32_MAX} + 1) return 0;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  return static_cast<std::int32_t>(value);
}

}  // namespace orvanta::framework
