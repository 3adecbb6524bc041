/*
 * Tests Qt dialogs built from resource templates and the window messages laid over them.
 * TemplateBuilder describes a dialog, CreateDialogFromTemplate turns it into widgets, and its
 * messages arrive at RecordingProc, which logs them in g_messages and lets the test's g_react
 * answer. A test acts through Qt events or the helper functions and then reads the log. Both
 * globals are shared by all tests, so the fixture resets them before each one, and Open drops what
 * was sent while the dialog was created and shown.
 */
#include "platform/gui/DialogManager.h"

#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <array>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "resources/Images.h"
#include "resources/ResourceIds.h"
#include "tests/platform/gui/TestTemplates.h"
#include "tests/support/QtApplication.h"
#include "util/Utf16.h"

namespace orvanta::platform::gui {
namespace {

using resources::ControlKind;
using test::TemplateBuilder;
namespace style = resources::style;

// A message as it arrived. W and L are kept as raw numbers: where one of them was a pointer, its
// target may be gone by the time the log is read.
struct Message {
  std::uint32_t Id;
  WParam W;
  LParam L;
};

// The procedure under test records every message and hands it to the test's reaction.
std::vector<Message> g_messages;
// While this is empty the procedure answers 0 to every message.
std::function<MessageResult(QDialog*, std::uint32_t, WParam, LParam)> g_react;

MessageResult RecordingProc(QDialog* dialog, std::uint32_t message, WParam w, LParam l) {
  // Logged before the reaction runs, so messages that the reaction itself causes come after the
  // one that caused them.
  g_messages.push_back({message, w, l});
  return g_react ? g_react(dialog, message, w, l) : 0;
}

// Picks the WM_COMMAND entries in order of arrival. They are copies, so the result stays valid
// while the log grows or is cleared.
std::vector<Message> Commands() {
  std::vector<Message> result;
  for (const Message& m : g_messages) {
    if (m.Id == kWmCommand) result.push_back(m);
  }
  return result;
}

class DialogManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt widgets cannot be created without an application object, so it is obtained before any
    // test builds a dialog.
    test::Application();
    g_messages.clear();
    g_react = nullptr;
  }
  // A reaction often captures locals of the test by reference, which no longer exist once its body
  // has ended.
  void TearDown() override { g_react = nullptr; }

