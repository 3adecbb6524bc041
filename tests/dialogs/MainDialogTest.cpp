#include "app/dialogs/MainDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <bit>
#include <filesystem>

#include "app/dialogs/MainDialogRules.h"
#include "convert/ConverterToolkit.h"
#include "resources/StringTable.h"
#include "tests/capture/Connection.h"
#include "tests/convert/CaptureBuilders.h"
#include "tests/dialogs/DialogTestKit.h"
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

std::uint32_t Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return std::bit_cast<std::uint32_t>(std::array<std::uint8_t, 4>{a, b, c, d});
}

// A main dialog with its own process-wide record, scripted desktop and scripted capture.
struct MainDialogRun {
  settings::CaptureSettings process;
  FakeServices services;
  test::ScriptedOpener opener;
  test::TempDir dir;
  MainDialog dialog{process, services, opener};

  MainDialogRun() {
    test::UseEventLoop();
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
      // The scripted capture refuses to open, as without the capture capability: message 4.
      {"missing_parents_created", "a/b/c", false, 0, 4, {"message"}},
      {"auto_open_before_the_failed_start", "x/y", false, 1, 4, {"open", "message"}},
      {"file_in_the_way", "file/sub", true, 1, 3, {"message"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MainDialogRun run;
    run.opener.fail = true;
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
    EXPECT_EQ(run.opener.state.opens, c.message == 4 ? 1 : 0);
  }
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
        if (c.typed.starts_with(u"list:")) {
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
  run.process.CaptureBufferSize = 128;
  run.dialog.Settings.CaptureBufferSize = 128;
  run.dialog.Settings.AutoOpenFolder = 1;
  run.Run([&](QDialog* d) {
    SetText(d, kPrefix, u"clip");
    Click(d, kStart);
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
    test::ProcessPending();
    Click(d, kStop);
    test::ProcessPending();
    EXPECT_FALSE(run.dialog.Capturing());
    EXPECT_TRUE(Enabled(d, kStart));
    EXPECT_FALSE(Enabled(d, kStop));
    EXPECT_EQ(d->focusWidget(), Control(d, kStart));
    Click(d, kExit);
  });
  EXPECT_EQ(run.services.Events, std::vector<std::string>{"open"});
  const auto file = run.dir.Path() / "Files" / "clip0.flv";
  EXPECT_EQ(test::ReadAll(file), test::kFlvBody);
}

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
      ended = platform::gui::DialogEnded(d);
      capturing_after = run.dialog.Capturing();
      if (!ended) {
        EXPECT_TRUE(capturing_after) << "the capture goes on";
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
