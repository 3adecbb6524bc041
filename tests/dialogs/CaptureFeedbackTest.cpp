#include "app/dialogs/CaptureFeedback.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Report.h"
#include "lang/LanguageFile.h"
#include "media/MediaFormat.h"
#include "resources/ResourceIds.h"
#include "resources/StringTable.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::dialogs {
namespace {

namespace fs = std::filesystem;
using capture::ByteRange;
using capture::CaptureFileFacts;
using capture::CaptureKind;
using capture::CaptureReport;
using capture::WriteFailure;
using convert::ConversionOutcome;
using convert::ConvertedFile;

// The texts as a user with the shipped English language file reads them.
class EnglishTexts {
 public:
  // The copy has to be in place before Load runs. copy_file throws when the source is missing, so
  // a wrong ORVANTA_SOURCE_DIR fails the test that first calls English() instead of leading to
  // puzzling text differences later.
  EnglishTexts() {
    fs::copy_file(fs::path(ORVANTA_SOURCE_DIR) / "docs/lang/english_lng.ini",
                  dir_.Path() / "orvanta_lng.ini");
    language_ = std::make_unique<lang::LanguageFile>(dir_.Text("orvanta"));
    language_->Load();
  }
  // The returned function holds a pointer to this object and must not outlive it. English() meets
  // that by handing out a static.
  [[nodiscard]] TextOf Lookup() const {
    return [this](std::uint32_t number) { return std::u16string(language_->GetString(number)); };
  }
  /// The file's own text of a string number; empty when it has none.
  [[nodiscard]] std::u16string InFile(std::uint32_t number) const {
    // Although the method is const, this changes which section the shared file has selected:
    // constness does not reach through the unique_ptr. The last test reads this way, and not
    // through Lookup, to see what the file itself holds.
    language_->SelectSection(lang::SectionKind::Strings);
    std::u16string text;
    language_->ReadTextById(static_cast<std::int32_t>(number), text);
    return text;
  }