  // A shown, non-modal dialog; messages so far are forgotten.
  std::unique_ptr<QDialog> Open(const resources::DialogTemplate* t) {
    std::unique_ptr<QDialog> dialog(CreateDialogFromTemplate(t, nullptr, RecordingProc, 0));
    if (dialog) {
      dialog->show();
      // Mouse, key and focus events depend on the window being on the screen, so the test waits
      // for that before it acts.
      EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    // Creation has sent WM_SETFONT and WM_INITDIALOG by now, and tests count from an empty log. A
    // test that wants to see these two has to call CreateDialogFromTemplate itself.
    g_messages.clear();
    return dialog;
  }
};

TEST(DialogUnits, ConversionLikeTheDialogManager) {
  struct Case {
    const char* name;
    int extent, height;
    int x, y, w, h;
    PixelRect expected;
  };
  // A horizontal unit is a quarter of base X, a vertical one an eighth of base Y, and halves are
  // rounded up. In the first row a height of 9 gives 9 * 12 / 8 = 13.5, so 14. In the last row the
  // average letter is 338 / 26 = 13 wide, base X is (13 + 1) / 2 = 7, and 4 units across are 7
  // pixels.
  const Case kCases[] = {
      // 52 letters of 6 px: average 6, base X (312/26 + 1) / 2 = 6; 4 units = 6 px.
      {"base_6_by_12", 312, 12, 7, 6, 255, 9, {MulDiv(7, 6, 4), 9, MulDiv(255, 6, 4), 14}},
      {"rounds_half_up", 312, 12, 2, 4, 1, 1, {3, 6, 2, 2}},
      {"zero_sizes", 312, 12, 0, 0, 0, 0, {0, 0, 0, 0}},
      {"odd_average_rounds", 338, 16, 4, 8, 4, 8, {7, 16, 7, 16}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DialogUnitsToPixels(c.x, c.y, c.w, c.h, BaseUnitsFromFont(c.extent, c.height)),
              c.expected);
  }
  // Halves are rounded away from zero, so -1.5 becomes -2. A zero divisor gives 0 instead of a
  // division by zero.
  EXPECT_EQ(MulDiv(-3, 1, 2), -2);
  EXPECT_EQ(MulDiv(5, 1, 0), 0);
}

TEST(CenteredPosition, MiddleOfTheScreenTruncated) {
  struct Case {
    const char* name;
    int sw, sh, w, h;
    Point expected;
  };
  // Half the difference is cut towards zero. For 1023 and 200 that is 823 / 2 = 411.5, so 411. For
  // a window wider than the screen, 100 and 201 give -101 / 2 = -50.5, so -50; rounding down would
  // give -51.
  const Case kCases[] = {
      {"design_example", 1024, 768, 200, 100, {412, 334}},
      {"odd_difference_truncates", 1023, 767, 200, 100, {411, 333}},
      {"larger_than_screen", 100, 100, 201, 301, {-50, -100}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CenteredPosition(c.sw, c.sh, c.w, c.h), c.expected);
  }
}

TEST_F(DialogManagerTest, BuildsEveryControlWithItsIdAndGeometry) {
  TemplateBuilder b(900);
  b.Static(10, u"Label", 7, 6)
      .Edit(11, 7, 18)
      .Check(12, u"Check", 7, 34)
      .Combo(13, 70, 18)
      .DefaultButton(1, u"OK", 7, 80)
      .Add(14, ControlKind::PushButton, u"Hidden", 70, 80, 50, 14, style::kTabStop);
  std::unique_ptr<QDialog> dialog(CreateDialogFromTemplate(b.Get(), nullptr, RecordingProc, 0));
  ASSERT_NE(dialog, nullptr);

  const QFontMetrics metrics(dialog->font());
  // Measured in the dialog's own font over the 52 letters, so the expected pixel sizes hold for
  // whatever font the machine provides.
  const DialogBaseUnits units = BaseUnitsFromFont(
      metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
      metrics.height());
  // With a base of zero all expected positions and widths would be zero, and the comparisons below
  // would say little.
  ASSERT_GT(units.X, 0);
  // 200 by 100 dialog units is the size the builder gives a dialog. It describes the client area,
  // without title bar and borders.
  const PixelRect client = DialogUnitsToPixels(0, 0, 200, 100, units);
  EXPECT_EQ(dialog->width(), client.Width);
  EXPECT_EQ(dialog->height(), client.Height);
  EXPECT_EQ(dialog->windowTitle(), QString("Test dialog"));

  struct Row {
    const char* name;
    int id;
    const char* class_name;
    PixelRect dialog_units;
    bool hidden;
  };
  // Sizes that were not passed to the builder above are its defaults, such as 60 by 9 units for a
  // static control.
  const Row kRows[] = {
      {"static", 10, "QLabel", {7, 6, 60, 9}, false},
      {"edit", 11, "QLineEdit", {7, 18, 60, 12}, false},
      {"check", 12, "QCheckBox", {7, 34, 60, 10}, false},
      {"combo", 13, "QComboBox", {70, 18, 60, 60}, false},
      {"default_button", 1, "QPushButton", {7, 80, 50, 14}, false},
      {"no_visible_style", 14, "QPushButton", {70, 80, 50, 14}, true},
  };
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.name);
    QWidget* widget = GetDlgItem(dialog.get(), r.id);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(GetDlgCtrlID(widget), r.id);
    EXPECT_STREQ(widget->metaObject()->className(), r.class_name);
    const PixelRect expected = DialogUnitsToPixels(
        r.dialog_units.X, r.dialog_units.Y, r.dialog_units.Width, r.dialog_units.Height, units);
    if (r.id == 13) {
      // The template gives the dropped-down list's height; the closed box is one line high.
      const QRect g = widget->geometry();
      // The height is set to 0 on both sides, so only position and width are compared here; the
      // height follows on its own.
      EXPECT_EQ(QRect(g.x(), g.y(), g.width(), 0),
                QRect(expected.X, expected.Y, expected.Width, 0));
      EXPECT_EQ(g.height(),
                ClosedComboHeight(QFontMetrics(dialog->font()).height(), expected.Height));
      EXPECT_LT(g.height(), expected.Height);
    } else {
      EXPECT_EQ(widget->geometry(), QRect(expected.X, expected.Y, expected.Width, expected.Height));
    }
    // isHidden tells whether the control itself was hidden. The dialog was never shown, so
    // isVisible would be false for all of them.
    EXPECT_EQ(widget->isHidden(), r.hidden);
  }
  EXPECT_TRUE(static_cast<QPushButton*>(GetDlgItem(dialog.get(), 1))->isDefault());
  EXPECT_EQ(GetDlgItem(dialog.get(), 99), nullptr);
}

