#include "app/dialogs/MainDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <bit>
#include <filesystem>

#include "app/dialogs/MainDialogRules.h"
#include "app/resources/StringTable.h"
#include "convert/ConverterToolkit.h"
#include "tests/convert/CaptureBuilders.h"
#include "tests/dialogs/DialogTestKit.h"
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

std::uint32_t Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return std::bit_cast<std::uint32_t>(std::array<std::uint8_t, 4>{a, b, c, d});
}

// A main dialog with its own process-wide record and scripted desktop.
struct MainDialogRun {
  settings::CaptureSettings process;
  FakeServices services;
  test::TempDir dir;
  MainDialog dialog{process, services};

  MainDialogRun() {
    test::Application();
    dialog.Settings.SaveFolder = dir.Text("Files");
    dialog.Settings.FilenamePrefix = u"V";
  }
  bool Run(std::function<void(QDialog*)> script) {
    return WhileModal([this] { return dialog.DoModal(nullptr); }, std::move(script));
  }
};

TEST(MainDialog, LeavingIdleStoresTheFieldsOnlyThroughExitOrEnter) {
  enum class Leave { ExitButton, EnterInAField, Escape, CloseBox };
  struct Case {
    const char* name;
    Leave leave;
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
      SetText(d, kPrefix, u"clip");
      Click(d, kCaptureFlv);  // was on
      switch (c.leave) {
        case Leave::ExitButton:
          Click(d, kExit);
          break;
        case Leave::EnterInAField:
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
      EXPECT_TRUE(platform::gui::DialogEnded(d));
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(run.dialog.Settings.FilenamePrefix, c.stored ? u"clip" : u"V");
    EXPECT_EQ(run.dialog.Settings.Options.CaptureFLV, c.stored ? 0u : 1u);
    EXPECT_TRUE(run.services.Messages.empty()) << "no question while idle";
  }
}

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
    SetText(d, kSaveFolder, u"/typed/folder");
    Click(d, kOpenFolder);
    Click(d, kExit);
  });
  ASSERT_EQ(run.services.Opened.size(), 1u);
  EXPECT_EQ(run.services.Opened[0], u"/typed/folder");
}

TEST(MainDialog, StartCreatesTheTypedFolderOrSaysItCannot) {
  struct Case {
    const char* name;
    const char* folder;    // inside the temporary folder
    bool blocked_by_file;  // a file named like the folder's first part exists
    std::uint32_t auto_open;
    std::uint32_t message;  // the string shown
    std::vector<std::string> events;
  };
  const Case kCases[] = {
      // Address 0 cannot be captured on, so the engine does not start: message 4.
      {"missing_parents_created", "a/b/c", false, 0, 4, {"message"}},
      {"auto_open_before_the_failed_start", "x/y", false, 1, 4, {"open", "message"}},
      {"file_in_the_way", "file/sub", true, 1, 3, {"message"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MainDialogRun run;
    if (c.blocked_by_file) test::WriteAll(run.dir.Path() / "file", {1});
    run.dialog.Settings.AutoOpenFolder = c.auto_open;
    run.Run([&](QDialog* d) {
      SetText(d, kSaveFolder, run.dir.Text(c.folder));
      Click(d, kStart);
      EXPECT_TRUE(run.services.Messages.empty()) << "Start runs from a posted message";
      test::ProcessPending();
      EXPECT_FALSE(run.dialog.Capturing());
      EXPECT_TRUE(Enabled(d, kStart));
      Click(d, kExit);
    });
    EXPECT_EQ(fs::is_directory(run.dir.Path() / c.folder), !c.blocked_by_file);
    EXPECT_EQ(run.services.Events, c.events);
    ASSERT_EQ(run.services.Messages.size(), 1u);
    EXPECT_EQ(run.services.Messages[0].Text, resources::FindString(c.message));
    EXPECT_EQ(run.services.Messages[0].Title, u"Orvanta");
    EXPECT_EQ(run.services.Messages[0].Flags, kMbOk | kMbIconExclamation);
    EXPECT_EQ(run.dialog.Settings.SaveFolder, run.dir.Text(c.folder));
  }
}

// --- Advanced options through the main dialog --------------------------------------------

TEST(MainDialog, AdvancedOptionsStoresTheClampedSizeInBothRecords) {
  struct Case {
    const char* name;
    std::u16string typed;
    bool ok;
    std::uint32_t stored;
  };
  const Case kCases[] = {
      {"list_value", u"4096", true, 4096},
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
    run.dialog.Settings.CaptureBufferSize = 256;
    run.process.CaptureBufferSize = 256;
    run.Run([&](QDialog* d) {
      test::OnNextModal([&](QDialog* advanced) {
        auto* combo = qobject_cast<QComboBox*>(Control(advanced, 1021));
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->currentText(), "256");
        ASSERT_EQ(combo->count(), 7);
        EXPECT_EQ(combo->itemText(0), "64");
        EXPECT_EQ(combo->itemText(6), "4096");
        SetText(advanced, 1021, c.typed);
        Click(advanced, c.ok ? 1 : 2);
      });
      Click(d, kAdvanced);
      Click(d, kExit);
    });
    EXPECT_EQ(run.dialog.Settings.CaptureBufferSize, c.stored);
    EXPECT_EQ(run.process.CaptureBufferSize, c.stored);
  }
}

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
    test::PressKey(d, Qt::Key_Escape);
  });
  EXPECT_EQ(run.dialog.Settings.Options.KeepFilesOpened, 0u);
  EXPECT_EQ(run.process.Options.KeepFilesOpened, 0u);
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

TEST(MainDialog, CommandsAreIgnoredWhileAStopConverts) {
  MainDialogRun run;
  fs::create_directories(run.dir.Path() / "Files");
  const auto capture_path = run.dir.Path() / "Files" / "V0.wmv";
  test::WriteAll(capture_path, MmsCapture());
  run.dialog.Capturer().MmsHttpFiles().Append(util::FromUtf8(capture_path.string()));

  int pumps = 0;
  bool ended_during_stop = true;
  bool stop_enabled_during_stop = true;
  bool wait_cursor = false;
  QDialog* shown = nullptr;
  const auto previous = convert::SetMessagePumpHook([&] {
    if (++pumps > 1 || shown == nullptr) return;
    QDialog* d = shown;
    stop_enabled_during_stop = Enabled(d, kStop);
    wait_cursor = QApplication::overrideCursor() != nullptr &&
                  QApplication::overrideCursor()->shape() == Qt::WaitCursor;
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
    test::ProcessPending();
    EXPECT_FALSE(platform::gui::DialogEnded(d));
    EXPECT_FALSE(run.dialog.Stopping());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the cursor is put back";
    EXPECT_EQ(d->focusWidget(), Control(d, kStart));
    Click(d, kExit);
  });
  convert::SetMessagePumpHook(previous);
  EXPECT_TRUE(result);
  EXPECT_GE(pumps, 1);
  EXPECT_FALSE(ended_during_stop);
  EXPECT_FALSE(stop_enabled_during_stop);
  EXPECT_TRUE(wait_cursor);
  EXPECT_TRUE(run.services.Messages.empty());
  EXPECT_TRUE(run.dialog.Capturer().MmsHttpFiles().Count() == 0) << "the stop converted";
}

}  // namespace
}  // namespace orvanta::dialogs
