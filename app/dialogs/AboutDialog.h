#pragma once  // The About box: the program's about text, the manual's address as a link, and the
              // translator named by the language file.

#include <QFont>

#include <memory>
#include <string>
#include <string_view>

#include "app/dialogs/AboutRules.h"
#include "app/dialogs/DialogServices.h"
#include "app/framework/DialogBase.h"
#include "lang/LanguageFile.h"

namespace orvanta::dialogs {

/// The manual's file name: beside the executable in a build tree, in the documentation folder
/// (<prefix>/share/doc/orvanta) once installed.
inline constexpr std::u16string_view kManualFileName = u"orvanta-manual.md";

/// The about text and the link address of this program (the manual beside `module_path`);
/// each keeps at most 254 characters.
[[nodiscard]] std::u16string AboutText();
[[nodiscard]] std::u16string ManualAddress(std::u16string_view module_path);
/// The manual that ships with the program at `module_path`: ManualAddress() when that file
/// exists, else the installed one when it exists, else empty (the link then opens nothing).
[[nodiscard]] std::u16string ManualLink(std::u16string_view module_path);

class AboutDialog : public framework::DialogBase {
 public:
  static constexpr std::size_t kTextRoom = 255;  // characters, terminator included

  /// Fills the about text and the link address of the running program; the translator comes
  /// from `language`.
  explicit AboutDialog(DialogServices& services,
                       lang::LanguageFile& language = lang::ProcessLanguageFile());

  /// Handles the raw messages: initialisation, the link colours, the hand cursor over a link,
  /// a click on a link, and OK / Esc / the close box.
  platform::MessageResult HandleMessage(std::uint32_t message, platform::WParam wparam,
                                        platform::LParam lparam) override;

  /// Runs the box modally above `owner`; the result is not used.
  void Run(QWidget* owner);

  std::u16string AboutTextField;
  std::u16string LinkAddress;

 private:
  [[nodiscard]] bool IsLinkAt(platform::LParam point) const;
  [[nodiscard]] int ControlAt(platform::LParam point) const;
  /// Widens the link's line to its whole text when the template's is too narrow (LinkGrowth).
  void FitLinkToItsText();

  DialogServices& services_;
  lang::LanguageFile& language_;
  TranslatorLine translator_{};
  std::unique_ptr<QFont> link_font_;
};

}  // namespace orvanta::dialogs