 private:
  // Declared before language_, so the folder exists when the file object is made and outlives it
  // on destruction.
  test::TempDir dir_;
  std::unique_ptr<lang::LanguageFile> language_;
};

const EnglishTexts& English() {
  static const EnglishTexts texts;
  return texts;
}

// Ranges are half-open, so {0, 5000} is 5,000 bytes. A negative expected size means that the
// length is unknown; zero or more is recorded as taken from Content-Length, which lets a missing
// tail be noticed.
CaptureFileFacts Facts(std::u16string path, CaptureKind kind, std::vector<ByteRange> written,
                       std::int64_t expected = -1) {
  CaptureFileFacts facts;
  facts.Path = std::move(path);
  facts.Kind = kind;
  for (const ByteRange& range : written) facts.Written.Add(range.Start, range.End);
  facts.ExpectedSize = expected;
  facts.ExpectedSource =
      expected < 0 ? capture::ExpectedFrom::Unknown : capture::ExpectedFrom::ContentLength;
  return facts;
}

CaptureFileFacts Failed(CaptureFileFacts facts, WriteFailure failure, int error = ENOSPC) {
  facts.NoteFailure(failure, error);
  return facts;
}

CaptureFileFacts JoinedInto(CaptureFileFacts facts, std::u16string joined) {
  facts.JoinedInto = std::move(joined);
  return facts;
}

CaptureFileFacts Joined(CaptureFileFacts facts, std::string url, std::uint32_t segments,
                        std::string content) {
  facts.Joined = true;
  facts.Url = std::move(url);
  facts.SegmentsJoined = segments;
  facts.TrackContent = std::move(content);
  return facts;
}

// Works on its own copy, as Failed does, so the helpers can be nested inside a table row. The flag
// turns "receiving" into "connection closed" in a running capture.
CaptureFileFacts Finished(CaptureFileFacts facts) {
  facts.SenderFinished = true;
  return facts;
}

// Gives both sides of a comparison as std::string, which GoogleTest prints as plain text when they
// differ.
std::string Utf8(std::u16string_view text) {
  return util::ToUtf8(text);
}

TEST(CaptureFeedback, EachRowDuringACaptureShowsTheBytesWrittenAndTheState) {
  struct Case {
    const char* name;
    CaptureFileFacts facts;
    CaptureFileRow expected;
  };
  // The share is bytes written over bytes expected: 5,000 of 20,000 is 25%. With the hole, 100 +
  // 100,000 = 100,100 bytes of 1,000,000 is 10.01%, shown as 10%, although the size column says
  // 400,000. The share is capped, since 3,000 of 2,000 would otherwise read 150%.
  const Case kCases[] = {
      {"size_unknown",
       Facts(u"/data/caps/V0.flv", CaptureKind::Flv, {{0, 5000}}),
       {u"V0.flv", u"Flash video", u"5,000", u"receiving", u"/data/caps"}},
      {"content_length_known",
       Facts(u"/data/caps/V1.flv", CaptureKind::Flv, {{0, 5000}}, 20000),
       {u"V1.flv", u"Flash video", u"5,000", u"receiving: 25% of 20,000 bytes", u"/data/caps"}},
      // The size is one past the highest byte written; the share counts the bytes written.
      {"ahead_of_a_hole",
       Facts(u"/data/caps/V2.wmv", CaptureKind::Wmv, {{0, 100}, {300000, 400000}}, 1000000),
       {u"V2.wmv", u"Windows Media", u"400,000", u"receiving: 10% of 1,000,000 bytes",
        u"/data/caps"}},
      {"more_than_expected_is_100_percent",
       Facts(u"/data/caps/V3.swf", CaptureKind::Swf, {{0, 3000}}, 2000),
       {u"V3.swf", u"Flash", u"3,000", u"receiving: 100% of 2,000 bytes", u"/data/caps"}},
      {"closed_by_its_sender",
       Finished(Facts(u"/data/caps/V4.wmv", CaptureKind::WmvStream, {{0, 10}})),
       {u"V4.wmv", u"Windows Media stream", u"10", u"connection closed", u"/data/caps"}},
      // A write that failed is said at once, whatever else is known.
      {"failure_first",
       Finished(Failed(Facts(u"/data/caps/V5.wmv", CaptureKind::MmsHttp, {{0, 1048576}}, 2097152),
                       WriteFailure::DiskFull)),
       {u"V5.wmv", u"MMS stream", u"1,048,576", u"incomplete: disk full after 1,048,576 bytes",
        u"/data/caps"}},
      {"file_in_the_root_folder",
       Facts(u"/V6.wmv", CaptureKind::Rtsp, {}),
       {u"V6.wmv", u"RTSP stream", u"0", u"receiving", u"/"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CaptureReport snapshot;
    snapshot.Files.push_back(c.facts);
    const CaptureFeedback feedback = FeedbackDuringCapture(snapshot, English().Lookup());
    // Must be an ASSERT, because the next line indexes the vector. A failure here leaves the test
    // function, so the remaining cases do not run.
    ASSERT_EQ(feedback.Rows.size(), 1u);
    const CaptureFileRow& row = feedback.Rows[0];
    EXPECT_EQ(Utf8(row.Name), Utf8(c.expected.Name));
    EXPECT_EQ(Utf8(row.Kind), Utf8(c.expected.Kind));
    EXPECT_EQ(Utf8(row.Size), Utf8(c.expected.Size));
    EXPECT_EQ(Utf8(row.State), Utf8(c.expected.State));
    EXPECT_EQ(Utf8(row.Folder), Utf8(c.expected.Folder));
  }
}

TEST(CaptureFeedback, TheSummaryDuringACaptureCountsFilesAndDatagrams) {
  CaptureReport snapshot;
  // A capture without files still has a summary, with both counts at zero.
  EXPECT_EQ(Utf8(FeedbackDuringCapture(snapshot, English().Lookup()).Summary),
            "Files: 0    Datagrams: 0");
  snapshot.Files = {Facts(u"/c/V0.flv", CaptureKind::Flv, {{0, 1}}),
                    Facts(u"/c/V1.flv", CaptureKind::Flv, {{0, 1}})};
  snapshot.Totals.Datagrams = 1234567;
  snapshot.Totals.KernelDrops = 5;  // known only at the stop; not shown during the capture
  const CaptureFeedback feedback = FeedbackDuringCapture(snapshot, English().Lookup());
  EXPECT_EQ(Utf8(feedback.Summary), "Files: 2    Datagrams: 1,234,567");
  ASSERT_EQ(feedback.Rows.size(), 2u);
  EXPECT_EQ(Utf8(feedback.Rows[1].Name), "V1.flv") << "in the order the files started";
}

TEST(CaptureFeedback, EachRowAfterTheStopShowsTheFinalSizeAndWhatIsMissing) {
  struct Case {
    const char* name;
    CaptureFileFacts facts;
    std::int64_t on_disk;  // -1: gone
    std::optional<ConvertedFile> conversion;
    std::uint32_t auto_delete;
    std::u16string size;
    std::u16string state;
  };
  const std::u16string path = u"/c/V0.wmv";
  const Case kCases[] = {
      {"complete_body",
       Facts(path, CaptureKind::Flv, {{0, 1000}}, 1000),
       1000,
       {},
       0,
       u"1,000",
       u"complete"},
      {"unknown_size_without_holes",
       Facts(path, CaptureKind::Flv, {{0, 1000}}),
       1000,
       {},
       0,
       u"1,000",
       u"complete"},
      {"one_hole",
       Facts(path, CaptureKind::Flv, {{0, 100}, {200, 1000}}),
       1000,
       {},
       0,
       u"1,000",
       u"incomplete: 100 bytes missing in 1 range"},
      {"hole_and_missing_tail",
       Facts(path, CaptureKind::Flv, {{0, 100}, {200, 1000}}, 13445),
       1000,
       {},
       0,
       u"1,000",
       u"incomplete: 12,545 bytes missing in 2 ranges"},
      {"disk_full_names_the_cause_once",
       Failed(Facts(path, CaptureKind::Flv, {{0, 1048576}}, 2097152), WriteFailure::DiskFull),
       1048576,
       {},
       0,
       u"1,048,576",
       u"incomplete: disk full after 1,048,576 bytes; 1,048,576 bytes missing in 1 range"},
      {"failure_without_a_known_end",
       Failed(Facts(path, CaptureKind::Wmv, {{0, 10}}), WriteFailure::IoError),
       10,
       {},
       0,
       u"10",
       u"incomplete: I/O error after 10 bytes"},
      {"removed_during_the_capture",
       Failed(Facts(path, CaptureKind::Wmv, {{0, 10}}), WriteFailure::FileRemoved),
       4,
       {},
       0,
       u"4",
       u"incomplete: file removed after 10 bytes"},
      // The stream kinds are converted in place: the final size is the converted file's.
      {"converted_stream", Facts(path, CaptureKind::Rtsp, {{0, 5000}}), 4200,
       ConvertedFile{path, ConversionOutcome::Converted, 0}, 0, u"4,200", u"complete"},
      {"no_media_removed", Facts(path, CaptureKind::Rtsp, {{0, 700}}), -1,
       ConvertedFile{path, ConversionOutcome::NoMedia, 0}, 1, u"", u"no media (removed)"},
      {"conversion_failed", Facts(path, CaptureKind::MmsHttp, {{0, 100}, {200, 300}}), 300,
       ConvertedFile{path, ConversionOutcome::Failed, 22}, 0, u"300",
       u"incomplete: 100 bytes missing in 1 range; not converted (error 22)"},
      {"another_files_conversion_does_not_count", Facts(path, CaptureKind::WmvStream, {{0, 300}}),
       300, ConvertedFile{u"/c/V1.wmv", ConversionOutcome::NoMedia, 0}, 0, u"300", u"complete"},
      {"deleted_as_small",
       Facts(path, CaptureKind::Flv, {{0, 10}}),
       -1,
       {},
       1,
       u"",
       u"deleted (100 KB or smaller)"},
      {"gone_otherwise",
       Facts(path, CaptureKind::Flv, {{0, 10}}),
       -1,
       {},
       0,
       u"",
       u"no longer on disk"},
      {"gone_while_incomplete",
       Facts(path, CaptureKind::Flv, {{0, 10}}, 30),
       -1,
       {},
       0,
       u"",
       u"no longer on disk, incomplete: 20 bytes missing in 1 range"},
      // A file the capture could not make says why, not that it is gone.
      {"never_made_in_a_read_only_folder",
       Failed(Facts(path, CaptureKind::Flv, {}, 300), WriteFailure::OpenFailed, EACCES),
       -1,
       {},
       1,
       u"",
       u"cannot create the file: Permission denied; 300 bytes missing in 1 range"},
      {"segment_joined_into_its_stream",
       JoinedInto(Facts(path, CaptureKind::Media, {{0, 3000}}), u"/c/V5.ts"),
       -1,
       {},
       0,
       u"",
       u"joined into V5.ts"},
      {"joined_dash_video",
       Joined(Facts(path, CaptureKind::Media, {{0, 9000}}), "http://m.test/a.mpd", 5, "video"),
       9000,
       {},
       0,
       u"9,000",
       u"complete, video joined from 5 segments of http://m.test/a.mpd"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CaptureReport report;
    report.Files.push_back(c.facts);
    std::vector<ConvertedFile> conversions;
    if (c.conversion) conversions.push_back(*c.conversion);
    capture::CaptureOptions options{};
    options.AutoDeleteSmallFiles = c.auto_delete;
    options.AutoDeleteFileSize = 100;
    std::vector<std::u16string> asked;
    const CaptureFeedback feedback = FeedbackAfterStop(
        report, conversions, {}, options, 0,
        [&](std::u16string_view p) {
          asked.emplace_back(p);
          return c.on_disk;
        },
        English().Lookup());
    ASSERT_EQ(feedback.Rows.size(), 1u);
    EXPECT_EQ(Utf8(feedback.Rows[0].Size), Utf8(c.size));
    EXPECT_EQ(Utf8(feedback.Rows[0].State), Utf8(c.state));
    EXPECT_EQ(Utf8(feedback.Rows[0].Name), "V0.wmv");
    EXPECT_EQ(Utf8(feedback.Rows[0].Folder), "/c");
    EXPECT_EQ(asked, std::vector<std::u16string>{path}) << "the size comes from the disk";
  }
}

TEST(CaptureFeedback, TheSummaryAfterTheStopCountsIncompleteFilesAndKernelDrops) {
  struct Case {
    const char* name;
    std::vector<std::pair<CaptureFileFacts, std::int64_t>> files;  // with the size on disk
    std::uint64_t datagrams;
    std::uint64_t kernel_drops;
    std::string summary;
    std::uint64_t other_program = 0;
    std::uint64_t encrypted = 0;
  };
  const Case kCases[] = {
      {"nothing_captured", {}, 0, 0, "Files: 0    Datagrams: 0"},
      {"all_complete",
       {{Facts(u"/c/V0.flv", CaptureKind::Flv, {{0, 9}}, 9), 9},
        {Facts(u"/c/V1.flv", CaptureKind::Flv, {{0, 9}}), 9}},
       1234,
       0,
       "Files: 2    Datagrams: 1,234"},
      {"incomplete_and_dropped",
       {{Facts(u"/c/V0.flv", CaptureKind::Flv, {{0, 9}}, 90), 9},
        {Facts(u"/c/V1.flv", CaptureKind::Flv, {{0, 9}}), 9},
        {Facts(u"/c/V2.flv", CaptureKind::Flv, {{5, 9}}), 9}},
       1234567,
       17,
       "Files: 3, incomplete: 2    Datagrams: 1,234,567    Dropped by the kernel: 17"},
      // A file that is gone counts as incomplete when it was: the same count as the CLI's.
      {"removed_files_count_as_they_were",
       {{Facts(u"/c/V0.flv", CaptureKind::Flv, {{0, 9}}, 90), -1},
        {Facts(u"/c/V1.flv", CaptureKind::Flv, {{0, 9}}), -1}},
       3,
       1,
       "Files: 2, incomplete: 1    Datagrams: 3    Dropped by the kernel: 1"},
      // What was not recorded, the encrypted connections last with what to do about them.
      {"not_recorded",
       {{Facts(u"/c/V0.flv", CaptureKind::Flv, {{0, 9}}), 9}},
       40,
       0,
       "Files: 1    Datagrams: 40    Not recorded (other program): 3    Encrypted connections "
       "without a key: 1,024 (start the program with SSLKEYLOGFILE set and choose that key log in "
       "Advanced options)",
       3,
       1024},
      {"encrypted_only",
       {},
       40,
       2,
       "Files: 0    Datagrams: 40    Dropped by the kernel: 2    Encrypted connections without a "
       "key: 1 (start the program with SSLKEYLOGFILE set and choose that key log in Advanced "
       "options)",
       0,
       1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CaptureReport report;
    std::map<std::u16string, std::int64_t> sizes;
    for (const auto& [facts, size] : c.files) {
      report.Files.push_back(facts);
      sizes[facts.Path] = size;
    }
    report.Totals.Datagrams = c.datagrams;
    report.Totals.NotRecordedOtherProgram = c.other_program;
    report.Totals.EncryptedWithoutKey = c.encrypted;
    const CaptureFeedback feedback = FeedbackAfterStop(
        report, {}, {}, capture::CaptureOptions{}, c.kernel_drops,
        [&](std::u16string_view p) { return sizes.at(std::u16string(p)); }, English().Lookup());
    EXPECT_EQ(Utf8(feedback.Summary), c.summary);
    EXPECT_EQ(feedback.Rows.size(), c.files.size());
  }
}

TEST(CaptureFeedback, TheProgramColumnNamesTheProgramOrWhyThereIsNone) {
  using capture::ProgramLookup;
  using platform::ProgramReason;
  const auto answer = [](ProgramReason reason, platform::ProcessFacts process = {}) {
    capture::FileProgram program;
    program.Lookup = ProgramLookup::Answered;
    program.Reason = reason;
    program.Process = std::move(process);
    return program;
  };
  capture::FileProgram replay;
  replay.Lookup = ProgramLookup::Replay;
  platform::ProcessFacts owner;
  owner.User = "bob";
  struct Case {
    const char* name;
    capture::FileProgram program;
    std::string during;  // the cell during the capture
    std::string after;   // and after the stop
    std::string tip;
  };
  const Case kCases[] = {
      {"found", answer(ProgramReason::Found, {1234, "curl", "/usr/bin/curl", false, "alice"}),
       "curl", "curl", "/usr/bin/curl (1234, alice)"},
      {"found_without_executable", answer(ProgramReason::Found, {7, "kworker", "", false, "root"}),
       "kworker", "kworker", "kworker (7, root)"},
      {"exited", answer(ProgramReason::Exited), "(exited)", "(exited)", ""},
      {"not_permitted", answer(ProgramReason::NotPermitted, owner), "(not permitted)",
       "(not permitted)", ""},
      {"not_local", answer(ProgramReason::NotLocal), "(not local)", "(not local)", ""},
      {"not_visible", answer(ProgramReason::NotVisible), "(not visible)", "(not visible)", ""},
      {"busy", answer(ProgramReason::Busy), "(busy)", "(busy)", ""},
      {"failed", answer(ProgramReason::Failed), "(lookup failed)", "(lookup failed)", ""},
      // Not answered yet is no answer during the capture; after the stop it is one.
      {"not_looked_up", capture::FileProgram(), "", "(not looked up)", ""},
      {"replay", replay, "", "(not looked up)", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CaptureReport report;
    report.Files.push_back(Facts(u"/c/V0.flv", CaptureKind::Flv, {{0, 9}}));
    report.Files.back().Program = c.program;
    const CaptureFileRow during = FeedbackDuringCapture(report, English().Lookup()).Rows.at(0);
    const CaptureFileRow after = FeedbackAfterStop(
                                     report, {}, {}, capture::CaptureOptions{}, 0,
                                     [](std::u16string_view) { return 9; }, English().Lookup())
                                     .Rows.at(0);
    EXPECT_EQ(Utf8(during.Program), c.during);
    EXPECT_EQ(Utf8(after.Program), c.after);
    EXPECT_EQ(Utf8(after.ProgramTip), c.tip);
    EXPECT_EQ(Utf8(during.ProgramTip), c.tip);
  }
}

TEST(CaptureFeedback, TheProgramColumnIsTitledEvenByALanguageFileThatPredatesIt) {
  struct Case {
    const char* name;
    std::u16string_view titles;
    std::vector<std::u16string> columns;
  };
  const Case kCases[] = {
      {"five_titles",
       u"File|Kind|Size|State|Program",
       {u"File", u"Kind", u"Size", u"State", u"Program"}},
      {"four_titles_of_an_older_file",
       u"Datei|Art|Größe|Zustand",
       {u"Datei", u"Art", u"Größe", u"Zustand", u"程序"}},
      {"an_empty_title_is_the_translators", u"A||C|D|", {u"A", u"", u"C", u"D", u""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CaptureColumnTitles(c.titles, u"程序"), c.columns);
  }
}

// A plain file's kind is its format's name, as orvanta-cli prints it where the English file
// has its own text for it; the stream captures keep theirs.
TEST(CaptureFeedback, TheKindColumnNamesAPlainFileByItsFormat) {
  const TextOf built_in = [](std::uint32_t n) { return std::u16string(resources::FindString(n)); };
  auto kind_of = [](const CaptureFileFacts& facts, const TextOf& text) {
    CaptureReport snapshot;
    snapshot.Files.push_back(facts);
    return Utf8(FeedbackDuringCapture(snapshot, text).Rows.at(0).Kind);
  };
  for (const media::MediaFormat& format : media::AllFormats()) {
    if (format.Brand.empty()) continue;  // the classic kinds' texts are the GUI's own
    SCOPED_TRACE(format.Name);
    const std::u16string path = u"/c/V0" + std::u16string(format.Extensions.front());
    EXPECT_EQ(kind_of(Facts(path, CaptureKind::Media, {}), English().Lookup()), format.Name);
    const std::string chinese = kind_of(Facts(path, CaptureKind::Media, {}), built_in);
    EXPECT_EQ(chinese.rfind(format.Brand, 0), 0u) << chinese;
    EXPECT_GT(chinese.size(), format.Brand.size()) << chinese;
  }
  struct Case {
    const char* name;
    CaptureFileFacts facts;
    std::string kind;
  };
  const Case kCases[] = {
      {"flv", Facts(u"/c/V0.flv", CaptureKind::Flv, {}), "Flash video"},
      {"swf", Facts(u"/c/V0.swf", CaptureKind::Swf, {}), "Flash"},
      {"asf", Facts(u"/c/V0.wmv", CaptureKind::Wmv, {}), "Windows Media"},
      {"joined_track", Facts(u"/c/V9.ts", CaptureKind::Media, {}), "MPEG transport stream"},
      {"stream_capture_by_its_kind", Facts(u"/c/V1.wmv", CaptureKind::MmsHttp, {}), "MMS stream"},
      {"unknown_extension_in_capitals", Facts(u"/c/V0.xyz", CaptureKind::Media, {}), "XYZ"},
      {"no_extension", Facts(u"/c.d/V0", CaptureKind::Media, {}), "MEDIA"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kind_of(c.facts, English().Lookup()), c.kind);
  }
  EXPECT_EQ(kind_of(Facts(u"/c/V0.webm", CaptureKind::Media, {}), built_in), "WebM视频");
}

// Every text of the list has a built-in (Chinese) text and an English one, with the same marks.
TEST(CaptureFeedback, EveryTextIsBuiltInAndInTheEnglishFileWithTheSameMarks) {
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t number = 20; number <= resources::format_string::kManifest; ++number)
    numbers.push_back(number);
  for (std::uint32_t number = 60; number <= 75; ++number) numbers.push_back(number);
  for (std::uint32_t number = 90; number <= 99; ++number) numbers.push_back(number);
  for (const std::uint32_t number : numbers) {
    SCOPED_TRACE(number);
    const std::u16string built_in(resources::FindString(number));
    const std::u16string english = English().InFile(number);
    ASSERT_FALSE(built_in.empty());
    ASSERT_FALSE(english.empty()) << "the English file has its own text";
    for (const std::u16string_view mark : {u"%1", u"%2", u"%3"}) {
      EXPECT_EQ(built_in.find(mark) == std::u16string::npos,
                english.find(mark) == std::u16string::npos)
          << Utf8(mark);
    }
  }
}

// The words of the state texts: the English language file's are the command line's, so an
// English reader meets one wording in both views (a failed conversion aside: the command line
// names the system's reason where the window gives the number).
TEST(CaptureFeedback, TheEnglishWordsAreTheCommandLines) {
  const session::Words gui = LanguageWords(English().Lookup());
  const session::Words& cli = cli::EnglishWords();
  for (std::size_t i = 0; i < session::kWordCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(gui[i].empty());
    if (static_cast<session::Word>(i) == session::Word::NotConverted) continue;
    EXPECT_EQ(Utf8(gui[i]), Utf8(cli[i]));
  }
}

}  // namespace
}  // namespace orvanta::dialogs