TEST_F(DialogManagerTest, AnIconControlShowsTheImageItsTemplateNames) {
  struct Case {
    const char* name;
    std::int32_t image;
    const resources::PixelImage* expected;  // nullptr: no picture, the template's size
  };
  const Case kCases[] = {
      {"program_icon", resources::kProgramIcon, &resources::ProgramIcon()},
      {"hand_cursor", resources::kHandCursor, &resources::HandCursor()},
      {"unknown_image", 102, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TemplateBuilder b(901);
    b.Icon(20, c.image, 14, 15);
    std::unique_ptr<QDialog> dialog(CreateDialogFromTemplate(b.Get(), nullptr, RecordingProc, 0));
    ASSERT_NE(dialog, nullptr);
    auto* label = qobject_cast<QLabel*>(GetDlgItem(dialog.get(), 20));
    ASSERT_NE(label, nullptr);
    const QFontMetrics metrics(dialog->font());
    // The cell is the icon's place in the template, with the 21 by 20 units the builder gives an
    // icon.
    const PixelRect cell = DialogUnitsToPixels(
        14, 15, 21, 20,
        BaseUnitsFromFont(
            metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
            metrics.height()));
    // A number that names no image leaves the label empty at the template's size. A known image
    // gives the label its own size in pixels, not scaled by the font, while the position still
    // comes from the template.
    if (c.expected == nullptr) {
      EXPECT_TRUE(label->pixmap().isNull());
      EXPECT_EQ(label->geometry(), QRect(cell.X, cell.Y, cell.Width, cell.Height));
    } else {
      // The pixmap may hold the pixels in another format; compared in one.
      constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;
      EXPECT_EQ(label->pixmap().toImage().convertToFormat(kFormat),
                ImageFromResource(*c.expected).convertToFormat(kFormat));
      EXPECT_EQ(label->geometry(), QRect(cell.X, cell.Y, c.expected->Width, c.expected->Height));
    }
  }
}

TEST_F(DialogManagerTest, SetFontThenInitDialogWithTheParameter) {
  TemplateBuilder b(901);
  b.Edit(11, 7, 18).DefaultButton(1, u"OK", 7, 80);
  // Created directly, since Open would clear the two messages this test is about. The number 4242
  // only has to come back unchanged in WM_INITDIALOG.
  std::unique_ptr<QDialog> dialog(CreateDialogFromTemplate(b.Get(), nullptr, RecordingProc, 4242));
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages[0].Id, kWmSetFont);
  EXPECT_EQ(g_messages[1].Id, kWmInitDialog);
  EXPECT_EQ(g_messages[1].L, 4242);
}

TEST_F(DialogManagerTest, HandlesAreUniqueAndNeverReused) {
  TemplateBuilder b(910);
  b.Button(1, u"OK", 7, 80);
  std::vector<WindowHandle> seen;
  for (int i = 0; i < 3; ++i) {
    // Each dialog is deleted at the end of its pass, so the next one may well get the same memory
    // address. A handle derived from the address could then repeat, which the count below would
    // show.
    std::unique_ptr<QDialog> dialog(CreateDialogFromTemplate(b.Get(), nullptr, RecordingProc, 0));
    const WindowHandle handle = HandleOf(dialog.get());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(DialogOf(handle), dialog.get());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), handle), 0);
    seen.push_back(handle);
  }
  // The dialogs are gone: their handles name nothing any more.
  for (WindowHandle handle : seen) EXPECT_EQ(DialogOf(handle), nullptr);
  QWidget plain;
  // A widget that was not built from a template has no handle, and a null handle finds no dialog.
  EXPECT_EQ(HandleOf(&plain), nullptr);
  EXPECT_EQ(DialogOf(nullptr), nullptr);
}

