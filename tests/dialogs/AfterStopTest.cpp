// The main dialog after Stop as a reader of the English language file sees it: each file's
// final state in the report's one wording, the footer's count of incomplete files, a window
// that grows with its list, a tooltip with the whole state, and a list that follows new rows.
// A picture of each case is kept in the folder ORVANTA_TEST_ARTIFACTS names (the environment's,
// else the build tree's tests/dialogs/artifacts).

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPixmap>
#include <QScrollBar>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/CaptureFeedback.h"
#include "app/dialogs/MainDialog.h"
#include "lang/LanguageFile.h"
#include "platform/File.h"
#include "tests/capture/MediaSignatures.h"
#include "tests/dialogs/MainDialogRun.h"
#include "tests/dialogs/ScriptedDownloads.h"
#include "util/Utf16.h"

namespace orvanta::dialogs {
namespace {

namespace fs = std::filesystem;
namespace gui = platform::gui;
using namespace resources::main_id;
using test::Cell;
using test::Click;
using test::Control;
using test::MainDialogRun;
using test::Rows;
using test::RunUntil;
using test::Text;

constexpr int kSizeColumn = 2;
constexpr int kStateColumn = 3;

// The texts of the English language file beside this program.
class AfterStop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lang::ProcessLanguageFile().Load(); }
};

std::string Utf8(std::u16string_view text) {
  return util::ToUtf8(text);
}

QTreeWidget* List(QDialog* d) {
  return qobject_cast<QTreeWidget*>(Control(d, kCaptureFiles));
}

// The dialog as it stands, kept as NAME.png in the artifacts folder.
void KeepPicture(QDialog* d, const std::string& name) {
  const char* chosen = std::getenv("ORVANTA_TEST_ARTIFACTS");
  const fs::path folder = chosen != nullptr && *chosen != '\0' ? chosen : ORVANTA_TEST_ARTIFACTS;
  fs::create_directories(folder);
  QApplication::processEvents();
  const fs::path file = folder / (name + ".png");
  EXPECT_TRUE(d->grab().save(QString::fromStdString(file.string()))) << file;
}

// A capture started in the run's folder, with every media family and the join on.
void StartCapture(MainDialogRun& run, QDialog* d) {
  run.dialog.Settings.Options = capture::kDefaultCaptureOptions;
  run.dialog.ExchangeData(true);
  Click(d, kStart);
  test::ProcessPending();
  ASSERT_TRUE(run.dialog.Capturing());
}

// Stops once every datagram was read and the refresh showed `files` rows.
void StopAfter(MainDialogRun& run, QDialog* d, int files) {
  EXPECT_TRUE(RunUntil([&] { return run.opener.state.pending.empty() && Rows(d) == files; }))
      << "rows " << Rows(d);
  Click(d, kStop);
  test::ProcessPending();
  ASSERT_FALSE(run.dialog.Capturing());
}

struct RowSeen {
  std::string name;
  std::string size;  // empty: not on disk
  std::string state;
  // The scripted capture's connections are looked up in this computer's socket table, which
  // has no socket of their addresses.
  std::string program = "(not local)";
};

void ExpectRows(QDialog* d, const std::vector<RowSeen>& rows) {
  ASSERT_EQ(Rows(d), static_cast<int>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int row = static_cast<int>(i);
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(Utf8(Cell(d, row, 0)), rows[i].name);
    EXPECT_EQ(Utf8(Cell(d, row, kSizeColumn)), rows[i].size);
    EXPECT_EQ(Utf8(Cell(d, row, kStateColumn)), rows[i].state);
    // The whole state, also where the column cuts it off.
    EXPECT_EQ(Utf8(gui::ListGetItemToolTip(List(d), row, kStateColumn)), rows[i].state);
    EXPECT_EQ(Utf8(Cell(d, row, kProgramColumn)), rows[i].program);
  }
  EXPECT_EQ(Utf8(Text(d, kCaptureFiles)), "File|Kind|Size|State|Program");
}

