#include "app/dialogs/MainDialog.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <optional>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/dialogs/AboutDialog.h"
#include "app/dialogs/AdvancedOptionsDialog.h"
#include "app/dialogs/MainDialogRules.h"
#include "app/dialogs/ResourceImages.h"
#include "lang/LanguageFile.h"
#include "platform/File.h"
#include "platform/gui/DialogManager.h"
#include "resources/DialogTemplate.h"
#include "resources/ResourceIds.h"
#include "util/Utf16.h"

namespace orvanta::dialogs {
namespace {

using namespace main_id;

constexpr std::uint32_t kFolderPickerTitle = 1;
constexpr std::uint32_t kLeaveWhileCapturing = 2;
constexpr std::uint32_t kCaptureNotStarted = 4;
constexpr std::uint32_t kNoCapturePrivilege = 5;  // %1: the program's path
constexpr std::uint32_t kFolderNotOpened = 6;     // %1: the save folder
// The start checks; %1: the prefix or the save folder, %2: the system's reason or the holder's
// process id, %3: the holder's name.
constexpr std::uint32_t kPrefixNotUsable = 80;
constexpr std::uint32_t kFolderNotCreated = 81;
constexpr std::uint32_t kFolderNotWritable = 82;
constexpr std::uint32_t kFolderInUse = 83;
constexpr std::uint32_t kFolderNotLocked = 84;

// `text` with every "%1" replaced by `path`.
std::u16string WithPath(std::u16string_view text, std::u16string_view path) {
  constexpr std::u16string_view kMark = u"%1";
  std::u16string filled;
  std::size_t start = 0;
  for (auto at = text.find(kMark); at != std::u16string_view::npos; at = text.find(kMark, start)) {
    filled.append(text.substr(start, at - start)).append(path);
    // The search resumes behind the mark in the original text, so a path that itself contains %1
    // is inserted as it is and cannot cause a loop.
    start = at + kMark.size();
  }
  filled.append(text.substr(start));
  return filled;
}

// A plain function, so that its address can serve as the TextOf callback of the feedback
// functions.
std::u16string LanguageText(std::uint32_t number) {
  return lang::ProcessLanguageFile().GetString(number);
}

}  // namespace

MainDialog::MainDialog(settings::CaptureSettings& process_settings, DialogServices& services,
                       platform::CaptureOpener& opener)
    : framework::StandardDialog(resources::kMainDialog),
      capturer_(platform::SystemTicks(), opener),
      opener_(opener),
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
  } else if (message == kRefreshCaptureMessage) {
    RefreshCaptureList();
  } else if (message == gui::kWmSize && Window != nullptr) {
    LayOut(gui::LowWord(static_cast<std::uintptr_t>(lparam)),
           gui::HighWord(static_cast<std::uintptr_t>(lparam)));
  }
  return framework::StandardDialog::HandleMessage(message, wparam, lparam);
}

platform::MessageResult MainDialog::OnInitDialog() {
  Window->setWindowIcon(ProgramIcon());
  template_window_ = gui::WindowRect(Window);
  template_list_ = gui::WindowRect(gui::GetDlgItem(Window, kCaptureFiles));
  template_summary_ = gui::WindowRect(gui::GetDlgItem(Window, kCaptureSummary));
  laid_out_list_width_ = template_list_.Width;
  TitleCaptureColumns();
  gui::SetResizable(Window);
  FillAddressList();
  UpdateEnabling();
  framework::FocusControl(Window, kSaveFolder);
  return framework::StandardDialog::OnInitDialog();
}

platform::MessageResult MainDialog::OnNotify(platform::WParam wparam, platform::LParam lparam) {
  const auto* notification = reinterpret_cast<const gui::ControlNotification*>(lparam);
  // Only a double click in the capture list is handled here; a null notification and all others go
  // to the base class.
  if (notification != nullptr && wparam == static_cast<platform::WParam>(kCaptureFiles) &&
      notification->Code == gui::kNmDblClk) {
    OpenFolderOfRow(notification->Row);
    return 1;
  }
  return framework::StandardDialog::OnNotify(wparam, lparam);
}

