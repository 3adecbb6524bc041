#include "app/dialogs/AboutDialog.h"

#include <gtest/gtest.h>

#include <QFontMetrics>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/dialogs/DialogTestKit.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::dialogs {
namespace {

namespace gui = platform::gui;
using namespace about_id;
using test::Control;

// A language file beside a pretend executable in the temporary folder, loaded.
struct Language {
  // Must be declared before the language file, whose initializer takes its path from this folder.
  test::TempDir dir;
  lang::LanguageFile file{dir.Text("orvanta")};

  // An empty argument writes no file at all, so Load then runs with the language file missing.
  explicit Language(const std::string& general_lines) {
    if (!general_lines.empty()) {
      // The temporary stream closes at the end of this statement, so the text is on disk before
      // Load reads it.
      std::ofstream(dir.Path() / "orvanta_lng.ini") << "[general]\n" << general_lines;
    }
    file.Load();
  }
};

// Sends a mouse event to the dialog at the middle of control `id`, as the dialog receives it
// over a static text.
void MouseAt(QDialog* dialog, int id, QEvent::Type type) {
  QWidget* control = Control(dialog, id);
  // A widget's geometry is relative to its parent, so for a direct child of the dialog this centre
  // is already a dialog position.
  const QPointF local = QPointF(control->geometry().center());
  // Qt names no button for a move. The set of held buttons passed below contains the left one
  // during a press and is empty again on release.
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, local, dialog->mapToGlobal(local), button,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                    Qt::NoModifier);
  // sendEvent delivers the event before it returns, so an event on the stack is enough.
  QApplication::sendEvent(dialog, &event);
}

// The attribute is checked first because a widget without a cursor of its own reports the one it
// inherits. The hand is a bitmap cursor here, not one of Qt's standard shapes.
bool IsHandCursor(const QDialog* dialog) {
  return dialog->testAttribute(Qt::WA_SetCursor) && dialog->cursor().shape() == Qt::BitmapCursor;
}

// The static-text colour question, as the framework asks it while painting.
bool AsksForLinkColours(QDialog* dialog, int id, gui::StaticColours& colours) {
  // The first parameter carries the address of the structure to fill in, the second the control
  // being painted. A nonzero answer means the dialog supplies its own colours.
  return gui::SendDialogMessage(dialog, gui::kWmCtlColorStatic,
                                reinterpret_cast<gui::WParam>(&colours),
                                reinterpret_cast<gui::LParam>(Control(dialog, id))) != 0;
}

