// The GUI program run by a scripted user, for tests that need the whole program in its own
// process: its settings and language files beside the executable, its exit code, its output.
//
// The test copies this executable into a temporary folder, so the program's files live there,
// and names a scenario in ORVANTA_DRIVER_SCENARIO:
//   exit      press Exit as soon as the main dialog is up
//   escape    type a prefix, then press Esc
//   swf       tick "capture .swf", then press Exit
//   upgrade   replace the program's file by a copy (as an upgrade does), type the prefix
//             "upgraded", then press Exit
//   crash     Start with a save folder that cannot be made; the message box faults and the
//             crash report is answered with "terminate"
//   shots     save pictures of the three dialogs (QWidget::grab) into ORVANTA_DRIVER_SHOTS,
//             named ORVANTA_DRIVER_SHOT_PREFIX + main.png / advanced.png / about.png
//   capture   Start, download ORVANTA_DRIVER_URLS (space-separated) with curl into
//             ORVANTA_DRIVER_DOWNLOADS, Stop, Exit
// The arguments are the program's own. Lines on stdout tell the test what happened:
//   "dialog" when the main dialog runs, "address TEXT" for each listed address,
//   "title NAME TEXT" for each dialog pictured, "message N" for each message box, "open PATH" for
//   each shell open, "row NAME|KIND|SIZE|STATE" for each row of the capture list and
//   "summary TEXT" for the line below it once a capture has stopped, "exit CODE swf N" after the
//   program's main flow returned.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/dialogs/DialogServices.h"
#include "app/dialogs/MainDialog.h"
#include "app/dialogs/MainDialogRules.h"
#include "app/main/MainFlow.h"
#include "lang/LanguageFile.h"
#include "platform/gui/DialogManager.h"
#include "util/Utf16.h"