TEST_F(DialogManagerTest, CreationWithoutTemplateFails) {
  EXPECT_EQ(CreateDialogFromTemplate(nullptr, nullptr, RecordingProc, 0), nullptr);
  // -1 reports that no dialog could be created. A dialog may also end with -1 itself, so the value
  // alone does not tell the two apart.
  EXPECT_EQ(RunModalDialog(nullptr, nullptr, RecordingProc, 0), -1);
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(DialogManagerTest, KeysClicksAndCloseBoxBecomeCommands) {
  TemplateBuilder with_default(902);
  with_default.Edit(11, 7, 18)
      .Check(12, u"Check", 7, 34)
      .DefaultButton(3, u"Copy", 7, 80)
      .Button(2, u"Cancel", 70, 80);
  TemplateBuilder without_default(903);
  without_default.Edit(11, 7, 18).Button(5, u"Other", 7, 80);

  struct Case {
    const char* name;
    TemplateBuilder* builder;
    std::function<void(QDialog*)> act;
    int id;
    std::uint16_t code;
  };
  // The default button has id 3, so an Enter that yields 3 shows that the dialog looked for its
  // default button and did not simply assume 1. Where there is no default button, Enter yields 1
  // even though the dialog has no such control. Escape and the close box both yield 2.
  const Case kCases[] = {
      {"click_button", &with_default,
       [](QDialog* d) { QTest::mouseClick(GetDlgItem(d, 2), Qt::LeftButton); }, 2, kBnClicked},
      {"click_check_box", &with_default,
       [](QDialog* d) { QTest::mouseClick(GetDlgItem(d, 12), Qt::LeftButton); }, 12, kBnClicked},
      {"enter_in_edit_is_default_button", &with_default,
       [](QDialog* d) { QTest::keyClick(GetDlgItem(d, 11), Qt::Key_Return); }, 3, kBnClicked},
      {"escape_is_cancel", &with_default,
       [](QDialog* d) { QTest::keyClick(GetDlgItem(d, 11), Qt::Key_Escape); }, 2, kBnClicked},
      {"close_box_is_cancel", &with_default, [](QDialog* d) { d->close(); }, 2, kBnClicked},
      {"enter_on_focused_button_clicks_it", &with_default,
       [](QDialog* d) {
         // The default button is still 3. With the focus on button 2, Enter has to press that one
         // instead.
         GetDlgItem(d, 2)->setFocus();
         QTest::keyClick(GetDlgItem(d, 2), Qt::Key_Return);
       },
       2, kBnClicked},
      {"enter_without_default_is_ok", &without_default,
       [](QDialog* d) { QTest::keyClick(GetDlgItem(d, 11), Qt::Key_Return); }, 1, kBnClicked},
      {"typing_is_en_change", &with_default,
       [](QDialog* d) { QTest::keyClick(GetDlgItem(d, 11), Qt::Key_A); }, 11, kEnChange},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every row gets a new dialog, so typed text or a ticked box cannot affect the next row.
    auto dialog = Open(c.builder->Get());
    ASSERT_NE(dialog, nullptr);
    // Both templates have an edit control 11, so each row starts with the focus in the same place.
    GetDlgItem(dialog.get(), 11)->setFocus();
    c.act(dialog.get());
    const auto commands = Commands();
    // Exactly one command is allowed. Enter, for example, must not be reported once by the control
    // and again by the dialog.
    ASSERT_EQ(commands.size(), 1u);
    // The low word of W holds the control's id and the high word the notification code, while L
    // carries the control itself.
    EXPECT_EQ(LowWord(commands[0].W), c.id);
    EXPECT_EQ(HighWord(commands[0].W), c.code);
    // IDOK without an OK button carries no control.
    EXPECT_EQ(reinterpret_cast<QWidget*>(commands[0].L), GetDlgItem(dialog.get(), c.id));
    // Only the procedure ends a dialog.
    EXPECT_TRUE(dialog->isVisible());
  }
}

TEST_F(DialogManagerTest, PostedMessagesArriveFromTheLoopInOrder) {
  TemplateBuilder b(904);
  b.Button(1, u"OK", 7, 80);
  auto dialog = Open(b.Get());
  PostDialogMessage(dialog.get(), kWmUser + 16, 7, 8);
  PostDialogMessage(dialog.get(), kWmUser + 17, 0, 0);
  // Posting only queues a message. The procedure must not run before the event loop does, which is
  // what processEvents stands for here.
  EXPECT_TRUE(g_messages.empty());
  QCoreApplication::processEvents();
  ASSERT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages[0].Id, kWmUser + 16);
  EXPECT_EQ(g_messages[0].W, 7u);
  EXPECT_EQ(g_messages[0].L, 8);
  EXPECT_EQ(g_messages[1].Id, kWmUser + 17);
}

