#include "app/dialogs/MainDialog.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>

#include "app/dialogs/AboutDialog.h"
#include "app/dialogs/AdvancedOptionsDialog.h"
#include "app/dialogs/MainDialogRules.h"
#include "app/dialogs/ResourceImages.h"
#include "lang/LanguageFile.h"
#include "platform/File.h"
#include "platform/gui/DialogManager.h"
#include "resources/ResourceIds.h"

namespace orvanta::dialogs {
namespace {

namespace gui = platform::gui;

using namespace main_id;

constexpr std::uint32_t kFolderPickerTitle = 1;
constexpr std::uint32_t kLeaveWhileCapturing = 2;
constexpr std::uint32_t kFolderNotAccessible = 3;
constexpr std::uint32_t kCaptureNotStarted = 4;
constexpr std::uint32_t kNoCapturePrivilege = 5;  // %1: the program's path
constexpr std::uint32_t kFolderNotOpened = 6;     // %1: the save folder

// `text` with every "%1" replaced by `path`.
std::u16string WithPath(std::u16string_view text, std::u16string_view path) {
  constexpr std::u16string_view kMark = u"%1";
  std::u16string filled;
  std::size_t start = 0;
  for (auto at = text.find(kMark); at != std::u16string_view::npos; at = text.find(kMark, start)) {
    filled.append(text.substr(start, at - start)).append(path);
    start = at + kMark.size();
  }
  filled.append(text.substr(start));
  return filled;
}

}  // namespace

MainDialog::MainDialog(settings::CaptureSettings& process_settings, DialogServices& services,
                       platform::CaptureOpener& opener)
    : framework::StandardDialog(resources::kMainDialog),
      capturer_(platform::SystemTicks(), opener),
      process_settings_(process_settings),
      services_(services) {}

bool MainDialog::Capturing() const {
  return capturer_.Running != 0;
}

platform::MessageResult MainDialog::HandleMessage(std::uint32_t message, platform::WParam wparam,
                                                  platform::LParam lparam) {
  if (message == kStartCaptureMessage) {
    BeginCapture();
  } else if (message == kStopCaptureMessage) {
    EndCapture();
    UpdateEnabling();
    framework::FocusControl(Window, kStart);
  }
  return framework::StandardDialog::HandleMessage(message, wparam, lparam);
}

platform::MessageResult MainDialog::OnInitDialog() {
  Window->setWindowIcon(ProgramIcon());
  FillAddressList();
  UpdateEnabling();
  framework::FocusControl(Window, kSaveFolder);
  return framework::StandardDialog::OnInitDialog();
}

void MainDialog::FillAddressList() {
  const std::vector<std::uint32_t> table = services_.LocalAddresses();
  const AddressList list = BuildAddressList(table, Settings.IPAddress);
  QWidget* combo = gui::GetDlgItem(Window, kAddress);
  for (const AddressItem& item : list.Items) {
    framework::AddComboItem(combo, item.Text, item.Address);
  }
  // The combo box keeps its items sorted by text itself; without the saved address, item 0.
  if (!framework::SelectComboItemByData(combo, Settings.IPAddress) && !list.Items.empty()) {
    framework::SelectComboIndex(combo, 0);
  }
}

void MainDialog::ExchangeData(bool to_controls) {
  QWidget* combo = gui::GetDlgItem(Window, kAddress);
  if (to_controls) {
    framework::SelectComboItemByData(combo, Settings.IPAddress);
  } else {
    const int selected = gui::ComboGetCurSel(combo);
    Settings.IPAddress = selected >= 0 ? gui::ComboGetItemData(combo, selected) : 0;
  }
  framework::ExchangeText(to_controls, Window, kSaveFolder, Settings.SaveFolder);
  framework::ExchangeText(to_controls, Window, kPrefix, Settings.FilenamePrefix);
  framework::ExchangeCheck(Window, to_controls, kAutoOpenFolder, Settings.AutoOpenFolder);
  auto& options = Settings.Options;
  framework::ExchangeCheck(Window, to_controls, kCaptureSwf, options.CaptureSWF);
  framework::ExchangeCheck(Window, to_controls, kCaptureFlv, options.CaptureFLV);
  framework::ExchangeCheck(Window, to_controls, kCaptureWmv, options.CaptureWMV);
  framework::ExchangeCheck(Window, to_controls, kCaptureRtsp, options.CaptureRTSP);
  framework::ExchangeCheck(Window, to_controls, kCaptureMms, options.CaptureMMS);
  framework::ExchangeCheck(Window, to_controls, kCaptureWmvStreams, options.CaptureWMVStreams);
  framework::ExchangeCheck(Window, to_controls, kAutoDelete, options.AutoDeleteSmallFiles);
  auto size = static_cast<std::int32_t>(options.AutoDeleteFileSize);
  framework::ExchangeInt(Window, to_controls, kAutoDeleteSize, size);
  options.AutoDeleteFileSize = static_cast<std::uint32_t>(size);
}

void MainDialog::UpdateEnabling() {
  for (const ControlEnabling& control :
       MainDialogEnabling(Capturing(), Settings.Options.AutoDeleteSmallFiles)) {
    framework::EnableControl(Window, control.Id, control.Enabled);
  }
}

platform::MessageResult MainDialog::OnCommand(std::uint16_t code, std::uint16_t id,
                                              QWidget* control) {
  if (code != 0) return framework::StandardDialog::OnCommand(code, id, control);
  if (stopping_ != 0) return 1;
  if (Capturing() && (id == kExit || id == kCancel)) {
    if (ShowMessage(kLeaveWhileCapturing, kMbYesNo | kMbIconQuestion) != kIdYes) return 1;
    EndCapture();
    UpdateEnabling();
  }
  switch (id) {
    case kOpenFolder:
      ExchangeData(false);
      OpenSaveFolder();
      break;
    case kAbout:
      OpenAbout();
      break;
    case kAdvanced:
      OpenAdvancedOptions();
      break;
    case kChooseFolder:
      ExchangeData(false);
      if (BrowseForFolder(lang::ProcessLanguageFile().GetString(kFolderPickerTitle),
                          Settings.SaveFolder)) {
        ExchangeData(true);
      }
      break;
    case kStart:
      gui::PostDialogMessage(Window, kStartCaptureMessage, 0, 0);
      break;
    case kStop:
      gui::PostDialogMessage(Window, kStopCaptureMessage, 0, 0);
      break;
    case kAutoDelete:
      ExchangeData(false);
      UpdateEnabling();
      break;
    default:
      break;
  }
  return framework::StandardDialog::OnCommand(code, id, control);
}

void MainDialog::OpenAdvancedOptions() {
  AdvancedOptionsDialog advanced(Settings);
  if (!advanced.DoModal(Window)) return;
  const std::uint32_t size =
      ClampBufferSizeKb(static_cast<std::int32_t>(advanced.Settings.CaptureBufferSize));
  const std::uint32_t keep_open = advanced.Settings.Options.KeepFilesOpened;
  Settings.CaptureBufferSize = size;
  Settings.Options.KeepFilesOpened = keep_open;
  process_settings_.CaptureBufferSize = size;
  process_settings_.Options.KeepFilesOpened = keep_open;
  advanced.CopyMediaSwitches(Settings);
  advanced.CopyMediaSwitches(process_settings_);
}

void MainDialog::OpenAbout() {
  AboutDialog about(services_);
  about.Run(Window);
}

bool MainDialog::BrowseForFolder(std::u16string_view title, std::u16string& folder) {
  return services_.BrowseForFolder(Window, title, folder);
}

void MainDialog::BeginCapture() {
  ExchangeData(false);
  // Failures show as a path that is no folder: a file of that name is none to capture into.
  static_cast<void>(platform::CreateFolderPath(Settings.SaveFolder));
  if (!platform::IsDirectory(Settings.SaveFolder)) {
    ShowMessage(kFolderNotAccessible, kMbOk | kMbIconExclamation);
    return;
  }
  if (Settings.AutoOpenFolder != 0) OpenSaveFolder();
  capturer_.ReceiveBufferSize =
      static_cast<std::int32_t>(process_settings_.CaptureBufferSize * 1024u);
  if (!capturer_.StartCapture(Settings.Options, Settings.IPAddress, Settings.SaveFolder,
                              Settings.FilenamePrefix)) {
    if (capturer_.LastStartError().What == platform::CaptureError::Kind::NoPermission) {
      ShowMessageWithPath(kNoCapturePrivilege, platform::ModulePath());
    } else {
      ShowMessage(kCaptureNotStarted, kMbOk | kMbIconExclamation);
    }
    return;
  }
  UpdateEnabling();
  framework::FocusControl(Window, kStop);
}

void MainDialog::EndCapture() {
  if (stopping_ != 0) return;
  QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  framework::EnableControl(Window, kStop, false);
  stopping_ = 1;
  capturer_.Stop();
  stopping_ = 0;
  QApplication::restoreOverrideCursor();
}

void MainDialog::OpenSaveFolder() {
  // Without a file manager the folder cannot be shown: say where the files are instead.
  if (!services_.OpenInShell(Window, Settings.SaveFolder)) {
    ShowMessageWithPath(kFolderNotOpened, Settings.SaveFolder);
  }
}

void MainDialog::ShowMessageWithPath(std::uint32_t string_number, std::u16string_view path) {
  static_cast<void>(services_.ShowMessage(
      Window, WithPath(lang::ProcessLanguageFile().GetString(string_number), path), kProductName,
      kMbOk | kMbIconExclamation));
}

int MainDialog::ShowMessage(std::uint32_t string_number, std::uint32_t flags) {
  return services_.ShowMessage(Window, lang::ProcessLanguageFile().GetString(string_number),
                               kProductName, flags);
}

}  // namespace orvanta::dialogs