void MainDialog::TitleCaptureColumns() {
  // The language file's titles are in place already; one made before the Program column
  // titles the first four only, and that column's title is a text of its own then.
  lang::LanguageFile& language = lang::ProcessLanguageFile();
  if (!language.IsActive()) return;
  language.SelectSection(lang::SectionKind::Dialog, resources::kMainDialog);
  std::u16string titles;
  if (!language.ReadTextById(kCaptureFiles, titles)) return;
  std::u16string joined;
  for (const std::u16string& title :
       CaptureColumnTitles(titles, LanguageText(resources::feedback_string::kProgramColumn))) {
    if (!joined.empty()) joined.push_back(resources::kColumnSeparator);
    joined += title;
  }
  gui::SetWindowText(gui::GetDlgItem(Window, kCaptureFiles), joined);
}

// Merges the computer's IPv4 and IPv6 addresses with the saved choice through BuildAddressList and
// selects the item it names. A negative Selected means there is no item to choose.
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

// Selects items one after another and compares the text the combo box then shows, because the text
// is read from the control and not from an item. When nothing matches, the selection from before
// is put back and the result is false.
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

// Copies every field in one direction: to the controls when to_controls is true, else into
// Settings. A saved IPv6 address takes precedence over an IPv4 one; with neither, the selection is
// left as it is.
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
    // After reading, at most one address is set. An item with non-zero data gives an IPv4 address
    // and an empty IPv6 text; data 0 gives the IPv6 text; no selection clears both.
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

// Derives the state of the controls from two inputs, whether a capture runs and the small-file
// switch in Settings, so it has to be called after either changes.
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
      OpenSaveFolder(false);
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
  AdvancedOptionsDialog advanced(Settings, services_, InputsTaken);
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
  advanced.CopyInputs(Settings);
  advanced.CopyInputs(process_settings_);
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
  start_inputs_ = CaptureInputsOf(Settings, std::getenv("SSLKEYLOGFILE"));
  // A capture of some programs only starts where the engine keeps to them.
  if (!InputsTaken.Programs && !start_inputs_.Programs.Empty()) {
    ShowMessage(kCaptureNotStarted, kMbOk | kMbIconExclamation);
    return;
  }
  capture::StartFailure failure;
  capture::SaveFolderClaim claim = capture::ClaimSaveFolder(
      {Settings.SaveFolder, Settings.FilenamePrefix, true, opener_.HoldsCaptureRight()}, failure);
  if (!claim.Held()) {
    ShowStartFailure(failure);
    return;
  }
  capturer_.ReceiveBufferSize =
      static_cast<std::int32_t>(process_settings_.CaptureBufferSize * 1024u);
  const auto ipv6 = Settings.IPv6Address.empty()
                        ? std::nullopt
                        : platform::ParseIPv6Address(util::ToUtf8(Settings.IPv6Address));
  // The key logs are taken; the programs are where the engine is to keep to them.
  capturer_.SetInputs(start_inputs_);
  const bool started = ipv6 ? capturer_.StartCapture(Settings.Options, *ipv6, Settings.SaveFolder,
                                                     Settings.FilenamePrefix)
                            : capturer_.StartCapture(Settings.Options, Settings.IPAddress,
                                                     Settings.SaveFolder, Settings.FilenamePrefix);
  if (!started) {
    // The claim goes with this scope: the folders it made are removed again.
    if (capturer_.LastStartError().What == platform::CaptureError::Kind::NoPermission) {
      ShowMessageWithPath(kNoCapturePrivilege, platform::ModulePath());
    } else {
      ShowMessage(kCaptureNotStarted, kMbOk | kMbIconExclamation);
    }
    return;
  }
  claim.Keep();
  folder_claim_ = std::move(claim);
  UpdateEnabling();
  framework::FocusControl(Window, kStop);
  // The list of the capture before shows until this one starts; from now on it shows this
  // one, read from the engine's snapshot once a second and never on its packet path.
  RefreshCaptureList();
  if (platform::EventLoopAvailable()) {
    if (!refresh_timer_) refresh_timer_ = std::make_unique<platform::Timer>(&OnRefreshTimer, this);
    refresh_timer_->Start(kRefreshIntervalMs, true);
  }
  // Only a capture that runs has a folder worth showing; the window that shows it is not to
  // take the next click meant for this one.
  if (Settings.AutoOpenFolder != 0) OpenSaveFolder(true);
}

