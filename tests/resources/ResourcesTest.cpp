#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "resources/DialogTemplate.h"
#include "resources/Images.h"
#include "resources/MenuTemplate.h"
#include "resources/ResourceIds.h"
#include "resources/StringTable.h"
#include "util/Utf16.h"

namespace orvanta::resources {
namespace {

// Keeps template order and repeated ids, so comparing the result with a literal list checks the
// sequence of controls and not just which ones exist.
std::vector<std::int32_t> IdsOf(const DialogTemplate& dialog) {
  std::vector<std::int32_t> ids;
  for (const auto& c : dialog.Controls) ids.push_back(c.Id);
  return ids;
}

// The strict less-than proves that the numbers are unique as well as sorted. Lookup is compared by
// address, so it must return the table's own entry and not an equal copy. A number without a
// dialog gives a null pointer.
TEST(DialogTemplates, AreListedInAscendingNumberAndFoundByNumber) {
  const auto all = AllDialogTemplates();
  ASSERT_EQ(all.size(), 4u);
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].Number, all[i].Number);
  for (const auto& d : all) EXPECT_EQ(FindDialogTemplate(d.Number), &d);
  EXPECT_EQ(FindDialogTemplate(108), nullptr);
  EXPECT_EQ(FindDialogTemplate(0), nullptr);
}

TEST(DialogTemplates, HeadersAndControlOrder) {
  struct Case {
    const char* name;
    std::int32_t number;
    std::u16string_view caption;
    std::int16_t width, height;
    bool minimize_box;
    std::vector<std::int32_t> ids;
  };
  const Case kCases[] = {
      {"crash_report", kCrashReportDialog, u"异常 !", 270, 125, false, {1003, 1002, 1004, 3, 1, 2}},
      // The capture list and its title and summary follow the controls of the settings; Start a
      // browser comes last.
      {"main", kMainDialog, u"Orvanta ", 372, 396, true, {1005, 1013, 1006, 1007, 1008, 1011,
                                                          1015, 1016, 1019, 1017, 1018, 1009,
                                                          1010, 1020, 1012, 1,    1000, 1001,
                                                          1002, 1014, 1021, 1023, 1024, 1022,
                                                          1025, 1026, 1027, 1070}},
      // The key log and the programs below the buttons, in a taller dialog.
      {"advanced",
       kAdvancedOptionsDialog,
       u"高级选项",
       290,
       208,
       false,
       {1022, 1021, 1, 2, 1025, 1026, 1027, 1028, 1029, 1030, 1031, 1040, 1041, 1042, 1043, 1044}},
      {"about", kAboutDialog, u"", 195, 78, false, {1, -1, 1002, 1004, 1005, 1006}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const DialogTemplate* d = FindDialogTemplate(c.number);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->Caption == c.caption);
    EXPECT_TRUE(d->FontName == u"宋体");
    EXPECT_EQ(d->FontPointSize, 9);
    EXPECT_EQ(d->Width, c.width);
    EXPECT_EQ(d->Height, c.height);
    const std::uint32_t base =
        style::kPopup | style::kCaption | style::kSysMenu | style::kModalFrame;
    EXPECT_EQ(d->Style, base | (c.minimize_box ? style::kMinimizeBox : 0u));
    EXPECT_EQ((d->Style & style::kVisible), 0u) << "templates are created hidden";
    EXPECT_EQ(IdsOf(*d), c.ids);
  }
}

