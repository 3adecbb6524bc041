// Pictures the main dialog during a capture and after its stop, for the manual:
//   orv_main_dialog_shots SAVE_FOLDER OUTPUT_PREFIX
// writes OUTPUT_PREFIX + "capturing.png" and OUTPUT_PREFIX + "stopped.png". The capture is
// scripted (three downloads, one of them with a hole, one cut short by the stop, and datagrams
// the kernel dropped) and its files go to SAVE_FOLDER. The texts are those of the language
// file beside this program, as for the program itself. Run offscreen by scripts/gui-screenshots.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "app/dialogs/MainDialog.h"
#include "lang/LanguageFile.h"
#include "platform/EventLoop.h"
#include "platform/gui/DialogManager.h"
#include "resources/ResourceIds.h"
#include "tests/dialogs/ScriptedDownloads.h"
#include "tests/support/QtApplication.h"
#include "util/Utf16.h"

namespace {

using namespace orvanta;
namespace gui = platform::gui;
using namespace resources::main_id;

class QuietServices final : public dialogs::DialogServices {
 public:
  int ShowMessage(QWidget*, std::u16string_view text, std::u16string_view, std::uint32_t) override {
    std::fprintf(stderr, "message: %s\n", util::ToUtf8(text).c_str());
    return dialogs::kIdOk;
  }
  bool BrowseForFolder(QWidget*, std::u16string_view, std::u16string&) override { return false; }
  bool BrowseForFile(QWidget*, std::u16string_view, std::u16string&) override { return false; }
  bool OpenInShell(QWidget*, std::u16string_view, const dialogs::ShellOpen&) override {
    return true;
  }
  std::vector<std::uint32_t> LocalAddresses() override { return {test::Ipv4(10, 0, 0, 1)}; }
};

// Lets the event loop run until `done` holds or `ms` milliseconds passed.
bool RunUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool Picture(QDialog* dialog, const std::string& file) {
  const bool saved = dialog->grab().save(QString::fromStdString(file));
  std::printf("%s %s\n", saved ? "saved" : "not saved", file.c_str());
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orv_main_dialog_shots SAVE_FOLDER OUTPUT_PREFIX\n");
    return 2;
  }
  const std::string prefix = argv[2];
  test::Application();
  const platform::EventLoop loop;
  lang::ProcessLanguageFile().Load();

  settings::CaptureSettings process;
  process.CaptureBufferSize = 1024;
  QuietServices services;
  test::ScriptedOpener opener;
  opener.state.has_statistics = true;
  opener.state.statistics = {48000, 12, 0};
  dialogs::MainDialog dialog(process, services, opener);
  dialog.Settings.SaveFolder = util::FromUtf8(argv[1]);
  dialog.Settings.FilenamePrefix = util::FromAscii("V");
  dialog.Settings.IPAddress = test::Ipv4(10, 0, 0, 1);
  dialog.Settings.Options = capture::kDefaultCaptureOptions;

  const auto trailer = test::FlvBody(2'500'000);
  const auto lecture = test::AsfBody(800'000);
  const auto clip = test::FlvBody(5'000'000);
  int saved = 0;
  QTimer::singleShot(0, [&] {
    QDialog* d = dialog.Window;
    gui::PostDialogMessage(d, dialogs::kStartCaptureMessage, 0, 0);
    if (!RunUntil([&] { return dialog.Capturing(); }, 5000)) {
      std::fprintf(stderr, "the capture did not start\n");
      gui::EndDialog(d, 2);
      return;
    }
    auto& capture = opener.state;
    test::SendBody(capture, 50000, "video/x-flv", trailer, 0, 1'200'000);
    // The lecture loses 40,000 bytes that never come again.
    test::SendBody(capture, 50001, "video/x-ms-asf", lecture, 0, 300'000);
    test::SendBody(capture, 50001, "video/x-ms-asf", lecture, 340'000, 800'000);
    test::SendBody(capture, 50002, "video/x-flv", clip, 0, 600'000);
    // Shown once the writes have landed and the next refresh has read them.
    RunUntil(
        [&] {
          return gui::ListGetRowCount(gui::GetDlgItem(d, kCaptureFiles)) == 3 &&
                 gui::ListGetItemText(gui::GetDlgItem(d, kCaptureFiles), 2, 2) == u"600,000";
        },
        5000);
    saved += Picture(d, prefix + "capturing.png") ? 1 : 0;
    test::SendBody(capture, 50000, "video/x-flv", trailer, 1'200'000, trailer.size());
    RunUntil([&] { return capture.pending.empty(); }, 5000);
    gui::PostDialogMessage(d, dialogs::kStopCaptureMessage, 0, 0);
    RunUntil([&] { return !dialog.Capturing() && !dialog.Stopping(); }, 5000);
    QApplication::processEvents();
    saved += Picture(d, prefix + "stopped.png") ? 1 : 0;
    gui::EndDialog(d, 1);
  });
  dialog.DoModal(nullptr);
  return saved == 2 ? 0 : 1;
}
