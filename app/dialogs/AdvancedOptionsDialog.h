#pragma once  // Advanced options: the capture buffer size, whether capture files stay open, the
              // switches of the media families, and the inputs of a capture: the TLS key log
              // and the programs to record.

#include "app/dialogs/DialogServices.h"
#include "app/framework/DialogBase.h"
#include "app/settings/CaptureSettings.h"
#include "resources/ResourceIds.h"
#include "session/CaptureInputs.h"

namespace orvanta::dialogs {

/// Control ids of Advanced options (template 111).
namespace advanced_id = resources::advanced_id;

class AdvancedOptionsDialog : public framework::StandardDialog {
 public:
  /// Works on a copy of `settings`; only CaptureBufferSize, KeepFilesOpened, the media family
  /// switches, TlsKeyLogFile and OnlyPrograms are touched, and only when the dialog ends with
  /// OK. Browse asks `services` for the key log file; the fields of an input the engine does
  /// not take (`taken`) are disabled. `services` must outlive the dialog.
  AdvancedOptionsDialog(const settings::CaptureSettings& settings, DialogServices& services,
                        session::InputsTaken taken = session::kInputsTaken);

  platform::MessageResult OnInitDialog() override;
  platform::MessageResult OnCommand(std::uint16_t code, std::uint16_t id,
                                    QWidget* control) override;
  void ExchangeData(bool to_controls) override;

  /// Copies the media family switches of Settings (CaptureMP4, CaptureWebM, CaptureTS,
  /// CaptureAudio, CaptureSegments) and KeepSegments into `into`.
  void CopyMediaSwitches(settings::CaptureSettings& into) const;
  /// Copies TlsKeyLogFile and OnlyPrograms into `into`, the program names as the setting
  /// writes them ("curl; wget": empty names dropped).
  void CopyInputs(settings::CaptureSettings& into) const;

  settings::CaptureSettings Settings;

 private:
  DialogServices& services_;
  session::InputsTaken taken_;
};

}  // namespace orvanta::dialogs
