#pragma once  // Running the program's dialogs headless: scripted desktop answers, clicks, keys.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dialogs/DialogServices.h"
#include "platform/EventLoop.h"
#include "platform/gui/DialogManager.h"
#include "tests/support/QtApplication.h"

namespace orvanta::test {

/// Answers the dialogs' questions from a script and records what they asked.
class FakeServices final : public dialogs::DialogServices {
 public:
  struct Message {
    std::u16string Text;
    std::u16string Title;
    std::uint32_t Flags;
  };
  std::vector<Message> Messages;
  std::deque<int> Answers;  // for Yes/No boxes; kIdNo when empty
  std::vector<std::u16string> Opened;
  std::vector<std::string> Events;             // "message" and "open" in the order they happened
  std::optional<std::u16string> ChosenFolder;  // none: the picker is cancelled
  std::u16string PickerTitle;
  std::u16string PickerStart;
  std::vector<std::uint32_t> Addresses;
  bool CanOpen = true;           // false: a desktop without a file manager
  std::function<void()> OnOpen;  // called at each OpenInShell, before it answers
  int OpenerExitCode = 0;        // not 0: the opener starts, then fails with this code
  std::vector<bool> KeptFocus;   // ShellOpen::KeepFocus of each OpenInShell
  std::vector<platform::Ipv6Address> Addresses6;
  std::optional<std::u16string> ChosenFile;  // none: the file picker is cancelled
  std::u16string FilePickerTitle;
  std::u16string FilePickerStart;

  int ShowMessage(QWidget*, std::u16string_view text, std::u16string_view title,
                  std::uint32_t flags) override {
    Messages.push_back({std::u16string(text), std::u16string(title), flags});
    Events.push_back("message");
    if ((flags & 0x0F) != dialogs::kMbYesNo) return dialogs::kIdOk;
    if (Answers.empty()) return dialogs::kIdNo;
    const int answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  bool BrowseForFolder(QWidget*, std::u16string_view title, std::u16string& folder) override {
    PickerTitle = title;
    PickerStart = folder;
    if (!ChosenFolder) return false;
    folder = *ChosenFolder;
    return true;
  }
  bool BrowseForFile(QWidget*, std::u16string_view title, std::u16string& file) override {
    FilePickerTitle = title;
    FilePickerStart = file;
    if (!ChosenFile) return false;
    file = *ChosenFile;
    return true;
  }
  bool OpenInShell(QWidget*, std::u16string_view target, const dialogs::ShellOpen& how) override {
    Opened.emplace_back(target);
    KeptFocus.push_back(how.KeepFocus);
    Events.push_back("open");
    if (OnOpen) OnOpen();
    // An opener that starts, then ends with OpenerExitCode a moment later.
    if (CanOpen && OpenerExitCode != 0 && how.OnFailure) {
      QTimer::singleShot(0,
                         [on_failure = how.OnFailure, code = OpenerExitCode] { on_failure(code); });
    }
    return CanOpen;
  }
  std::vector<std::uint32_t> LocalAddresses() override { return Addresses; }
  std::vector<platform::Ipv6Address> LocalIpv6Addresses() override { return Addresses6; }
};

/// The application with the engine's event loop joined to it, so that posted window messages
/// (a scripted capture's notifications among them) are delivered.
inline void UseEventLoop() {
  Application();
  static platform::EventLoop loop;
}

inline QWidget* Control(QDialog* dialog, int id) {
  return platform::gui::GetDlgItem(dialog, id);
}

inline void Click(QDialog* dialog, int id) {
  if (auto* button = qobject_cast<QAbstractButton*>(Control(dialog, id))) button->click();
}

inline void PressKey(QWidget* target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

inline void SetText(QDialog* dialog, int id, std::u16string_view text) {
  platform::gui::SetWindowText(Control(dialog, id), text);
}

inline std::u16string Text(QDialog* dialog, int id) {
  return platform::gui::GetWindowText(Control(dialog, id));
}

inline bool Enabled(QDialog* dialog, int id) {
  return Control(dialog, id)->isEnabled();
}

/// The dialog that runs modally above all others, or nullptr.
inline QDialog* TopModal() {
  return qobject_cast<QDialog*>(QApplication::activeModalWidget());
}

/// Hands `script` the next dialog that comes up modally (for a dialog opened by a
/// click). A script that does not end the dialog gets it ended by Esc afterwards, so a failing
/// test cannot hang.
inline void OnNextModal(std::function<void(QDialog*)> script) {
  QTimer::singleShot(0, [script] {
    QDialog* dialog = TopModal();
    if (dialog == nullptr) {
      ADD_FAILURE() << "no modal dialog came up";
      return;
    }
    script(dialog);
    if (TopModal() == dialog && !platform::gui::DialogEnded(dialog)) {
      platform::gui::EndDialog(dialog, 2);
    }
  });
}

/// Runs `script` once the modal loop of the dialog that `run` starts is up (OnNextModal); `run`
/// returns when that dialog ends.
template <typename Run>
auto WhileModal(Run&& run, std::function<void(QDialog*)> script) {
  Application();
  OnNextModal(std::move(script));
  return run();
}

/// Lets the event loop deliver what is queued (posted messages among them).
inline void ProcessPending() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

}  // namespace orvanta::test
