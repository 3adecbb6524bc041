#include "app/dialogs/MainDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTreeWidget>

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/dialogs/CaptureFeedback.h"
#include "app/dialogs/MainDialogRules.h"
#include "convert/ConverterToolkit.h"
#include "platform/File.h"
#include "platform/SaveFolder.h"
#include "resources/StringTable.h"
#include "tests/capture/Connection.h"
#include "tests/convert/CaptureBuilders.h"
#include "tests/dialogs/DialogTestKit.h"
#include "tests/dialogs/MainDialogRun.h"
#include "tests/dialogs/ScriptedDownloads.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/ScriptedCapture.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::dialogs {
namespace {

namespace fs = std::filesystem;
using namespace main_id;
using test::Click;
using test::Control;
using test::Enabled;
using test::FakeServices;
using test::SetText;
using test::Text;
using test::WhileModal;

// The four bytes keep their written order in memory, so the number is in network byte order
// whatever the machine. On a little-endian one Ip(10, 0, 0, 2) is 0x0200000A, so comparing two of
// these numbers does not give the order of their texts.
std::uint32_t Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return std::bit_cast<std::uint32_t>(std::array<std::uint8_t, 4>{a, b, c, d});
}

using test::MainDialogRun;

TEST(MainDialog, LeavingIdleStoresTheFieldsOnlyThroughExitOrEnter) {
  enum class Leave { ExitButton, EnterInAField, Escape, CloseBox };
  struct Case {
    const char* name;
    Leave leave;
    // What DoModal returns. In this table it equals `stored`, but the two are checked apart
    // because a caller relies on the result while the fields go through Settings.
    bool result;
    bool stored;
  };
  const Case kCases[] = {
      {"exit_button", Leave::ExitButton, true, true},
      {"enter_in_the_prefix_field_is_exit", Leave::EnterInAField, true, true},
      {"escape", Leave::Escape, false, false},
      {"close_box", Leave::CloseBox, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MainDialogRun run;
    const bool result = run.Run([&](QDialog* d) {
      // Two edits of different kinds, a text and a check box, so that storing only part of the
      // fields would be noticed. Their starting values are "V" and 1.
      SetText(d, kPrefix, u"clip");
      Click(d, kCaptureFlv);  // was on
      switch (c.leave) {
        case Leave::ExitButton:
          Click(d, kExit);
          break;
        case Leave::EnterInAField:
          // The key goes to the field and not to the dialog, which shows that Enter typed while
          // editing still acts as Exit.
          Control(d, kPrefix)->setFocus();
          test::PressKey(Control(d, kPrefix), Qt::Key_Return);
          break;
        case Leave::Escape:
          test::PressKey(d, Qt::Key_Escape);
          break;
        case Leave::CloseBox:
          d->close();
          break;
      }
      // Checked inside the script because the ending has to follow from the action itself; once
      // Run has returned the dialog is over in any case.
      EXPECT_TRUE(platform::gui::DialogEnded(d));
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(run.dialog.Settings.FilenamePrefix, c.stored ? u"clip" : u"V");
    EXPECT_EQ(run.dialog.Settings.Options.CaptureFLV, c.stored ? 0u : 1u);
    EXPECT_TRUE(run.services.Messages.empty()) << "no question while idle";
  }
}

// Covers the way from the record to the controls: values are put into Settings before the dialog
// opens, and the window must show those and not its own defaults.
TEST(MainDialog, ShowsTheSettingsCopyAndFocusesTheFolderField) {
  MainDialogRun run;
  run.dialog.Settings.AutoOpenFolder = 1;
  run.dialog.Settings.Options.CaptureSWF = 1;
  run.dialog.Settings.Options.CaptureMMS = 0;
  run.dialog.Settings.Options.AutoDeleteFileSize = 321;
  run.Run([&](QDialog* d) {
    EXPECT_EQ(Text(d, kSaveFolder), run.dir.Text("Files"));
    EXPECT_EQ(Text(d, kPrefix), u"V");
    EXPECT_EQ(Text(d, kAutoDeleteSize), u"321");
    EXPECT_TRUE(platform::gui::IsChecked(Control(d, kAutoOpenFolder)));
    EXPECT_TRUE(platform::gui::IsChecked(Control(d, kCaptureSwf)));
    EXPECT_FALSE(platform::gui::IsChecked(Control(d, kCaptureMms)));
    EXPECT_EQ(d->focusWidget(), Control(d, kSaveFolder));
    EXPECT_FALSE(d->windowIcon().isNull());
    Click(d, kExit);
  });
}

TEST(MainDialog, AddressListIsInTextOrderAndFallsBackToTheFirstEntry) {
  struct Case {
    const char* name;
    std::uint32_t saved;
    QString shown;
    std::uint32_t stored;
  };
  const Case kCases[] = {
      {"saved_address_selected", Ip(192, 168, 0, 5), "192.168.0.5", Ip(192, 168, 0, 5)},
      {"unknown_address_takes_the_first", Ip(10, 9, 9, 9), "10.0.0.2", Ip(10, 0, 0, 2)},
      {"loopback_is_never_listed", Ip(127, 0, 0, 1), "10.0.0.2", Ip(10, 0, 0, 2)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MainDialogRun run;
    run.services.Addresses = {Ip(192, 168, 0, 5), Ip(127, 0, 0, 1), Ip(10, 0, 0, 2)};
    run.dialog.Settings.IPAddress = c.saved;
    run.Run([&](QDialog* d) {
      auto* combo = qobject_cast<QComboBox*>(Control(d, kAddress));
      // A failed ASSERT here returns from the script lambda only, not from the test.
      ASSERT_NE(combo, nullptr);
      ASSERT_EQ(combo->count(), 2);
      EXPECT_EQ(combo->itemText(0), "10.0.0.2");
      EXPECT_EQ(combo->itemText(1), "192.168.0.5");
      EXPECT_EQ(combo->currentText(), c.shown);
      Click(d, kExit);
    });
    EXPECT_EQ(run.dialog.Settings.IPAddress, c.stored);
  }
}

// The choice is kept in two fields of which one is in use at a time: an IPv4 choice stores its
// number and empties the text, an IPv6 choice stores its text and sets the number to 0. When both
// are filled on entry, as in the first case, the IPv6 text wins.
TEST(MainDialog, AddressListOffersIpv6AddressesAndStoresTheChoiceAsText) {
  // The parse result is dereferenced without a check, so the literals given to it must be valid
  // IPv6 addresses.
  const auto v6 = [](const char* text) { return *platform::ParseIPv6Address(text); };
  struct Case {
    const char* name;
    std::uint32_t saved;
    std::u16string saved6;
    int pick;  // -1: leave the selection
    QString shown;
    std::uint32_t stored;
    std::u16string stored6;
  };
  const Case kCases[] = {
      {"saved_ipv6_selected", Ip(10, 0, 0, 2), u"2001:db8::7", -1, "2001:db8::7", 0,
       u"2001:db8::7"},
      {"ipv4_kept_as_the_number", Ip(10, 0, 0, 2), u"", -1, "10.0.0.2", Ip(10, 0, 0, 2), u""},
      {"picking_ipv6", Ip(10, 0, 0, 2), u"", 2, "fe80::1", 0, u"fe80::1"},
      {"picking_ipv4_forgets_ipv6", 0, u"fe80::1", 0, "10.0.0.2", Ip(10, 0, 0, 2), u""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MainDialogRun run;
    run.services.Addresses = {Ip(10, 0, 0, 2), Ip(127, 0, 0, 1)};
    // Again unsorted and with a loopback address. Two of these and one of the IPv4 addresses
    // remain, which gives the three entries expected below.
    run.services.Addresses6 = {v6("fe80::1"), v6("::1"), v6("2001:db8::7")};
    run.dialog.Settings.IPAddress = c.saved;
    run.dialog.Settings.IPv6Address = c.saved6;
    run.Run([&](QDialog* d) {
      auto* combo = qobject_cast<QComboBox*>(Control(d, kAddress));
      ASSERT_NE(combo, nullptr);
      ASSERT_EQ(combo->count(), 3);
      EXPECT_EQ(combo->itemText(0), "10.0.0.2");
      EXPECT_EQ(combo->itemText(1), "2001:db8::7");
      EXPECT_EQ(combo->itemText(2), "fe80::1");
      if (c.pick >= 0) combo->setCurrentIndex(c.pick);
      EXPECT_EQ(combo->currentText(), c.shown);
      Click(d, kExit);
    });
    EXPECT_EQ(run.dialog.Settings.IPAddress, c.stored);
    EXPECT_EQ(run.dialog.Settings.IPv6Address, c.stored6);
  }
}

TEST(MainDialog, AnEmptyAddressListStoresAddress0) {
  MainDialogRun run;
  run.dialog.Settings.IPAddress = Ip(10, 0, 0, 2);
  run.Run([&](QDialog* d) { Click(d, kExit); });
  EXPECT_EQ(run.dialog.Settings.IPAddress, 0u);
}

TEST(MainDialog, IdleEnablingAndTheSizeFieldFollowingTheCheckBox) {
  MainDialogRun run;
  run.Run([&](QDialog* d) {
    EXPECT_FALSE(Enabled(d, kStop));
    EXPECT_TRUE(Enabled(d, kStart));
    EXPECT_TRUE(Enabled(d, kExit));
    EXPECT_FALSE(Enabled(d, kAutoDeleteSize));
    // This box writes to the record on the click itself, as the check two lines down shows before
    // any Exit. The other edits wait for the dialog to be left through Exit or Enter, or for
    // Start.
    Click(d, kAutoDelete);
    EXPECT_TRUE(Enabled(d, kAutoDeleteSize));
    EXPECT_EQ(run.dialog.Settings.Options.AutoDeleteSmallFiles, 1u);
    Click(d, kAutoDelete);
    EXPECT_FALSE(Enabled(d, kAutoDeleteSize));
    EXPECT_EQ(run.dialog.Settings.Options.AutoDeleteSmallFiles, 0u);
    Click(d, kExit);
  });
}

TEST(MainDialog, AnEmptySizeFieldStores0) {
  MainDialogRun run;
  // Auto-delete is on from the beginning so that the size field is enabled and can be edited as a
  // user would.
  run.dialog.Settings.Options.AutoDeleteSmallFiles = 1;
  run.Run([&](QDialog* d) {
    SetText(d, kAutoDeleteSize, u"");
    Click(d, kExit);
  });
  EXPECT_EQ(run.dialog.Settings.Options.AutoDeleteFileSize, 0u);
}

TEST(MainDialog, ChooseFolderShowsThePickedFolderAndKeepsTheFieldOnCancel) {
  struct Case {
    const char* name;
    // std::nullopt plays the user cancelling the folder picker.
    std::optional<std::u16string> chosen;
    std::u16string shown;
  };
  const Case kCases[] = {
      {"picked", u"/data/picked", u"/data/picked"},
      {"cancelled", std::nullopt, u"/typed/here"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MainDialogRun run;
    run.services.ChosenFolder = c.chosen;
    run.Run([&](QDialog* d) {
      // Typed before the picker opens and different from the stored folder, so the test can tell
      // which of the two the picker starts from and which one survives a cancel.
      SetText(d, kSaveFolder, u"/typed/here");
      Click(d, kChooseFolder);
      EXPECT_EQ(Text(d, kSaveFolder), c.shown);
      Click(d, kExit);
    });
    EXPECT_EQ(run.services.PickerStart, u"/typed/here") << "the picker starts at the typed folder";
    EXPECT_EQ(run.services.PickerTitle, resources::FindString(1));
    EXPECT_EQ(run.dialog.Settings.SaveFolder, c.shown);
  }
}

TEST(MainDialog, OpenFolderOpensTheTypedFolder) {
  MainDialogRun run;
  run.Run([&](QDialog* d) {
    // Differs from the folder Settings held when the dialog opened, so the check below proves that
    // the text in the field is what gets opened.
    SetText(d, kSaveFolder, u"/typed/folder");
    Click(d, kOpenFolder);
    Click(d, kExit);
  });
  ASSERT_EQ(run.services.Opened.size(), 1u);
  EXPECT_EQ(run.services.Opened[0], u"/typed/folder");
}

// Text `number` with its "%1" filled in, as the message box shows it.
std::u16string Filled(std::uint32_t number, std::u16string_view path) {
  std::u16string text(resources::FindString(number));
  const auto at = text.find(u"%1");
  if (at != std::u16string::npos) text.replace(at, 2, path);
  return text;
}

TEST(MainDialog, OpenFolderThatFailsSaysWhereTheFilesAre) {
  struct Case {
    const char* name;
    bool can_open;  // an opener is there
    int exit_code;  // how it ends
    bool said;
  };
  const Case kCases[] = {
      {"no_opener", false, 0, true},
      {"opener_without_a_handler", true, 3, true},
      {"opener_that_fails", true, 4, true},
      {"opened", true, 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MainDialogRun run;
    run.services.CanOpen = c.can_open;
    run.services.OpenerExitCode = c.exit_code;
    run.Run([&](QDialog* d) {
      SetText(d, kSaveFolder, u"/typed/folder");
      Click(d, kOpenFolder);
      test::ProcessPending();
      Click(d, kExit);
    });
    const std::vector<std::string> events =
        c.said ? std::vector<std::string>{"open", "message"} : std::vector<std::string>{"open"};
    EXPECT_EQ(run.services.Events, events);
    // The button is the user's own wish to look: the file manager may take the focus.
    EXPECT_EQ(run.services.KeptFocus, std::vector<bool>{false});
    if (!c.said) continue;
    ASSERT_EQ(run.services.Messages.size(), 1u);
    EXPECT_EQ(run.services.Messages[0].Text, Filled(6, u"/typed/folder"));
    EXPECT_NE(run.services.Messages[0].Text.find(u"/typed/folder"), std::u16string::npos);
    EXPECT_EQ(run.services.Messages[0].Flags, kMbOk | kMbIconExclamation);
  }
}

// Text `number` with "%1", "%2", ... filled in from `values`, as the message box shows it.
std::u16string FilledWith(std::uint32_t number, const std::vector<std::u16string>& values) {
  std::u16string text(resources::FindString(number));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::u16string mark = u"%" + util::FromUtf8(std::to_string(i + 1));
    const auto at = text.find(mark);
    if (at != std::u16string::npos) text.replace(at, mark.size(), values[i]);
  }
  return text;
}

std::u16string Utf16(const std::string& text) {
  return util::FromUtf8(text);
}

TEST(MainDialog, StartChecksWhatItNeedsAndLeavesNothingWhenItFails) {
  using Kind = platform::CaptureError::Kind;
  enum class Folder { Missing, FileInTheWay, ReadOnly, HeldByAnotherCapture };
  struct Case {
    const char* name;
    const char* folder;  // inside the temporary folder
    Folder state;
    const char* prefix;
    bool holds_right;  // the capture right, as the opener says before any open
    bool open_fails;   // the open itself fails (with `failure`)
    Kind failure;
    std::uint32_t message;
    int opens;  // opens of the capture
  };
  const Case kCases[] = {
      {"no_capture_right", "a/b/c", Folder::Missing, "V", false, false, Kind::None, 5, 0},
      {"open_denied", "a/b/c", Folder::Missing, "V", true, true, Kind::NoPermission, 5, 1},
      {"no_interface_holds_the_address", "n", Folder::Missing, "V", true, true, Kind::NoInterface,
       4, 1},
      {"prefix_with_a_separator", "p", Folder::Missing, "x/y", true, false, Kind::None, 80, 0},
      {"prefix_dot_dot", "p", Folder::Missing, "..", true, false, Kind::None, 80, 0},
      {"prefix_dot", "p", Folder::Missing, ".", true, false, Kind::None, 80, 0},
      {"file_in_the_way", "file/sub", Folder::FileInTheWay, "V", true, false, Kind::None, 81, 0},
      {"held_by_another_capture", "held", Folder::HeldByAnotherCapture, "V", true, false,
       Kind::None, 83, 0},
      // Last: a file system without the means to refuse root a file skips the rest.
      {"read_only_folder", "ro", Folder::ReadOnly, "V", true, false, Kind::None, 82, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MainDialogRun run;
    run.opener.holds_right = c.holds_right;
    run.opener.fail = c.open_fails;
    run.opener.fail_kind = c.failure;
    run.dialog.Settings.AutoOpenFolder = 1;
    const fs::path folder = run.dir.Path() / c.folder;
    std::vector<std::u16string> values = {run.dir.Text(c.folder)};
    std::optional<test::ReadOnlyFolder> read_only;
    platform::FolderLock other;
    switch (c.state) {
      case Folder::Missing:
        break;
      case Folder::FileInTheWay:
        test::WriteAll(run.dir.Path() / "file", {1});
        values.push_back(Utf16(std::strerror(ENOTDIR)));
        break;
      case Folder::ReadOnly:
        read_only.emplace(folder);
        if (!read_only->Works()) GTEST_SKIP() << "no folder here refuses new files";
        values.push_back(Utf16(read_only->Reason()));
        break;
      case Folder::HeldByAnotherCapture: {
        fs::create_directories(folder);
        platform::FolderHolder holder;
        platform::ErrorCode error = 0;
        ASSERT_EQ(other.Lock(run.dir.Text(c.folder), holder, error),
                  platform::FolderLockResult::Locked);
        // The kernel keeps 15 bytes of the program's name.
        values.push_back(Utf16(std::to_string(getpid())));
        values.push_back(Utf16(std::string(program_invocation_short_name).substr(0, 15)));
        break;
      }
    }
    const bool existed = fs::exists(folder);
    if (c.message == 80) values = {Utf16(c.prefix)};
    if (c.message == 5) values = {platform::ModulePath()};
    run.Run([&](QDialog* d) {
      SetText(d, kSaveFolder, run.dir.Text(c.folder));
      SetText(d, kPrefix, Utf16(c.prefix));
      Click(d, kStart);
      EXPECT_TRUE(run.services.Messages.empty()) << "Start runs from a posted message";
      test::ProcessPending();
      EXPECT_FALSE(run.dialog.Capturing());
      EXPECT_TRUE(Enabled(d, kStart));
      Click(d, kExit);
    });
    // Nothing opened before a capture runs, and nothing made that was not there.
    EXPECT_EQ(run.services.Events, std::vector<std::string>{"message"});
    ASSERT_EQ(run.services.Messages.size(), 1u);
    EXPECT_EQ(util::ToUtf8(run.services.Messages[0].Text),
              util::ToUtf8(FilledWith(c.message, values)));
    EXPECT_EQ(run.services.Messages[0].Title, u"Orvanta");
    EXPECT_EQ(run.services.Messages[0].Flags, kMbOk | kMbIconExclamation);
    EXPECT_EQ(fs::exists(folder), existed);
    EXPECT_FALSE(fs::exists(run.dir.Path() / "a")) << "a folder the failed start made stayed";
    if (existed && fs::is_directory(folder)) {
      const std::vector<std::string> left = c.state == Folder::HeldByAnotherCapture
                                                ? std::vector<std::string>{".orvanta.lock"}
                                                : std::vector<std::string>{};
      EXPECT_EQ(test::FilesIn(folder), left);
    }
    EXPECT_EQ(run.dialog.Settings.SaveFolder, run.dir.Text(c.folder));
    EXPECT_EQ(run.opener.state.opens, c.opens);
  }
}

TEST(MainDialog, TheSaveFolderIsLockedFromTheStartToTheEndOfTheStop) {
  MainDialogRun run;
  run.services.Addresses = {Ip(10, 0, 0, 1)};
  run.dialog.Settings.AutoOpenFolder = 1;
  // Made with the folder above it.
  const std::u16string folder = run.dir.Text("new/Files");
  run.dialog.Settings.SaveFolder = folder;
  const auto try_lock = [&] {
    platform::FolderLock second;
    platform::FolderHolder holder;
    platform::ErrorCode error = 0;
    const platform::FolderLockResult result = second.Lock(folder, holder, error);
    return result == platform::FolderLockResult::InUse &&
           holder.ProcessId == static_cast<std::uint32_t>(getpid());
  };
  bool held_while_opening = false;
  bool capturing_while_opening = false;
  run.services.OnOpen = [&] {
    held_while_opening = try_lock();
    capturing_while_opening = run.dialog.Capturing();
  };
  run.Run([&](QDialog* d) {
    Click(d, kStart);
    test::ProcessPending();
    ASSERT_TRUE(run.dialog.Capturing());
    EXPECT_TRUE(try_lock()) << "a second capture into the folder is refused";
    Click(d, kStop);
    test::ProcessPending();
    EXPECT_FALSE(run.dialog.Capturing());
    EXPECT_FALSE(try_lock()) << "the folder is free after the stop";
    Click(d, kExit);
  });
  // The folder opens once the capture runs, leaving the focus with the window.
  EXPECT_EQ(run.services.Events, std::vector<std::string>{"open"});
  EXPECT_EQ(run.services.KeptFocus, std::vector<bool>{true});
  EXPECT_TRUE(capturing_while_opening);
  EXPECT_TRUE(held_while_opening);
  EXPECT_TRUE(fs::is_directory(run.dir.Path() / "new" / "Files"));
  EXPECT_EQ(test::FilesIn(run.dir.Path() / "new" / "Files"), std::vector<std::string>{})
      << "the lock file goes with the lock";
}

// --- Advanced options through the main dialog --------------------------------------------

TEST(MainDialog, AdvancedOptionsStoresTheClampedSizeInBothRecords) {
  struct Case {
    const char* name;
    std::u16string typed;  // "list:N" picks item N of the list instead
    bool ok;
    std::uint32_t stored;
  };
  const Case kCases[] = {
      {"chosen_from_the_list", u"list:6", true, 4096},
      {"largest_in_the_list", u"list:8", true, 16384},
      {"list_value_typed", u"4096", true, 4096},
      {"typed_inside", u"300", true, 300},
      {"above_the_maximum", u"20000", true, 16384},
      {"below_the_minimum", u"10", true, 64},
      {"not_a_number", u"abc", true, 64},
      {"empty", u"", true, 64},
      {"negative", u"-5", true, 16384},
      {"cancel_keeps_the_old_value", u"300", false, 256},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MainDialogRun run;
    // Both records start at a value none of the OK cases produces, so an unchanged record cannot
    // pass for a stored one.
    run.dialog.Settings.CaptureBufferSize = 256;
    run.process.CaptureBufferSize = 256;
    run.Run([&](QDialog* d) {
      // Has to be set up before the click on Advanced: that click does not return until the nested
      // dialog has ended.
      test::OnNextModal([&](QDialog* advanced) {
        auto* combo = qobject_cast<QComboBox*>(Control(advanced, 1021));
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->currentText(), "256");
        // Every power of two the settings file allows, 64 to 16384.
        ASSERT_EQ(combo->count(), 9);
        EXPECT_EQ(combo->itemText(0), "64");
        EXPECT_EQ(combo->itemText(6), "4096");
        EXPECT_EQ(combo->itemText(8), "16384");
        if (c.typed.starts_with(u"list:")) {
          // Reads just the last character, so item numbers are limited to one digit. "list:6"
          // gives 6, and item 6 is 64 doubled six times, 4096.
          combo->setCurrentIndex(c.typed.back() - u'0');
        } else {
          SetText(advanced, 1021, c.typed);
        }
        Click(advanced, c.ok ? 1 : 2);
      });
      Click(d, kAdvanced);
      Click(d, kExit);
    });
    EXPECT_EQ(run.dialog.Settings.CaptureBufferSize, c.stored);
    EXPECT_EQ(run.process.CaptureBufferSize, c.stored);
  }
}

// Clicks the same box in two visits to the advanced dialog, turning the option on and then off,
// and looks at both records each time. The typed prefix stays out of Settings, so Advanced does
// not exchange the main dialog's own fields.
TEST(MainDialog, AdvancedOptionsTakesOverKeepFilesOpenedAndNothingElse) {
  MainDialogRun run;
  run.Run([&](QDialog* d) {
    SetText(d, kPrefix, u"typed");  // not stored by the Advanced command
    test::OnNextModal([&](QDialog* advanced) {
      Click(advanced, 1025);
      Click(advanced, 1);
    });
    Click(d, kAdvanced);
    EXPECT_EQ(run.dialog.Settings.Options.KeepFilesOpened, 1u);
    EXPECT_EQ(run.process.Options.KeepFilesOpened, 1u);
    EXPECT_EQ(run.dialog.Settings.FilenamePrefix, u"V");
    test::OnNextModal([&](QDialog* advanced) {
      Click(advanced, 1025);
      Click(advanced, 1);
    });
    Click(d, kAdvanced);
    // Leaving by Escape drops the typed prefix but does not undo what the advanced dialog stored:
    // the second visit's 0 is still there afterwards.
    test::PressKey(d, Qt::Key_Escape);
  });
  EXPECT_EQ(run.dialog.Settings.Options.KeepFilesOpened, 0u);
  EXPECT_EQ(run.process.Options.KeepFilesOpened, 0u);
}

TEST(MainDialog, AdvancedOptionsShowsAndTakesOverTheMediaSwitches) {
  namespace adv = resources::advanced_id;
  const int kBoxes[] = {adv::kCaptureMp4, adv::kCaptureWebm, adv::kCaptureTs, adv::kCaptureAudio,
                        adv::kCaptureSegments};
  // Lists the five switches in the order of kBoxes, which is also the order of each `expected`
  // list.
  auto words = [](const settings::CaptureSettings& s) {
    const capture::CaptureOptions& o = s.Options;
    return std::vector<std::uint32_t>{o.CaptureMP4, o.CaptureWebM, o.CaptureTS, o.CaptureAudio,
                                      o.CaptureSegments};
  };
  struct Case {
    const char* name;
    std::vector<int> clicked;
    bool ok;
    std::vector<std::uint32_t> expected;
  };
  const Case kCases[] = {
      {"mp4_and_audio_off", {adv::kCaptureMp4, adv::kCaptureAudio}, true, {0, 1, 1, 0, 1}},
      {"webm_ts_segments_off",
       {adv::kCaptureWebm, adv::kCaptureTs, adv::kCaptureSegments},
       true,
       {1, 0, 0, 1, 0}},
      {"cancel_keeps_them", {adv::kCaptureMp4, adv::kCaptureTs}, false, {1, 1, 1, 1, 1}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MainDialogRun run;
    // One switch off among four that are on, so a dialog that ignored the record and showed all
    // boxes checked would fail.
    run.dialog.Settings.Options.CaptureTS = 0;  // shown as the record holds it
    run.process.Options.CaptureTS = 0;
    run.Run([&](QDialog* d) {
      test::OnNextModal([&](QDialog* advanced) {
        for (const int id : kBoxes) {
          EXPECT_EQ(platform::gui::IsChecked(Control(advanced, id)), id != adv::kCaptureTs) << id;
        }
        // All five boxes are on after this click, and the clicks of the case then turn some off.
        // For mp4 and audio that leaves {0, 1, 1, 0, 1}.
        Click(advanced, adv::kCaptureTs);  // back on
        for (const int id : c.clicked) Click(advanced, id);
        Click(advanced, c.ok ? adv::kOk : adv::kCancel);
      });
      Click(d, kAdvanced);
      Click(d, kExit);
    });
    std::vector<std::uint32_t> expected = c.expected;
    // The cancel case lists five ones, but the record went in with TS at 0, and a cancel must
    // leave it there.
    if (!c.ok) expected[2] = 0;  // the record's own value
    EXPECT_EQ(words(run.dialog.Settings), expected);
    EXPECT_EQ(words(run.process), expected);
  }
}

TEST(MainDialog, AdvancedOptionsShowsAndTakesOverKeepSegments) {
  namespace adv = resources::advanced_id;
  struct Case {
    const char* name;
    std::uint32_t before;
    bool ok;
    std::uint32_t expected;
  };
  const Case kCases[] = {
      {"turned_on", 0, true, 1},
      {"turned_off", 1, true, 0},
      {"cancel_keeps_it", 0, false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MainDialogRun run;
    run.dialog.Settings.Options.KeepSegments = c.before;
    run.process.Options.KeepSegments = c.before;
    run.Run([&](QDialog* d) {
      test::OnNextModal([&](QDialog* advanced) {
        EXPECT_EQ(platform::gui::IsChecked(Control(advanced, adv::kKeepSegments)), c.before != 0);
        Click(advanced, adv::kKeepSegments);
        Click(advanced, c.ok ? adv::kOk : adv::kCancel);
      });
      Click(d, kAdvanced);
      Click(d, kExit);
    });
    EXPECT_EQ(run.dialog.Settings.Options.KeepSegments, c.expected);
    EXPECT_EQ(run.process.Options.KeepSegments, c.expected);
    // The neighbouring switch for segments must not move along with this one.
    EXPECT_EQ(run.dialog.Settings.Options.CaptureSegments, 1u);
  }
}

TEST(MainDialog, AdvancedOptionsTakesTheKeyLogAndTheProgramsWhereTheEngineTakesThem) {
  namespace adv = resources::advanced_id;
  struct Case {
    const char* name;
    session::InputsTaken taken;
    std::optional<std::u16string> chosen;  // the file picker's answer; none: cancelled
    std::u16string typed_programs;         // typed over the field; empty: left as it is
    bool ok;
    std::u16string key_log;  // in both records afterwards
    std::u16string programs;
  };
  const Case kCases[] = {
      {"browsed_and_typed",
       {true, true},
       u"/home/u/new keys.log",
       u"curl;; wget ;",
       true,
       u"/home/u/new keys.log",
       u"curl; wget"},
      {"picker_cancelled_keeps_the_field",
       {true, true},
       std::nullopt,
       u"",
       true,
       u"/home/u/keys.log",
       u"firefox-esr"},
      {"cancel_keeps_both",
       {true, true},
       u"/tmp/other.log",
       u"mpv",
       false,
       u"/home/u/keys.log",
       u"firefox-esr"},
      // Disabled while the engine does not take them: shown, and left as they are.
      {"not_taken", {false, false}, std::nullopt, u"", true, u"/home/u/keys.log", u"firefox-esr"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MainDialogRun run;
    run.dialog.InputsTaken = c.taken;
    for (settings::CaptureSettings* s : {&run.dialog.Settings, &run.process}) {
      s->TlsKeyLogFile = u"/home/u/keys.log";
      s->OnlyPrograms = u"firefox-esr";
    }
    run.services.ChosenFile = c.chosen;
    run.Run([&](QDialog* d) {
      test::OnNextModal([&](QDialog* advanced) {
        EXPECT_EQ(Text(advanced, adv::kKeyLogFile), u"/home/u/keys.log");
        EXPECT_EQ(Text(advanced, adv::kOnlyPrograms), u"firefox-esr");
        for (const int id : {adv::kKeyLogLabel, adv::kKeyLogFile, adv::kBrowseKeyLog})
          EXPECT_EQ(Enabled(advanced, id), c.taken.KeyLogs) << id;
        for (const int id : {adv::kProgramsLabel, adv::kOnlyPrograms})
          EXPECT_EQ(Enabled(advanced, id), c.taken.Programs) << id;
        if (c.taken.KeyLogs) {
          Click(advanced, adv::kBrowseKeyLog);
          // The picker starts at the field's file and is titled as the field is labelled.
          EXPECT_EQ(run.services.FilePickerStart, u"/home/u/keys.log");
          EXPECT_EQ(run.services.FilePickerTitle, Text(advanced, adv::kKeyLogLabel));
          EXPECT_EQ(Text(advanced, adv::kKeyLogFile), c.chosen.value_or(u"/home/u/keys.log"));
        }
        if (!c.typed_programs.empty()) SetText(advanced, adv::kOnlyPrograms, c.typed_programs);
        Click(advanced, c.ok ? adv::kOk : adv::kCancel);
      });
      Click(d, kAdvanced);
      Click(d, kExit);
    });
    for (const settings::CaptureSettings* s : {&run.dialog.Settings, &run.process}) {
      EXPECT_EQ(s->TlsKeyLogFile, c.key_log);
      EXPECT_EQ(s->OnlyPrograms, c.programs);
    }
  }
}

TEST(MainDialog, StartHandsTheKeyLogAndTheProgramsAndKeepsToProgramsOnlyWhereTheEngineDoes) {
  struct Case {
    const char* name;
    session::InputsTaken taken;
    std::u16string programs;
    bool starts;
  };
  const Case kCases[] = {
      {"every_program", {}, u"", true},
      {"some_programs_not_kept_to", {}, u"curl", false},
      {"some_programs_kept_to", {true, true}, u"curl; wget", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MainDialogRun run;
    run.services.Addresses = {Ip(10, 0, 0, 1)};
    run.dialog.InputsTaken = c.taken;
    run.dialog.Settings.TlsKeyLogFile = u"/home/u/keys.log";
    run.dialog.Settings.OnlyPrograms = c.programs;
    run.Run([&](QDialog* d) {
      Click(d, kStart);
      test::ProcessPending();
      EXPECT_EQ(run.dialog.Capturing(), c.starts);
      if (c.starts) Click(d, kStop);
      test::ProcessPending();
      Click(d, kExit);
    });
    const session::CaptureInputs& inputs = run.dialog.StartInputs();
    EXPECT_EQ(inputs.KeyLogs.Files, std::vector<std::string>{"/home/u/keys.log"});
    EXPECT_EQ(inputs.Programs.ToSetting(), c.programs);
    if (c.starts) {
      EXPECT_TRUE(run.services.Messages.empty());
    } else {
      ASSERT_EQ(run.services.Messages.size(), 1u);
      EXPECT_EQ(run.services.Messages[0].Text, resources::FindString(4));
      EXPECT_FALSE(fs::exists(run.dir.Path() / "Files")) << "nothing made";
    }
  }
}

// --- Capturing ---------------------------------------------------------------------------

// A scripted FLV download arriving on the capture: SYN/ACK, response header and body.
void SendFlv(test::ScriptedCaptureState& capture) {
  const std::uint32_t isn = 1000;
  test::Datagram base;
  base.From(test::Ipv4(10, 0, 0, 2), 80).To(test::Ipv4(10, 0, 0, 1), 50000);
  const auto header = test::HttpHeader("Content-Type: video/x-flv\r\n");
  capture.Push(test::Datagram(base).Seq(isn).Payload(std::vector<std::uint8_t>{}).Build());
  capture.Push(
      test::Datagram(base).Seq(isn + 1).Payload(test::Cat({header, test::kFlvBody})).Build());
}

TEST(MainDialog, StartRunsTheEngineWithTheDialogsSettings) {
  MainDialogRun run;
  run.services.Addresses = {Ip(10, 0, 0, 1)};
  // Both records carry the same size, so the check on buffer_bytes holds whichever of them the
  // capture is opened with. The setting counts units of 1024 bytes: 128 becomes 131072.
  run.process.CaptureBufferSize = 128;
  run.dialog.Settings.CaptureBufferSize = 128;
  run.dialog.Settings.AutoOpenFolder = 1;
  run.Run([&](QDialog* d) {
    SetText(d, kPrefix, u"clip");
    Click(d, kStart);
    // Delivers the posted start. Without it the dialog would still be idle at the next line.
    test::ProcessPending();
    ASSERT_TRUE(run.dialog.Capturing());
    EXPECT_EQ(run.opener.state.address, Ip(10, 0, 0, 1));
    EXPECT_EQ(run.opener.state.buffer_bytes, 128 * 1024);
    EXPECT_EQ(run.dialog.Capturer().FilenamePrefix(), u"clip");
    EXPECT_EQ(d->focusWidget(), Control(d, kStop));
    // While capturing only Stop and Exit are enabled.
    for (const int id : {kStart, kAdvanced, kAbout, kAddress, kSaveFolder, kPrefix, kChooseFolder,
                         kOpenFolder, kAutoOpenFolder, kCaptureFlv, kAutoDelete}) {
      SCOPED_TRACE(id);
      EXPECT_FALSE(Enabled(d, id));
    }
    EXPECT_TRUE(Enabled(d, kStop));
    EXPECT_TRUE(Enabled(d, kExit));
    SendFlv(run.opener.state);
    // Lets the engine take in the datagrams before the stop is queued.
    test::ProcessPending();
    Click(d, kStop);
    test::ProcessPending();
    EXPECT_FALSE(run.dialog.Capturing());
    EXPECT_TRUE(Enabled(d, kStart));
    EXPECT_FALSE(Enabled(d, kStop));
    EXPECT_EQ(d->focusWidget(), Control(d, kStart));
    Click(d, kExit);
  });
  // The folder was opened once and no message was shown, neither on start nor on stop.
  EXPECT_EQ(run.services.Events, std::vector<std::string>{"open"});
  const auto file = run.dir.Path() / "Files" / "clip0.flv";
  // The name is the prefix typed before Start, the number 0 and the extension. The content is the
  // body alone, without the HTTP header.
  EXPECT_EQ(test::ReadAll(file), test::kFlvBody);
}

// A running capture makes every way out ask first. "No" keeps both dialog and capture going. "Yes"
// stops the capture and then leaves as the chosen way would when idle, so only Exit returns true
// and stores the edits; the close box returns false and drops them.
TEST(MainDialog, LeavingDuringACaptureAsksFirst) {
  enum class Leave { ExitButton, Escape, CloseBox };
  struct Case {
    const char* name;
    Leave leave;
    int answer;
    bool ended;
    bool result;
    bool edits_stored;
  };
  const Case kCases[] = {
      {"exit_answered_no", Leave::ExitButton, kIdNo, false, false, false},
      {"escape_answered_no", Leave::Escape, kIdNo, false, false, false},
      {"exit_answered_yes", Leave::ExitButton, kIdYes, true, true, true},
      {"close_box_answered_yes", Leave::CloseBox, kIdYes, true, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MainDialogRun run;
    run.services.Addresses = {Ip(10, 0, 0, 1)};
    // The scripted reply to the one question expected. A second question would show up in the
    // message count below.
    run.services.Answers = {c.answer};
    bool ended = false;
    bool capturing_after = false;
    const bool result = run.Run([&](QDialog* d) {
      Click(d, kStart);
      test::ProcessPending();
      ASSERT_TRUE(run.dialog.Capturing());
      SendFlv(run.opener.state);
      test::ProcessPending();
      // Typed into the (disabled) prefix field since the last exchange.
      SetText(d, kPrefix, u"late edit");
      switch (c.leave) {
        case Leave::ExitButton:
          Click(d, kExit);
          break;
        case Leave::Escape:
          test::PressKey(d, Qt::Key_Escape);
          break;
        case Leave::CloseBox:
          d->close();
          break;
      }
      // Both states are noted inside the script, because after Run the dialog has ended and the
      // capture has stopped in every case.
      ended = platform::gui::DialogEnded(d);
      capturing_after = run.dialog.Capturing();
      if (!ended) {
        EXPECT_TRUE(capturing_after) << "the capture goes on";
        // After a "no" the script still has to get out. Stopping first makes the dialog idle
        // again, so the Escape brings no second question.
        Click(d, kStop);
        test::ProcessPending();
        test::PressKey(d, Qt::Key_Escape);  // leaves without storing the late edit
      }
    });
    ASSERT_EQ(run.services.Messages.size(), 1u);
    EXPECT_EQ(run.services.Messages[0].Text, resources::FindString(2));
    EXPECT_EQ(run.services.Messages[0].Title, u"Orvanta");
    EXPECT_EQ(run.services.Messages[0].Flags, kMbYesNo | kMbIconQuestion);
    EXPECT_EQ(ended, c.ended);
    EXPECT_EQ(result, c.result);
    EXPECT_FALSE(run.dialog.Capturing());
    if (c.ended) {
      EXPECT_FALSE(capturing_after) << "stopped before the dialog ended";
    }
    EXPECT_EQ(run.dialog.Settings.FilenamePrefix == u"late edit", c.edits_stored);
    // The capture was stopped and its file closed either way.
    EXPECT_EQ(test::ReadAll(run.dir.Path() / "Files" / "V0.flv"), test::kFlvBody);
  }
}

// --- The capture list ----------------------------------------------------------------------

namespace text = resources::feedback_string;

// Builds an expected text with the dialog's own FillIn, which takes several arguments. One built
// text can be an argument of another, as with the range inside the "incomplete" state.
std::u16string Built(std::uint32_t number, std::initializer_list<std::u16string_view> args = {}) {
  return FillIn(resources::FindString(number), args);
}

using test::Cell;
using test::Rows;
using test::RunUntil;

// A user's double click on a row: press, release, second press as a double click, release.
void DoubleClickRow(QDialog* d, int row) {
  auto* list = qobject_cast<QTreeWidget*>(Control(d, kCaptureFiles));
  ASSERT_NE(list, nullptr);
  const QPoint at = list->visualItemRect(list->topLevelItem(row)).center();
  // Item views receive mouse events on their viewport, and visualItemRect gives the row's place in
  // the viewport's coordinates, so the events are sent there and not to the list widget.
  QWidget* viewport = list->viewport();
  const QPointF global = viewport->mapToGlobal(QPointF(at));
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                  QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
    // Qt expects the buttons still down after the event: none once the left button is released.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, QPointF(at), global, Qt::LeftButton, held, Qt::NoModifier);
    // sendEvent delivers at once, so whatever the double click opened or showed can be checked as
    // soon as this function returns.
    QApplication::sendEvent(viewport, &event);
  }
}

TEST(MainDialog, TheCaptureListFollowsTheEngineAtLeastOnceASecond) {
  MainDialogRun run;
  run.services.Addresses = {Ip(10, 0, 0, 1)};
  run.Run([&](QDialog* d) {
    // The list's title and columns are there before any capture.
    EXPECT_EQ(platform::gui::ListGetColumnCount(Control(d, kCaptureFiles)), 5);
    EXPECT_EQ(Text(d, kCaptureFiles), u"文件|类型|大小|状态|程序");
    EXPECT_EQ(Rows(d), 0);
    Click(d, kStart);
    test::ProcessPending();
    ASSERT_TRUE(run.dialog.Capturing());
    EXPECT_EQ(Rows(d), 0);
    EXPECT_NE(Text(d, kCaptureSummary).find(Built(text::kDatagrams, {u"0"})), std::u16string::npos)
        << util::ToUtf8(Text(d, kCaptureSummary));

    const auto body = test::FlvBody(2000);
    test::SendBody(run.opener.state, 50000, "video/x-flv", body, 0, 1000);
    // Written within 100 ms, shown by the next refresh: well within a few seconds.
    ASSERT_TRUE(RunUntil([&] { return Rows(d) == 1 && Cell(d, 0, 2) == u"1,000"; }))
        << "rows " << Rows(d);
    EXPECT_EQ(Cell(d, 0, 0), u"V0.flv");
    EXPECT_EQ(Cell(d, 0, 1), resources::FindString(text::kKindFlv));
    EXPECT_EQ(Cell(d, 0, 3), Built(text::kReceivingOf, {u"50", u"2,000"}));
    EXPECT_NE(Text(d, kCaptureSummary).find(Built(text::kDatagrams, {u"2"})), std::u16string::npos)
        << util::ToUtf8(Text(d, kCaptureSummary));
    EXPECT_TRUE(Enabled(d, kCaptureFiles)) << "the list is never disabled";

    test::SendBody(run.opener.state, 50000, "video/x-flv", body, 1000, 2000);
    ASSERT_TRUE(RunUntil([&] { return Cell(d, 0, 2) == u"2,000"; }));
    EXPECT_EQ(Cell(d, 0, 3), Built(text::kReceivingOf, {u"100", u"2,000"}));
    // The scripted connection's addresses are no socket's of this computer, and the refresh
    // shows the lookup's answer.
    ASSERT_TRUE(RunUntil([&] {
      return Cell(d, 0, 4) == resources::FindString(text::kProgramNotLocal);
    })) << util::ToUtf8(Cell(d, 0, 4));

    Click(d, kStop);
    test::ProcessPending();
    ASSERT_FALSE(run.dialog.Capturing());
    ASSERT_EQ(Rows(d), 1);
    EXPECT_EQ(Cell(d, 0, 2), u"2,000");
    EXPECT_EQ(Cell(d, 0, 3), resources::FindString(text::kComplete));
    EXPECT_EQ(Cell(d, 0, 4), resources::FindString(text::kProgramNotLocal));
    // No refresh after the stop: the summary stays as the stop left it.
    const std::u16string summary = Text(d, kCaptureSummary);
    RunUntil([] { return false; }, 1300);
    EXPECT_EQ(Text(d, kCaptureSummary), summary);
    EXPECT_EQ(Cell(d, 0, 3), resources::FindString(text::kComplete));

    // The next capture starts with an empty list.
    Click(d, kStart);
    test::ProcessPending();
    ASSERT_TRUE(run.dialog.Capturing());
    EXPECT_EQ(Rows(d), 0);
    Click(d, kStop);
    test::ProcessPending();
    Click(d, kExit);
  });
  EXPECT_EQ(test::ReadAll(run.dir.Path() / "Files" / "V0.flv").size(), 2000u);
}

TEST(MainDialog, AfterTheStopTheListSaysWhatIsMissingAndADoubleClickOpensTheFolder) {
  MainDialogRun run;
  run.services.Addresses = {Ip(10, 0, 0, 1)};
  run.opener.state.has_statistics = true;
  run.opener.state.statistics = {5000, 7, 2};
  run.Run([&](QDialog* d) {
    Click(d, kStart);
    test::ProcessPending();
    ASSERT_TRUE(run.dialog.Capturing());
    test::SendBody(run.opener.state, 50000, "video/x-flv", test::FlvBody(1000), 0, 1000);
    // Bytes [1000, 2000) of the second download never arrive.
    const auto second = test::FlvBody(3000);
    test::SendBody(run.opener.state, 50001, "video/x-flv", second, 0, 1000);
    test::SendBody(run.opener.state, 50001, "video/x-flv", second, 2000, 3000);
    test::ProcessPending();
    Click(d, kStop);
    test::ProcessPending();
    ASSERT_FALSE(run.dialog.Capturing());

    ASSERT_EQ(Rows(d), 2);
    EXPECT_EQ(Cell(d, 0, 0), u"V0.flv");
    EXPECT_EQ(Cell(d, 0, 2), u"1,000");
    EXPECT_EQ(Cell(d, 0, 3), resources::FindString(text::kComplete));
    EXPECT_EQ(Cell(d, 1, 0), u"V1.flv");
    EXPECT_EQ(Cell(d, 1, 2), u"3,000");
    EXPECT_EQ(Cell(d, 1, 3), Built(text::kIncomplete, {Built(text::kMissingOneRange, {u"1,000"})}));
    const std::u16string summary = Text(d, kCaptureSummary);
    for (const std::u16string& part :
         {Built(text::kFilesIncomplete, {u"2", u"1"}), Built(text::kDatagrams, {u"5"}),
          Built(text::kKernelDrops, {u"9"})}) {
      EXPECT_NE(summary.find(part), std::u16string::npos)
          << util::ToUtf8(summary) << " lacks " << util::ToUtf8(part);
    }

    // A double click opens the file's folder; without a file manager it says where it is.
    const std::u16string folder = run.dir.Text("Files");
    DoubleClickRow(d, 1);
    ASSERT_EQ(run.services.Opened.size(), 1u);
    EXPECT_EQ(run.services.Opened[0], folder);
    EXPECT_TRUE(run.services.Messages.empty());
    run.services.CanOpen = false;
    DoubleClickRow(d, 0);
    ASSERT_EQ(run.services.Opened.size(), 2u);
    ASSERT_EQ(run.services.Messages.size(), 1u);
    EXPECT_EQ(run.services.Messages[0].Text, Built(text::kFolderNotShown, {folder}));
    EXPECT_EQ(run.services.Messages[0].Flags, kMbOk | kMbIconExclamation);
    // The same when the opener starts but fails.
    run.services.CanOpen = true;
    run.services.OpenerExitCode = 4;
    DoubleClickRow(d, 0);
    test::ProcessPending();
    ASSERT_EQ(run.services.Messages.size(), 2u);
    EXPECT_EQ(run.services.Messages[1].Text, Built(text::kFolderNotShown, {folder}));
    Click(d, kExit);
  });
}

// --- Stopping ----------------------------------------------------------------------------

// A captured MMS-over-HTTP response: its conversion lets the user interface run between
// records, which is where the commands below arrive.
std::vector<std::uint8_t> MmsCapture() {
  namespace build = convert::test;
  const auto header = build::AsfHeader(1000);
  const auto first = build::FramedRecord(header, 'H');
  return build::Cat(
      build::Text("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\n"
                  "Content-Length: " +
                  std::to_string(first.size()) + "\r\n\r\n"),
      first,
      build::Text("HTTP/1.1 200 OK\r\nContent-Type: application/x-mms-framed\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n"),
      build::ChunkedBody({build::FramedRecord(build::Text("first"), 'C'),
                          build::FramedRecord(header, 'H'),
                          build::FramedRecord(build::Packet(1000, 1), 'D')}));
}

// No capture is started here. A finished file is put on the list of MMS files by hand and the stop
// message is posted directly, which is enough to make the stop convert it. The message pump hook
// then plays an impatient user in the middle of that conversion.
TEST(MainDialog, CommandsAreIgnoredWhileAStopConverts) {
  MainDialogRun run;
  fs::create_directories(run.dir.Path() / "Files");
  const auto capture_path = run.dir.Path() / "Files" / "V0.wmv";
  test::WriteAll(capture_path, MmsCapture());
  run.dialog.Capturer().MmsHttpFiles().Append(util::FromUtf8(capture_path.string()));

  int pumps = 0;
  // These start with the values that fail the checks at the end, so the test cannot pass if the
  // hook never got to act.
  bool ended_during_stop = true;
  bool stop_enabled_during_stop = true;
  bool wait_cursor = false;
  QDialog* shown = nullptr;
  // The hook refers to local variables, so the previous one has to be put back before they go out
  // of scope.
  const auto previous = convert::SetMessagePumpHook([&] {
    // Counts every pump but acts on the first one only; otherwise the commands would be sent again
    // between all records. `shown` is null until the script has the dialog.
    if (++pumps > 1 || shown == nullptr) return;
    QDialog* d = shown;
    stop_enabled_during_stop = Enabled(d, kStop);
    wait_cursor = QApplication::overrideCursor() != nullptr &&
                  QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    // Three ways of leaving and a second stop, all while the first stop is at work. ProcessPending
    // then delivers the posted one, so it too arrives in the middle of the conversion.
    Click(d, kExit);
    test::PressKey(d, Qt::Key_Escape);
    d->close();
    platform::gui::PostDialogMessage(d, kStopCaptureMessage, 0, 0);
    test::ProcessPending();
    ended_during_stop = platform::gui::DialogEnded(d);
  });
  const bool result = run.Run([&](QDialog* d) {
    shown = d;
    platform::gui::PostDialogMessage(d, kStopCaptureMessage, 0, 0);
    // The whole stop runs inside this call, hook included. When it returns the dialog must be
    // open, idle and usable again.
    test::ProcessPending();
    EXPECT_FALSE(platform::gui::DialogEnded(d));
    EXPECT_FALSE(run.dialog.Stopping());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the cursor is put back";
    EXPECT_EQ(d->focusWidget(), Control(d, kStart));
    // The same button that was ignored during the conversion works now, and gives the true result
    // checked below.
    Click(d, kExit);
  });
  convert::SetMessagePumpHook(previous);
  EXPECT_TRUE(result);
  EXPECT_GE(pumps, 1);
  EXPECT_FALSE(ended_during_stop);
  EXPECT_FALSE(stop_enabled_during_stop);
  EXPECT_TRUE(wait_cursor);
  // The ignored commands brought up no question either.
  EXPECT_TRUE(run.services.Messages.empty());
  // The stop takes converted files off the list, so an empty list shows that the conversion was
  // carried through in spite of the commands.
  EXPECT_TRUE(run.dialog.Capturer().MmsHttpFiles().Count() == 0) << "the stop converted";
}

}  // namespace
}  // namespace orvanta::dialogs
