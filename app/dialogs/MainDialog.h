#pragma once  // The program's main window: address, folder, prefix and switches; Start and Stop.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/dialogs/DialogServices.h"
#include "app/framework/DialogBase.h"
#include "app/settings/CaptureSettings.h"
#include "capture/StreamCapturer.h"
#include "platform/PacketCapture.h"

namespace orvanta::dialogs {

/// Posted by the dialog to itself: start a capture (WM_USER + 16) and stop it (WM_USER + 17).
inline constexpr std::uint32_t kStartCaptureMessage = platform::kWmUser + 16;
inline constexpr std::uint32_t kStopCaptureMessage = platform::kWmUser + 17;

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

  void BeginCapture();
  void EndCapture();
  void UpdateEnabling();
  void FillAddressList();
  /// Selects the address item showing `text`; false (the selection as it was) when none does.
  bool SelectAddressText(std::u16string_view text);
  /// The folder picker titled `title`, starting at `folder`; true when a folder was chosen,
  /// which is then in `folder`.
  bool BrowseForFolder(std::u16string_view title, std::u16string& folder);

  /// The dialog's own settings copy, which start-up fills before and takes back after the run.
  settings::CaptureSettings Settings;

  [[nodiscard]] capture::StreamCapturer& Capturer() { return capturer_; }
  [[nodiscard]] bool Capturing() const;
  [[nodiscard]] bool Stopping() const { return stopping_ != 0; }

 private:
  int ShowMessage(std::uint32_t string_number, std::uint32_t flags);
  void OpenAdvancedOptions();
  void OpenAbout();

  capture::StreamCapturer capturer_;
  std::uint32_t stopping_ = 0;
  settings::CaptureSettings& process_settings_;
  DialogServices& services_;
};

}  // namespace orvanta::dialogs
