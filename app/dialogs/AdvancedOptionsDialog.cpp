/*
 * Edits the capture buffer size, the keep-open switch and the media family switches in the
 * dialog's own Settings copy. One ExchangeData serves both directions. The code that opened the
 * dialog takes the results over afterwards: the media switches through CopyMediaSwitches, the
 * other two values by reading Settings.
 */
#include "app/dialogs/AdvancedOptionsDialog.h"

#include <QDialog>

#include "platform/gui/DialogManager.h"
#include "resources/ResourceIds.h"

namespace orvanta::dialogs {

AdvancedOptionsDialog::AdvancedOptionsDialog(const settings::CaptureSettings& settings)
    : framework::StandardDialog(resources::kAdvancedOptionsDialog), Settings(settings) {}

platform::MessageResult AdvancedOptionsDialog::OnInitDialog() {
  // The powers of two from 64 to 16384, the whole range the settings file allows; any other
  // number can be typed.
  constexpr std::u16string_view kSizes[] = {u"64",   u"128",  u"256",  u"512",  u"1024",
                                            u"2048", u"4096", u"8192", u"16384"};
  // The list is filled before the base class's initialisation, so whatever that step does with the
  // controls finds the sizes in place.
  QWidget* combo = platform::gui::GetDlgItem(Window, advanced_id::kBufferSize);
  for (const std::u16string_view size : kSizes) framework::AddComboItem(combo, size, 0);
  return framework::StandardDialog::OnInitDialog();
}

void AdvancedOptionsDialog::ExchangeData(bool to_controls) {
  auto size = static_cast<std::int32_t>(Settings.CaptureBufferSize);
  framework::ExchangeInt(Window, to_controls, advanced_id::kBufferSize, size);
  // The number is exchanged as signed but stored as unsigned. A -1 would become 4294967295 here
  // and turn back into -1 when MainDialog casts it before clamping.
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

}  // namespace orvanta::dialogs