TEST_F(DialogManagerTest, TheWindowServiceReachesADialogThroughItsHandle) {
  TemplateBuilder b(911);
  b.Button(1, u"OK", 7, 80);
  // The answer 99 lets SendMessage's result show that the call got through to this dialog's
  // procedure and that its value came back.
  g_react = [](QDialog*, std::uint32_t message, WParam, LParam) -> MessageResult {
    return message == kWmUser + 5 ? 99 : 0;
  };
  auto dialog = Open(b.Get());
  const WindowHandle handle = HandleOf(dialog.get());
  EXPECT_EQ(platform::SendMessage(handle, kWmUser + 5, 1, 2), 99);
  ASSERT_TRUE(platform::PostMessage(handle, kWmUser + 16, 3, 4));
  // The sent message was handled at once, and the posted one is still waiting. It arrives when the
  // platform's own queue is dispatched, not through processEvents.
  EXPECT_EQ(g_messages.size(), 1u);
  platform::DispatchPostedMessages(100);
  ASSERT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages[1].Id, kWmUser + 16);
  EXPECT_EQ(g_messages[1].W, 3u);
  EXPECT_EQ(g_messages[1].L, 4);
  // Gone with its dialog.
  dialog.reset();
  // A handle whose dialog is gone is refused, so nothing is left in the queue for a deleted
  // dialog.
  EXPECT_FALSE(platform::PostMessage(handle, kWmUser + 16, 0, 0));
}

TEST_F(DialogManagerTest, MouseOverStaticsReachesTheDialog) {
  TemplateBuilder b(905);
  b.Static(10, u"Link", 10, 10, 60, 20).Button(1, u"OK", 100, 10);
  auto dialog = Open(b.Get());
  ASSERT_NE(dialog, nullptr);
  QWidget* label = GetDlgItem(dialog.get(), 10);
  QWidget* button = GetDlgItem(dialog.get(), 1);
  // A child's geometry is relative to the dialog, which is the coordinate system that
  // ChildFromPoint and the mouse messages use.
  const QPoint over_label = label->geometry().center();
  const QPoint over_button = button->geometry().center();
  // The events are given to the native window and not to a widget, so Qt has to work out which
  // child lies under the pointer, as it does with a real mouse.
  QWindow* window = dialog->windowHandle();

  QTest::mouseMove(window, over_label);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, over_label);
  // This move is the counter-check: all the mouse messages found below must carry the label's
  // point, so a move over the button must not have reached the procedure.
  QTest::mouseMove(window, over_button);
  std::vector<Message> mouse;
  for (const Message& m : g_messages) {
    if (m.Id == kWmMouseMove || m.Id == kWmLButtonUp) mouse.push_back(m);
  }
  // At least the move and the button release are needed. Further moves at the same point are
  // accepted.
  ASSERT_GE(mouse.size(), 2u);
  for (const Message& m : mouse) {
    SCOPED_TRACE(m.Id);
    // L holds x in its low word and y in its high word, measured from the dialog's corner and not
    // from the label's.
    EXPECT_EQ(LowWord(static_cast<std::uintptr_t>(m.L)), over_label.x());
    EXPECT_EQ(HighWord(static_cast<std::uintptr_t>(m.L)), over_label.y());
    EXPECT_EQ(ChildFromPoint(dialog.get(), over_label.x(), over_label.y()), label);
  }
  EXPECT_TRUE(std::any_of(mouse.begin(), mouse.end(),
                          [](const Message& m) { return m.Id == kWmLButtonUp; }));
  // No control covers the corner, so the answer is the dialog itself and not null.
  EXPECT_EQ(ChildFromPoint(dialog.get(), 0, 0), dialog.get());
}

TEST_F(DialogManagerTest, StaticColoursAreAskedOfTheDialog) {
  TemplateBuilder b(906);
  b.Static(10, u"Blue", 10, 10).Static(20, u"Plain", 10, 30);
  // The dialog is asked about each static control, with the control in L. Answering 1 has the
  // filled-in colours applied; answering 0 leaves the control with the dialog's own, as label 20
  // shows.
  g_react = [](QDialog*, std::uint32_t message, WParam w, LParam l) -> MessageResult {
    if (message != kWmCtlColorStatic) return 0;
    if (GetDlgCtrlID(reinterpret_cast<QWidget*>(l)) != 10) return 0;
    // W is the address of a structure that the procedure fills in, valid while the message is
    // being handled.
    auto* colours = reinterpret_cast<StaticColours*>(w);
    colours->TextColourSet = true;
    // Blue sits in the highest of the three colour bytes, as in a Win32 COLORREF, so 0xC00000
    // matches QColor(0, 0, 192).
    colours->TextColour = 0xC00000;  // blue 192
    colours->Transparent = true;
    return 1;
  };
  auto dialog = Open(b.Get());
  // grab paints the dialog and its children at once, so the colours have been asked for by the
  // time the palettes are compared.
  dialog->grab();
  EXPECT_EQ(GetDlgItem(dialog.get(), 10)->palette().color(QPalette::WindowText), QColor(0, 0, 192));
  EXPECT_EQ(GetDlgItem(dialog.get(), 20)->palette().color(QPalette::WindowText),
            dialog->palette().color(QPalette::WindowText));
}

