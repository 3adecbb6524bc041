/*
 * Shows a fault in a modal dialog and turns the button that closed it into an answer for the fault
 * guard. Once InstallCrashReport has registered it, CrashReportFilter runs FactsOf,
 * ShowCrashReport and LastCrashChoice in that order. The dialog procedure gets its fault through
 * g_saved_exception, and the choice comes back through g_last_crash_choice, both kept at file
 * level.
 */
#include "crash/CrashReportDialog.h"

#include <QDialog>

#include <string>

#include "platform/gui/DialogManager.h"
#include "resources/DialogTemplate.h"
#include "resources/ResourceIds.h"

namespace orvanta::crash {
namespace {

namespace gui = platform::gui;

using namespace resources::crash_id;

// The copy selects characters 0 to 65,535: the whole report, which is far shorter.
constexpr int kSelectAllEnd = 65535;

ReportFacts g_saved_exception;
bool g_report_showing = false;
std::int32_t g_last_crash_choice = kChoiceNone;
// The text shown, kept for the clipboard: it goes there exactly as formatted.
std::u16string g_report_text;

gui::MessageResult CrashReportProc(QDialog* dialog, std::uint32_t message, gui::WParam wparam,
                                   gui::LParam) {
  if (message == gui::kWmInitDialog) {
    gui::CenterWindow(dialog);
    g_report_text = BuildCrashReport(g_saved_exception);
    QWidget* edit = gui::GetDlgItem(dialog, kReport);
    gui::SetWindowText(edit, g_report_text);
    gui::SetFocus(edit);
    return 0;
  }
  if (message == gui::kWmCommand && gui::HighWord(wparam) == gui::kBnClicked) {
    switch (gui::LowWord(wparam)) {
      case kContinue:
        gui::EndDialog(dialog, kChoiceContinue);
        break;
      case kTerminate:
        gui::EndDialog(dialog, kChoiceTerminate);
        break;
      case kCopy: {
        QWidget* edit = gui::GetDlgItem(dialog, kReport);
        // The selection is only made and cleared around the copy; the clipboard text comes from
        // g_report_text, and the dialog stays open.
        gui::EditSetSelection(edit, 0, kSelectAllEnd);
        gui::SetClipboardText(g_report_text);
        gui::EditSetSelection(edit, 0, 0);
        break;
      }
      default:
        break;
    }
  }
  return 0;
}

}  // namespace

int ShowCrashReport(const ReportFacts& fault, QWidget* owner) {
  // Returning before the assignment keeps the fault of the open report from being overwritten.
  if (g_report_showing) return 1;
  g_saved_exception = fault;
  // Set before the dialog runs, as a fault raised while it is open can lead back into this
  // function.
  g_report_showing = true;
  const gui::MessageResult choice = gui::RunModalDialog(
      resources::FindDialogTemplate(resources::kCrashReportDialog), owner, CrashReportProc, 0);
  g_report_showing = false;
  g_last_crash_choice = static_cast<std::int32_t>(choice);
  return 1;
}

ReportFacts FactsOf(const platform::FaultInfo& fault) {
  ReportFacts facts;
  facts.ExceptionCode = fault.ExceptionCode;
  facts.ExceptionAddress = fault.ExceptionAddress;
  const platform::FaultRegisters& r = fault.Registers;
  // Filled by position: the order must match the declaration of ReportRegisters, or values appear
  // under wrong names, since the fields share one type.
  facts.Registers = {r.Rax, r.Rbx, r.Rcx, r.Rdx, r.Rsi, r.Rdi, r.Rbp, r.Rsp, r.Rip};
  return facts;
}

platform::FaultDecision CrashReportFilter(const platform::FaultInfo& fault,
                                          platform::WindowHandle owner) {
  ShowCrashReport(FactsOf(fault), gui::DialogOf(owner));
  // Continue covers the other values, such as 0 when no choice was made yet and -1 when the dialog
  // could not be created.
  return LastCrashChoice() == kChoiceTerminate ? platform::FaultDecision::Terminate
                                               : platform::FaultDecision::Continue;
}

void InstallCrashReport() {
  platform::SetFaultFilter(CrashReportFilter);
}

bool ReportShowing() {
  return g_report_showing;
}
std::int32_t LastCrashChoice() {
  return g_last_crash_choice;
}
const ReportFacts& SavedException() {
  return g_saved_exception;
}

}  // namespace orvanta::crash