// A tmpfs mounted on a folder for the test's time (root only).
class Mounted {
 public:
  Mounted(const fs::path& folder, unsigned long flags, const std::string& options)
      : folder_(folder) {
    fs::create_directories(folder);
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC | flags,
                     options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~Mounted() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  [[nodiscard]] bool Ok() const { return mounted_; }
  [[nodiscard]] const std::string& Error() const { return error_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
  std::string error_;
};

// The save folder turns read-only once the capture has started: a read-only file system over it
// for root (whom permissions do not stop), its write permission taken away for anyone else.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const fs::path& folder) : folder_(folder) {
    if (geteuid() == 0) {
      mount_ = std::make_unique<Mounted>(folder, MS_RDONLY, "size=64k,mode=0755");
      error_ = EROFS;
    } else {
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
      error_ = EACCES;
    }
  }
  ~ReadOnlyFolder() {
    if (!mount_) fs::permissions(folder_, fs::perms::owner_all);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  [[nodiscard]] bool Ok() const { return !mount_ || mount_->Ok(); }
  [[nodiscard]] std::string Reason() const { return platform::ErrorText(error_); }

 private:
  fs::path folder_;
  std::unique_ptr<Mounted> mount_;
  int error_ = 0;
};

TEST_F(AfterStop, AFileNeverWrittenInAReadOnlyFolderSaysWhy) {
  MainDialogRun run;
  run.services.Addresses = {test::Ipv4(10, 0, 0, 1)};
  run.Run([&](QDialog* d) {
    StartCapture(run, d);
    const ReadOnlyFolder read_only(run.dir.Path() / "Files");
    ASSERT_TRUE(read_only.Ok());
    test::SendBody(run.opener.state, 50000, "video/x-flv", test::FlvBody(2000), 0, 2000);
    const std::size_t sent = run.opener.state.pending.size();
    StopAfter(run, d, 1);
    // Not "no longer on disk": the file was never made, and the system says why.
    ExpectRows(d, {{"V0.flv", "",
                    "cannot create the file: " + read_only.Reason() +
                        "; 2,000 bytes missing in 1 range"}});
    EXPECT_EQ(Utf8(Text(d, kCaptureSummary)),
              "Files: 1, incomplete: 1    Datagrams: " + std::to_string(sent));
    KeepPicture(d, "after-stop-read-only-folder");
    Click(d, kExit);
  });
}

TEST_F(AfterStop, JoinedSegmentsNameTheirStreamAndTheStreamItsPlaylist) {
  MainDialogRun run;
  run.services.Addresses = {test::Ipv4(10, 0, 0, 1)};
  const std::string playlist =
      "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\na.ts\n#EXTINF:1.0,\nb.ts\n"
      "#EXTINF:1.0,\nc.ts\n#EXT-X-ENDLIST\n";
  const auto segment = [](std::size_t packets) { return test::media::TsPackets(packets); };
  run.Run([&](QDialog* d) {
    StartCapture(run, d);
    // b.ts is never fetched.
    test::SendExchanges(
        run.opener.state, 50010,
        {{"/live/index.m3u8", "application/vnd.apple.mpegurl", test::TextBytes(playlist)},
         {"/live/a.ts", "video/mp2t", segment(40)},
         {"/live/c.ts", "video/mp2t", segment(30)}});
    const std::size_t sent = run.opener.state.pending.size();
    StopAfter(run, d, 3);
    ExpectRows(d, {{"V0.m3u8", std::to_string(playlist.size()), "complete"},
                   {"V0.ts", "", "joined into V2.ts"},
                   {"V1.ts", "", "joined into V2.ts"},
                   {"V2.ts", "13,160",
                    "incomplete: 1 segment missing, joined from 2 segments of "
                    "http://media.test/live/index.m3u8",
                    // Made at the stop, of no connection.
                    "(not looked up)"}});
    EXPECT_EQ(Utf8(Text(d, kCaptureSummary)),
              "Files: 4, incomplete: 1    Datagrams: " + std::to_string(sent));
    KeepPicture(d, "after-stop-join");
    Click(d, kExit);
  });
}

TEST_F(AfterStop, AFullDiskIsTheCauseThatComesFirst) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  MainDialogRun run;
  run.services.Addresses = {test::Ipv4(10, 0, 0, 1)};
  const Mounted small(run.dir.Path() / "Files", 0, "size=64k,mode=0700");
  ASSERT_TRUE(small.Ok()) << small.Error();
  run.Run([&](QDialog* d) {
    StartCapture(run, d);
    test::SendBody(run.opener.state, 50000, "video/x-flv", test::FlvBody(300'000), 0, 300'000);
    StopAfter(run, d, 1);
    ASSERT_EQ(Rows(d), 1);
    const std::string state = Utf8(Cell(d, 0, kStateColumn));
    EXPECT_TRUE(state.starts_with("incomplete: disk full after ")) << state;
    EXPECT_NE(state.find(" bytes missing in 1 range"), std::string::npos) << state;
    const auto on_disk = platform::FileSizeOf(run.dir.Text("Files/V0.flv"));
    ASSERT_GT(on_disk, 0);
    EXPECT_LT(on_disk, 300'000);
    EXPECT_EQ(Cell(d, 0, kSizeColumn), GroupedNumber(static_cast<std::uint64_t>(on_disk)));
    EXPECT_TRUE(Utf8(Text(d, kCaptureSummary)).starts_with("Files: 1, incomplete: 1    "));
    KeepPicture(d, "after-stop-full-disk");
    Click(d, kExit);
  });
}

TEST_F(AfterStop, ALongStateStartsWithItsCauseAndTheWiderWindowShowsMoreOfIt) {
  MainDialogRun run;
  run.services.Addresses = {test::Ipv4(10, 0, 0, 1)};
  const auto body = test::FlvBody(600'000);
  run.Run([&](QDialog* d) {
    StartCapture(run, d);
    // Someone removes the file halfway: what was written before is lost.
    test::SendBody(run.opener.state, 50000, "video/x-flv", body, 0, 300'000);
    const std::u16string path = run.dir.Text("Files/V0.flv");
    ASSERT_TRUE(RunUntil([&] { return platform::FileSizeOf(path) == 300'000; }));
    ASSERT_EQ(platform::DeletePath(path), 0);
    test::SendBody(run.opener.state, 50000, "video/x-flv", body, 300'000, body.size());
    StopAfter(run, d, 1);
    const std::string state =
        "incomplete: file removed after 300,000 bytes; 300,000 bytes missing in 1 range";
    ExpectRows(d, {{"V0.flv", "600,000", state}});
    // The column cuts the state off, after its cause.
    QTreeWidget* list = List(d);
    const QFontMetrics metrics(list->font());
    EXPECT_GT(metrics.horizontalAdvance(QString::fromStdString(state)),
              list->columnWidth(kStateColumn));
    KeepPicture(d, "after-stop-long-cause");
    // A wider window gives its room to the list, and the state column takes it.
    const int before = list->columnWidth(kStateColumn);
    d->resize(d->width() + 400, d->height() + 120);
    QApplication::processEvents();
    EXPECT_EQ(list->columnWidth(kStateColumn), before + 400);
    EXPECT_GE(list->columnWidth(kStateColumn),
              metrics.horizontalAdvance(QString::fromStdString(state)));
    KeepPicture(d, "after-stop-long-cause-wide");
    Click(d, kExit);
  });
}

TEST_F(AfterStop, TheWindowGrowsWithItsListAndEveryOtherControlStays) {
  MainDialogRun run;
  run.Run([&](QDialog* d) {
    const QSize smallest = d->size();
    EXPECT_EQ(d->minimumSize(), smallest) << "never smaller than its template";
    EXPECT_GT(d->maximumWidth(), smallest.width());
    EXPECT_GT(d->maximumHeight(), smallest.height());
    std::vector<std::pair<QWidget*, QRect>> others;
    for (QWidget* w : gui::DescendantWindows(d)) {
      if (gui::IsTemplateControl(w) && w != Control(d, kCaptureFiles) &&
          w != Control(d, kCaptureSummary)) {
        others.emplace_back(w, w->geometry());
      }
    }
    const QRect list = Control(d, kCaptureFiles)->geometry();
    const QRect summary = Control(d, kCaptureSummary)->geometry();
    struct Case {
      const char* name;
      int wider, taller;
    };
    const Case kCases[] = {{"wider_and_taller", 300, 200}, {"taller", 0, 500}, {"back", 0, 0}};
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      d->resize(smallest.width() + c.wider, smallest.height() + c.taller);
      QApplication::processEvents();
      EXPECT_EQ(Control(d, kCaptureFiles)->geometry(), list.adjusted(0, 0, c.wider, c.taller));
      EXPECT_EQ(Control(d, kCaptureSummary)->geometry(),
                summary.translated(0, c.taller).adjusted(0, 0, c.wider, 0));
      for (const auto& [widget, place] : others)
        EXPECT_EQ(widget->geometry(), place) << gui::GetDlgCtrlID(widget);
    }
    Click(d, kExit);
  });
}

TEST_F(AfterStop, DuringACaptureTheListFollowsNewRowsUnlessScrolledBack) {
  MainDialogRun run;
  run.services.Addresses = {test::Ipv4(10, 0, 0, 1)};
  const auto body = test::FlvBody(500);
  run.Run([&](QDialog* d) {
    StartCapture(run, d);
    QTreeWidget* list = List(d);
    auto download = [&](std::uint16_t from, std::uint16_t to) {
      for (std::uint16_t port = from; port < to; ++port)
        test::SendBody(run.opener.state, port, "video/x-flv", body, 0, body.size());
    };
    auto last_row_shows = [&] {
      const QRect row = list->visualItemRect(list->topLevelItem(list->topLevelItemCount() - 1));
      return list->viewport()->rect().contains(row);
    };
    download(50000, 50030);
    ASSERT_TRUE(RunUntil([&] { return Rows(d) == 30; }));
    EXPECT_TRUE(last_row_shows()) << "the list followed its new rows";
    // Scrolled back to the top, it stays there while rows come.
    list->verticalScrollBar()->setValue(0);
    download(50030, 50035);
    ASSERT_TRUE(RunUntil([&] { return Rows(d) == 35; }));
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(last_row_shows());
    Click(d, kStop);
    test::ProcessPending();
    Click(d, kExit);
  });
}

}  // namespace
}  // namespace orvanta::dialogs