TEST(AboutDialog, TranslatorLineFollowsTheLanguageFile) {
  struct Case {
    const char* name;
    std::string general;
    bool shown;
    bool link;
  };
  // The name decides whether the line is shown, and the address only whether it is a link. An
  // address with an empty name therefore shows nothing, and a name alone is plain text.
  const Case kCases[] = {
      {"no_language_file", "", false, false},
      {"empty_name", "TranslatorName=\nTranslatorURL=https://example.org/t\n", false, false},
      {"name_without_address", "TranslatorName=Ann Lee\n", true, false},
      {"name_and_address", "TranslatorName=Ann Lee\nTranslatorURL=https://example.org/ann\n", true,
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Language language(c.general);
    // New for each case, so the list of opened addresses starts empty.
    test::FakeServices services;
    AboutDialog about(services, language.file);
    test::WhileModal(
        [&] {
          about.Run(nullptr);
          return 0;
        },
        [&](QDialog* d) {
          EXPECT_EQ(d->windowTitle(), "Orvanta");
          EXPECT_EQ(Control(d, kTranslatorLabel)->isHidden(), !c.shown);
          EXPECT_EQ(Control(d, kTranslatorName)->isHidden(), !c.shown);
          if (c.shown) {
            EXPECT_EQ(test::Text(d, kTranslatorName), u"Ann Lee");
          }
          const QFont font = Control(d, kTranslatorName)->font();
          EXPECT_EQ(font.bold() && font.underline(), c.link);
          gui::StaticColours colours;
          EXPECT_EQ(AsksForLinkColours(d, kTranslatorName, colours), c.link);
          if (c.link) {
            EXPECT_TRUE(colours.TextColourSet);
            EXPECT_EQ(colours.TextColour, 0x00C00000u);
            EXPECT_TRUE(colours.Transparent);
          }
          // The same mouse steps run in every case; on plain or hidden text they must leave the
          // cursor alone and open nothing.
          MouseAt(d, kTranslatorName, QEvent::MouseMove);
          EXPECT_EQ(IsHandCursor(d), c.link);
          MouseAt(d, kTranslatorName, QEvent::MouseButtonPress);
          MouseAt(d, kTranslatorName, QEvent::MouseButtonRelease);
          EXPECT_FALSE(gui::DialogEnded(d)) << "a click on a text does not close the box";
          test::Click(d, kOk);
        });
    // Comparing the whole list also proves that a press and release open the address once, and
    // that moving the mouse opens nothing.
    const std::vector<std::u16string> opened =
        c.link ? std::vector<std::u16string>{u"https://example.org/ann"}
               : std::vector<std::u16string>{};
    EXPECT_EQ(services.Opened, opened);
  }
}

TEST(AboutDialog, TheManualLinkIsBlueBoldAndOpensOnClick) {
  Language language("");
  test::FakeServices services;
  AboutDialog about(services, language.file);
  // The texts are read before Run, so they must already be filled in when the object is
  // constructed.
  EXPECT_FALSE(about.LinkAddress.empty());
  EXPECT_LE(about.LinkAddress.size(), 254u);
  EXPECT_LE(about.AboutTextField.size(), 254u);
  test::WhileModal(
      [&] {
        about.Run(nullptr);
        return 0;
      },
      [&](QDialog* d) {
        EXPECT_EQ(test::Text(d, kAboutText), about.AboutTextField);
        EXPECT_EQ(test::Text(d, kLink), about.LinkAddress);
        const QFont font = Control(d, kLink)->font();
        EXPECT_TRUE(font.bold());
        EXPECT_TRUE(font.underline());
        gui::StaticColours colours;
        EXPECT_TRUE(AsksForLinkColours(d, kLink, colours));
        EXPECT_EQ(colours.TextColour, 0x00C00000u);
        EXPECT_FALSE(AsksForLinkColours(d, kAboutText, colours)) << "plain text keeps its colours";
        // The order matters: the pointer first goes onto the link and then off it, so the second
        // check proves that the hand is taken away again.
        MouseAt(d, kLink, QEvent::MouseMove);
        EXPECT_TRUE(IsHandCursor(d));
        MouseAt(d, kAboutText, QEvent::MouseMove);
        EXPECT_FALSE(IsHandCursor(d)) << "the pointer goes back off the link";
        MouseAt(d, kLink, QEvent::MouseButtonPress);
        MouseAt(d, kLink, QEvent::MouseButtonRelease);
        test::Click(d, kOk);
      });
  EXPECT_EQ(services.Opened, std::vector<std::u16string>{about.LinkAddress});
}

// The link names a file: its whole text shows, whatever the font and the path's length, and the
// box holds it and its button.
TEST(AboutDialog, TheWholeManualLinkShows) {
  struct Case {
    const char* name;
    std::u16string link;
  };
  const Case kCases[] = {
      {"short", u"/m.md"},
      {"installed_manual", u"/usr/share/doc/orvanta/orvanta-manual.md"},
      {"long_path", u"/home/someone/projects/orvanta/build/release/app/main/orvanta-manual.md"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Language language("");
    test::FakeServices services;
    AboutDialog about(services, language.file);
    about.LinkAddress = c.link;
    test::WhileModal(
        [&] {
          about.Run(nullptr);
          return 0;
        },
        [&](QDialog* d) {
          QWidget* link = Control(d, kLink);
          const QFontMetrics metrics(link->font());
          const int text_width = metrics.horizontalAdvance(QString::fromStdU16String(c.link));
          EXPECT_GE(link->width(), text_width);
          EXPECT_LE(link->geometry().right(), d->width());
          QWidget* ok = Control(d, kOk);
          EXPECT_LE(ok->geometry().right(), d->width());
          EXPECT_GE(ok->x(), link->x()) << "the button stays at the right";
          test::Click(d, kOk);
        });
  }
}

TEST(AboutDialog, OkEscapeAndTheCloseBoxAllCloseIt) {
  enum class Close { Ok, Escape, CloseBox };
  const std::pair<const char*, Close> kCases[] = {
      {"ok", Close::Ok}, {"escape", Close::Escape}, {"close_box", Close::CloseBox}};
  for (const auto& [name, how] : kCases) {
    SCOPED_TRACE(name);
    Language language("");
    test::FakeServices services;
    AboutDialog about(services, language.file);
    bool ended = false;
    test::WhileModal(
        [&] {
          about.Run(nullptr);
          return 0;
        },
        [&](QDialog* d) {
          if (how == Close::Ok) test::Click(d, kOk);
          if (how == Close::Escape) test::PressKey(d, Qt::Key_Escape);
          if (how == Close::CloseBox) d->close();
          // Read inside the callback, while the dialog still exists.
          ended = gui::DialogEnded(d);
        });
    EXPECT_TRUE(ended);
  }
}

TEST(AboutDialog, ManualAddressIsTheManualBesideTheProgram) {
  EXPECT_EQ(ManualAddress(u"/opt/orvanta/orvanta"), u"/opt/orvanta/orvanta-manual.md");
  // The full address would have 301 + 18 = 319 characters and is cut to 254.
  EXPECT_EQ(ManualAddress(u"/" + std::u16string(300, u'd') + u"/orvanta").size(), 254u);
}

// The link names a manual that exists: beside the program (a build tree), else the installed
// one under <prefix>/share/doc/orvanta, else nothing.
TEST(AboutDialog, TheLinkNamesAManualThatShipsWithTheProgram) {
  struct Case {
    const char* name;
    std::vector<std::string> present;  // under the prefix
    std::string linked;                // "" for no link
  };
  // When both manuals exist, the one beside the program wins. Another file in the documentation
  // folder is not taken as a substitute.
  const Case kCases[] = {
      {"none", {}, ""},
      {"installed", {"share/doc/orvanta/orvanta-manual.md"}, "share/doc/orvanta/orvanta-manual.md"},
      {"beside_first",
       {"bin/orvanta-manual.md", "share/doc/orvanta/orvanta-manual.md"},
       "bin/orvanta-manual.md"},
      {"another_file_is_no_manual", {"share/doc/orvanta/README.md"}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir prefix;
    for (const auto& file : c.present) {
      // The parent folders are created first, since opening a file for writing does not create
      // them.
      std::filesystem::create_directories((prefix.Path() / file).parent_path());
      test::WriteAll(prefix.Path() / file, {'#'});
    }
    // No program file is created at this path, and in some cases not even its bin folder, so the
    // search can rely only on the path text and the manuals present.
    const std::u16string link = ManualLink(prefix.Text("bin/orvanta"));
    // The empty case is handled separately because joining the prefix with an empty name would
    // give the prefix folder, not an empty link.
    EXPECT_EQ(util::ToUtf8(link), c.linked.empty() ? "" : (prefix.Path() / c.linked).string());
  }
}

}  // namespace
}  // namespace orvanta::dialogs