void MainDialog::ShowStartFailure(const capture::StartFailure& failure) {
  using Kind = capture::StartFailure::Kind;
  const std::u16string reason = util::FromUtf8(platform::ErrorText(failure.Error));
  std::u16string text;
  switch (failure.What) {
    case Kind::None:
      return;
    case Kind::BadPrefix:
      text = FillIn(LanguageText(kPrefixNotUsable), {Settings.FilenamePrefix});
      break;
    case Kind::NoCaptureRight:
      ShowMessageWithPath(kNoCapturePrivilege, platform::ModulePath());
      return;
    case Kind::FolderNotCreated:
      text = FillIn(LanguageText(kFolderNotCreated), {Settings.SaveFolder, reason});
      break;
    case Kind::FolderNotWritable:
      text = FillIn(LanguageText(kFolderNotWritable), {Settings.SaveFolder, reason});
      break;
    case Kind::FolderInUse: {
      const std::u16string id = failure.Holder.ProcessId == 0
                                    ? std::u16string(u"?")
                                    : util::FromUtf8(std::to_string(failure.Holder.ProcessId));
      const std::u16string name =
          failure.Holder.ProcessName.empty() ? std::u16string(u"?") : failure.Holder.ProcessName;
      text = FillIn(LanguageText(kFolderInUse), {Settings.SaveFolder, id, name});
      break;
    }
    case Kind::LockFailed:
      text = FillIn(LanguageText(kFolderNotLocked), {Settings.SaveFolder, reason});
      break;
  }
  static_cast<void>(services_.ShowMessage(Window, text, kProductName, kMbOk | kMbIconExclamation));
}

void MainDialog::OnRefreshTimer(void* context) {
  auto* dialog = static_cast<MainDialog*>(context);
  // Through the dialog's procedure, so the refresh runs inside the fault guard like any message.
  if (dialog->Window != nullptr) {
    gui::SendDialogMessage(dialog->Window, kRefreshCaptureMessage, 0, 0);
  }
}

void MainDialog::RefreshCaptureList() {
  // A refresh that arrives during or after the stop is dropped, so a snapshot cannot overwrite the
  // final rows that EndCapture shows.
  if (!Capturing() || stopping_ != 0) return;
  ShowFeedback(FeedbackDuringCapture(capturer_.Snapshot(), &LanguageText));
}

void MainDialog::ShowFeedback(CaptureFeedback feedback) {
  QWidget* list = gui::GetDlgItem(Window, kCaptureFiles);
  const bool follow = Capturing() && feedback.Rows.size() > rows_.size() && gui::ListShowsEnd(list);
  rows_ = std::move(feedback.Rows);
  gui::ListSetRowCount(list, static_cast<int>(rows_.size()));
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const auto row = static_cast<int>(i);
    gui::ListSetItemText(list, row, kNameColumn, rows_[i].Name);
    gui::ListSetItemText(list, row, kKindColumn, rows_[i].Kind);
    gui::ListSetItemText(list, row, kSizeColumn, rows_[i].Size);
    gui::ListSetItemText(list, row, kStateColumn, rows_[i].State);
    gui::ListSetItemToolTip(list, row, kStateColumn, rows_[i].State);
    gui::ListSetItemText(list, row, kProgramColumn, rows_[i].Program);
    gui::ListSetItemToolTip(list, row, kProgramColumn, rows_[i].ProgramTip);
  }
  if (follow) gui::ListScrollToRow(list, static_cast<int>(rows_.size()) - 1);
  gui::SetWindowText(gui::GetDlgItem(Window, kCaptureSummary), feedback.Summary);
}

