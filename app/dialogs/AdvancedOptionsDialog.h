#pragma once  // Advanced options: the capture buffer size and whether capture files stay open.

#include "app/framework/DialogBase.h"
#include "app/settings/CaptureSettings.h"
#include "resources/ResourceIds.h"

namespace orvanta::dialogs {

/// Control ids of Advanced options (template 111).
namespace advanced_id = resources::advanced_id;

class AdvancedOptionsDialog : public framework::StandardDialog {
 public:
  /// Works on a copy of `settings`; only CaptureBufferSize and KeepFilesOpened are touched, and
  /// only when the dialog ends with OK.
  explicit AdvancedOptionsDialog(const settings::CaptureSettings& settings);

  platform::MessageResult OnInitDialog() override;
  void ExchangeData(bool to_controls) override;

  settings::CaptureSettings Settings;
};

}  // namespace orvanta::dialogs
