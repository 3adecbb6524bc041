#pragma once  // The main dialog run headless over a scripted capture and desktop, and looks at
              // its capture list.

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "app/dialogs/MainDialog.h"
#include "resources/ResourceIds.h"
#include "tests/dialogs/DialogTestKit.h"
#include "tests/support/ScriptedCapture.h"
#include "tests/support/TempDir.h"

namespace orvanta::test {

/// A main dialog with its own process-wide record, scripted desktop and scripted capture,
/// saving into Files of a folder of its own.
struct MainDialogRun {
  settings::CaptureSettings process;
  FakeServices services;
  ScriptedOpener opener;
  TempDir dir;
  dialogs::MainDialog dialog{process, services, opener};

  MainDialogRun() {
    UseEventLoop();
    dialog.Settings.SaveFolder = dir.Text("Files");
    dialog.Settings.FilenamePrefix = u"V";
  }
  bool Run(std::function<void(QDialog*)> script) {
    return WhileModal([this] { return dialog.DoModal(nullptr); }, std::move(script));
  }
};

/// Lets the event loop run (timers included) until `done` holds or `ms` milliseconds passed (a
/// readiness wait, not a measurement).
inline bool RunUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline std::u16string Cell(QDialog* d, int row, int column) {
  return platform::gui::ListGetItemText(Control(d, resources::main_id::kCaptureFiles), row, column);
}

inline int Rows(QDialog* d) {
  return platform::gui::ListGetRowCount(Control(d, resources::main_id::kCaptureFiles));
}

}  // namespace orvanta::test
