// Saves a picture of the crash report for the documentation:
//   crash_report_screenshot OUTPUT.png
// A dialog handler of the framework dereferences a null pointer; the guard catches the fault
// and the report shows it with the real registers and memory of this process.

#include <QApplication>
#include <QDialog>
#include <QPixmap>

#include <cstdio>

#include "app/framework/DialogBase.h"
#include "crash/CrashReportDialog.h"
#include "platform/gui/DialogManager.h"
#include "resources/ResourceIds.h"
#include "tests/support/ModalDriver.h"

namespace {

namespace gui = orvanta::platform::gui;
constexpr std::uint32_t kFaultMessage = gui::kWmUser + 20;

__attribute__((no_sanitize("address", "undefined"))) int ReadNull() {
  volatile std::uintptr_t address = 0;
  return *reinterpret_cast<volatile int*>(address);
}

class FaultingDialog : public orvanta::framework::StandardDialog {
 public:
  FaultingDialog(const char* output, bool& saved)
      : StandardDialog(orvanta::resources::kAdvancedOptionsDialog),
        output_(output),
        saved_(saved) {}

  orvanta::platform::MessageResult HandleMessage(std::uint32_t message, gui::WParam wparam,
                                                 gui::LParam lparam) override {
    if (message != kFaultMessage) return StandardDialog::HandleMessage(message, wparam, lparam);
    // The report's loop runs next: take the picture there and continue.
    orvanta::test::WhenLoopRuns([this] {
      QDialog* report = orvanta::test::TopModalDialog();
      if (report == nullptr) return;
      saved_ = report->grab().save(QString::fromLocal8Bit(output_), "PNG");
      gui::EndDialog(report, orvanta::crash::kChoiceContinue);
    });
    return ReadNull();
  }
  orvanta::platform::MessageResult OnInitDialog() override {
    gui::PostDialogMessage(Window, kFaultMessage, 0, 0);
    QDialog* window = Window;
    orvanta::test::WhenLoopRuns([window] { gui::EndDialog(window, 2); });
    return StandardDialog::OnInitDialog();
  }

 private:
  const char* output_;
  bool& saved_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  orvanta::crash::InstallCrashReport();
  bool saved = false;
  FaultingDialog dialog(argv[1], saved);
  dialog.DoModal(nullptr);
  if (!saved) {
    std::fprintf(stderr, "could not save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
