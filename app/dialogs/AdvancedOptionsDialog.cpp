#include "app/dialogs/AdvancedOptionsDialog.h"

#include <QDialog>

#include "app/dialogs/MainDialogRules.h"
#include "platform/gui/DialogManager.h"
#include "resources/ResourceIds.h"

namespace orvanta::dialogs {

namespace {

// The key log's path and the program names may be longer than the older text fields.
constexpr std::size_t kMostCharacters = 4095;

void ExchangeLongText(QWidget* dialog, bool to_controls, int id, std::u16string& field) {
  QWidget* control = platform::gui::GetDlgItem(dialog, id);
  if (to_controls) {
    platform::gui::SetWindowText(control, field);
  } else {
    field = platform::gui::GetWindowText(control).substr(0, kMostCharacters);
  }
}

}  // namespace

AdvancedOptionsDialog::AdvancedOptionsDialog(const settings::CaptureSettings& settings,
                                             DialogServices& services, session::InputsTaken taken)
    : framework::StandardDialog(resources::kAdvancedOptionsDialog),
      Settings(settings),
      services_(services),
      taken_(taken) {}

platform::MessageResult AdvancedOptionsDialog::OnInitDialog() {
  // The powers of two from 64 to 16384, the whole range the settings file allows; any other
  // number can be typed.
  constexpr std::u16string_view kSizes[] = {u"64",   u"128",  u"256",  u"512",  u"1024",
                                            u"2048", u"4096", u"8192", u"16384"};
  QWidget* combo = platform::gui::GetDlgItem(Window, advanced_id::kBufferSize);
  for (const std::u16string_view size : kSizes) framework::AddComboItem(combo, size, 0);
  for (const ControlEnabling& control : AdvancedInputsEnabling(taken_))
    framework::EnableControl(Window, control.Id, control.Enabled);
  return framework::StandardDialog::OnInitDialog();
}

platform::MessageResult AdvancedOptionsDialog::OnCommand(std::uint16_t code, std::uint16_t id,
                                                         QWidget* control) {
  if (code == 0 && id == advanced_id::kBrowseKeyLog) {
    // The picker starts at the file in the field and is titled as the field is labelled.
    ExchangeLongText(Window, false, advanced_id::kKeyLogFile, Settings.TlsKeyLogFile);
    const std::u16string title =
        platform::gui::GetWindowText(platform::gui::GetDlgItem(Window, advanced_id::kKeyLogLabel));
    if (services_.BrowseForFile(Window, title, Settings.TlsKeyLogFile)) {
      ExchangeLongText(Window, true, advanced_id::kKeyLogFile, Settings.TlsKeyLogFile);
    }
  }
  return framework::StandardDialog::OnCommand(code, id, control);
}

void AdvancedOptionsDialog::ExchangeData(bool to_controls) {
  auto size = static_cast<std::int32_t>(Settings.CaptureBufferSize);
  framework::ExchangeInt(Window, to_controls, advanced_id::kBufferSize, size);
  Settings.CaptureBufferSize = static_cast<std::uint32_t>(size);
  framework::ExchangeCheck(Window, to_controls, advanced_id::kKeepFilesOpened,
                           Settings.Options.KeepFilesOpened);
  capture::CaptureOptions& o = Settings.Options;
  framework::ExchangeCheck(Window, to_controls, advanced_id::kCaptureMp4, o.CaptureMP4);
  framework::ExchangeCheck(Window, to_controls, advanced_id::kCaptureWebm, o.CaptureWebM);
  framework::ExchangeCheck(Window, to_controls, advanced_id::kCaptureTs, o.CaptureTS);
  framework::ExchangeCheck(Window, to_controls, advanced_id::kCaptureAudio, o.CaptureAudio);
  framework::ExchangeCheck(Window, to_controls, advanced_id::kCaptureSegments, o.CaptureSegments);
  framework::ExchangeCheck(Window, to_controls, advanced_id::kKeepSegments, o.KeepSegments);
  ExchangeLongText(Window, to_controls, advanced_id::kKeyLogFile, Settings.TlsKeyLogFile);
  ExchangeLongText(Window, to_controls, advanced_id::kOnlyPrograms, Settings.OnlyPrograms);
}

// Writes these six switches and leaves the target's other fields alone, so the main dialog's own
// choices, such as CaptureSWF, survive the copy.
void AdvancedOptionsDialog::CopyMediaSwitches(settings::CaptureSettings& into) const {
  const capture::CaptureOptions& from = Settings.Options;
  into.Options.CaptureMP4 = from.CaptureMP4;
  into.Options.CaptureWebM = from.CaptureWebM;
  into.Options.CaptureTS = from.CaptureTS;
  into.Options.CaptureAudio = from.CaptureAudio;
  into.Options.CaptureSegments = from.CaptureSegments;
  into.Options.KeepSegments = from.KeepSegments;
}

void AdvancedOptionsDialog::CopyInputs(settings::CaptureSettings& into) const {
  into.TlsKeyLogFile = Settings.TlsKeyLogFile;
  into.OnlyPrograms = platform::ProgramFilter::FromSetting(Settings.OnlyPrograms).ToSetting();
}

}  // namespace orvanta::dialogs
