#include "app/main/GuiStartup.h"

#include <QApplication>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace orvanta::app {
namespace {

constexpr char kCliHint[] = "orvanta-cli captures without a display.";

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

void PrintFailure(const char* reason) {
  std::fprintf(stderr, "%s\n%s %s\n", kCommonControlsError, reason, kCliHint);
  std::fflush(stderr);
}

// Qt reports a platform plugin that cannot start with a fatal message and then aborts; while
// the application object is being built, such a message becomes the program's own failure.
void StartupMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtFatalMsg) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    return;
  }
  const QByteArray reason =
      ("The display could not be opened: " + message.simplified()).toLocal8Bit();
  PrintFailure(reason.constData());
  std::_Exit(1);
}

}  // namespace

std::string MissingDisplayReason() {
  if (IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return {};
  return "No display was found (DISPLAY and WAYLAND_DISPLAY are not set).";
}

std::unique_ptr<QApplication> LoadCommonControls(int& argc, char** argv) {
  if (const std::string reason = MissingDisplayReason(); !reason.empty()) {
    PrintFailure(reason.c_str());
    return nullptr;
  }
  const QtMessageHandler previous = qInstallMessageHandler(StartupMessageHandler);
  auto application = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(previous);
  return application;
}

}  // namespace orvanta::app
