#pragma once  // The program's main window: address, folder, prefix and switches; Start and Stop.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dialogs/CaptureFeedback.h"
#include "app/dialogs/DialogServices.h"
#include "app/framework/DialogBase.h"
#include "app/settings/CaptureSettings.h"
#include "capture/StartChecks.h"
#include "platform/EventLoop.h"
#include "platform/PacketCapture.h"
#include "platform/ProgramLauncher.h"
#include "session/CaptureInputs.h"
#include "session/ProgramRun.h"
#include "session/StreamCapturer.h"

namespace orvanta::dialogs {

namespace gui = platform::gui;

/// Posted by the dialog to itself: start a capture (WM_USER + 16) and stop it (WM_USER + 17).
inline constexpr std::uint32_t kStartCaptureMessage = platform::kWmUser + 16;
inline constexpr std::uint32_t kStopCaptureMessage = platform::kWmUser + 17;
/// Sent by the refresh timer while capturing: the capture list and summary read the engine's
/// snapshot (WM_USER + 18).
inline constexpr std::uint32_t kRefreshCaptureMessage = platform::kWmUser + 18;
/// Posted by the dialog to itself: start a capture and the user's browser (WM_USER + 19).
inline constexpr std::uint32_t kStartBrowserMessage = platform::kWmUser + 19;
/// How long a browser still running at the stop has to end after SIGTERM before SIGKILL.
inline constexpr std::uint32_t kBrowserGraceMs = 3000;
/// How often the capture list is refreshed during a capture.
inline constexpr std::uint32_t kRefreshIntervalMs = 1000;

/// Title of every message box of the program.
inline constexpr std::u16string_view kProductName = u"Orvanta";

class MainDialog : public framework::StandardDialog {
 public:
  /// `process_settings` is the process-wide record: the Advanced command stores the buffer size
  /// and KeepFilesOpened in it too, and Start takes the buffer size from it. `opener` opens the
  /// engine's live captures; it and `services` must outlive the dialog.
  MainDialog(settings::CaptureSettings& process_settings, DialogServices& services,
             platform::CaptureOpener& opener = platform::LiveCapture());

  platform::MessageResult HandleMessage(std::uint32_t message, platform::WParam wparam,
                                        platform::LParam lparam) override;
  void ExchangeData(bool to_controls) override;
  platform::MessageResult OnCommand(std::uint16_t code, std::uint16_t id,
                                    QWidget* control) override;
  platform::MessageResult OnInitDialog() override;
  /// A double click on a row of the capture list opens that file's folder, or says why it
  /// cannot.
  platform::MessageResult OnNotify(platform::WParam wparam, platform::LParam lparam) override;

  /// Starts a capture after the start checks (capture::ClaimSaveFolder: the prefix, the capture
  /// right, a writable save folder that no other capture holds); a failed check or start shows
  /// its message and leaves nothing made. Once it runs, the capture list is emptied and
  /// refreshed every kRefreshIntervalMs from the engine's snapshot, and the save folder opens
  /// when AutoOpenFolder asks for it.
  /// With `with_browser`, "Start a browser": the browser of the BrowserCommand setting (else
  /// the system's default browser) is made held with a key log of its own before the start,
  /// its process tree and key log go into the capture's inputs, and it runs once the capture
  /// does, as `orvanta-cli run` starts its program (session::ProgramRun). Its end stops the
  /// capture (seen at the next refresh); a stop ends it. A browser that could not start says
  /// why (text 100), and one that wrote no key (an instance already running took the address
  /// over) says so after the stop (text 101).
  void BeginCapture(bool with_browser = false);
  /// Stops a running capture (the refresh stops first); the capture list then shows each file's
  /// final size and completeness and the summary the totals.
  void EndCapture();
  /// Shows the snapshot of the running capture in the capture list and summary.
  void RefreshCaptureList();
  void UpdateEnabling();
  void FillAddressList();
  /// Selects the address item showing `text`; false (the selection as it was) when none does.
  bool SelectAddressText(std::u16string_view text);
  /// The folder picker titled `title`, starting at `folder`; true when a folder was chosen,
  /// which is then in `folder`.
  bool BrowseForFolder(std::u16string_view title, std::u16string& folder);

  /// The dialog's own settings copy, which start-up fills before and takes back after the run.
  settings::CaptureSettings Settings;
  /// What the capture engine takes of the inputs besides the options: Advanced options enables
  /// its fields for them by it, and Start refuses a capture of some programs without it.
  session::InputsTaken InputsTaken = session::kInputsTaken;
  /// What starts the browser; nullptr: the system's launcher.
  platform::ProgramLauncher* Launcher = nullptr;

  [[nodiscard]] session::StreamCapturer& Capturer() { return capturer_; }
  [[nodiscard]] bool Capturing() const;
  [[nodiscard]] bool Stopping() const { return stopping_ != 0; }
  /// The rows the capture list shows, in its order.
  [[nodiscard]] const std::vector<CaptureFileRow>& CaptureRows() const { return rows_; }
  /// The key logs and programs of the last Start (TlsKeyLogFile, else SSLKEYLOGFILE;
  /// OnlyPrograms): what the capture's start is handed.
  [[nodiscard]] const session::CaptureInputs& StartInputs() const { return start_inputs_; }
  /// The browser of the running capture; nullptr when it started none.
  [[nodiscard]] session::ProgramRun* Browser() { return browser_.get(); }

 private:
  int ShowMessage(std::uint32_t string_number, std::uint32_t flags);
  /// An OK box with text `string_number`, its "%1" replaced by `path`.
  void ShowMessageWithPath(std::uint32_t string_number, std::u16string_view path);
  /// Shows the save folder in the file manager, or says why it cannot (message 6, also when the
  /// opener fails after it started); `keep_focus` asks the desktop to leave the focus here.
  void OpenSaveFolder(bool keep_focus);
  void OpenAdvancedOptions();
  /// The capture list's column titles from the language file, the Program column's from its
  /// own text when the file's titles lack it.
  void TitleCaptureColumns();
  void OpenAbout();
  /// Shows the rows and the summary; while capturing, a list scrolled to its end follows the
  /// rows that come.
  void ShowFeedback(CaptureFeedback feedback);
  /// The message of a failed start check.
  void ShowStartFailure(const capture::StartFailure& failure);
  /// Text 100 with `why` (session::ProgramRun's message).
  void ShowBrowserNotStarted(const std::string& why);
  /// The list and the summary take the room a resized window gives: the list grows with it,
  /// the summary stays below it; every other control keeps its place.
  void LayOut(int width, int height);
  void OpenFolderOfRow(int row);
  static void OnRefreshTimer(void* context);

  session::StreamCapturer capturer_;
  platform::CaptureOpener& opener_;
  // The save folder's lock, held from the start to the end of the stop.
  capture::SaveFolderClaim folder_claim_;
  std::unique_ptr<platform::Timer> refresh_timer_;
  std::vector<CaptureFileRow> rows_;
  session::CaptureInputs start_inputs_;
  std::unique_ptr<platform::ProgramLauncher> system_launcher_;
  std::unique_ptr<session::ProgramRun> browser_;
  std::uint32_t stopping_ = 0;
  // The window's template size and the list's and summary's places in it, read at
  // WM_INITDIALOG: a larger window gives its extra room to them.
  gui::PixelRect template_window_{};
  gui::PixelRect template_list_{};
  gui::PixelRect template_summary_{};
  // The list's width at the last layout: what it gains after it goes to the State column.
  int laid_out_list_width_ = 0;
  settings::CaptureSettings& process_settings_;
  DialogServices& services_;
};

}  // namespace orvanta::dialogs
