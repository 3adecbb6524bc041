// The report's rules, apart from any wording: what became of each file after the stop, and
// which words its state text is made of, in which order and with which numbers. The words here
// are terse marks ("disk-full[1,048,576]"), so that each row shows the rule itself; the CLI's
// English and the GUI's language files are tested with their views.

#include "session/ReportText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "util/Utf16.h"

namespace orvanta::session {
namespace {

using capture::ByteRange;
using capture::CaptureFileFacts;
using capture::CaptureKind;
using capture::ExpectedFrom;
using capture::WriteFailure;

const Words& Marks() {
  static const Words kWords = [] {
    Words words;
    auto set = [&words](Word word, std::u16string_view text) {
      words[static_cast<std::size_t>(word)] = text;
    };
    set(Word::Complete, u"complete");
    set(Word::Incomplete, u"incomplete[%1]");
    set(Word::MissingRanges, u"missing[%1 in %2]");
    set(Word::MissingOneRange, u"missing[%1 in one]");
    set(Word::OneByteMissing, u"missing[one byte]");
    set(Word::DiskFull, u"disk-full[%1]");
    set(Word::IoError, u"io-error[%1]");
    set(Word::FileRemoved, u"removed[%1]");
    set(Word::OpenFailed, u"open-failed[%1]");
    set(Word::NoMedia, u"no-media");
    set(Word::DeletedSmall, u"deleted[%1 KB]");
    set(Word::NotOnDisk, u"not-on-disk");
    set(Word::NotConverted, u"not-converted[%1|%2|%3]");
    set(Word::JoinedInto, u"joined-into[%1]");
    set(Word::JoinedFrom, u"joined-from[%1 of %2]");
    set(Word::JoinedVideoFrom, u"video-from[%1 of %2]");
    set(Word::JoinedAudioFrom, u"audio-from[%1 of %2]");
    set(Word::SegmentsMissing, u"segments-missing[%1]");
    set(Word::OneSegmentMissing, u"segment-missing");
    set(Word::Dropped, u"dropped[%1|%2]");
    set(Word::OneDropped, u"dropped[one|%2]");
    set(Word::NeverWritten, u"never-written");
    set(Word::CreateFailed, u"cannot-create[%1]");
    set(Word::BodyDamaged, u"body-damaged[%1]");
    set(Word::BodyNotDecoded, u"body-not-decoded[%1]");
    set(Word::FramingLost, u"framing-lost");
    set(Word::FramingInvalid, u"framing-invalid[%1]");
    set(Word::ConflictingBytes, u"conflicting[%1]");
    set(Word::DecodedLimit, u"decoded-limit[%1]");
    set(Word::Parts, u"%1; %2");
    set(Word::Then, u"%1, %2");
    return words;
  }();
  return kWords;
}

// A file's facts, built up one trait at a time.
struct Facts {
  CaptureFileFacts f;
  explicit Facts(std::u16string path = u"/s/V0.flv", CaptureKind kind = CaptureKind::Flv) {
    f.Path = std::move(path);
    f.Kind = kind;
  }
  Facts& Wrote(std::vector<ByteRange> ranges) {
    for (const ByteRange& r : ranges) f.Written.Add(r.Start, r.End);
    return *this;
  }
  Facts& Expect(std::int64_t size) {
    f.ExpectedSize = size;
    f.ExpectedSource = ExpectedFrom::ContentLength;
    return *this;
  }
  Facts& Failed(WriteFailure failure, int error) {
    f.NoteFailure(failure, error);
    return *this;
  }
  Facts& Removed() {
    f.NoteRemoved();
    return *this;
  }
  Facts& Dropped(std::uint64_t segments, std::uint64_t bytes) {
    f.DroppedSegments = segments;
    f.DroppedBytes = bytes;
    return *this;
  }
  Facts& Damaged() {
    f.BodyDamaged = true;
    return *this;
  }
  Facts& LostFraming() {
    f.FramingLost = true;
    return *this;
  }
  Facts& InvalidFraming(std::string problem) {
    f.FramingInvalid = std::move(problem);
    return *this;
  }
  Facts& Conflicting(std::uint64_t bytes) {
    f.ConflictingBytes = bytes;
    return *this;
  }
  // A file joined from `segments` entries of the playlist at `url`, lacking `missing` entries.
  Facts& JoinedFrom(std::string url, std::uint32_t segments, std::size_t missing = 0,
                    std::string content = {}) {
    f.Joined = true;
    f.Url = std::move(url);
    f.SegmentsJoined = segments;
    f.TrackContent = std::move(content);
    for (std::size_t i = 0; i < missing; ++i)
      f.MissingSegments.push_back({"http://m.test/s" + std::to_string(i) + ".m4s", false, 0, 0});
    return *this;
  }
  Facts& JoinedInto(std::u16string path) {
    f.JoinedInto = std::move(path);
    return *this;
  }
};

// What the stop learnt beyond the facts.
struct Stop {
  FileOutcome outcome = FileOutcome::Kept;
  bool conversion_failed = false;
  std::int32_t conversion_error = 0;
  convert::BodyOutcome body = convert::BodyOutcome::Decoded;
  std::uint64_t decoded = 0;
  std::int32_t body_error = 0;
  convert::BodyDamage damage = convert::BodyDamage::None;
};

constexpr const char* kHls = "http://m.test/live/index.m3u8";
constexpr const char* kDash = "http://m.test/vod/manifest.mpd";

TEST(ReportText, EachStateSaysWhatBecameOfTheFileAndItsCausesFirst) {
  struct Case {
    const char* name;
    CaptureFileFacts facts;
    Stop stop;
    std::string state;
  };
  const Case kCases[] = {
      {"complete", Facts().Wrote({{0, 1000}}).Expect(1000).f, {}, "complete"},
      {"complete_without_a_known_end", Facts().Wrote({{0, 70000}}).f, {}, "complete"},
      {"holes_in_two_ranges",
       Facts().Wrote({{0, 100}, {200, 300}, {400, 1000}}).f,
       {},
       "incomplete[missing[200 in 2]]"},
      {"a_missing_tail_grouped",
       Facts().Wrote({{0, 1000}}).Expect(1'001'000).f,
       {},
       "incomplete[missing[1,000,000 in one]]"},
      {"one_byte_missing", Facts().Wrote({{1, 50}}).f, {}, "incomplete[missing[one byte]]"},
      // The failure's cause comes before what it cost.
      {"disk_full",
       Facts().Wrote({{0, 1'048'576}}).Expect(2'000'000).Failed(WriteFailure::DiskFull, ENOSPC).f,
       {},
       "incomplete[disk-full[1,048,576]; missing[951,424 in one]]"},
      {"io_error_with_nothing_missing",
       Facts().Wrote({{0, 1000}}).Failed(WriteFailure::IoError, EIO).f,
       {},
       "incomplete[io-error[1,000]]"},
      {"removed_by_someone_else",
       Facts().Wrote({{0, 4000}}).Removed().f,
       {.outcome = FileOutcome::Gone},
       "not-on-disk, incomplete[removed[4,000]; missing[4,000 in one]]"},
      // A file that was never made says why, in the system's words.
      {"never_made_for_want_of_permission",
       Facts().Expect(300).Failed(WriteFailure::OpenFailed, EACCES).f,
       {.outcome = FileOutcome::NeverWritten},
       "cannot-create[Permission denied]; missing[300 in one]"},
      {"reopened_in_vain_after_bytes",
       Facts().Wrote({{0, 500}}).Failed(WriteFailure::OpenFailed, EACCES).f,
       {},
       "incomplete[open-failed[500]]"},
      {"never_written_with_nothing_owed",
       Facts().f,
       {.outcome = FileOutcome::NeverWritten},
       "never-written"},
      {"gone_while_complete",
       Facts().Wrote({{0, 10}}).f,
       {.outcome = FileOutcome::Gone},
       "not-on-disk"},
      // No media: the file is removed and nothing else is said of it.
      {"no_media_removed",
       Facts(u"/s/V1.wmv", CaptureKind::Rtsp).Wrote({{0, 100}, {200, 700}}).f,
       {.outcome = FileOutcome::NoMedia},
       "no-media"},
      {"deleted_as_small",
       Facts().Wrote({{0, 900}}).f,
       {.outcome = FileOutcome::DeletedSmall},
       "deleted[100 KB]"},
      {"deleted_as_small_while_incomplete",
       Facts().Wrote({{0, 900}}).Expect(1000).f,
       {.outcome = FileOutcome::DeletedSmall},
       "deleted[100 KB], incomplete[missing[100 in one]]"},
      {"body_damaged",
       Facts().Wrote({{0, 90000}}).Damaged().f,
       {.body = convert::BodyOutcome::Incomplete, .decoded = 70000},
       "incomplete[body-damaged[70,000]]"},
      {"body_not_decoded_on_a_full_disk",
       Facts().Wrote({{0, 90000}}).Damaged().f,
       {.body = convert::BodyOutcome::Failed, .body_error = ENOSPC},
       "incomplete[body-not-decoded[No space left on device]]"},
      {"body_decoded_to_its_bound",
       Facts().Wrote({{0, 1000}}).Damaged().f,
       {.body = convert::BodyOutcome::Incomplete,
        .decoded = 100000,
        .damage = convert::BodyDamage::DecodedLimit},
       "incomplete[decoded-limit[100,000]]"},
      {"framing_lost_before_the_holes",
       Facts().Wrote({{0, 100}}).Expect(200).LostFraming().f,
       {},
       "incomplete[framing-lost; missing[100 in one]]"},
      // Whole on disk, and still not called complete.
      {"framing_that_cannot_be_believed",
       Facts().Wrote({{0, 1000}}).InvalidFraming("two Content-Length values disagree").f,
       {},
       "incomplete[framing-invalid[two Content-Length values disagree]]"},
      {"a_piece_that_disagrees_with_an_earlier_one",
       Facts().Wrote({{0, 20000}}).Expect(20000).Conflicting(4000).f,
       {},
       "incomplete[conflicting[4,000]]"},
      {"a_piece_never_written_for_its_range",
       Facts().InvalidFraming("Content-Range cannot be read").f,
       {.outcome = FileOutcome::NeverWritten},
       "never-written, incomplete[framing-invalid[Content-Range cannot be read]]"},
      {"segment_joined_into_its_stream",
       Facts(u"/s/V0.ts", CaptureKind::Media).Wrote({{0, 3000}}).JoinedInto(u"/s/V5.ts").f,
       {.outcome = FileOutcome::Joined},
       "joined-into[V5.ts]"},
      {"joined_stream",
       Facts(u"/s/V5.ts", CaptureKind::Media).Wrote({{0, 9000}}).JoinedFrom(kHls, 5).f,
       {},
       "complete, joined-from[5 of http://m.test/live/index.m3u8]"},
      {"joined_stream_with_missing_segments",
       Facts(u"/s/V5.ts", CaptureKind::Media).Wrote({{0, 6000}}).JoinedFrom(kHls, 5, 2).f,
       {},
       "incomplete[segments-missing[2]], joined-from[5 of http://m.test/live/index.m3u8]"},
      {"joined_stream_with_one_missing_segment",
       Facts(u"/s/V5.ts", CaptureKind::Media).Wrote({{0, 6000}}).JoinedFrom(kHls, 5, 1).f,
       {},
       "incomplete[segment-missing], joined-from[5 of http://m.test/live/index.m3u8]"},
      {"join_cut_by_a_full_disk",
       Facts(u"/s/V5.ts", CaptureKind::Media)
           .Wrote({{0, 4096}})
           .JoinedFrom(kHls, 5)
           .Failed(WriteFailure::DiskFull, ENOSPC)
           .f,
       {},
       "incomplete[disk-full[4,096]], joined-from[5 of http://m.test/live/index.m3u8]"},
      // The two DASH outputs of one manifest are told apart.
      {"dash_video_track",
       Facts(u"/s/V6.mp4", CaptureKind::Media)
           .Wrote({{0, 9000}})
           .JoinedFrom(kDash, 3, 0, "video")
           .f,
       {},
       "complete, video-from[3 of http://m.test/vod/manifest.mpd]"},
      {"dash_audio_track",
       Facts(u"/s/V7.mp4", CaptureKind::Media).Wrote({{0, 900}}).JoinedFrom(kDash, 3, 0, "audio").f,
       {},
       "complete, audio-from[3 of http://m.test/vod/manifest.mpd]"},
      {"dash_track_of_another_content",
       Facts(u"/s/V8.mp4", CaptureKind::Media).Wrote({{0, 90}}).JoinedFrom(kDash, 3, 0, "text").f,
       {},
       "complete, joined-from[3 of http://m.test/vod/manifest.mpd]"},
      // Dropped segments are said even of a complete file, and of a deleted one.
      {"segments_dropped",
       Facts().Wrote({{0, 5000}}).Dropped(2, 2896).f,
       {},
       "complete; dropped[2|2,896]"},
      {"one_segment_dropped",
       Facts().Wrote({{0, 5000}}).Dropped(1, 1448).f,
       {},
       "complete; dropped[one|1,448]"},
      {"dropped_after_what_is_missing",
       Facts().Wrote({{0, 10}, {20, 30}}).Dropped(3, 4344).f,
       {},
       "incomplete[missing[10 in one]]; dropped[3|4,344]"},
      {"deleted_with_dropped_segments",
       Facts().Wrote({{0, 5000}}).Dropped(2, 2896).f,
       {.outcome = FileOutcome::DeletedSmall},
       "deleted[100 KB], complete; dropped[2|2,896]"},
      {"conversion_failed",
       Facts(u"/s/V2.wmv", CaptureKind::MmsHttp).Wrote({{0, 800}}).f,
       {.conversion_failed = true, .conversion_error = ENOSPC},
       "not-converted[complete|28|No space left on device]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StoppedFile file;
    file.Facts = &c.facts;
    file.Outcome = c.stop.outcome;
    file.ConversionFailed = c.stop.conversion_failed;
    file.ConversionError = c.stop.conversion_error;
    file.Body = c.stop.body;
    file.BodyDecodedSize = c.stop.decoded;
    file.BodyError = c.stop.body_error;
    file.BodyDamage = c.stop.damage;
    EXPECT_EQ(util::ToUtf8(StateText(file, 100, Marks())), c.state);
  }
}

TEST(ReportText, FailureTextNamesTheFirstFailureOnly) {
  struct Case {
    const char* name;
    CaptureFileFacts facts;
    std::string text;
  };
  const Case kCases[] = {
      {"none", Facts().Wrote({{0, 10}}).f, ""},
      {"disk_full", Facts().Wrote({{0, 10}}).Failed(WriteFailure::DiskFull, ENOSPC).f,
       "disk-full[10]"},
      {"the_first_counts",
       Facts()
           .Wrote({{0, 10}})
           .Failed(WriteFailure::IoError, EIO)
           .Failed(WriteFailure::DiskFull, ENOSPC)
           .f,
       "io-error[10]"},
      {"never_made", Facts().Failed(WriteFailure::OpenFailed, EEXIST).f,
       "cannot-create[File exists]"},
      {"never_made_without_a_reason", Facts().Failed(WriteFailure::OpenFailed, 0).f,
       "open-failed[0]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(util::ToUtf8(FailureText(c.facts, Marks())), c.text);
  }
}

TEST(ReportText, FillInReplacesNumberedMarksOnly) {
  struct Case {
    const char* name;
    std::u16string_view text;
    std::string expected;
  };
  const Case kCases[] = {
      {"in_order", u"%1 of %2", "one of two"},
      {"reordered_by_a_translation", u"%2 before %1", "two before one"},
      {"repeated", u"%1/%1", "one/one"},
      {"a_percent_sign_stays", u"%1% of %2", "one% of two"},
      {"a_mark_without_an_argument_stays", u"%3 and %0", "%3 and %0"},
      {"a_mark_at_the_end", u"x%", "x%"},
      {"no_marks", u"plain", "plain"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(util::ToUtf8(FillIn(c.text, {u"one", u"two"})), c.expected);
  }
  // An argument that holds a mark is not filled in again.
  EXPECT_EQ(util::ToUtf8(FillIn(u"%1 %2", {u"%2", u"b"})), "%2 b");
}

TEST(ReportText, WhatBecameOfEachFileAfterTheStop) {
  struct Case {
    const char* name;
    CaptureFileFacts facts;
    std::int64_t size_on_disk;
    bool no_media;
    bool delete_small;
    FileOutcome outcome;
  };
  const Case kCases[] = {
      {"on_disk", Facts().Wrote({{0, 10}}).f, 10, false, true, FileOutcome::Kept},
      {"on_disk_though_empty", Facts().f, 0, false, false, FileOutcome::Kept},
      {"joined_and_removed", Facts().Wrote({{0, 10}}).JoinedInto(u"/s/V5.ts").f, -1, false, true,
       FileOutcome::Joined},
      {"no_media", Facts().Wrote({{0, 10}}).f, -1, true, true, FileOutcome::NoMedia},
      {"never_written", Facts().Failed(WriteFailure::OpenFailed, EACCES).f, -1, false, true,
       FileOutcome::NeverWritten},
      {"deleted_as_small", Facts().Wrote({{0, 10}}).f, -1, false, true, FileOutcome::DeletedSmall},
      {"gone", Facts().Wrote({{0, 10}}).f, -1, false, false, FileOutcome::Gone},
      {"joined_and_kept", Facts().Wrote({{0, 10}}).JoinedInto(u"/s/V5.ts").f, 10, false, true,
       FileOutcome::Kept},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OutcomeOf(c.facts, c.size_on_disk, c.no_media, c.delete_small), c.outcome);
  }
}

TEST(ReportText, StoppedFilesJoinTheStopsOutcomesToTheFactsByPath) {
  capture::CaptureReport report;
  report.Files.push_back(Facts(u"/s/V0.wmv", CaptureKind::Rtsp).Wrote({{0, 700}}).f);
  report.Files.push_back(Facts(u"/s/V1.wmv", CaptureKind::MmsHttp).Wrote({{0, 800}}).f);
  report.Files.push_back(Facts(u"/s/V0.mp4", CaptureKind::Media).Wrote({{0, 900}}).Damaged().f);
  report.Files.push_back(Facts(u"/s/V1.mp4", CaptureKind::Media).Wrote({{0, 9}}).Expect(90).f);
  const std::vector<convert::ConvertedFile> conversions = {
      {u"/s/V1.wmv", convert::ConversionOutcome::Failed, EIO},
      {u"/s/V0.wmv", convert::ConversionOutcome::NoMedia, 0}};
  const std::vector<convert::DecodedBody> bodies = {{u"/s/V0.mp4", convert::BodyOutcome::Incomplete,
                                                     600, convert::BodyDamage::CutInStream, 300,
                                                     0}};
  const std::map<std::u16string, std::int64_t> on_disk = {
      {u"/s/V0.wmv", -1}, {u"/s/V1.wmv", 800}, {u"/s/V0.mp4", 600}, {u"/s/V1.mp4", -1}};
  std::vector<std::u16string> asked;
  const std::vector<StoppedFile> files =
      StoppedFiles(report, conversions, bodies, true, [&](std::u16string_view path) {
        asked.emplace_back(path);
        return on_disk.at(std::u16string(path));
      });
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(asked,
            (std::vector<std::u16string>{u"/s/V0.wmv", u"/s/V1.wmv", u"/s/V0.mp4", u"/s/V1.mp4"}));
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i].Facts, &report.Files[i]);
  EXPECT_EQ(files[0].Outcome, FileOutcome::NoMedia);
  EXPECT_FALSE(files[0].ConversionFailed);
  EXPECT_EQ(files[1].Outcome, FileOutcome::Kept);
  EXPECT_EQ(files[1].SizeOnDisk, 800);
  EXPECT_TRUE(files[1].ConversionFailed);
  EXPECT_EQ(files[1].ConversionError, EIO);
  EXPECT_EQ(files[2].Body, convert::BodyOutcome::Incomplete);
  EXPECT_EQ(files[2].BodyDecodedSize, 600u);
  EXPECT_EQ(files[3].Body, convert::BodyOutcome::Decoded) << "no decoding for this file";
  EXPECT_EQ(files[3].Outcome, FileOutcome::DeletedSmall);
  // The damaged body and the short file are the incomplete ones, whatever became of them.
  EXPECT_EQ(IncompleteCount(files), 2u);
}

}  // namespace
}  // namespace orvanta::session
