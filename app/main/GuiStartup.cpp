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
  std::fprintf(stderr, "orvanta: %s %s\n", reason, kCliHint);
  std::fflush(stderr);
}

// The toolkit's own messages while the application object is being built: printed once it
// stands, or after the program's own line when it cannot.
QByteArray& StartupMessages() {
  static QByteArray messages;
  return messages;
}

// Qt reports a platform plugin that cannot start with a fatal message and then aborts; while
// the application object is being built, such a message becomes the program's own failure,
// told first, the toolkit's details after it.
void StartupMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtFatalMsg) {
    StartupMessages().append(message.toLocal8Bit()).append('\n');
    return;
  }
  const QByteArray reason =
      ("the display could not be opened: " + message.simplified()).toLocal8Bit();
  PrintFailure(reason.constData());
  std::fputs(StartupMessages().constData(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

std::string MissingDisplayReason() {
  if (IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return {};
  return "no display was found (DISPLAY and WAYLAND_DISPLAY are not set).";
}

std::unique_ptr<QApplication> LoadCommonControls(int& argc, char** argv) {
  if (const std::string reason = MissingDisplayReason(); !reason.empty()) {
    PrintFailure(reason.c_str());
    return nullptr;
  }
  const QtMessageHandler previous = qInstallMessageHandler(StartupMessageHandler);
  auto application = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(previous);
  std::fputs(StartupMessages().constData(), stderr);
  StartupMessages().clear();
  return application;
}

}  // namespace orvanta::app
