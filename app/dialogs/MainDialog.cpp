#include "app/dialogs/MainDialog.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <optional>

#include "app/dialogs/AboutDialog.h"
#include "app/dialogs/AdvancedOptionsDialog.h"
#include "app/dialogs/MainDialogRules.h"
#include "app/dialogs/ResourceImages.h"
#include "lang/LanguageFile.h"
#include "platform/File.h"
#include "platform/gui/DialogManager.h"
#include "resources/ResourceIds.h"
#include "util/Utf16.h"

namespace orvanta::dialogs {
namespace {

namespace gui = platform::gui;

using namespace main_id;

constexpr std::uint32_t kFolderPickerTitle = 1;
constexpr std::uint32_t kLeaveWhileCapturing = 2;
constexpr std::uint32_t kFolderNotAccessible = 3;
constexpr std::uint32_t kCaptureNotStarted = 4;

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
  const std::vector<platform::Ipv6Address> table6 = services_.LocalIpv6Addresses();
  const AddressList list =
      BuildAddressList(table, table6, Settings.IPAddress, Settings.IPv6Address);
  QWidget* combo = gui::GetDlgItem(Window, kAddress);
  // An IPv6 item's data is 0, which no listed IPv4 address has: its text is its address.
  for (const AddressItem& item : list.Items) {
    framework::AddComboItem(combo, item.Text, item.Address);
  }
  // The combo box keeps its items sorted by text itself: the chosen item is found by its text.
  if (list.Selected >= 0)
    SelectAddressText(list.Items[static_cast<std::size_t>(list.Selected)].Text);
}

bool MainDialog::SelectAddressText(std::u16string_view text) {
  QWidget* combo = gui::GetDlgItem(Window, kAddress);
  const int before = gui::ComboGetCurSel(combo);
  const int count = gui::ComboGetCount(combo);
  for (int i = 0; i < count; ++i) {
    framework::SelectComboIndex(combo, i);
    if (gui::GetWindowText(combo) == text) return true;
  }
  framework::SelectComboIndex(combo, before);
  return false;
}

void MainDialog::ExchangeData(bool to_controls) {
  QWidget* combo = gui::GetDlgItem(Window, kAddress);
  if (to_controls) {
    if (!Settings.IPv6Address.empty()) {
      SelectAddressText(Settings.IPv6Address);
    } else if (Settings.IPAddress != 0) {
      framework::SelectComboItemByData(combo, Settings.IPAddress);
    }
  } else {
    const int selected = gui::ComboGetCurSel(combo);
    Settings.IPAddress = selected >= 0 ? gui::ComboGetItemData(combo, selected) : 0;
    // Data 0 on a listed item: an IPv6 address, named by the item's text.
    Settings.IPv6Address = selected >= 0 && Settings.IPAddress == 0
                               ? CanonicalIpv6Text(gui::GetWindowText(combo))
                               : std::u16string();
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
      services_.OpenInShell(Window, Settings.SaveFolder);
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
  if (Settings.AutoOpenFolder != 0) {
    services_.OpenInShell(Window, Settings.SaveFolder);
  }
  capturer_.ReceiveBufferSize =
      static_cast<std::int32_t>(process_settings_.CaptureBufferSize * 1024u);
  const auto ipv6 = Settings.IPv6Address.empty()
                        ? std::nullopt
                        : platform::ParseIPv6Address(util::ToUtf8(Settings.IPv6Address));
  const bool started = ipv6 ? capturer_.StartCapture(Settings.Options, *ipv6, Settings.SaveFolder,
                                                     Settings.FilenamePrefix)
                            : capturer_.StartCapture(Settings.Options, Settings.IPAddress,
                                                     Settings.SaveFolder, Settings.FilenamePrefix);
  if (!started) {
    ShowMessage(kCaptureNotStarted, kMbOk | kMbIconExclamation);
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

int MainDialog::ShowMessage(std::uint32_t string_number, std::uint32_t flags) {
  return services_.ShowMessage(Window, lang::ProcessLanguageFile().GetString(string_number),
                               kProductName, flags);
}

}  // namespace orvanta::dialogs