namespace orvanta {
namespace {

namespace gui = platform::gui;
using namespace dialogs::main_id;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class ScriptedServices final : public dialogs::DialogServices {
 public:
  bool FaultOnMessage = false;
  std::function<void()> AfterMessage;  // runs on the event loop after each box

  int ShowMessage(QWidget*, std::u16string_view text, std::u16string_view,
                  std::uint32_t flags) override {
    Say("message " + util::ToUtf8(text));
    if (FaultOnMessage) throw std::runtime_error("scripted fault in a message handler");
    if (AfterMessage) QTimer::singleShot(0, AfterMessage);
    return (flags & 0x0F) == dialogs::kMbYesNo ? dialogs::kIdYes : dialogs::kIdOk;
  }
  bool BrowseForFolder(QWidget*, std::u16string_view, std::u16string&) override { return false; }
  bool BrowseForFile(QWidget*, std::u16string_view, std::u16string&) override { return false; }
  bool OpenInShell(QWidget*, std::u16string_view target, const dialogs::ShellOpen& how) override {
    Say("open " + util::ToUtf8(target) + (how.KeepFocus ? " keeping the focus" : ""));
    return true;
  }
  std::vector<std::uint32_t> LocalAddresses() override {
    return dialogs::SystemDialogServices().LocalAddresses();
  }
};

// The capture list and its summary line, as the user sees them.
void SayCaptureList(QDialog* dialog) {
  QWidget* list = gui::GetDlgItem(dialog, kCaptureFiles);
  for (int row = 0; row < gui::ListGetRowCount(list); ++row) {
    std::u16string line;
    for (int column = 0; column < gui::ListGetColumnCount(list); ++column) {
      if (column > 0) line += u'|';
      line += gui::ListGetItemText(list, row, column);
    }
    Say("row " + util::ToUtf8(line));
  }
  Say("summary " + util::ToUtf8(gui::GetWindowText(gui::GetDlgItem(dialog, kCaptureSummary))));
}

void Click(QDialog* dialog, int id) {
  if (auto* button = qobject_cast<QAbstractButton*>(gui::GetDlgItem(dialog, id))) button->click();
}

// Runs `step` on the event loop until it returns true, checking again after each pass. A
// program that never gets there is ended with exit code 3 after many passes, so that a test
// fails instead of hanging.
void WhenReady(std::function<bool()> step, int passes_left = 6000) {
  QTimer::singleShot(10, [step, passes_left] {
    if (step()) return;
    if (passes_left <= 0) {
      Say("gave up");
      std::_Exit(3);
    }
    WhenReady(step, passes_left - 1);
  });
}

void Download(QStringList urls, QString folder, std::function<void()> done) {
  if (urls.isEmpty()) {
    done();
    return;
  }
  const QString url = urls.takeFirst();
  auto* curl = new QProcess();
  const QString name = url.section(QLatin1Char('/'), -1);
  QObject::connect(curl, &QProcess::finished, [curl, urls, folder, done, url](int code) {
    Say("downloaded " + url.toStdString() + " " + std::to_string(code));
    curl->deleteLater();
    Download(urls, folder, done);
  });
  curl->start(QStringLiteral("curl"),
              {QStringLiteral("-s"), QStringLiteral("-o"), folder + QLatin1Char('/') + name, url});
}

// True when every downloaded file has a capture file at least as large in the save folder.
bool CaughtUp(const QString& downloads, std::u16string_view save_folder) {
  const QFileInfoList captured =
      QDir(QString::fromStdU16String(std::u16string(save_folder))).entryInfoList(QDir::Files);
  for (const QFileInfo& download : QDir(downloads).entryInfoList(QDir::Files)) {
    bool found = false;
    for (const QFileInfo& file : captured) found = found || file.size() >= download.size();
    if (!found) return false;
  }
  return true;
}

// Pictures `dialog` under `name` and says its title.
void Picture(QDialog* dialog, const std::string& name) {
  const QString folder = QString::fromStdString(Env("ORVANTA_DRIVER_SHOTS"));
  const QString file = folder + QLatin1Char('/') +
                       QString::fromStdString(Env("ORVANTA_DRIVER_SHOT_PREFIX") + name + ".png");
  const bool saved = dialog->grab().save(file);
  Say("title " + name + " " + dialog->windowTitle().toStdString() + (saved ? "" : " (not saved)"));
}

// Hands `script` the dialog that comes up modally above `below` next.
void OnNextModal(QDialog* below, std::function<void(QDialog*)> script) {
  WhenReady([below, script] {
    auto* top = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (top == nullptr || top == below) return false;
    script(top);
    return true;
  });
}

void RunScenario(const std::string& scenario, dialogs::MainDialog& main,
                 ScriptedServices& services) {
  QDialog* dialog = main.Window;
  if (auto* combo = qobject_cast<QComboBox*>(gui::GetDlgItem(dialog, kAddress))) {
    for (int i = 0; i < combo->count(); ++i) Say("address " + combo->itemText(i).toStdString());
  }
  if (scenario == "escape") {
    gui::SetWindowText(gui::GetDlgItem(dialog, kPrefix), u"edited");
    dialog->reject();
  } else if (scenario == "upgrade") {
    // As a package upgrade does: a new file moved over the program's name while it runs.
    const QString self = QCoreApplication::applicationFilePath();
    const QString staged = self + QStringLiteral(".new");
    if (!QFile::copy(self, staged) ||
        std::rename(staged.toLocal8Bit().constData(), self.toLocal8Bit().constData()) != 0) {
      Say("upgrade failed");
    }
    gui::SetWindowText(gui::GetDlgItem(dialog, kPrefix), u"upgraded");
    Click(dialog, kExit);
  } else if (scenario == "swf") {
    Click(dialog, kCaptureSwf);
    Click(dialog, kExit);
  } else if (scenario == "shots") {
    Picture(dialog, "main");
    OnNextModal(dialog, [](QDialog* advanced) {
      Picture(advanced, "advanced");
      Click(advanced, 2);
    });
    Click(dialog, kAdvanced);
    OnNextModal(dialog, [](QDialog* about) {
      Picture(about, "about");
      Click(about, 1);
    });
    Click(dialog, kAbout);
    Click(dialog, kExit);
  } else if (scenario == "crash") {
    services.FaultOnMessage = true;
    gui::SetWindowText(gui::GetDlgItem(dialog, kSaveFolder), u"/proc/orvanta-cannot-be-made");
    Click(dialog, kStart);
    // The crash report comes up above the main dialog; its button 2 ends the program.
    WhenReady([dialog] {
      QWidget* report = QApplication::activeModalWidget();
      if (report == nullptr || report == dialog) return false;
      Click(static_cast<QDialog*>(report), 2);
      return true;
    });
  } else if (scenario == "capture") {
    // A capture that cannot start shows a message; the program then simply ends.
    services.AfterMessage = [dialog] { Click(dialog, kExit); };
    Click(dialog, kStart);
    WhenReady([&main, dialog] {
      if (!main.Capturing()) return false;
      Say("capturing");
      const QStringList urls = QString::fromStdString(Env("ORVANTA_DRIVER_URLS"))
                                   .split(QLatin1Char(' '), Qt::SkipEmptyParts);
      const QString downloads = QString::fromStdString(Env("ORVANTA_DRIVER_DOWNLOADS"));
      Download(urls, downloads, [&main, dialog, downloads] {
        // Stop closes the capture at once: what the loop has not read by then is not saved,
        // so a user (and this script) waits until the files have caught up.
        WhenReady([&main, dialog, downloads] {
          if (!CaughtUp(downloads, main.Capturer().SaveFolder())) return false;
          Say("caught up");
          Click(dialog, kStop);
          WhenReady([&main, dialog] {
            if (main.Capturing() || main.Stopping()) return false;
            Say("stopped");
            SayCaptureList(dialog);
            Click(dialog, kExit);
            return true;
          });
          return true;
        });
      });
      return true;
    });
  } else {
    Click(dialog, kExit);
  }
}

}  // namespace
}  // namespace orvanta

int main(int argc, char** argv) {
  using namespace orvanta;
  const std::string scenario = Env("ORVANTA_DRIVER_SCENARIO");
  ScriptedServices services;
  app::ProgramHooks hooks;
  hooks.Services = &services;
  hooks.BeforeModal = [&](dialogs::MainDialog& dialog) {
    Say("dialog");
    QTimer::singleShot(0, [&] { RunScenario(scenario, dialog, services); });
  };
  const int code = app::RunProgram(argc, argv, hooks);
  Say("exit " + std::to_string(code) + " swf " +
      std::to_string(app::ProcessSettings().Options.CaptureSWF));
  return code;
}
