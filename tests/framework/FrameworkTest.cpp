/*
 * Drives real dialogs, a hidden window and dialog controls, and checks what reaches the object
 * behind a window, what a modal run returns and what a faulting handler leaves behind. DoModal
 * blocks in its own loop, so each action is queued beforehand with WhenLoopRuns and runs once the
 * dialog's loop, or that of the crash report, is turning. ProbeDialog records what arrives and
 * hands ordinary messages on to StandardDialog, so the recorded counts and pairs show the work of
 * the base class. The handle map, the current dialog id, the last crash choice and the saved
 * exception are shared state that outlives a single dialog.
 */
#include "app/framework/DialogBase.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "crash/CrashReportDialog.h"
#include "lang/dialog/DialogTranslation.h"
#include "platform/gui/DialogManager.h"
#include "resources/ResourceIds.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/QtApplication.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::framework {
namespace {

namespace gui = platform::gui;
namespace advanced_id = resources::advanced_id;
namespace crash_id = resources::crash_id;
namespace main_id = resources::main_id;
using test::TopModalDialog;
using test::WhenLoopRuns;

// The private messages lie at or above kWmUser, the bound from which ProbeDialog answers a message
// itself. One test also posts kStartMessage + 1, which is kWmUser + 17 and so does not collide
// with the two fault messages.
constexpr std::uint32_t kStartMessage = gui::kWmUser + 16;
constexpr std::uint32_t kFaultMessage = gui::kWmUser + 20;
constexpr std::uint32_t kThrowMessage = gui::kWmUser + 21;
// Differs from 0, the result of a handler that faulted, so a test can tell a normal answer from a
// guarded one.
constexpr MessageResult kHandledResult = 55;

std::string Utf8(std::u16string_view text) {
  return util::ToUtf8(text);
}

// Faults made on purpose; the sanitizers must not report them before the signal arrives.
__attribute__((no_sanitize("address", "undefined"))) MessageResult DereferenceNull() {
  // Without volatile the compiler could see the constant null address and drop or replace the
  // read, since it is undefined behaviour; the test needs the read to happen and raise the signal.
  volatile std::uintptr_t address = 0;
  return *reinterpret_cast<volatile int*>(address);
}
// Never returns a value; the result type only lets HandleMessage return it in the same way as
// DereferenceNull.
MessageResult Throw() {
  throw std::runtime_error("handler failed");
}

// A dialog of template 111 that records what reaches it.
class ProbeDialog : public StandardDialog {
 public:
  explicit ProbeDialog(std::int32_t number = resources::kAdvancedOptionsDialog)
      : StandardDialog(number) {}

  // The message is recorded before anything else, so one that faults is still in the list. Private
  // messages stop here and never reach StandardDialog. The before_private hook runs ahead of the
  // fault, because after it there is no way to queue an action for the report's loop.
  MessageResult HandleMessage(std::uint32_t message, WParam wparam, LParam lparam) override {
    handled.push_back(message);
    if (message >= gui::kWmUser) {
      if (before_private) before_private(message);
      if (message == kFaultMessage) return DereferenceNull();
      if (message == kThrowMessage) return Throw();
      return kHandledResult;
    }
    return StandardDialog::HandleMessage(message, wparam, lparam);
  }
  // Counts the direction and leaves the controls alone, so a test sees when the base class asks
  // for an exchange without depending on any control's content.
  void ExchangeData(bool to_controls) override {
    (to_controls ? exchanged_to : exchanged_from) += 1;
  }
  // Records the pair before the base version acts on it, as that may store the data and end the
  // dialog.
  MessageResult OnCommand(std::uint16_t code, std::uint16_t id, QWidget* control) override {
    commands.push_back({code, id});
    return StandardDialog::OnCommand(code, id, control);
  }
  // The hook runs before the base version, so it sees the dialog before the standard
  // initialisation. Work that needs the finished dialog has to be queued from the hook with
  // WhenLoopRuns. The handle is saved here because Window is null again once DoModal has returned.
  MessageResult OnInitDialog() override {
    dialog_id_at_init = lang::CurrentDialogId;
    handle_at_init = gui::HandleOf(Window);
    if (on_init) on_init(*this);
    return StandardDialog::OnInitDialog();
  }
  // An arbitrary result that nothing else here returns, which proves that the dispatcher passes
  // back the value of OnNotify.
  MessageResult OnNotify(WParam, LParam) override { return 77; }
  void UpdateControls() override { ++updates; }

