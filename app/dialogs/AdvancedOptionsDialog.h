#pragma once  // Advanced options: the capture buffer size, whether capture files stay open, and
              // the switches of the media families.

#include "app/framework/DialogBase.h"
#include "app/settings/CaptureSettings.h"
#include "resources/ResourceIds.h"

namespace orvanta::dialogs {

/// Control ids of Advanced options (template 111).
namespace advanced_id = resources::advanced_id;

class AdvancedOptionsDialog : public framework::StandardDialog {
 public:
  /// Works on a copy of `settings`; only CaptureBufferSize, KeepFilesOpened and the media
  /// family switches are touched, and only when the dialog ends with OK.
  explicit AdvancedOptionsDialog(const settings::CaptureSettings& settings);

  platform::MessageResult OnInitDialog() override;
  void ExchangeData(bool to_controls) override;

  /// Copies the media family switches of Settings (CaptureMP4, CaptureWebM, CaptureTS,
  /// CaptureAudio, CaptureSegments) and KeepSegments into `into`.
  void CopyMediaSwitches(settings::CaptureSettings& into) const;

  settings::CaptureSettings Settings;
};

}  // namespace orvanta::dialogs
