#include "app/dialogs/AboutDialog.h"

#include <QDialog>
#include <QFontMetrics>
#include <QWidget>

#include "app/dialogs/MainDialog.h"
#include "app/dialogs/ResourceImages.h"
#include "lang/LanguageFile.h"
#include "lang/dialog/DialogTranslation.h"
#include "platform/File.h"
#include "platform/ProgramPlaces.h"
#include "platform/gui/DialogManager.h"
#include "resources/DialogTemplate.h"
#include "resources/ResourceIds.h"
#include "util/Paths.h"

namespace orvanta::dialogs {
namespace {

namespace gui = platform::gui;
using namespace about_id;

constexpr std::u16string_view kOurAboutText =
    u"Orvanta 0.1.0: saves the video that this computer downloads.";
// Blue 192 in the 0x00BBGGRR form.
constexpr std::uint32_t kLinkColour = 0x00C00000;

// Cuts a text to 254 characters, kTextRoom (255) less the place counted for a terminator; a
// shorter or empty text passes unchanged.
std::u16string Field(std::u16string_view text) {
  return std::u16string(text.substr(0, AboutDialog::kTextRoom - 1));
}

QFont MakeLinkFont() {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(10);
  font.setWeight(QFont::Bold);
  font.setUnderline(true);
  font.setItalic(false);
  font.setStrikeOut(false);
  return font;
}

}  // namespace

std::u16string AboutText() {
  return Field(kOurAboutText);
}

// With the program at /opt/x/app the result is /opt/x/orvanta-manual.md. This only builds the
// text; whether the file exists is not looked up here.
std::u16string ManualAddress(std::u16string_view module_path) {
  return Field(util::JoinPath(util::FolderOfPath(module_path), kManualFileName));
}

std::u16string ManualLink(std::u16string_view module_path) {
  const std::u16string beside = ManualAddress(module_path);
  if (platform::PathExists(beside)) return beside;
  const std::u16string installed =
      Field(util::JoinPath(platform::InstalledDocFolder(module_path), kManualFileName));
  if (platform::PathExists(installed)) return installed;
  return {};
}

AboutDialog::AboutDialog(DialogServices& services, lang::LanguageFile& language)
    : framework::DialogBase(resources::kAboutDialog),
      AboutTextField(AboutText()),
      LinkAddress(ManualLink(platform::ModulePath())),
      services_(services),
      language_(language) {}

void AboutDialog::Run(QWidget* owner) {
  lang::CurrentDialogId = resources::kAboutDialog;
  static_cast<void>(gui::RunModalDialog(resources::FindDialogTemplate(resources::kAboutDialog),
                                        owner, framework::DialogProcedure,
                                        reinterpret_cast<gui::LParam>(this)));
}

// Unpacks x from the low word and y from the high word, and returns the id of the control below
// that point, or 0 when the point hits the box itself.
int AboutDialog::ControlAt(gui::LParam point) const {
  const int x = gui::LowWord(static_cast<std::uintptr_t>(point));
  const int y = gui::HighWord(static_cast<std::uintptr_t>(point));
  QWidget* child = gui::ChildFromPoint(Window, x, y);
  return child == Window ? 0 : gui::GetDlgCtrlID(child);
}

bool AboutDialog::IsLinkAt(gui::LParam point) const {
  return IsAboutLink(ControlAt(point), translator_);
}

void AboutDialog::FitLinkToItsText() {
  QWidget* link = gui::GetDlgItem(Window, kLink);
  // The text's own width in the link's font (a label that wraps would measure its lines), and
  // a pixel to each side.
  const QString text = QString::fromStdU16String(gui::GetWindowText(link));
  const int grow =
      LinkGrowth(link->width(), QFontMetrics(link->font()).horizontalAdvance(text) + 2);
  if (grow == 0) return;
  link->resize(link->width() + grow, link->height());
  // The box grows with it; the OK button keeps its place at the right edge.
  QWidget* ok = gui::GetDlgItem(Window, kOk);
  ok->move(ok->x() + grow, ok->y());
  Window->setFixedSize(Window->width() + grow, Window->height());
}

gui::MessageResult AboutDialog::HandleMessage(std::uint32_t message, gui::WParam wparam,
                                              gui::LParam lparam) {
  switch (message) {
    case gui::kWmInitDialog: {
      const lang::LanguageFile& language = language_;
      translator_ = DecideTranslatorLine(language.TranslatorName(), language.TranslatorUrl());
      if (!translator_.Shown) {
        gui::GetDlgItem(Window, kTranslatorLabel)->hide();
        gui::GetDlgItem(Window, kTranslatorName)->hide();
      } else {
        gui::SetWindowText(gui::GetDlgItem(Window, kTranslatorName), language.TranslatorName());
      }
      gui::SetWindowText(Window, kProductName);
      gui::SetWindowText(gui::GetDlgItem(Window, kAboutText), AboutTextField);
      gui::SetWindowText(gui::GetDlgItem(Window, kLink), LinkAddress);
      link_font_ = std::make_unique<QFont>(MakeLinkFont());
      gui::GetDlgItem(Window, kLink)->setFont(*link_font_);
      if (translator_.IsLink) gui::GetDlgItem(Window, kTranslatorName)->setFont(*link_font_);
      FitLinkToItsText();
      gui::CenterWindow(Window);
      return 0;
    }
    case gui::kWmCtlColorStatic: {
      auto* colours = reinterpret_cast<gui::StaticColours*>(wparam);
      const int id = gui::GetDlgCtrlID(reinterpret_cast<QWidget*>(lparam));
      if (colours == nullptr || !IsAboutLink(id, translator_)) return 0;
      colours->Transparent = true;
      colours->TextColourSet = true;
      colours->TextColour = kLinkColour;
      return 1;
    }
    case gui::kWmMouseMove:
      // The pointer is a widget property here: set over a link, put back elsewhere.
      if (IsLinkAt(lparam)) {
        Window->setCursor(HandCursor());
        return 1;
      }
      Window->unsetCursor();
      return 0;
    case gui::kWmLButtonUp: {
      const int id = ControlAt(lparam);
      if (id == kLink && !LinkAddress.empty()) {
        static_cast<void>(services_.OpenInShell(Window, LinkAddress, {}));
      } else if (id == kTranslatorName && translator_.IsLink) {
        static_cast<void>(services_.OpenInShell(Window, language_.TranslatorUrl(), {}));
      }
      return 1;
    }
    case gui::kWmCommand: {
      const std::uint16_t code = gui::HighWord(wparam);
      const std::uint16_t id = gui::LowWord(wparam);
      if (code != 0 || (id != kOk && id != kCancel)) return 0;
      gui::EndDialog(Window, id);
      link_font_.reset();
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace orvanta::dialogs