  // In order of arrival, so front() is the first message that reached the object.
  std::vector<std::uint32_t> handled;
  // Each pair is the notification code followed by the control id, the reverse of the argument
  // order of MakeWParam.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> commands;
  int exchanged_to = 0, exchanged_from = 0, updates = 0;
  // Starts at a value that is no dialog number used here, so a run that never reached
  // initialisation shows up.
  std::int32_t dialog_id_at_init = -1;
  WindowHandle handle_at_init = nullptr;
  std::function<void(ProbeDialog&)> on_init;
  // Called for each private message, including harmless ones, so a hook meant for a fault has to
  // compare the message first.
  std::function<void(std::uint32_t)> before_private;
};

// Takes the id of the control in the template: 1 and 2 are OK and Cancel in an ordinary dialog,
// and Continue and Terminate in the crash report.
void Click(QWidget* dialog, int id) {
  QTest::mouseClick(gui::GetDlgItem(dialog, id), Qt::LeftButton);
}

class FrameworkTest : public ::testing::Test {
 protected:
  // The application object comes first because Qt allows no widget without one.
  void SetUp() override {
    test::Application();
    crash::InstallCrashReport();
    SetDialogLanguageFile(nullptr);
  }
  // No fault filter is left in place for a test that does not use this fixture; the next SetUp
  // installs the crash report again.
  void TearDown() override { platform::SetFaultFilter(nullptr); }
};

TEST(DialogMapTable, GrowsByEightAndReusesFreedSlots) {
  platform::HandleMap<DialogBase> map;
  std::vector<std::unique_ptr<DialogBase>> objects;
  // Made-up handles that point at nothing. The 1 is added so that index 0 does not give the null
  // handle, which has a case of its own below.
  auto handle = [](int i) {
    return reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(i + 1));
  };
  // Ten objects cover each step: eight fill the first block, the ninth forces growth and the tenth
  // goes in after a removal.
  for (int i = 0; i < 10; ++i) objects.push_back(std::make_unique<DialogBase>(111));

