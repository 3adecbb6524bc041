/*
 * Runs the modal crash report inside a real Qt event loop and checks what it displays, which
 * choice each way of closing it records, and what reaches the clipboard. ShowCrashReport does not
 * return until the dialog closes, so the fixture tests first queue a callback with WhenLoopRuns.
 * That callback finds the open dialog, copies what it needs into locals and ends the dialog; the
 * locals are checked after the call returns. The last choice and the saved fault outlive a report,
 * so a test that depends on an earlier choice sets it first.
 */
#include "crash/CrashReportDialog.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <array>
#include <cstdlib>
#include <functional>
#include <numeric>

#include <gtest/gtest.h>

#include "platform/File.h"
#include "platform/gui/DialogManager.h"
#include "resources/ResourceIds.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/QtApplication.h"
#include "util/Utf16.h"

namespace orvanta::crash {
namespace {

namespace gui = platform::gui;
namespace id = resources::crash_id;
using test::TopModalDialog;
using test::WhenLoopRuns;

std::string Utf8(std::u16string_view text) {
  return util::ToUtf8(text);
}

// Only its address is used. It lies in this executable, so the module lookup must name the test
// program, and the code dump has real instructions to read.
int ProbeFunction() {
  return 7;
}

// Byte i holds the value i, so the stack dump must begin 00 01 02 03. The array has static storage
// because the saved fault keeps its address in Rsp after a test ends.
std::array<std::uint8_t, kDumpBytes> g_stack_bytes = [] {
  std::array<std::uint8_t, kDumpBytes> bytes{};
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}();

ReportFacts FaultInTheTestProgram() {
  ReportFacts facts;
  facts.ExceptionCode = 0xB;
  facts.ExceptionAddress = reinterpret_cast<std::uintptr_t>(&ProbeFunction);
  facts.Registers.Rax = 0x1234;
  facts.Registers.Rsp = reinterpret_cast<std::uintptr_t>(g_stack_bytes.data());
  facts.Registers.Rip = reinterpret_cast<std::uintptr_t>(&ProbeFunction);
  return facts;
}

// Qt needs its application object before a widget or the clipboard is used, so each test asks for
// it in SetUp.
class CrashReportDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { test::Application(); }
};

// The "threadsafe" style runs the test binary again for the child, so the child's state is
// untouched even when other tests have already shown reports in this process.
TEST(CrashReportState, NothingChosenBeforeAnyReport) {
  // A fresh process (the death-test child) has seen no report.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child can report back only through its exit code: 0 when both conditions hold, 3 when one
  // does not.
  EXPECT_EXIT(std::exit(LastCrashChoice() == kChoiceNone && !ReportShowing() ? 0 : 3),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(CrashReportDialogTest, ShowsTheBuiltInTextsAndTheReport) {
  std::u16string caption, report, copy_text, continue_text, terminate_text, intro;
  bool showing = false;
  QWidget* focused = nullptr;
  QWidget* edit = nullptr;
  WhenLoopRuns([&] {
    QDialog* d = TopModalDialog();
    ASSERT_NE(d, nullptr);
    showing = ReportShowing();
    caption = gui::GetWindowText(d);
    edit = gui::GetDlgItem(d, id::kReport);
    report = gui::GetWindowText(edit);
    focused = d->focusWidget();
    intro = gui::GetWindowText(gui::GetDlgItem(d, id::kHeading));
    copy_text = gui::GetWindowText(gui::GetDlgItem(d, id::kCopy));
    continue_text = gui::GetWindowText(gui::GetDlgItem(d, id::kContinue));
    terminate_text = gui::GetWindowText(gui::GetDlgItem(d, id::kTerminate));
    // The click comes last because it ends the dialog and lets the blocked ShowCrashReport return.
    QTest::mouseClick(gui::GetDlgItem(d, id::kContinue), Qt::LeftButton);
  });
  // The result 1 does not tell which button was pressed; a refused nested report returns 1 as
  // well. The choice has to be read from LastCrashChoice.
  EXPECT_EQ(ShowCrashReport(FaultInTheTestProgram(), nullptr), 1);
  EXPECT_FALSE(ReportShowing());
  EXPECT_TRUE(showing);
  EXPECT_EQ(LastCrashChoice(), kChoiceContinue);
  EXPECT_EQ(Utf8(caption), "异常 !");
  EXPECT_EQ(Utf8(intro), "生成了以下应用错误：");
  EXPECT_EQ(Utf8(copy_text), "复制异常信息");
  EXPECT_EQ(Utf8(continue_text), "继续");
  EXPECT_EQ(Utf8(terminate_text), "终止应用");
  // The dialog has closed by now, so the two pointers are only compared, not dereferenced.
  EXPECT_EQ(focused, edit);
  // The edit shows the report built from the saved fault (its lines joined by line breaks).
  std::u16string expected = BuildCrashReport(SavedException());
  std::u16string shown_expected;
  // The edit gives its lines back with a bare line feed, so the carriage return of each CR LF pair
  // is left out of the expected text. A carriage return without a line feed would be kept.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == u'\r' && i + 1 < expected.size() && expected[i + 1] == u'\n') continue;
    shown_expected += expected[i];
  }
  EXPECT_EQ(Utf8(report), Utf8(shown_expected));
  const std::string own_name = Utf8(ModuleFileName(platform::ModulePath()));
  EXPECT_NE(Utf8(report).find("in module " + own_name + "\n"), std::string::npos);
  EXPECT_NE(Utf8(report).find("RAX=0000000000001234"), std::string::npos);
  // The three spaces are one from the label and two that open each group of four bytes.
  EXPECT_NE(Utf8(report).find("Stack Data:   00 01 02 03   04"), std::string::npos);
}

TEST_F(CrashReportDialogTest, ButtonsKeysAndCloseBoxChoose) {
  struct Case {
    const char* name;
    std::function<void(QDialog*)> act;
    std::int32_t choice;
  };
  const Case kCases[] = {
      {"continue_button",
       [](QDialog* d) { QTest::mouseClick(gui::GetDlgItem(d, id::kContinue), Qt::LeftButton); },
       kChoiceContinue},
      {"terminate_button",
       [](QDialog* d) { QTest::mouseClick(gui::GetDlgItem(d, id::kTerminate), Qt::LeftButton); },
       kChoiceTerminate},
      {"escape_key",
       [](QDialog* d) { QTest::keyClick(gui::GetDlgItem(d, id::kReport), Qt::Key_Escape); },
       kChoiceTerminate},
      {"close_box", [](QDialog* d) { d->close(); }, kChoiceTerminate},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Capturing the case by reference works because ShowCrashReport runs the callback before this
    // iteration ends.
    WhenLoopRuns([&c] {
      QDialog* d = TopModalDialog();
      ASSERT_NE(d, nullptr);
      c.act(d);
    });
    EXPECT_EQ(ShowCrashReport(FaultInTheTestProgram(), nullptr), 1);
    EXPECT_EQ(LastCrashChoice(), c.choice);
  }
}

TEST_F(CrashReportDialogTest, EnterCopiesTheWholeReportAndStaysOpen) {
  // A known text beforehand shows that the key press really replaced the clipboard.
  QGuiApplication::clipboard()->setText("before");
  bool still_open = false;
  QString clipboard;
  std::u16string saved_text;
  WhenLoopRuns([&] {
    QDialog* d = TopModalDialog();
    ASSERT_NE(d, nullptr);
    // The focus is on the report; Enter presses the default button, copy.
    QTest::keyClick(gui::GetDlgItem(d, id::kReport), Qt::Key_Return);
    clipboard = QGuiApplication::clipboard()->text();
    still_open = TopModalDialog() == d && d->isVisible();
    auto* edit = static_cast<QPlainTextEdit*>(gui::GetDlgItem(d, id::kReport));
    // Copying the whole report must not leave it selected in the edit.
    EXPECT_FALSE(edit->textCursor().hasSelection());
    QTest::mouseClick(gui::GetDlgItem(d, id::kContinue), Qt::LeftButton);
  });
  ShowCrashReport(FaultInTheTestProgram(), nullptr);
  EXPECT_TRUE(still_open);
  EXPECT_EQ(LastCrashChoice(), kChoiceContinue);
  // The clipboard holds the report exactly as formatted, line ends included.
  EXPECT_EQ(clipboard.toStdU16String(), BuildCrashReport(SavedException()));
  EXPECT_NE(clipboard.indexOf("\r\nRegisters: \r\n"), -1);
}

TEST_F(CrashReportDialogTest, NoSecondReportWhileOneIsOpen) {
  int nested_result = 0;
  bool nested_opened_dialog = false;
  std::int32_t choice_during = -5;
  ReportFacts second = FaultInTheTestProgram();
  // A code different from 0xB lets the last check tell which of the two faults was saved.
  second.ExceptionCode = 0xDEAD;
  // First settle the previous choice on "terminate".
  WhenLoopRuns(
      [] { QTest::mouseClick(gui::GetDlgItem(TopModalDialog(), id::kTerminate), Qt::LeftButton); });
  ShowCrashReport(FaultInTheTestProgram(), nullptr);
  ASSERT_EQ(LastCrashChoice(), kChoiceTerminate);

  WhenLoopRuns([&] {
    QDialog* first = TopModalDialog();
    ASSERT_NE(first, nullptr);
    // A report requested now returns at once: nothing opens, the choice stays.
    nested_result = ShowCrashReport(second, first);
    // The refused call returns while the first dialog is still open, so the topmost modal dialog
    // must be unchanged.
    nested_opened_dialog = TopModalDialog() != first;
    choice_during = LastCrashChoice();
    QTest::mouseClick(gui::GetDlgItem(first, id::kContinue), Qt::LeftButton);
  });
  ShowCrashReport(FaultInTheTestProgram(), nullptr);
  EXPECT_EQ(nested_result, 1);
  EXPECT_FALSE(nested_opened_dialog);
  EXPECT_EQ(choice_during, kChoiceTerminate);
  EXPECT_EQ(LastCrashChoice(), kChoiceContinue);
  // The refused report must not overwrite the saved fault, so the outer report's code is still
  // there.
  EXPECT_EQ(SavedException().ExceptionCode, 0xBu);
}

}  // namespace
}  // namespace orvanta::crash