TEST(DialogTemplates, SelectedControlsCarryTheirFullRecord) {
  struct Case {
    const char* name;
    std::int32_t dialog;
    std::size_t index;
    ControlTemplate expected;
  };
  using namespace style;
  const std::uint32_t kc = kChild | kVisible;
  static constexpr std::array<std::int16_t, 5> kMainListColumns = {58, 62, 48, 122, 48};
  const Case kCases[] = {
      {"main_address_combo",
       kMainDialog,
       0,
       {1005, ControlKind::ComboBox, u"ComboBox",
        kc | kTabStop | kVScroll | kComboDropDownList | kComboSort, u"", 82, 12, 90, 67}},
      {"main_size_edit_digits_only",
       kMainDialog,
       21,
       {1023, ControlKind::Edit, u"Edit", kc | kTabStop | kBorder | kEditNumber | kEditAutoHScroll,
        u"", 248, 240, 37, 13}},
      {"main_exit_is_default",
       kMainDialog,
       15,
       {1, ControlKind::DefaultPushButton, u"Button", kc | kTabStop | kButtonDefPush, u"退出", 301,
        272, 63, 15}},
      {"main_group_box",
       kMainDialog,
       19,
       {1014, ControlKind::GroupBox, u"Button", kc | kButtonGroupBox, u"捕获选项", 15, 107, 309,
        157}},
      {"main_delete_check_keeps_trailing_blank",
       kMainDialog,
       20,
       {1021, ControlKind::AutoCheckBox, u"Button", kc | kTabStop | kButtonAutoCheckBox,
        u"在捕获被停止之后，自动删除小于KB文件： ", 21, 241, 222, 11}},
      {"main_start_a_browser_beside_open_folder",
       kMainDialog,
       27,
       {1070, ControlKind::PushButton, u"Button", kc | kTabStop | kButtonPush, u"启动浏览器", 245,
        69, 111, 14}},
      {"advanced_editable_unsorted_combo",
       kAdvancedOptionsDialog,
       1,
       {1021, ControlKind::ComboBox, u"ComboBox", kc | kTabStop | kVScroll | kComboDropDown, u"",
        140, 6, 60, 124}},
      {"advanced_keep_open",
       kAdvancedOptionsDialog,
       4,
       {1025, ControlKind::AutoCheckBox, u"Button", kc | kTabStop | kButtonAutoCheckBox,
        u"保持被捕获的文件被打开，直到捕获完成。", 7, 28, 266, 11}},
      {"advanced_segments",
       kAdvancedOptionsDialog,
       9,
       {1030, ControlKind::AutoCheckBox, u"Button", kc | kTabStop | kButtonAutoCheckBox,
        u"合并HLS和DASH分段数据流", 7, 96, 266, 11}},
      {"advanced_keep_segments_last",
       kAdvancedOptionsDialog,
       10,
       {1031, ControlKind::AutoCheckBox, u"Button", kc | kTabStop | kButtonAutoCheckBox,
        u"合并后保留单个分段文件", 7, 109, 266, 11}},
      {"about_icon",
       kAboutDialog,
       1,
       {-1, ControlKind::Icon, u"Static", kc | kStaticIcon, u"", 14, 15, 21, 20, kProgramIcon}},
      {"about_translator_label",
       kAboutDialog,
       4,
       {1005, ControlKind::Static, u"Static", kc | kStaticLeft, u"转换:", 7, 51, 45, 8}},
      {"crash_report_text",
       kCrashReportDialog,
       1,
       {1002, ControlKind::Edit, u"Edit",
        kc | kTabStop | kBorder | kVScroll | kEditMultiLine | kEditReadOnly, u"", 7, 18, 255, 63}},
      {"main_capture_list_titles_its_five_columns",
       kMainDialog,
       25,
       {1026, ControlKind::ListView, u"SysListView32",
        kc | kTabStop | kBorder | kListReport | kListSingleSelection | kListShowSelectionAlways,
        u"文件|类型|大小|状态|程序", 11, 305, 350, 74, 0, kMainListColumns}},
      {"main_capture_summary_filled_at_run_time",
       kMainDialog,
       26,
       {1027, ControlKind::Static, u"Static", kc | kStaticLeft, u"", 11, 383, 350, 9}},
      {"crash_report_copy_is_default",
       kCrashReportDialog,
       3,
       {3, ControlKind::DefaultPushButton, u"Button", kc | kTabStop | kButtonDefPush,
        u"复制异常信息", 7, 104, 80, 14}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const DialogTemplate* d = FindDialogTemplate(c.dialog);
    ASSERT_NE(d, nullptr);
    ASSERT_LT(c.index, d->Controls.size());
    const ControlTemplate& got = d->Controls[c.index];
    EXPECT_EQ(got.Id, c.expected.Id);
    EXPECT_EQ(got.Kind, c.expected.Kind);
    EXPECT_TRUE(got.ClassName == c.expected.ClassName);
    EXPECT_EQ(got.Style, c.expected.Style);
    EXPECT_EQ(util::ToUtf8(got.Text), util::ToUtf8(c.expected.Text));
    EXPECT_EQ(got.X, c.expected.X);
    EXPECT_EQ(got.Y, c.expected.Y);
    EXPECT_EQ(got.Width, c.expected.Width);
    EXPECT_EQ(got.Height, c.expected.Height);
    EXPECT_EQ(got.Image, c.expected.Image);
    EXPECT_TRUE(std::ranges::equal(got.ColumnWidths, c.expected.ColumnWidths));
  }
}

// Applies to every dialog in the table, so a new one is covered without adding a case. The set
// starts empty for each dialog, because ids may repeat between dialogs: 1002 occurs in the main,
// about and crash report dialogs.
TEST(DialogTemplates, ControlIdsAreUniqueWithinADialogAndKindsMatchClasses) {
  for (const auto& d : AllDialogTemplates()) {
    SCOPED_TRACE(d.Number);
    std::set<std::int32_t> seen;
    for (const auto& c : d.Controls) {
      // Controls that are never looked up may share -1, as the icon of the about dialog has, so
      // ids that are not positive are left out of the check.
      if (c.Id > 0) {
        EXPECT_TRUE(seen.insert(c.Id).second) << c.Id;
      }
      EXPECT_NE(c.Style & style::kChild, 0u);
      EXPECT_NE(c.Style & style::kVisible, 0u);
      EXPECT_GT(c.Width, 0);
      EXPECT_GT(c.Height, 0);
      // Static and Icon keep this starting value; the other kinds replace it in the switch.
      std::u16string_view expected_class = u"Static";
      switch (c.Kind) {
        case ControlKind::PushButton:
        case ControlKind::DefaultPushButton:
        case ControlKind::AutoCheckBox:
        case ControlKind::GroupBox:
          expected_class = u"Button";
          break;
        case ControlKind::Edit:
          expected_class = u"Edit";
          break;
        case ControlKind::ComboBox:
          expected_class = u"ComboBox";
          break;
        case ControlKind::DateTimePicker:
          expected_class = u"SysDateTimePick32";
          break;
        case ControlKind::ListView:
          // Separators stand between titles, so the count is one more than their number:
          // 文件|类型|大小|状态 has three separators and needs four widths.
          expected_class = u"SysListView32";
          // One width per column title.
          EXPECT_EQ(c.ColumnWidths.size(),
                    static_cast<std::size_t>(std::ranges::count(c.Text, kColumnSeparator) + 1));
          break;
        case ControlKind::Static:
        case ControlKind::Icon:
          break;
      }
      EXPECT_TRUE(c.ClassName == expected_class) << c.Id;
    }
  }
}

TEST(StringTable, HoldsTheMessagesAndTheCaptureListTexts) {
  struct Case {
    const char* name;
    std::uint32_t number;
    std::u16string_view text;
  };
  const Case kCases[] = {
      {"folder_picker_title", 1, u"选择文件夹保存所有被捕获的文件 "},
      {"exit_question", 2, u"您是否想停止捕获文件和退出从Orvanta ？"},
      {"folder_not_accessible", 3, u"不能访问指定的文件夹! "},
      {"start_failed", 4, u"没有开始捕获过程。 如果您不是有管理员特权的，用户错误可能生成。 "},
      {"no_privilege", 5,
       u"没有开始捕获过程：捕获需要 root 权限或 CAP_NET_RAW 权能。"
       u"请用以下命令为程序授予该权能（只需一次）：sudo setcap cap_net_raw=ep %1"},
      {"folder_not_opened", 6,
       u"无法打开保存文件夹：没有文件管理器或文件夹打开程序（xdg-open）响应。捕获的文件保存在 %1"},
      {"first_kind", feedback_string::kKindFlv, u"Flash视频"},
      {"incomplete_takes_its_parts", feedback_string::kIncomplete, u"不完整：%1"},
      {"last_feedback_text", feedback_string::kFolderNotShown,
       u"无法打开文件夹：没有文件管理器或文件夹打开程序（xdg-open）响应。文件保存在 %1"},
      {"first_format_name", format_string::kVideo, u"%1视频"},
      {"last_format_name", format_string::kManifest, u"%1清单"},
      {"zero", 0, u""},
      {"seven", 7, u""},
      {"below_the_list_texts", 19, u""},
      {"above_the_format_names", 53, u""},
      {"folder_in_use_names_the_holder", 83,
       u"没有开始捕获过程：另一个捕获过程（进程 %2，%3）正在写入保存文件夹 %1。"
       u"请选择其他文件夹，或先停止那个捕获过程。"},
      {"above_the_start_check_texts", 85, u""},
      {"program_column_title", feedback_string::kProgramColumn, u"程序"},
      {"not_looked_up_last", feedback_string::kProgramNotLookedUp, u"（未查询）"},
      {"browser_not_started", browser_string::kNotStarted, u"无法启动浏览器：%1"},
      {"above_the_browser_texts", 102, u""},
      {"far", 65535, u""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(util::ToUtf8(FindString(c.number)), util::ToUtf8(c.text));
  }
  // 1 to 6, 20 to 52, 60 to 75, 80 to 84 and 90 to 101, each without a gap, in ascending order.
  std::vector<std::uint32_t> expected;
  for (const auto& [first, last] :
       {std::pair{1u, 6u}, {20u, 52u}, {60u, 75u}, {80u, 84u}, {90u, 101u}}) {
    for (std::uint32_t n = first; n <= last; ++n) expected.push_back(n);
  }
  std::vector<std::uint32_t> numbers;
  for (const auto& text : AllStrings()) {
    numbers.push_back(text.Number);
    EXPECT_FALSE(text.Text.empty()) << text.Number;
  }
  EXPECT_EQ(numbers, expected);
}

TEST(MenuTemplates, TheProgramHasNoMenus) {
  EXPECT_TRUE(AllMenuTemplates().empty());
}

// Checks the row count and each row's length with fatal assertions before indexing into them, so a
// short table stops the test instead of reading past its end.
TEST(Images, TablesAreCompleteAndUseOnlyTheirPalette) {
  for (const PixelImage* image : {&ProgramIcon(), &HandCursor()}) {
    SCOPED_TRACE(image->Number);
    EXPECT_EQ(FindImage(image->Number), image);
    EXPECT_EQ(image->Width, 32);
    EXPECT_EQ(image->Height, 32);
    ASSERT_EQ(image->Rows.size(), 32u);
    std::string symbols;
    for (const auto& p : image->Palette) symbols.push_back(p.Symbol);
    int opaque = 0;
    for (int y = 0; y < image->Height; ++y) {
      ASSERT_EQ(image->Rows[y].size(), 32u) << "row " << y;
      for (int x = 0; x < image->Width; ++x) {
        // Each character of a row must be a palette symbol; a mistyped one is reported with its
        // column and row.
        EXPECT_NE(symbols.find(image->Rows[y][x]), std::string::npos) << x << "," << y;
        // The top byte of a pixel is its alpha: 0xFF000000 shifted right by 24 gives 255, an
        // opaque black, while 0 is fully transparent. The count guards against an image that is
        // blank or nearly so.
        if ((PixelAt(*image, x, y) >> 24) != 0) ++opaque;
      }
    }
    EXPECT_GT(opaque, 100);
    // Coordinates run from 0 to 31. One step outside, to the left or below, must read as
    // transparent.
    EXPECT_EQ(PixelAt(*image, -1, 0), 0u);
    EXPECT_EQ(PixelAt(*image, 0, 32), 0u);
  }
  EXPECT_EQ(FindImage(102), nullptr);
}

TEST(Images, HandCursorPointsWithItsHotSpot) {
  const PixelImage& hand = HandCursor();
  EXPECT_EQ(hand.Number, kHandCursor);
  EXPECT_EQ(hand.HotSpotX, 7);
  EXPECT_EQ(hand.HotSpotY, 0);
  // The hot spot is the fingertip: an opaque pixel in the top row, the middle of the tip.
  EXPECT_EQ(PixelAt(hand, 7, 0), 0xFF000000u);
  // Finds the leftmost and rightmost opaque columns of the top row. Their middle must be the hot
  // spot's column: columns 6 to 8 would give 14 / 2 = 7. Integer division also accepts a sum of
  // 15, as with 6 to 9. A row without opaque pixels leaves both at -1 and fails.
  int first = -1, last = -1;
  for (int x = 0; x < 32; ++x) {
    if ((PixelAt(hand, x, 0) >> 24) != 0) {
      if (first < 0) first = x;
      last = x;
    }
  }
  EXPECT_EQ((first + last) / 2, 7);
  // Monochrome: every pixel is transparent, black or white.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const auto c = PixelAt(hand, x, y);
      EXPECT_TRUE(c == 0 || c == 0xFF000000u || c == 0xFFFFFFFFu);
    }
}

}  // namespace
}  // namespace orvanta::resources