  EXPECT_EQ(map.Capacity(), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(map.Add(objects[i].get(), handle(i)), 1);
  EXPECT_EQ(map.Capacity(), 8);
  // The ninth entry no longer fits in eight slots, so the capacity goes up by eight, not by one.
  EXPECT_EQ(map.Add(objects[8].get(), handle(8)), 1);
  EXPECT_EQ(map.Capacity(), 16);

  // Nine entries become eight and then nine again, which fits in sixteen slots, so the capacity
  // must not change.
  EXPECT_TRUE(map.Remove(objects[2].get()));
  EXPECT_EQ(map.Find(handle(2)), nullptr);
  EXPECT_EQ(map.Add(objects[9].get(), handle(9)), 1);
  EXPECT_EQ(map.Capacity(), 16);

  struct Case {
    const char* name;
    WindowHandle handle;
    DialogBase* expected;
  };
  // The first entry was added before the growth and the ninth caused it, so finding both shows
  // that growing kept the old pairs and stored the new one.
  const Case kCases[] = {
      {"first", handle(0), objects[0].get()},
      {"ninth_after_growth", handle(8), objects[8].get()},
      {"reused_slot", handle(9), objects[9].get()},
      {"removed", handle(2), nullptr},
      {"unknown_handle", handle(50), nullptr},
      {"null_handle", nullptr, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(map.Find(c.handle), c.expected);
  }
  // Removing what is not there changes nothing.
  EXPECT_FALSE(map.Remove(objects[2].get()));
  // Null gives false even though the map has free slots at this point.
  EXPECT_FALSE(map.Remove(nullptr));
  EXPECT_EQ(map.Find(handle(0)), objects[0].get());
  EXPECT_EQ(map.Capacity(), 16);
}

// DoModal is true only for the end value 1. Ending with 5 gives false just as Cancel, Escape and
// the close box do, and in those cases the data is not read back from the controls.
TEST_F(FrameworkTest, DoModalResults) {
  struct Case {
    const char* name;
    std::int32_t number;
    std::function<void(QDialog*)> act;
    bool expected;
    int exchanged_from;
  };
  const Case kCases[] = {
      {"ok_button_stores_and_ends_with_1", resources::kAdvancedOptionsDialog,
       [](QDialog* d) { Click(d, gui::kIdOk); }, true, 1},
      {"cancel_button", resources::kAdvancedOptionsDialog,
       [](QDialog* d) { Click(d, gui::kIdCancel); }, false, 0},
      {"escape", resources::kAdvancedOptionsDialog,
       [](QDialog* d) {
         QTest::keyClick(gui::GetDlgItem(d, advanced_id::kKeepFilesOpened), Qt::Key_Escape);
       },
       false, 0},
      {"close_box", resources::kAdvancedOptionsDialog, [](QDialog* d) { d->close(); }, false, 0},
      {"enter_on_default_ok", resources::kAdvancedOptionsDialog,
       [](QDialog* d) {
         QTest::keyClick(gui::GetDlgItem(d, advanced_id::kKeepFilesOpened), Qt::Key_Return);
       },
       true, 1},
      {"other_end_value", resources::kAdvancedOptionsDialog,
       [](QDialog* d) { gui::EndDialog(d, 5); }, false, 0},
      {"main_dialog_template", resources::kMainDialog, [](QDialog* d) { Click(d, gui::kIdOk); },
       true, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Declared outside the inner block so that the map can still be asked about the handle after
    // the dialog object is destroyed.
    WindowHandle handle = nullptr;
    {
      ProbeDialog dialog(c.number);
      // The action cannot run here, since the dialog is still being initialised; it is queued and
      // runs when the modal loop starts. Capturing the case by reference holds because DoModal
      // returns before the case goes out of scope.
      dialog.on_init = [&c](ProbeDialog& self) {
        QDialog* window = self.Window;
        WhenLoopRuns([&c, window] { c.act(window); });
      };
      EXPECT_EQ(dialog.DoModal(nullptr), c.expected);
      EXPECT_EQ(dialog.exchanged_from, c.exchanged_from);
      // Data goes to the controls once per run, however the dialog ends.
      EXPECT_EQ(dialog.exchanged_to, 1);
      EXPECT_EQ(dialog.dialog_id_at_init, c.number);
      // The current dialog id is not reset when the dialog closes.
      EXPECT_EQ(lang::CurrentDialogId, c.number);
      // Nothing reached the object before WM_INITDIALOG (WM_SETFONT comes first).
      ASSERT_FALSE(dialog.handled.empty());
      EXPECT_EQ(dialog.handled.front(), gui::kWmInitDialog);
      EXPECT_EQ(std::count(dialog.handled.begin(), dialog.handled.end(), gui::kWmSetFont), 0);
      handle = dialog.handle_at_init;
      ASSERT_NE(handle, nullptr);
      // The pair stays until the object goes; the window pointer does not outlive the dialog.
      EXPECT_EQ(DialogMap().Find(handle), &dialog);
      EXPECT_EQ(dialog.Window, nullptr);
    }
    EXPECT_EQ(DialogMap().Find(handle), nullptr);
  }
}

TEST_F(FrameworkTest, ADialogRunTwiceLeavesNoPairBehind) {
  std::vector<WindowHandle> handles;
  {
    ProbeDialog dialog;
    // Ending the dialog during initialisation already settles the result, so each run returns true
    // without a button press.
    dialog.on_init = [&handles](ProbeDialog& self) {
      handles.push_back(gui::HandleOf(self.Window));
      gui::EndDialog(self.Window, 1);
    };
    EXPECT_TRUE(dialog.DoModal(nullptr));
    EXPECT_TRUE(dialog.DoModal(nullptr));
    ASSERT_EQ(handles.size(), 2u);
    // Each run creates a new window with its own handle, so the object's second pair must not
    // leave the first one in the map.
    EXPECT_NE(handles[0], handles[1]);
    EXPECT_EQ(DialogMap().Find(handles[1]), &dialog);
  }
  EXPECT_EQ(DialogMap().Find(handles[0]), nullptr);
  EXPECT_EQ(DialogMap().Find(handles[1]), nullptr);
}

TEST_F(FrameworkTest, AMissingTemplateGivesFalseAndReachesNothing) {
  // There is no template with this number, so DoModal fails before a window exists and before any
  // message is sent.
  ProbeDialog dialog(999);
  EXPECT_FALSE(dialog.DoModal(nullptr));
  EXPECT_TRUE(dialog.handled.empty());
  EXPECT_EQ(dialog.Window, nullptr);
}

TEST_F(FrameworkTest, MessagesOfAnUnboundDialogReachNoObject) {
  // Created without an object in lParam: nothing is bound.
  std::unique_ptr<QDialog> dialog(gui::CreateDialogFromTemplate(
      resources::FindDialogTemplate(resources::kAdvancedOptionsDialog), nullptr, DialogProcedure,
      0));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(DialogMap().Find(gui::HandleOf(dialog.get())), nullptr);
  // The low word 1 is the OK button and would end a bound dialog. With no object in the map for
  // this window, the procedure answers 0 instead.
  EXPECT_EQ(DialogProcedure(dialog.get(), gui::kWmCommand, gui::MakeWParam(1, 0), 0), 0);
  EXPECT_EQ(DialogProcedure(dialog.get(), kStartMessage, 0, 0), 0);
}

TEST_F(FrameworkTest, StandardDispatcher) {
  struct Case {
    const char* name;
    std::uint32_t message;
    WParam wparam;
    MessageResult result;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> commands;
    int exchanged_from, updates;
  };
  // MakeWParam takes the id first and the code second, so MakeWParam(1021, kEnChange) arrives as
  // the pair {0x300, 1021}. Code 0, a click, and the edit change refresh the controls; the
  // selection change with code 1 is passed to OnCommand but causes no update. Only id 1 reads the
  // data back.
  const Case kCases[] = {
      {"notify", gui::kWmNotify, 0, 77, {}, 0, 0},
      {"click_ok", gui::kWmCommand, gui::MakeWParam(1, 0), 0, {{0, 1}}, 1, 1},
      {"click_cancel", gui::kWmCommand, gui::MakeWParam(2, 0), 0, {{0, 2}}, 0, 1},
      {"click_other", gui::kWmCommand, gui::MakeWParam(1025, 0), 0, {{0, 1025}}, 0, 1},
      {"edit_change",
       gui::kWmCommand,
       gui::MakeWParam(1021, gui::kEnChange),
       0,
       {{0x300, 1021}},
       0,
       1},
      {"other_code",
       gui::kWmCommand,
       gui::MakeWParam(1021, gui::kCbnSelChange),
       0,
       {{1, 1021}},
       0,
       0},
      {"other_message", gui::kWmMouseMove, 0, 0, {}, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProbeDialog dialog;  // no window: ending a dialog does nothing
    // The qualified call skips the probe's own HandleMessage, but the base version still calls
    // OnCommand, OnNotify, ExchangeData and UpdateControls virtually, so the probe records them.
    EXPECT_EQ(dialog.StandardDialog::HandleMessage(c.message, c.wparam, 0), c.result);
    EXPECT_EQ(dialog.commands, c.commands);
    EXPECT_EQ(dialog.exchanged_from, c.exchanged_from);
    EXPECT_EQ(dialog.updates, c.updates);
  }
}

TEST_F(FrameworkTest, InitDialogExchangesUpdatesAndCentres) {
  ProbeDialog dialog;
  QPoint position, centred;
  int updates_at_step = 0;
  dialog.on_init = [&](ProbeDialog& self) {
    QDialog* window = self.Window;
    WhenLoopRuns([&, window] {
      const QSize screen = window->screen()->geometry().size();
      const QRect frame = window->frameGeometry();
      position = frame.topLeft();
      // Uses the outer frame, not the client area, and whole-number division: a frame 400 wide on
      // a screen 1920 wide starts at (1920 - 400) / 2 = 760.
      centred = {(screen.width() - frame.width()) / 2, (screen.height() - frame.height()) / 2};
      // Read before the click, because the Cancel command causes an update of its own and would
      // make the count 2.
      updates_at_step = dialog.updates;
      Click(window, gui::kIdCancel);
    });
  };
  dialog.DoModal(nullptr);
  EXPECT_EQ(dialog.exchanged_to, 1);
  EXPECT_EQ(updates_at_step, 1);
  EXPECT_EQ(position, centred);
}

TEST_F(FrameworkTest, PostedPrivateMessagesReachHandleMessage) {
  ProbeDialog dialog;
  dialog.on_init = [](ProbeDialog& self) {
    // Posting only queues the messages; they are handled once the loop runs, in the order posted.
    // The closing command is posted from inside the loop so that it does not overtake them.
    gui::PostDialogMessage(self.Window, kStartMessage, 0, 0);
    gui::PostDialogMessage(self.Window, kStartMessage + 1, 0, 0);
    QDialog* window = self.Window;
    WhenLoopRuns(
        [window] { gui::PostDialogMessage(window, gui::kWmCommand, gui::MakeWParam(2, 0), 0); });
  };
  dialog.DoModal(nullptr);
  std::vector<std::uint32_t> private_messages;
  // The list also holds the window messages of a normal run, so only the private range is
  // compared.
  for (std::uint32_t m : dialog.handled) {
    if (m >= gui::kWmUser) private_messages.push_back(m);
  }
  EXPECT_EQ(private_messages, (std::vector<std::uint32_t>{kStartMessage, kStartMessage + 1}));
}

TEST_F(FrameworkTest, AFaultAnsweredWithContinueGivesZeroAndGoesOn) {
  struct Case {
    const char* name;
    std::uint32_t message;
    std::uint32_t code;
  };
  const Case kCases[] = {
      {"null_dereference", kFaultMessage, SIGSEGV},
      {"exception", kThrowMessage, platform::kCppExceptionCode},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProbeDialog dialog;
    // Starts at -1 so that a 0 in faulted must have come from the guarded call.
    MessageResult normal = -1, faulted = -1;
    bool report_was_showing = false;
    QWidget* report_owner = nullptr;
    QWidget* window_at_init = nullptr;
    std::string report_text;
    // The harmless start message passes through here too. Without the comparison it would queue an
    // action that looks for a report when none is open.
    dialog.before_private = [&](std::uint32_t message) {
      if (message != c.message) return;
      // Runs in the report's loop, which the fault opens next.
      WhenLoopRuns([&] {
        QDialog* report = TopModalDialog();
        ASSERT_NE(report, nullptr);
        report_was_showing = crash::ReportShowing();
        report_owner = report->parentWidget();
        report_text = Utf8(gui::GetWindowText(gui::GetDlgItem(report, crash_id::kReport)));
        Click(report, 1);
      });
    };
    dialog.on_init = [&](ProbeDialog& self) {
      QDialog* window = self.Window;
      window_at_init = window;
      WhenLoopRuns([&, window] {
        // Sending waits for the handler's result. In the faulting case the call therefore returns
        // only after the report has run its loop and been answered.
        normal = gui::SendDialogMessage(window, kStartMessage, 0, 0);
        faulted = gui::SendDialogMessage(window, c.message, 0, 0);
        // The dialog goes on working after the fault.
        Click(window, gui::kIdOk);
      });
    };
    EXPECT_TRUE(dialog.DoModal(nullptr));
    EXPECT_EQ(normal, kHandledResult);
    EXPECT_EQ(faulted, 0);
    EXPECT_TRUE(report_was_showing);
    EXPECT_EQ(report_owner, window_at_init);
    EXPECT_EQ(crash::LastCrashChoice(), crash::kChoiceContinue);
    // For a signal the code is the signal number, and for a thrown exception it is one fixed code.
    EXPECT_EQ(crash::SavedException().ExceptionCode, c.code);
    // Eight upper-case hex digits: SIGSEGV is 11 on Linux, so the report has to begin with
    // "Exception 0000000B". Searching backwards from position 0 can match only at the very start,
    // which makes it a prefix test.
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "%08X", c.code);
    EXPECT_EQ(report_text.rfind(std::string("Exception ") + code_text, 0), 0u) << report_text;
    EXPECT_FALSE(crash::ReportShowing());
  }
}

TEST_F(FrameworkTest, ASecondFaultWhileTheReportIsOpenOpensNoSecondReport) {
  ProbeDialog dialog;
  MessageResult second_result = -1;
  int reports_during_second = 0;
  bool first_report_still_on_top = false;
  // Two different start values, so the later comparison cannot succeed if neither was set.
  std::int32_t choice_before = 99, choice_during = 98;
  dialog.before_private = [&](std::uint32_t message) {
    // The second fault uses the throw message, so it returns here and queues no further action.
    if (message != kFaultMessage) return;
    WhenLoopRuns([&] {
      QDialog* report = TopModalDialog();
      ASSERT_NE(report, nullptr);
      choice_during = crash::LastCrashChoice();
      // Another handler faults while the report is open.
      second_result = gui::SendDialogMessage(dialog.Window, kThrowMessage, 0, 0);
      // By now the second send has returned, so a second report would have had to open and close,
      // or still be on top.
      first_report_still_on_top = TopModalDialog() == report;
      // Counts visible top-level windows that bear the report's title; the first report accounts
      // for the expected 1.
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->windowTitle() == QString::fromUtf8("异常 !")) {
          ++reports_during_second;
        }
      }
      Click(report, 1);
    });
  };
  dialog.on_init = [&](ProbeDialog& self) {
    QDialog* window = self.Window;
    WhenLoopRuns([&, window] {
      choice_before = crash::LastCrashChoice();
      gui::SendDialogMessage(window, kFaultMessage, 0, 0);
      Click(window, gui::kIdCancel);
    });
  };
  dialog.DoModal(nullptr);
  EXPECT_EQ(second_result, 0);
  EXPECT_TRUE(first_report_still_on_top);
  EXPECT_EQ(reports_during_second, 1);
  // The second fault was answered from the previous report's choice.
  EXPECT_EQ(choice_during, choice_before);
  // The second fault was an exception, yet the saved code is still that of the first, so a fault
  // during an open report does not overwrite the record.
  EXPECT_EQ(crash::SavedException().ExceptionCode, static_cast<std::uint32_t>(SIGSEGV));
  EXPECT_EQ(crash::LastCrashChoice(), crash::kChoiceContinue);
}

// A hidden window whose handler faults: the same guard and report as the dialogs.
class FaultingWindow : public platform::WindowBase {
 public:
  // The start message gives a known result before and after the fault, which shows that the window
  // still works. Everything else goes to the base class.
  MessageResult WindowProc(std::uint32_t message, WParam wparam, LParam lparam) override {
    if (message == kFaultMessage) {
      if (before_fault) before_fault();
      return DereferenceNull();
    }
    if (message == kStartMessage) return kHandledResult;
    return WindowBase::WindowProc(message, wparam, lparam);
  }
  std::function<void()> before_fault;
};

TEST_F(FrameworkTest, AHiddenWindowFaultOpensTheReportToo) {
  FaultingWindow window;
  // The class name has to be set before the class is registered, and the class registered before a
  // window of it is created.
  window.SetClassName(u"FrameworkTestFaultingWindow");
  window.RegisterWindowClass();
  window.Handle = platform::CreateHiddenWindow(window.ClassNameText(), &window);
  ASSERT_NE(window.Handle, nullptr);
  bool report_was_showing = false;
  bool report_without_owner = false;
  window.before_fault = [&] {
    // No modal dialog is running in this test, so the queued action waits for the loop that the
    // report itself opens.
    WhenLoopRuns([&] {
      QDialog* report = TopModalDialog();
      ASSERT_NE(report, nullptr);
      report_was_showing = crash::ReportShowing();
      report_without_owner = report->parentWidget() == nullptr;
      Click(report, 1);
    });
  };
  EXPECT_EQ(platform::SendMessage(window.Handle, kStartMessage, 0, 0), kHandledResult);
  EXPECT_EQ(platform::SendMessage(window.Handle, kFaultMessage, 0, 0), 0);
  EXPECT_TRUE(report_was_showing);
  EXPECT_TRUE(report_without_owner);  // a hidden window is no dialog to sit above
  EXPECT_EQ(crash::LastCrashChoice(), crash::kChoiceContinue);
  EXPECT_EQ(crash::SavedException().ExceptionCode, static_cast<std::uint32_t>(SIGSEGV));
  // The window goes on working.
  EXPECT_EQ(platform::SendMessage(window.Handle, kStartMessage, 0, 0), kHandledResult);
}

// In a child process: the fault is answered with Terminate. The process must end at once with
// exit code 1: neither the rest of the program nor the exit handlers run.
void RunFaultAnsweredWithTerminate(std::uint32_t message, const std::filesystem::path& marker,
                                   std::function<void(QDialog*)> answer) {
  test::Application();
  crash::InstallCrashReport();
  // The exit handler is a plain function pointer and its lambda can capture nothing, so the path
  // has to be static. It is constructed before the handler is registered, so the handler would run
  // before the path is destroyed.
  static std::filesystem::path exit_marker;
  exit_marker = marker.string() + ".atexit";
  std::atexit([] { std::ofstream(exit_marker) << "exit handlers ran"; });
  ProbeDialog dialog;
  dialog.before_private = [&](std::uint32_t m) {
    if (m == message) WhenLoopRuns([answer] { answer(TopModalDialog()); });
  };
  dialog.on_init = [message](ProbeDialog& self) {
    // Posted, not sent, so the fault happens in the modal loop and not in the middle of
    // initialisation.
    gui::PostDialogMessage(self.Window, message, 0, 0);
  };
  dialog.DoModal(nullptr);
  std::ofstream(marker) << "settings saved";  // what the program would do next
  // Exit code 0 differs from the expected 1, so getting this far fails the test.
  std::exit(0);
}

TEST_F(FrameworkTest, AFaultAnsweredWithTerminateEndsTheProcessWithCode1) {
  // In this style the child process starts the test program afresh instead of going on from a bare
  // fork, which is unreliable once other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  struct Case {
    const char* name;
    std::uint32_t message;
    std::function<void(QDialog*)> answer;
  };
  // Escape and the close box have to end the process just as button 2 does.
  const Case kCases[] = {
      {"null_dereference_terminate_button", kFaultMessage, [](QDialog* r) { Click(r, 2); }},
      {"exception_terminate_button", kThrowMessage, [](QDialog* r) { Click(r, 2); }},
      {"escape_key", kFaultMessage,
       [](QDialog* r) { QTest::keyClick(gui::GetDlgItem(r, crash_id::kReport), Qt::Key_Escape); }},
      {"close_box", kThrowMessage, [](QDialog* r) { r->close(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path marker = dir.Path() / c.name;
    EXPECT_EXIT(RunFaultAnsweredWithTerminate(c.message, marker, c.answer),
                ::testing::ExitedWithCode(1), "");
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_FALSE(std::filesystem::exists(marker.string() + ".atexit"));
  }
}

TEST(ParseDialogInt, NumbersAndNonNumbers) {
  struct Case {
    const char* name;
    std::u16string text;
    std::int32_t expected;
  };
  // Apart from blanks at either end, the whole text must be a number with at most a minus sign.
  // Anything else gives 0, so a caller cannot tell bad input from a typed zero. Values outside 32
  // bits also give 0: 2147483647 is accepted, while 2147483648 is neither wrapped nor cut to the
  // largest value.
  const Case kCases[] = {
      {"plain", u"1234", 1234},
      {"negative", u"-12", -12},
      {"blanks_around", u"  42 ", 42},
      {"empty", u"", 0},
      {"letters", u"abc", 0},
      {"trailing_letters", u"12abc", 0},
      {"sign_only", u"-", 0},
      {"plus_sign", u"+5", 0},
      {"largest", u"2147483647", INT32_MAX},
      {"smallest", u"-2147483648", INT32_MIN},
      {"too_large", u"2147483648", 0},
      {"far_too_large", u"99999999999999999999", 0},
      {"inner_blank", u"1 2", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseDialogInt(c.text), c.expected);
  }
}

// A dialog procedure that handles nothing, so no dialog object takes part and the controls change
// only through the helpers under test.
MessageResult IgnoreAll(QDialog*, std::uint32_t, WParam, LParam) {
  return 0;
}

class ControlHelpersTest : public FrameworkTest {
 protected:
  // The base set-up has to run first, as it creates the application that the dialog needs. If the
  // dialog cannot be created, the fatal check keeps the test body from running.
  void SetUp() override {
    FrameworkTest::SetUp();
    dialog_.reset(gui::CreateDialogFromTemplate(
        resources::FindDialogTemplate(resources::kMainDialog), nullptr, IgnoreAll, 0));
    ASSERT_NE(dialog_, nullptr);
  }
  QDialog* Dialog() { return dialog_.get(); }
  // The dialog has no parent, so this pointer is its only owner and destroys it with the fixture.
  std::unique_ptr<QDialog> dialog_;
};

TEST_F(ControlHelpersTest, ExchangeCheckBothWays) {
  struct Case {
    const char* name;
    std::uint32_t to_control;
    bool checked;
  };
  // 0x100 has a zero low byte, so a conversion that looked at that byte alone would leave the box
  // unchecked.
  const Case kCases[] = {{"one", 1, true}, {"zero", 0, false}, {"any_non_zero", 0x100, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::uint32_t value = c.to_control;
    ExchangeCheck(Dialog(), true, main_id::kAutoOpenFolder, value);
    EXPECT_EQ(gui::IsChecked(gui::GetDlgItem(Dialog(), main_id::kAutoOpenFolder)), c.checked);
    // Neither 0 nor 1, so the value has to be written by the read. A checked box always reads back
    // as 1, even when 0x100 was what checked it.
    value = 77;
    ExchangeCheck(Dialog(), false, main_id::kAutoOpenFolder, value);
    EXPECT_EQ(value, c.checked ? 1u : 0u);
  }
}

TEST_F(ControlHelpersTest, ExchangeIntAndText) {
  std::int32_t value = -305;
  ExchangeInt(Dialog(), true, main_id::kPrefix, value);
  EXPECT_EQ(Utf8(gui::GetWindowText(gui::GetDlgItem(Dialog(), main_id::kPrefix))), "-305");
  struct Case {
    const char* name;
    std::u16string text;
    std::int32_t expected;
  };
  const Case kCases[] = {
      {"number", u"4096", 4096}, {"not_a_number", u"lots", 0}, {"empty", u"", 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    gui::SetWindowText(gui::GetDlgItem(Dialog(), main_id::kPrefix), c.text);
    // Starts at a value no case expects, so a 0 for bad or empty text has been written and not
    // left over.
    value = 1;
    ExchangeInt(Dialog(), false, main_id::kPrefix, value);
    EXPECT_EQ(value, c.expected);
  }

  std::u16string text(400, u'x');
  // ExchangeText takes the direction before the dialog, the other way round from ExchangeInt. Of
  // 400 characters, 259 survive the round trip.
  ExchangeText(true, Dialog(), main_id::kSaveFolder, text);
  std::u16string back = u"unchanged";
  ExchangeText(false, Dialog(), main_id::kSaveFolder, back);
  EXPECT_EQ(back, std::u16string(259, u'x'));
  std::u16string short_text = u"/srv/video";
  ExchangeText(true, Dialog(), main_id::kSaveFolder, short_text);
  // The target still holds 259 characters, so this also shows that a shorter text replaces the old
  // one completely.
  ExchangeText(false, Dialog(), main_id::kSaveFolder, back);
  EXPECT_EQ(back, short_text);
}

TEST_F(ControlHelpersTest, ComboItemsSortedWithData) {
  QWidget* combo = gui::GetDlgItem(Dialog(), main_id::kAddress);  // sorted drop-down list
  EXPECT_EQ(AddComboItem(combo, u"192.168.1.20", 20), 0);
  EXPECT_EQ(AddComboItem(combo, u"10.0.0.5", 5), 0);
  EXPECT_EQ(AddComboItem(combo, u"127.0.0.1", 1), 1);
  // Adding items selects none of them.
  EXPECT_EQ(Utf8(gui::GetWindowText(combo)), "");
  struct Case {
    const char* name;
    std::uint32_t data;
    bool found;
    int selected;
  };
  // Starts from index 2, which no case expects. The cases run in order and build on each other:
  // data 1 moves the selection to 1, the unknown 99 leaves it there, and data 5 moves it to 0.
  SelectComboIndex(combo, 2);
  const Case kCases[] = {
      {"found", 1, true, 1},
      {"none_keeps_selection", 99, false, 1},
      {"first_item", 5, true, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SelectComboItemByData(combo, c.data), c.found);
    EXPECT_EQ(gui::ComboGetCurSel(combo), c.selected);
  }
  EXPECT_EQ(Utf8(gui::GetWindowText(combo)), "10.0.0.5");
  // This control is not a combo box, so adding reports -1 instead of a position.
  EXPECT_EQ(AddComboItem(gui::GetDlgItem(Dialog(), main_id::kPrefix), u"x", 1), -1);
}

TEST_F(ControlHelpersTest, EnableAndFocus) {
  EnableControl(Dialog(), 1010, false);
  EXPECT_FALSE(gui::GetDlgItem(Dialog(), main_id::kStop)->isEnabled());
  EnableControl(Dialog(), 1010, true);
  EXPECT_TRUE(gui::GetDlgItem(Dialog(), main_id::kStop)->isEnabled());
  Dialog()->show();
  FocusControl(Dialog(), 1006);
  EXPECT_EQ(Dialog()->focusWidget(), gui::GetDlgItem(Dialog(), main_id::kSaveFolder));
  // Unknown ids are ignored.
  EnableControl(Dialog(), 4242, false);
  // No expectation follows; the test passes if both calls return normally.
  FocusControl(Dialog(), 4242);
}

}  // namespace
}  // namespace orvanta::framework
