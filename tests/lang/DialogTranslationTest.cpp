/*
 * Checks that a dialog built from its template takes its texts from a language file and is
 * mirrored when that file asks for it. Each dialog test writes a small file into a fresh folder,
 * loads it, and compares texts or geometry by control id. Some tests call TranslateDialog or
 * ApplyRightToLeft directly on a dialog that is built but not run. Others open a modal dialog,
 * which finds its language through the shared pointer given to SetDialogLanguageFile, and a
 * callback queued for the modal loop records the state and ends the dialog.
 */
#include "lang/dialog/DialogTranslation.h"

#include <QDialog>
#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/framework/DialogBase.h"
#include "crash/CrashReportDialog.h"
#include "lang/LanguageFile.h"
#include "platform/gui/DialogManager.h"
#include "resources/ResourceIds.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/QtApplication.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::lang {
namespace {

namespace gui = platform::gui;
namespace advanced_id = resources::advanced_id;
using test::TopModalDialog;
using test::WhenLoopRuns;

std::string Utf8(std::u16string_view text) {
  return util::ToUtf8(text);
}

// A language file beside an executable in a fresh folder; nothing is active until Load.
class LanguageFolder {
 public:
  explicit LanguageFolder(std::string_view contents, bool write = true)
      : language_(dir_.Text("orvanta")) {
    // The name must be the program name given to language_ plus "_lng.ini", or Load would not find
    // it. With write false the folder stays empty and the language inactive.
    if (write) test::WriteAll(dir_.Path() / "orvanta_lng.ini", {contents.begin(), contents.end()});
    language_.Load();
  }
  LanguageFile& Language() { return language_; }