TEST_F(DialogManagerTest, RunModalDialogReturnsTheEndValue) {
  TemplateBuilder b(907);
  b.Button(1, u"OK", 7, 80).Button(2, u"Cancel", 70, 80);
  struct Case {
    const char* name;
    bool end_at_init;
    MessageResult end_value;
  };
  // A dialog may end while it is being initialised or later from its loop, and the value given
  // must come back in either case, including -1.
  const Case kCases[] = {
      {"ended_by_a_posted_message", false, 7},
      {"ended_during_init_dialog", true, 2},
      {"ended_with_minus_one", false, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    g_messages.clear();
    g_react = [&c](QDialog* d, std::uint32_t message, WParam, LParam) -> MessageResult {
      if (message == kWmInitDialog) {
        if (c.end_at_init) {
          // The dialog ends here before its loop has started. RunModalDialog must notice this and
          // return, or it would wait for an end that has already taken place.
          EndDialog(d, c.end_value);
        } else {
          // A posted message arrives only once the modal loop is running, so in these rows
          // EndDialog is called from inside the loop.
          PostDialogMessage(d, kWmUser + 1, 0, 0);
        }
      }
      if (message == kWmUser + 1) EndDialog(d, c.end_value);
      return 0;
    };
    EXPECT_EQ(RunModalDialog(b.Get(), nullptr, RecordingProc, 0), c.end_value);
    ASSERT_FALSE(g_messages.empty());
    // WM_DESTROY is the last message in each case, also when the dialog ended during its
    // initialisation.
    EXPECT_EQ(g_messages.back().Id, kWmDestroy);
  }
}

TEST_F(DialogManagerTest, ComboBoxesAddSortedAndKeepData) {
  TemplateBuilder b(908);
  b.Combo(20, 7, 7).Combo(21, 7, 30, style::kComboDropDownList | style::kComboSort);
  std::unique_ptr<QDialog> dialog(CreateDialogFromTemplate(b.Get(), nullptr, RecordingProc, 0));
  QWidget* plain = GetDlgItem(dialog.get(), 20);
  QWidget* sorted = GetDlgItem(dialog.get(), 21);
  struct Case {
    const char* name;
    QWidget* combo;
    std::vector<int> indexes;
    std::vector<QString> order;
  };
  for (const char16_t* text : {u"delta", u"Alpha", u"charlie", u"bravo"}) {
    const int i = ComboAddString(plain, text);
    // The index just returned is used for the data, so the entry at index 2 carries 102, which is
    // read back further down.
    ComboSetItemData(plain, i, 100 + i);
  }
  std::vector<int> sorted_indexes;
  // An index tells where the entry went at that moment, and later entries may push it on. First
  // delta goes to 0, then Alpha before it to 0, charlie between the two to 1, and bravo before
  // charlie to 1.
  for (const char16_t* text : {u"delta", u"Alpha", u"charlie", u"bravo"}) {
    sorted_indexes.push_back(ComboAddString(sorted, text));
  }
  const Case kCases[] = {
      {"insertion_order", plain, {}, {"delta", "Alpha", "charlie", "bravo"}},
      {"sorted_by_text_ignoring_case",
       sorted,
       {0, 0, 1, 1},
       {"Alpha", "bravo", "charlie", "delta"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto* combo = static_cast<QComboBox*>(c.combo);
    ASSERT_EQ(ComboGetCount(combo), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(combo->itemText(i), c.order[i]);
    if (!c.indexes.empty()) {
      EXPECT_EQ(sorted_indexes, c.indexes);
    }
  }
  EXPECT_EQ(ComboGetItemData(plain, 2), 102u);
  // There are only four entries, and an index past the end reads as 0.
  EXPECT_EQ(ComboGetItemData(plain, 9), 0u);
  ComboSetCurSel(plain, 3);
  EXPECT_EQ(ComboGetCurSel(plain), 3);
  // -1 clears the selection, and the same value is reported while nothing is selected.
  ComboSetCurSel(plain, -1);
  EXPECT_EQ(ComboGetCurSel(plain), -1);
  // Control 99 does not exist, so the combo passed is null; -1 says that nothing was added.
  EXPECT_EQ(ComboAddString(GetDlgItem(dialog.get(), 99), u"x"), -1);
}

TEST_F(DialogManagerTest, AListViewHoldsRowsUnderItsColumnTitles) {
  static constexpr std::array<std::int16_t, 2> kWidths = {40, 30};
  TemplateBuilder b(910);
  // The control's text holds the column titles with a bar between them, so "Name|Size" makes two
  // columns. The widths belong to them in the same order and are dialog units.
  b.List(30, u"Name|Size", 7, 7, 150, 60, kWidths).DefaultButton(1, u"OK", 7, 80);
  b.Button(31, u"Other", 70, 80);
  auto dialog = Open(b.Get());
  QWidget* list = GetDlgItem(dialog.get(), 30);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->metaObject()->className(), "QTreeWidget");
  ASSERT_EQ(ListGetColumnCount(list), 2);
  EXPECT_EQ(util::ToUtf8(GetWindowText(list)), "Name|Size");
  const QFontMetrics metrics(dialog->font());
  const DialogBaseUnits units = BaseUnitsFromFont(
      metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
      metrics.height());
  // Column widths are scaled like any other horizontal measure, here 40 quarters of base X.
  EXPECT_EQ(static_cast<QTreeWidget*>(list)->columnWidth(0), MulDiv(40, units.X, 4));

  // A translation sets the titles through the window text.
  SetWindowText(list, u"Nom|Taille");
  EXPECT_EQ(util::ToUtf8(GetWindowText(list)), "Nom|Taille");
  EXPECT_EQ(static_cast<QTreeWidget*>(list)->headerItem()->text(1), QString("Taille"));

  // Rows have to exist before text can go into them. Setting a text never adds a row, as the call
  // for row 3 further down shows.
  ListSetRowCount(list, 3);
  ASSERT_EQ(ListGetRowCount(list), 3);
  for (int row = 0; row < 3; ++row) {
    ListSetItemText(list, row, 0, u"file" + util::DecimalText(row));
    ListSetItemText(list, row, 1, util::DecimalText(row * 100));
  }
  EXPECT_EQ(util::ToUtf8(ListGetItemText(list, 2, 0)), "file2");
  EXPECT_EQ(util::ToUtf8(ListGetItemText(list, 1, 1)), "100");
  // Out of range: nothing set, nothing read.
  ListSetItemText(list, 3, 0, u"x");
  ListSetItemText(list, 0, 2, u"x");
  EXPECT_EQ(ListGetRowCount(list), 3);
  EXPECT_EQ(ListGetItemText(list, 3, 0), u"");
  EXPECT_EQ(ListGetItemText(list, 0, 2), u"");
  ListSetRowCount(list, -1);
  // The three rows and their texts are needed below, so a wrong count must not empty the list.
  EXPECT_EQ(ListGetRowCount(list), 3) << "a negative count changes nothing";
  // Shrinking keeps the first rows as they were.
  ListSetRowCount(list, 1);
  ASSERT_EQ(ListGetRowCount(list), 1);
  EXPECT_EQ(util::ToUtf8(ListGetItemText(list, 0, 0)), "file0");
  // Row 1 held file1 before the list was shortened. Growing again makes a new row and must not
  // bring the old text back.
  ListSetRowCount(list, 2);
  EXPECT_EQ(ListGetItemText(list, 1, 0), u"") << "rows added at the end are empty";

  EXPECT_EQ(ListGetSelectedRow(list), -1);
  // The list has two rows at this point, so 1 is the last valid one. Here too -1 means no row,
  // both when read and when set.
  ListSelectRow(list, 1);
  EXPECT_EQ(ListGetSelectedRow(list), 1);
  ListSelectRow(list, -1);
  EXPECT_EQ(ListGetSelectedRow(list), -1);

  // Other widgets are no lists.
  QWidget* button = GetDlgItem(dialog.get(), 31);
  // On a button the setter has no effect, and the readers give 0 or empty text, so callers need
  // not check the kind of control first.
  ListSetRowCount(button, 4);
  EXPECT_EQ(ListGetRowCount(button), 0);
  EXPECT_EQ(ListGetColumnCount(button), 0);
  EXPECT_EQ(ListGetItemText(button, 0, 0), u"");
}

// A user's double click: press, release, the second press as a double click, release.
void DoubleClick(QWidget* target, QPoint at) {
  // A mouse event carries its point both relative to the widget and on the screen, and the two
  // have to agree.
  const QPointF global = target->mapToGlobal(QPointF(at));
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                  QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
    // The held buttons describe the state after the event, so a release reports none while both
    // presses report the left one.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, QPointF(at), global, Qt::LeftButton, held, Qt::NoModifier);
    // sendEvent delivers before it returns and does not take ownership, so an event on the stack
    // will do and the notifications are there when this function ends.
    QApplication::sendEvent(target, &event);
  }
}

TEST_F(DialogManagerTest, ADoubleClickOnAListRowIsNotifiedAndEnterStaysWithTheDialog) {
  static constexpr std::array<std::int16_t, 2> kWidths = {40, 30};
  TemplateBuilder b(911);
  b.List(30, u"Name|Size", 7, 7, 150, 60, kWidths).DefaultButton(1, u"OK", 7, 80);
  auto dialog = Open(b.Get());
  auto* list = static_cast<QTreeWidget*>(GetDlgItem(dialog.get(), 30));
  ListSetRowCount(list, 2);
  ListSetItemText(list, 0, 0, u"first");
  ListSetItemText(list, 1, 0, u"second");
  struct Notified {
    WParam id;
    ControlNotification notification;
  };
  std::vector<Notified> notified;
  g_react = [&](QDialog*, std::uint32_t message, WParam w, LParam l) -> MessageResult {
    // L points to the notification only while the message is being handled, so its contents are
    // copied and not the pointer.
    if (message == kWmNotify) notified.push_back({w, *reinterpret_cast<ControlNotification*>(l)});
    return 0;
  };
  struct Case {
    const char* name;
    // Worked out just before each click, because a row's rectangle depends on how the list is laid
    // out at that time.
    std::function<QPoint()> where;
    int row;  // -1: no notification
  };
  const Case kCases[] = {
      {"second_row", [&] { return list->visualItemRect(list->topLevelItem(1)).center(); }, 1},
      {"first_row", [&] { return list->visualItemRect(list->topLevelItem(0)).center(); }, 0},
      {"below_the_rows", [&] { return QPoint(10, list->viewport()->height() - 3); }, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    notified.clear();
    // The clicks go to the viewport, since that is where an item view receives its mouse events
    // and where visualItemRect has its origin.
    DoubleClick(list->viewport(), c.where());
    if (c.row < 0) {
      EXPECT_TRUE(notified.empty());
      continue;
    }
    // The gesture consists of two presses and two releases but may be reported only once.
    ASSERT_EQ(notified.size(), 1u);
    // The control's id is given twice, as W and inside the notification, and both must agree.
    EXPECT_EQ(notified[0].id, 30u);
    EXPECT_EQ(notified[0].notification.Id, 30);
    EXPECT_EQ(notified[0].notification.Control, list);
    EXPECT_EQ(notified[0].notification.Code, kNmDblClk);
    EXPECT_EQ(notified[0].notification.Row, c.row);
  }
  // Enter in the list presses the dialog's default button, as in any other control.
  notified.clear();
  g_messages.clear();
  list->setFocus();
  // With a row selected, Enter might be taken as activating it. It must instead give the command
  // of the default button and no notification.
  ListSelectRow(list, 0);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_TRUE(notified.empty());
  ASSERT_EQ(Commands().size(), 1u);
  EXPECT_EQ(LowWord(Commands()[0].W), 1);
}

TEST_F(DialogManagerTest, CenterWindowUsesTheScreenSize) {
  TemplateBuilder b(909);
  b.Button(1, u"OK", 7, 80);
  auto dialog = Open(b.Get());
  CenterWindow(dialog.get());
  const QSize screen = dialog->screen()->geometry().size();
  const QRect frame = dialog->frameGeometry();
  // The whole frame is centred, title bar and borders included, which is why frameGeometry is
  // used. The integer division cuts halves off, as CenteredPosition does.
  EXPECT_EQ(frame.topLeft(),
            QPoint((screen.width() - frame.width()) / 2, (screen.height() - frame.height()) / 2));
}

}  // namespace
}  // namespace orvanta::platform::gui
