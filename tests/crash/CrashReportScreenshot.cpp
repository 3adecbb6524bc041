// Saves a picture of the crash report for the documentation:
//   crash_report_screenshot OUTPUT.png
// The report describes a fault at a function of this program, with its memory as the dumps.

#include <QApplication>
#include <QDialog>
#include <QPixmap>

#include <array>
#include <cstdio>
#include <numeric>

#include "crash/CrashReportDialog.h"
#include "platform/gui/Dialog.h"
#include "tests/support/ModalDriver.h"

namespace {

int SampleFunction(int value) {
  return value * 3 + 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  std::array<std::uint8_t, orvanta::crash::kDumpBytes> stack{};
  std::iota(stack.begin(), stack.end(), std::uint8_t{0x40});

  orvanta::crash::ReportFacts facts;
  facts.ExceptionCode = 0xB;
  facts.ExceptionAddress = reinterpret_cast<std::uintptr_t>(&SampleFunction);
  facts.Registers.Rsp = reinterpret_cast<std::uintptr_t>(stack.data());
  facts.Registers.Rip = facts.ExceptionAddress;

  bool saved = false;
  orvanta::test::WhenLoopRuns([&] {
    QDialog* dialog = orvanta::test::TopModalDialog();
    if (dialog == nullptr) return;
    saved = dialog->grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
    orvanta::platform::gui::EndDialog(dialog, orvanta::crash::kChoiceContinue);
  });
  orvanta::crash::ShowCrashReport(facts, nullptr);
  if (!saved) {
    std::fprintf(stderr, "could not save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