 private:
  // Declared before language_, whose initialiser asks it for a path; it is also destroyed after
  // it.
  test::TempDir dir_;
  LanguageFile language_;
};

// Answers 0 to every message, so a built dialog keeps the texts and layout of its template.
platform::MessageResult Ignore(QDialog*, std::uint32_t, gui::WParam, gui::LParam) {
  return 0;
}

// The caller owns the dialog. CurrentDialogId is not touched here, so a test that translates the
// result has to set it.
std::unique_ptr<QDialog> Build(std::int32_t number) {
  return std::unique_ptr<QDialog>(
      gui::CreateDialogFromTemplate(resources::FindDialogTemplate(number), nullptr, Ignore, 0));
}

// Every text of a dialog: its caption under "caption", each control's under its id.
std::map<std::string, std::string> Texts(QDialog* dialog) {
  std::map<std::string, std::string> texts{{"caption", Utf8(gui::GetWindowText(dialog))}};
  for (QWidget* w : gui::DescendantWindows(dialog)) {
    // Descendants that did not come from the template are left out. Should two controls share an
    // id, the later one would replace the earlier in the map.
    if (gui::IsTemplateControl(w))
      texts[std::to_string(gui::GetDlgCtrlID(w))] = Utf8(gui::GetWindowText(w));
  }
  return texts;
}

class DialogTranslationTest : public ::testing::Test {
 protected:
  void SetUp() override { test::Application(); }
  // By now the test body's LanguageFolder is destroyed, so the shared pointer is cleared before
  // the next test can open a dialog.
  void TearDown() override { framework::SetDialogLanguageFile(nullptr); }
};

TEST_F(DialogTranslationTest, TranslatesFromTheSectionOfCurrentDialogId) {
  const auto built_in = Texts(Build(resources::kAdvancedOptionsDialog).get());
  struct Case {
    const char* name;
    const char* file;  // nullptr: no language file
    // Holds just the differences from the built-in texts; an empty map means the dialog must stay
    // as it was.
    std::map<std::string, std::string> changed;
  };
  // Section names match in either case, as [Dialog_111] shows. Quotes keep the outer blanks of a
  // value, so 1 becomes OK with two spaces on each side.
  const Case kCases[] = {
      {"caption_and_one_control",
       "[dialog_111]\ncaption=Advanced\n1025=Keep files open\n",
       {{"caption", "Advanced"}, {"1025", "Keep files open"}}},
      {"same_key_in_another_dialog_changes_nothing",
       "[dialog_109]\ncaption=Main\n1025=Keep files open\n",
       {}},
      {"empty_value_keeps_the_text", "[dialog_111]\ncaption=\n1025=\n", {}},
      {"every_control_visited_missing_keys_skipped",
       "[Dialog_111]\n1022=Buffer (KB):\n2=Cancel\n1=OK\n",
       {{"1022", "Buffer (KB):"}, {"2", "Cancel"}, {"1", "OK"}}},
      {"quoted_value", "[dialog_111]\n1=\"  OK  \"\n", {{"1", "  OK  "}}},
      {"no_language_file", nullptr, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LanguageFolder folder(c.file != nullptr ? c.file : "", c.file != nullptr);
    auto dialog = Build(resources::kAdvancedOptionsDialog);
    // TranslateDialog is given no dialog number. It picks the section from this global, which
    // therefore has to be set first.
    CurrentDialogId = resources::kAdvancedOptionsDialog;
    TranslateDialog(folder.Language(), dialog.get());
    auto expected = built_in;
    for (const auto& [key, text] : c.changed) expected[key] = text;
    // Comparing the whole map also catches a control that changed although the file has no key for
    // it.
    EXPECT_EQ(Texts(dialog.get()), expected);
  }
}

// A dialog of the framework that sets one text of its own at initialisation.
class OwnTextDialog : public framework::StandardDialog {
 public:
  OwnTextDialog() : StandardDialog(resources::kAdvancedOptionsDialog) {}
  platform::MessageResult OnInitDialog() override {
    gui::SetWindowText(gui::GetDlgItem(Window, advanced_id::kBufferSizeLabel),
                       u"set by the dialog");
    QDialog* window = Window;
    // Runs once the modal loop is going, so it sees the dialog after initialisation, translation
    // and mirroring are done. It must end the dialog, or DoModal would not return to the test.
    WhenLoopRuns([this, window] {
      texts = Texts(window);
      for (QWidget* w : gui::DescendantWindows(window)) {
        if (gui::IsTemplateControl(w)) {
          geometry[gui::GetDlgCtrlID(w)] = w->geometry();
          right_to_left[gui::GetDlgCtrlID(w)] = w->layoutDirection() == Qt::RightToLeft;
        }
      }
      dialog_right_to_left = window->layoutDirection() == Qt::RightToLeft;
      width = window->width();
      gui::EndDialog(window, 2);
    });
    return StandardDialog::OnInitDialog();
  }
  std::map<std::string, std::string> texts;
  std::map<int, QRect> geometry;
  std::map<int, bool> right_to_left;
  bool dialog_right_to_left = false;
  int width = 0;
};

TEST_F(DialogTranslationTest, DoModalTranslatesBeforeTheDialogsOwnInitialisation) {
  // Key 1022 is in the file and is also set by the dialog itself. If translation ran after
  // OnInitDialog, "from the file" would be left in that label.
  LanguageFolder folder(
      "[dialog_111]\ncaption=Advanced\n1022=from the file\n1025=Keep files open\n");
  framework::SetDialogLanguageFile(&folder.Language());
  OwnTextDialog dialog;
  dialog.DoModal(nullptr);
  EXPECT_EQ(dialog.texts["caption"], "Advanced");
  EXPECT_EQ(dialog.texts["1025"], "Keep files open");
  EXPECT_EQ(dialog.texts["1022"], "set by the dialog");
}

TEST_F(DialogTranslationTest, RightToLeftOnlyForRtlExactlyOne) {
  framework::SetDialogLanguageFile(nullptr);
  OwnTextDialog plain;  // no language file: the layout as built
  plain.DoModal(nullptr);
  // With no controls recorded, the comparison loop below would pass without checking anything.
  ASSERT_FALSE(plain.geometry.empty());

  struct Case {
    const char* name;
    const char* file;
    bool mirrored;
  };
  const Case kCases[] = {
      {"rtl_1", "[general]\nrtl=1\n", true},
      {"rtl_2", "[general]\nrtl=2\n", false},
      {"rtl_yes", "[general]\nrtl=yes\n", false},
      {"no_rtl_key", "[general]\nTranslatorName=Someone\n", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LanguageFolder folder(c.file);
    framework::SetDialogLanguageFile(&folder.Language());
    OwnTextDialog dialog;
    dialog.DoModal(nullptr);
    EXPECT_EQ(dialog.dialog_right_to_left, c.mirrored);
    for (const auto& [id, before] : plain.geometry) {
      SCOPED_TRACE(id);
      // An id that the second dialog lacks yields a null rectangle here, which fails the
      // comparison.
      const QRect after = dialog.geometry[id];
      // A control keeps its distance from the edge, but on the other side: at x 10 with width 50
      // in a dialog 300 wide, it moves to 300 - 60 = 240.
      const int expected_x = c.mirrored ? plain.width - (before.x() + before.width()) : before.x();
      EXPECT_EQ(after, QRect(expected_x, before.y(), before.width(), before.height()));
      EXPECT_EQ(dialog.right_to_left[id], c.mirrored);
    }
  }
}

TEST_F(DialogTranslationTest, PassesChooseLayoutAndPositions) {
  LanguageFolder folder("[general]\nrtl=1\n");
  struct Case {
    const char* name;
    int passes;
    bool controls_right_to_left;
    bool moved;
  };
  // The two passes are independent flags: one sets the direction of the controls, the other moves
  // them. With 0, the dialog's own direction still changes.
  const Case kCases[] = {
      {"both", kMirrorBoth, true, true},
      {"layout_only", kMirrorLayout, true, false},
      {"positions_only", kMirrorPositions, false, true},
      {"neither", 0, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto dialog = Build(resources::kAdvancedOptionsDialog);
    QWidget* check = gui::GetDlgItem(dialog.get(), advanced_id::kKeepFilesOpened);
    const QRect before = check->geometry();
    ApplyRightToLeft(folder.Language(), dialog.get(), c.passes);
    EXPECT_EQ(dialog->layoutDirection(), Qt::RightToLeft);  // the dialog always, last
    EXPECT_EQ(check->layoutDirection() == Qt::RightToLeft, c.controls_right_to_left);
    const int mirrored_x = dialog->width() - (before.x() + before.width());
    EXPECT_EQ(check->geometry(), QRect(c.moved ? mirrored_x : before.x(), before.y(),
                                       before.width(), before.height()));
  }
}

TEST(MirroredLeft, Formula) {
  struct Case {
    const char* name;
    int client_left, client_right, left, width, expected;
  };
  // The results follow client width - left - width, where client width is right minus left. For 10
  // to 210 this gives 200 - 20 - 50 = 130. Nothing is clamped: 100 - 10 - 150 stays -60.
  const Case kCases[] = {
      {"left_edge_goes_right", 0, 200, 0, 50, 150},
      {"middle", 0, 200, 75, 50, 75},
      {"wider_than_parent", 0, 100, 10, 150, -60},
      {"client_not_at_zero", 10, 210, 20, 50, 130},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MirroredLeft(c.client_left, c.client_right, c.left, c.width), c.expected);
  }
}

TEST_F(DialogTranslationTest, TheCrashReportIsNeverTranslatedOrMirrored) {
  LanguageFolder folder(
      "[general]\nrtl=1\n[dialog_107]\ncaption=Exception\n1003=An error\n3=Copy\n1=Go on\n");
  framework::SetDialogLanguageFile(&folder.Language());
  // Everything that would translate and mirror another dialog is in place: a loaded file with a
  // matching section, rtl=1 and the current id.
  CurrentDialogId = resources::kCrashReportDialog;
  std::map<std::string, std::string> texts;
  // Starts as true, so the last check fails if the callback never runs.
  bool right_to_left = true;
  WhenLoopRuns([&] {
    QDialog* report = TopModalDialog();
    // A failure here leaves just the callback, not the test around it.
    ASSERT_NE(report, nullptr);
    texts = Texts(report);
    right_to_left = report->layoutDirection() == Qt::RightToLeft;
    gui::EndDialog(report, 1);
  });
  crash::ShowCrashReport(crash::ReportFacts{}, nullptr);
  EXPECT_EQ(texts["caption"], "异常 !");
  EXPECT_EQ(texts["1003"], "生成了以下应用错误：");
  EXPECT_EQ(texts["3"], "复制异常信息");
  EXPECT_EQ(texts["1"], "继续");
  EXPECT_FALSE(right_to_left);
}

}  // namespace
}  // namespace orvanta::lang