void MainDialog::LayOut(int width, int height) {
  // Before WM_INITDIALOG read the template's places there is nothing to lay out.
  if (template_window_.Width == 0) return;
  const int wider = std::max(0, width - template_window_.Width);
  const int taller = std::max(0, height - template_window_.Height);
  gui::PixelRect list = template_list_;
  list.Width += wider;
  list.Height += taller;
  gui::PixelRect summary = template_summary_;
  summary.Y += taller;
  summary.Width += wider;
  // Mirrored for a right-to-left language, they stand as far from the right edge as the
  // template puts them from the left one.
  if (Window->layoutDirection() == Qt::RightToLeft) {
    list.X = width - template_list_.X - list.Width;
    summary.X = width - template_summary_.X - summary.Width;
  }
  QWidget* list_control = gui::GetDlgItem(Window, kCaptureFiles);
  gui::MoveWindow(list_control, list);
  gui::MoveWindow(gui::GetDlgItem(Window, kCaptureSummary), summary);
  // The room the list gains or loses goes to the State column, whose texts are the longest;
  // the Program column after it keeps its width.
  if (laid_out_list_width_ != 0 && list.Width != laid_out_list_width_) {
    const int state = gui::ListGetColumnWidth(list_control, kStateColumn);
    gui::ListSetColumnWidth(list_control, kStateColumn,
                            std::max(0, state + list.Width - laid_out_list_width_));
  }
  laid_out_list_width_ = list.Width;
}

void MainDialog::OpenFolderOfRow(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
  const std::u16string folder = rows_[static_cast<std::size_t>(row)].Folder;
  // Without a file manager the folder cannot be shown: say where the file is instead, also when
  // the opener fails after it started.
  const auto say_where = [this, folder] {
    services_.ShowMessage(
        Window, FillIn(LanguageText(resources::feedback_string::kFolderNotShown), {folder}),
        kProductName, kMbOk | kMbIconExclamation);
  };
  if (!services_.OpenInShell(Window, folder, {false, [say_where](int) { say_where(); }})) {
    say_where();
  }
}

void MainDialog::EndCapture() {
  if (stopping_ != 0) return;
  const bool was_capturing = Capturing();
  if (refresh_timer_) refresh_timer_->Stop();
  QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  framework::EnableControl(Window, kStop, false);
  stopping_ = 1;
  capturer_.Stop();
  folder_claim_.Release();
  stopping_ = 0;
  QApplication::restoreOverrideCursor();
  if (!was_capturing) return;
  // The report describes the files before the conversion and the clean-up; their final sizes
  // are read from the disk. The kernel's drops are counted when the capture closes.
  const std::uint64_t kernel_drops =
      std::max(capturer_.Report().Totals.KernelDrops, capturer_.LastKernelDrops());
  ShowFeedback(FeedbackAfterStop(capturer_.Report(), capturer_.Conversions(),
                                 capturer_.DecodedBodies(), capturer_.Options(), kernel_drops,
                                 &platform::FileSizeOf, &LanguageText));
}

void MainDialog::OpenSaveFolder(bool keep_focus) {
  // Without a file manager the folder cannot be shown: say where the files are instead, also
  // when the opener fails after it started.
  const std::u16string folder = Settings.SaveFolder;
  const auto say_where = [this, folder] { ShowMessageWithPath(kFolderNotOpened, folder); };
  if (!services_.OpenInShell(Window, folder, {keep_focus, [say_where](int) { say_where(); }})) {
    say_where();
  }
}

void MainDialog::ShowMessageWithPath(std::uint32_t string_number, std::u16string_view path) {
  static_cast<void>(services_.ShowMessage(
      Window, WithPath(lang::ProcessLanguageFile().GetString(string_number), path), kProductName,
      kMbOk | kMbIconExclamation));
}

// Returns the button pressed, which matters for the question asked on leaving; the plain notices
// ignore it.
int MainDialog::ShowMessage(std::uint32_t string_number, std::uint32_t flags) {
  return services_.ShowMessage(Window, lang::ProcessLanguageFile().GetString(string_number),
                               kProductName, flags);
}

}  // namespace orvanta::dialogs
