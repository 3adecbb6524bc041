#include "platform/gui/DesktopOpener.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

namespace orvanta::platform::gui {
namespace {

QString ToQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// An address as it is; a path made absolute, as the opener's own folder is not ours.
QString TargetArgument(std::u16string_view target) {
  const QString text = ToQString(target);
  if (text.contains(QStringLiteral("://"))) return text;
  return QFileInfo(text).absoluteFilePath();
}

int next_startup = 0;

}  // namespace

bool OpenWithDesktop(std::u16string_view target, const OpenOptions& options) {
  if (target.empty()) return false;
  const QString opener = QStandardPaths::findExecutable(QString::fromLatin1(kDesktopOpener));
  if (opener.isEmpty()) return false;
  // Not parented: an opener that outlives the program (one that waits for the file manager)
  // is left running rather than killed with the application.
  auto* process = new QProcess();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
  environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
  if (options.KeepFocus) {
    environment.insert(QStringLiteral("DESKTOP_STARTUP_ID"),
                       QStringLiteral("orvanta-%1-%2_TIME0")
                           .arg(QCoreApplication::applicationPid())
                           .arg(++next_startup));
  }
  process->setProcessEnvironment(environment);
  process->setProgram(opener);
  process->setArguments({TargetArgument(target)});
  process->setStandardInputFile(QProcess::nullDevice());
  QObject* context = options.Context != nullptr ? options.Context : process;
  auto on_failure = options.OnFailure;
  QObject::connect(process, &QProcess::finished, context,
                   [on_failure](int exit_code, QProcess::ExitStatus status) {
                     const int code = status == QProcess::NormalExit ? exit_code : -1;
                     if (code != 0 && on_failure) on_failure(code);
                   });
  QObject::connect(process, &QProcess::errorOccurred, context,
                   [on_failure](QProcess::ProcessError error) {
                     if (error == QProcess::FailedToStart && on_failure) on_failure(-1);
                   });
  QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
  QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) process->deleteLater();
  });
  process->start();
  return true;
}

}  // namespace orvanta::platform::gui
