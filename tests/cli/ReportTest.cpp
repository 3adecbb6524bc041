// The summary lines, the JSON Lines rows and the exit code of a run, from built capture facts.

#include "cli/Report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/DatagramBuilder.h"

namespace orvanta::cli {
namespace {

using capture::ByteRange;
using capture::CaptureFileFacts;
using capture::CaptureKind;
using capture::CaptureTotals;
using capture::ExpectedFrom;
using capture::WriteFailure;

// A file's facts, built up one trait at a time.
struct Facts {
  CaptureFileFacts f;
  explicit Facts(std::u16string path = u"/s/V0.flv", CaptureKind kind = CaptureKind::Flv) {
    f.Path = std::move(path);
    f.Kind = kind;
    f.Client = {test::Ipv4(10, 0, 0, 2), 40000};
    f.Server = {test::Ipv4(10, 0, 0, 1), 80};
  }
  Facts& Wrote(std::vector<ByteRange> ranges) {
    for (const ByteRange& r : ranges) f.Written.Add(r.Start, r.End);
    return *this;
  }
  Facts& Expect(std::int64_t size, ExpectedFrom from) {
    f.ExpectedSize = size;
    f.ExpectedSource = from;
    return *this;
  }
  Facts& Failed(WriteFailure failure, int error) {
    f.NoteFailure(failure, error);
    return *this;
  }
  Facts& Dropped(std::uint64_t segments, std::uint64_t bytes) {
    f.DroppedSegments = segments;
    f.DroppedBytes = bytes;
    return *this;
  }
  Facts& Seen(std::int64_t first_us, std::int64_t last_us) {
    f.FirstSeenUs = first_us;
    f.LastSeenUs = last_us;
    return *this;
  }
  /// A file joined from `segments` entries of the playlist at `url`, lacking `missing`.
  Facts& JoinedFrom(std::string url, std::uint32_t segments,
                    std::vector<util::MissingSegment> missing = {}) {
    f.Joined = true;
    f.Url = std::move(url);
    f.SegmentsJoined = segments;
    f.MissingSegments = std::move(missing);
    return *this;
  }
  Facts& Content(std::string content) {
    f.TrackContent = std::move(content);
    return *this;
  }
  Facts& JoinedInto(std::u16string path) {
    f.JoinedInto = std::move(path);
    return *this;
  }
  Facts& Http(std::string version, std::int64_t stream = -1) {
    f.HttpVersion = std::move(version);
    f.StreamId = stream;
    return *this;
  }
  Facts& Tls(std::string version, std::string cipher, std::string server_name) {
    f.Tls = {std::move(version), std::move(cipher), std::move(server_name)};
    return *this;
  }
  Facts& Quic(std::string version, std::string cipher) {
    f.Quic = {std::move(version), std::move(cipher)};
    return *this;
  }
  /// The lookup's answer: `reason` with `process` (Found: the process; NotPermitted: its user).
  Facts& Program(platform::ProgramReason reason, platform::ProcessFacts process = {}) {
    f.Program = {capture::ProgramLookup::Answered, reason, std::move(process)};
    return *this;
  }
  Facts& Replayed() {
    f.Program.Lookup = capture::ProgramLookup::Replay;
    return *this;
  }
};

const platform::ProcessFacts kCurl = {1234, "curl", "/usr/bin/curl", false, "alice"};

// What a lookup knows of a socket another user's process holds: its owner.
platform::ProcessFacts OwnerOnly(std::string user) {
  platform::ProcessFacts owner;
  owner.User = std::move(user);
  return owner;
}

const std::string kPlaylist = "http://media.test/live/index.m3u8";
const util::MissingSegment kGap = {"http://media.test/live/b.ts", false, 0, 0};
const util::MissingSegment kRangeGap = {"http://media.test/live/all.ts", true, 1000, 500};
const std::string kManifest = "http://media.test/vod/manifest.mpd";
// The row's fields after url for a file of which the engine learnt no protocol nor program.
const std::string kNothingKnown =
    "\"http\": null, \"stream\": null, \"tls\": null, \"quic\": null, \"process\": null, "
    "\"process_reason\": \"not looked up\", ";

RunTotals RunOf(std::uint64_t kernel_received, bool interrupted = false,
                std::string input_error = {}) {
  RunTotals run;
  run.KernelFramesReceived = kernel_received;
  run.Interrupted = interrupted;
  run.InputError = std::move(input_error);
  return run;
}

// The row keeps only a pointer to the facts, so they must outlive it: pass a named object, not a
// temporary. A size of -1 stands for a file that is not on disk, and the JSON prints it as null.
FileRow Row(const CaptureFileFacts& facts, FileOutcome outcome, std::int64_t size_on_disk) {
  FileRow row;
  row.Facts = &facts;
  row.Outcome = outcome;
  row.SizeOnDisk = size_on_disk;
  return row;
}

TEST(ReportLines, EachFileSaysWhatBecameOfItAndWhatIsMissing) {
  struct Case {
    const char* name;
    CaptureFileFacts facts;
    FileOutcome outcome;
    std::int64_t size_on_disk;
    const char* line;
    bool conversion_failed = false;
  };
  const Case kCases[] = {
      {"whole_body_of_known_length",
       Facts().Wrote({{0, 1000}}).Expect(1000, ExpectedFrom::ContentLength).f, FileOutcome::Kept,
       1000, "  /s/V0.flv: 1,000 bytes, complete"},
      {"unknown_end_and_no_hole", Facts().Wrote({{0, 70000}}).f, FileOutcome::Kept, 70000,
       "  /s/V0.flv: 70,000 bytes, complete"},
      {"two_holes", Facts().Wrote({{0, 100}, {200, 300}, {400, 1000}}).f, FileOutcome::Kept, 1000,
       "  /s/V0.flv: 1,000 bytes, incomplete: 200 bytes missing in 2 ranges"},
      {"hole_at_the_start", Facts().Wrote({{1, 50}}).f, FileOutcome::Kept, 50,
       "  /s/V0.flv: 50 bytes, incomplete: 1 byte missing in 1 range"},
      {"tail_missing_before_the_fin", Facts().Wrote({{0, 1000}}).Expect(1500, ExpectedFrom::Fin).f,
       FileOutcome::Kept, 1000,
       "  /s/V0.flv: 1,000 bytes, incomplete: 500 bytes missing in 1 range"},
      {"disk_full",
       Facts()
           .Wrote({{0, 1'048'576}})
           .Expect(2'000'000, ExpectedFrom::ContentLength)
           .Failed(WriteFailure::DiskFull, ENOSPC)
           .f,
       FileOutcome::Kept, 1'048'576,
       "  /s/V0.flv: 1,048,576 bytes, incomplete: disk full after 1,048,576 bytes; 951,424 bytes "
       "missing in 1 range"},
      {"failure_with_nothing_missing",
       Facts().Wrote({{0, 1000}}).Failed(WriteFailure::IoError, EIO).f, FileOutcome::Kept, 1000,
       "  /s/V0.flv: 1,000 bytes, incomplete: I/O error after 1,000 bytes"},
      {"segments_dropped_beyond_the_window", Facts().Wrote({{0, 5000}}).Dropped(2, 2896).f,
       FileOutcome::Kept, 5000,
       "  /s/V0.flv: 5,000 bytes, complete; 2 segments (2,896 bytes) dropped beyond the write "
       "window"},
      {"deleted_as_small", Facts().Wrote({{0, 900}}).f, FileOutcome::DeletedSmall, -1,
       "  /s/V0.flv: deleted (100 KB or smaller)"},
      {"no_media", Facts(u"/s/V1.wmv", CaptureKind::Rtsp).Wrote({{0, 700}}).f, FileOutcome::NoMedia,
       -1, "  /s/V1.wmv: no media (removed)"},
      {"never_written",
       Facts().Expect(300, ExpectedFrom::ContentLength).Failed(WriteFailure::OpenFailed, EACCES).f,
       FileOutcome::NeverWritten, -1,
       "  /s/V0.flv: cannot create the file: Permission denied; 300 bytes missing in 1 range"},
      {"removed_by_someone_else",
       [] {
         Facts facts;
         facts.Wrote({{0, 4000}});
         facts.f.NoteRemoved();
         return facts.f;
       }(),
       FileOutcome::Gone, -1,
       "  /s/V0.flv: no longer on disk, incomplete: file removed after 4,000 bytes; 4,000 bytes "
       "missing in 1 range"},
      {"conversion_failed", Facts(u"/s/V2.wmv", CaptureKind::MmsHttp).Wrote({{0, 800}}).f,
       FileOutcome::Kept, 800,
       "  /s/V2.wmv: 800 bytes, complete; not converted (No space left on device)", true},
      {"line_break_in_the_path", Facts(u"/s/a\nb\x1b.flv").Wrote({{0, 10}}).f, FileOutcome::Kept,
       10, "  /s/a?b?.flv: 10 bytes, complete"},
      {"joined_stream",
       Facts(u"/s/V3.ts", CaptureKind::Media).Wrote({{0, 9000}}).JoinedFrom(kPlaylist, 3).f,
       FileOutcome::Kept, 9000,
       "  /s/V3.ts: 9,000 bytes, complete, joined from 3 segments of "
       "http://media.test/live/index.m3u8"},
      {"joined_stream_with_gaps",
       Facts(u"/s/V3.ts", CaptureKind::Media)
           .Wrote({{0, 6000}})
           .JoinedFrom(kPlaylist, 2, {kGap, kRangeGap})
           .f,
       FileOutcome::Kept, 6000,
       "  /s/V3.ts: 6,000 bytes, incomplete: 2 segments missing, joined from 2 segments of "
       "http://media.test/live/index.m3u8"},
      // The two tracks of one DASH manifest.
      {"dash_video_track",
       Facts(u"/s/V4.mp4", CaptureKind::Media)
           .Wrote({{0, 9000}})
           .JoinedFrom(kManifest, 4)
           .Content("video")
           .f,
       FileOutcome::Kept, 9000,
       "  /s/V4.mp4: 9,000 bytes, complete, video joined from 4 segments of "
       "http://media.test/vod/manifest.mpd"},
      {"dash_audio_track",
       Facts(u"/s/V5.mp4", CaptureKind::Media)
           .Wrote({{0, 900}})
           .JoinedFrom(kManifest, 4)
           .Content("audio")
           .f,
       FileOutcome::Kept, 900,
       "  /s/V5.mp4: 900 bytes, complete, audio joined from 4 segments of "
       "http://media.test/vod/manifest.mpd"},
      {"one_byte_on_disk", Facts().Wrote({{0, 1}}).f, FileOutcome::Kept, 1,
       "  /s/V0.flv: 1 byte, complete"},
      {"segment_joined_and_removed",
       Facts(u"/s/V0.ts", CaptureKind::Media).Wrote({{0, 3000}}).JoinedInto(u"/s/V3.ts").f,
       FileOutcome::Joined, -1, "  /s/V0.ts: joined into V3.ts"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FileRow row = Row(c.facts, c.outcome, c.size_on_disk);
    row.ConversionFailed = c.conversion_failed;
    if (c.conversion_failed) row.ConversionError = ENOSPC;
    EXPECT_EQ(FileLine(row, 100), c.line);
  }
}

TEST(ReportLines, TheProgramStandsBesideEachFile) {
  using platform::ProgramReason;
  struct Case {
    const char* name;
    CaptureFileFacts facts;
    const char* line;
  };
  const Case kCases[] = {
      {"found", Facts().Wrote({{0, 10}}).Program(ProgramReason::Found, kCurl).f,
       "  /s/V0.flv (curl): 10 bytes, complete"},
      {"name_with_spaces_and_a_control_character",
       Facts()
           .Wrote({{0, 10}})
           .Program(ProgramReason::Found,
                    {7, "Web Content\x1b", "/usr/lib/firefox-esr/firefox-esr", false, "bob"})
           .f,
       "  /s/V0.flv (Web Content?): 10 bytes, complete"},
      {"exited", Facts().Wrote({{0, 10}}).Program(ProgramReason::Exited).f,
       "  /s/V0.flv (no program: exited): 10 bytes, complete"},
      {"not_permitted_names_the_reason_not_the_owner",
       Facts().Wrote({{0, 10}}).Program(ProgramReason::NotPermitted, OwnerOnly("bob")).f,
       "  /s/V0.flv (no program: not permitted): 10 bytes, complete"},
      {"replay_says_nothing", Facts().Wrote({{0, 10}}).Replayed().f,
       "  /s/V0.flv: 10 bytes, complete"},
      {"no_lookup_says_nothing", Facts().Wrote({{0, 10}}).f, "  /s/V0.flv: 10 bytes, complete"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileLine(Row(c.facts, FileOutcome::Kept, 10), 100), c.line);
  }
}

TEST(ReportLines, TotalsSayOnceWhatHadNoKeyAndWhatOtherProgramsSent) {
  constexpr const char* kFirst = "0 capture files, 0 kept, 0 bytes, from 9 datagrams";
  struct Case {
    const char* name;
    CaptureTotals totals;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {"neither", {.Datagrams = 9}, {kFirst}},
      {"one_encrypted",
       {.Datagrams = 9, .EncryptedWithoutKey = 1},
       {kFirst,
        "1 encrypted connection had no key (start the program with SSLKEYLOGFILE set and pass "
        "the file with --keylog)"}},
      {"many_of_both",
       {.Datagrams = 9, .EncryptedWithoutKey = 1200, .NotRecordedOtherProgram = 3},
       {kFirst,
        "1,200 encrypted connections had no key (start the program with SSLKEYLOGFILE set and "
        "pass the file with --keylog)",
        "3 connections not recorded: other program"}},
      {"one_other_program",
       {.Datagrams = 9, .NotRecordedOtherProgram = 1},
       {kFirst, "1 connection not recorded: other program"}},
      {"others_and_unknown",
       {.Datagrams = 9, .NotRecordedOtherProgram = 2, .NotRecordedProgramUnknown = 1},
       {kFirst, "2 connections not recorded: other program",
        "1 connection not recorded: program unknown"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TotalsLines(c.totals, {}), c.lines);
  }
}

TEST(ReportLines, TotalsNameTheIncompleteFilesAndTheDropsOnlyWhenThereAreAny) {
  const CaptureFileFacts whole = Facts().Wrote({{0, 1000}}).f;
  const CaptureFileFacts holed = Facts(u"/s/V1.flv").Wrote({{0, 10}, {20, 500}}).f;
  const CaptureFileFacts deleted = Facts(u"/s/V2.flv").Wrote({{0, 10}}).f;
  struct Case {
    const char* name;
    CaptureTotals totals;
    std::vector<FileRow> rows;
    std::vector<std::string> lines;
    std::uint64_t kernel_received = 0;
  };
  const Case kCases[] = {
      {"nothing_captured",
       {.Datagrams = 7},
       {},
       {"0 capture files, 0 kept, 0 bytes, from 7 datagrams"}},
      {"one_whole_file",
       {.Datagrams = 12, .Files = 1},
       {Row(whole, FileOutcome::Kept, 1000)},
       {"1 capture file, 1 kept, 1,000 bytes, from 12 datagrams"}},
      {"one_of_three_incomplete_and_one_deleted",
       {.Datagrams = 1234, .Files = 3},
       {Row(whole, FileOutcome::Kept, 1000), Row(holed, FileOutcome::Kept, 500),
        Row(deleted, FileOutcome::DeletedSmall, -1)},
       {"3 capture files, 2 kept, 1,500 bytes, from 1,234 datagrams", "1 of 3 files incomplete"}},
      {"kernel_drops_and_dropped_segments",
       {.Datagrams = 99,
        .Files = 1,
        .DroppedSegments = 3,
        .DroppedBytes = 4344,
        .KernelDrops = 1'000'001},
       {Row(whole, FileOutcome::Kept, 1000)},
       {"1 capture file, 1 kept, 1,000 bytes, from 99 datagrams",
        "kernel: 1,000,001 frames dropped",
        "3 segments (4,344 bytes) dropped beyond the write window"}},
      {"bounds_reached",
       {.Datagrams = 40,
        .FramingLost = 1,
        .HeaderTooLarge = 1,
        .LookAheadsRefused = 2,
        .UnnamedFiles = 3},
       {},
       {"0 capture files, 0 kept, 0 bytes, from 40 datagrams",
        "HTTP framing lost on 1 connection: what followed was not followed",
        "3 captures without a file: no name could be had in the save folder (every number "
        "taken, or a path too long)",
        "1 response not judged: header block longer than 65,536 bytes",
        "look-ahead buffers refused 2 times: the memory for unfinished header blocks (256 MiB) "
        "was spent, and what waited for one was not followed"}},
      {"one_kernel_drop",
       {.Datagrams = 5, .KernelDrops = 1},
       {},
       {"0 capture files, 0 kept, 0 bytes, from 5 datagrams", "kernel: 1 of 5 frames dropped"},
       5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TotalsLines(c.totals, c.rows, RunOf(c.kernel_received)), c.lines);
  }
}

TEST(ReportJson, AFileRowHoldsEveryFactAsJson) {
  // 2026-12-24T21:05:03.123Z and one second later.
  constexpr std::int64_t kFirst = 1'798'146'303'123'456;
  const CaptureFileFacts holed = Facts()
                                     .Wrote({{0, 100}, {200, 1000}})
                                     .Expect(1500, ExpectedFrom::Fin)
                                     .Seen(kFirst, kFirst + 1'000'000)
                                     .f;
  CaptureFileFacts finished = holed;
  finished.SenderFinished = true;
  finished.Url = "http://media.test/a.flv";
  finished.FramingLost = true;
  const CaptureFileFacts full = Facts(u"/s/V1.flv")
                                    .Wrote({{0, 65536}})
                                    .Expect(2'000'000, ExpectedFrom::ContentLength)
                                    .Failed(WriteFailure::DiskFull, ENOSPC)
                                    .Dropped(1, 1448)
                                    .f;
  const CaptureFileFacts unseen = Facts(u"/s/V2.wmv", CaptureKind::Rtsp).f;
  CaptureFileFacts odd_path = Facts().Wrote({{0, 5}}).f;
  odd_path.Path = u"/s/\"q\"\\\t\x01\xD800.flv";  // quotes, backslash, controls, lone surrogate
  struct Case {
    const char* name;
    FileRow row;
    std::string json;
  };
  CaptureFileFacts doubtful =
      Facts(u"/s/V3.flv").Wrote({{0, 900}}).Expect(900, ExpectedFrom::Fin).f;
  doubtful.FramingInvalid = "two Content-Length values disagree";
  doubtful.ConflictingBytes = 40;
  CaptureFileFacts bomb = Facts(u"/s/V4.flv").Wrote({{0, 900}}).f;
  bomb.BodyDamaged = true;
  FileRow bounded = Row(bomb, FileOutcome::Kept, 90000);
  bounded.Body = convert::BodyOutcome::Incomplete;
  bounded.BodyDecodedSize = 90000;
  bounded.BodyDamage = convert::BodyDamage::DecodedLimit;
  FileRow failed_conversion = Row(unseen, FileOutcome::Kept, 0);
  failed_conversion.ConversionFailed = true;
  failed_conversion.ConversionError = EIO;
  const Case kCases[] = {
      {"holes_and_a_tail_by_the_fin", Row(finished, FileOutcome::Kept, 1000),
       "{\"path\": \"/s/V0.flv\", \"kind\": \"flv\", \"size\": 1000, \"expected_size\": 1500, "
       "\"expected_from\": \"fin\", \"missing\": [[100, 200], [1000, 1500]], \"missing_bytes\": "
       "600, \"complete\": false, \"client\": \"10.0.0.2:40000\", \"server\": \"10.0.0.1:80\", "
       "\"first_seen\": \"2026-12-24T21:05:03.123Z\", \"last_seen\": "
       "\"2026-12-24T21:05:04.123Z\", \"dropped_segments\": 0, \"dropped_bytes\": 0, "
       "\"failure\": null, \"outcome\": \"kept\", \"size_on_disk\": 1000, \"sender_finished\": "
       "true, \"reset\": false, \"url\": \"http://media.test/a.flv\", " +
           kNothingKnown + "\"framing_lost\": true, \"body_damaged\": false}"},
      {"disk_full_and_deleted", Row(full, FileOutcome::DeletedSmall, -1),
       "{\"path\": \"/s/V1.flv\", \"kind\": \"flv\", \"size\": 65536, \"expected_size\": 2000000, "
       "\"expected_from\": \"content-length\", \"missing\": [[65536, 2000000]], "
       "\"missing_bytes\": 1934464, \"complete\": false, \"client\": \"10.0.0.2:40000\", "
       "\"server\": \"10.0.0.1:80\", \"first_seen\": null, \"last_seen\": null, "
       "\"dropped_segments\": 1, \"dropped_bytes\": 1448, \"failure\": \"disk full after 65,536 "
       "bytes\", \"outcome\": \"deleted-small\", \"size_on_disk\": null, \"sender_finished\": "
       "false, \"reset\": false, \"url\": null, " +
           kNothingKnown + "\"framing_lost\": false, \"body_damaged\": false}"},
      {"stream_kind_no_media", Row(unseen, FileOutcome::NoMedia, -1),
       "{\"path\": \"/s/V2.wmv\", \"kind\": \"rtsp\", \"size\": 0, \"expected_size\": null, "
       "\"expected_from\": null, \"missing\": [], \"missing_bytes\": 0, \"complete\": true, "
       "\"client\": \"10.0.0.2:40000\", \"server\": \"10.0.0.1:80\", \"first_seen\": null, "
       "\"last_seen\": null, \"dropped_segments\": 0, \"dropped_bytes\": 0, \"failure\": null, "
       "\"outcome\": \"no-media\", \"size_on_disk\": null, \"sender_finished\": false, "
       "\"reset\": false, \"url\": null, " +
           kNothingKnown +
           "\"framing_lost\": false, \"body_damaged\": false, "
           "\"conversion\": \"no-media\", "
           "\"conversion_error\": null}"},
      {"stream_kind_not_converted", failed_conversion,
       "{\"path\": \"/s/V2.wmv\", \"kind\": \"rtsp\", \"size\": 0, \"expected_size\": null, "
       "\"expected_from\": null, \"missing\": [], \"missing_bytes\": 0, \"complete\": true, "
       "\"client\": \"10.0.0.2:40000\", \"server\": \"10.0.0.1:80\", \"first_seen\": null, "
       "\"last_seen\": null, \"dropped_segments\": 0, \"dropped_bytes\": 0, \"failure\": null, "
       "\"outcome\": \"kept\", \"size_on_disk\": 0, \"sender_finished\": false, \"reset\": "
       "false, \"url\": null, " +
           kNothingKnown +
           "\"framing_lost\": false, \"body_damaged\": false, \"conversion\": "
           "\"failed\", "
           "\"conversion_error\": \"Input/output error\"}"},
      // Framing that cannot be believed and pieces that disagree: named only when there are.
      {"framing_invalid_and_conflicting_bytes", Row(doubtful, FileOutcome::Kept, 900),
       "{\"path\": \"/s/V3.flv\", \"kind\": \"flv\", \"size\": 900, \"expected_size\": 900, "
       "\"expected_from\": \"fin\", \"missing\": [], \"missing_bytes\": 0, \"complete\": false, "
       "\"client\": \"10.0.0.2:40000\", \"server\": \"10.0.0.1:80\", \"first_seen\": null, "
       "\"last_seen\": null, \"dropped_segments\": 0, \"dropped_bytes\": 0, \"failure\": null, "
       "\"outcome\": \"kept\", \"size_on_disk\": 900, \"sender_finished\": false, \"reset\": "
       "false, \"url\": null, " +
           kNothingKnown +
           "\"framing_lost\": false, \"framing\": \"invalid\", \"framing_problem\": \"two "
           "Content-Length values disagree\", \"conflicting_bytes\": 40, \"body_damaged\": "
           "false}"},
      // A body decoded to its bound at the stop: why, and that the bound was reached.
      {"decoded_to_its_bound", bounded,
       "{\"path\": \"/s/V4.flv\", \"kind\": \"flv\", \"size\": 900, \"expected_size\": null, "
       "\"expected_from\": null, \"missing\": [], \"missing_bytes\": 0, \"complete\": false, "
       "\"client\": \"10.0.0.2:40000\", \"server\": \"10.0.0.1:80\", \"first_seen\": null, "
       "\"last_seen\": null, \"dropped_segments\": 0, \"dropped_bytes\": 0, \"failure\": null, "
       "\"outcome\": \"kept\", \"size_on_disk\": 90000, \"sender_finished\": false, \"reset\": "
       "false, \"url\": null, " +
           kNothingKnown +
           "\"framing_lost\": false, \"body_damaged\": true, \"body_failure\": \"the decoded "
           "size reached its bound\", \"decoded_limit\": true}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileJson(c.row), c.json);
  }
  // Whatever the path holds, it stays one JSON string.
  const std::string json = FileJson(Row(odd_path, FileOutcome::Kept, 5));
  EXPECT_TRUE(
      json.starts_with("{\"path\": \"/s/\\\"q\\\"\\\\\\t\\u0001\xEF\xBF\xBD.flv\", \"kind\": "))
      << json;
  EXPECT_EQ(json.find('\n'), std::string::npos);
}

TEST(ReportJson, ProtocolsAndTheProgramStandBesideTheUrl) {
  using platform::ProgramReason;
  struct Case {
    const char* name;
    CaptureFileFacts facts;
    // The row from "http" to "framing_lost".
    std::string fields;
  };
  const Case kCases[] = {
      {"plain_http_1_1_by_curl", Facts().Http("1.1").Program(ProgramReason::Found, kCurl).f,
       "\"http\": \"1.1\", \"stream\": null, \"tls\": null, \"quic\": null, \"process\": {\"pid\": "
       "1234, "
       "\"name\": \"curl\", \"exe\": \"/usr/bin/curl\", \"user\": \"alice\", "
       "\"exe_deleted\": false}, \"process_reason\": null, \"framing_lost\""},
      {"http_2_over_tls_1_3",
       Facts().Http("2", 5).Tls("1.3", "TLS_AES_128_GCM_SHA256", "media.test").f,
       "\"http\": \"2\", \"stream\": 5, \"tls\": {\"version\": \"1.3\", \"cipher\": "
       "\"TLS_AES_128_GCM_SHA256\", \"sni\": \"media.test\"}, \"quic\": null, \"process\": null, "
       "\"process_reason\": \"not looked up\", \"framing_lost\""},
      {"tls_1_2_without_server_name",
       Facts().Http("1.1").Tls("1.2", "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "").f,
       "\"http\": \"1.1\", \"stream\": null, \"tls\": {\"version\": \"1.2\", \"cipher\": "
       "\"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384\", \"sni\": null}, \"quic\": null, \"process\": "
       "null, "
       "\"process_reason\": \"not looked up\", \"framing_lost\""},
      {"stream_zero_is_a_stream", Facts().Http("3", 0).f,
       "\"http\": \"3\", \"stream\": 0, \"tls\": null, \"quic\": null, \"process\": null, "
       "\"process_reason\": \"not looked up\", \"framing_lost\""},
      {"http_3_over_quic_1", Facts().Http("3", 4).Quic("1", "TLS_CHACHA20_POLY1305_SHA256").f,
       "\"http\": \"3\", \"stream\": 4, \"tls\": null, \"quic\": {\"version\": \"1\", "
       "\"cipher\": \"TLS_CHACHA20_POLY1305_SHA256\"}, \"process\": null, "
       "\"process_reason\": \"not looked up\", \"framing_lost\""},
      {"exited", Facts().Program(ProgramReason::Exited).f,
       "\"http\": null, \"stream\": null, \"tls\": null, \"quic\": null, \"process\": null, "
       "\"process_reason\": \"exited\", \"framing_lost\""},
      {"not_permitted_names_the_sockets_owner",
       Facts().Program(ProgramReason::NotPermitted, OwnerOnly("bob")).f,
       "\"http\": null, \"stream\": null, \"tls\": null, \"quic\": null, \"process\": null, "
       "\"process_reason\": \"not permitted\", \"process_user\": \"bob\", \"framing_lost\""},
      {"replay", Facts().Http("1.0").Replayed().f,
       "\"http\": \"1.0\", \"stream\": null, \"tls\": null, \"quic\": null, \"process\": null, "
       "\"process_reason\": \"replay\", \"framing_lost\""},
      {"replaced_executable_and_a_quote_in_the_name",
       Facts().Program(ProgramReason::Found, {99, "a\"b", "/opt/a\"b", true, "1001"}).f,
       "\"http\": null, \"stream\": null, \"tls\": null, \"quic\": null, \"process\": {\"pid\": "
       "99, "
       "\"name\": \"a\\\"b\", \"exe\": \"/opt/a\\\"b\", \"user\": \"1001\", "
       "\"exe_deleted\": true}, \"process_reason\": null, \"framing_lost\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string row = FileJson(Row(c.facts, FileOutcome::Kept, 0));
    EXPECT_NE(row.find("\"url\": null, " + c.fields), std::string::npos) << row;
  }
}

TEST(ReportJson, AnEncryptedConnectionWithoutItsKeyIsARowOfItsOwn) {
  capture::EncryptedConnection named;
  named.Client = {test::Ipv4(10, 0, 0, 2), 51000};
  named.Server = {test::Ipv4(10, 0, 0, 1), 443};
  named.ServerName = "video.test";
  named.Bytes = 1'048'576;
  named.Reason = "no key in the key log";
  capture::EncryptedConnection unnamed = named;
  unnamed.Client = {
      0, 40000, true,
      platform::Ipv6Address{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}};
  unnamed.Server.Port = 8443;
  unnamed.ServerName.clear();
  unnamed.Reason = "TLS version or cipher suite not decrypted";
  struct Case {
    const char* name;
    capture::EncryptedConnection connection;
    const char* json;
  };
  const Case kCases[] = {
      {"with_server_name", named,
       "{\"kind\": \"encrypted\", \"client\": \"10.0.0.2:51000\", \"server\": "
       "\"10.0.0.1:443\", \"sni\": \"video.test\", \"bytes\": 1048576, \"reason\": \"no key "
       "in the key log\"}"},
      {"ipv6_client_without_server_name", unnamed,
       "{\"kind\": \"encrypted\", \"client\": \"[2001:db8::2]:40000\", \"server\": "
       "\"10.0.0.1:8443\", \"sni\": null, \"bytes\": 1048576, \"reason\": \"TLS version or "
       "cipher suite not decrypted\"}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncryptedJson(c.connection), c.json);
  }
  const std::string summary = SummaryJson({.EncryptedWithoutKey = 2,
                                           .KeyLogMalformedLines = 3,
                                           .NotRecordedOtherProgram = 7,
                                           .NotRecordedProgramUnknown = 4},
                                          {}, {}, kExitDone);
  EXPECT_NE(summary.find("\"encrypted_without_key\": 2, \"keylog_malformed_lines\": 3, "
                         "\"not_recorded_other_program\": 7, "
                         "\"not_recorded_program_unknown\": 4"),
            std::string::npos)
      << summary;
}

TEST(ReportJson, TheSummaryRowCountsFilesDropsAndTheExitCode) {
  const CaptureFileFacts whole = Facts().Wrote({{0, 1000}}).f;
  const CaptureFileFacts holed = Facts(u"/s/V1.flv").Wrote({{0, 10}, {20, 500}}).f;
  const CaptureTotals totals{.Datagrams = 4242,
                             .Files = 2,
                             .IncompleteFiles = 1,
                             .DroppedSegments = 2,
                             .DroppedBytes = 3000,
                             .KernelDrops = 17};
  const std::vector<FileRow> rows = {Row(whole, FileOutcome::Kept, 1000),
                                     Row(holed, FileOutcome::Kept, 500)};
  EXPECT_EQ(SummaryJson(totals, rows, RunOf(90000, true), kExitIncomplete),
            "{\"summary\": {\"datagrams\": 4242, \"kernel_drops\": 17, "
            "\"kernel_received\": 90000, \"files\": 2, "
            "\"incomplete\": 1, \"complete\": 1, \"kept\": 2, \"kept_bytes\": 1500, "
            "\"dropped_segments\": 2, \"dropped_bytes\": 3000, \"framing_lost\": 0, "
            "\"encrypted_without_key\": 0, \"keylog_malformed_lines\": 0, "
            "\"not_recorded_other_program\": 0, "
            "\"not_recorded_program_unknown\": 0, "
            "\"input_error\": null, \"interrupted\": true, \"exit_code\": 3}}");
  // A malformed input: its message, and the process's exit code.
  EXPECT_EQ(
      SummaryJson({}, {}, RunOf(0, false, "in.pcap is malformed after 3 datagrams"), kExitFailed),
      "{\"summary\": {\"datagrams\": 0, \"kernel_drops\": 0, "
      "\"kernel_received\": 0, \"files\": 0, \"incomplete\": 0, \"complete\": 0, "
      "\"kept\": 0, \"kept_bytes\": 0, \"dropped_segments\": 0, \"dropped_bytes\": 0, "
      "\"framing_lost\": 0, \"encrypted_without_key\": 0, \"keylog_malformed_lines\": 0, "
      "\"not_recorded_other_program\": 0, "
      "\"not_recorded_program_unknown\": 0, "
      "\"input_error\": \"in.pcap is malformed after 3 datagrams\", "
      "\"interrupted\": false, \"exit_code\": 1}}");
}

TEST(ReportJson, JoinedStreamsAddTheirFieldsAndTheirCounts) {
  const CaptureFileFacts joined = Facts(u"/s/V3.ts", CaptureKind::Media)
                                      .Wrote({{0, 6000}})
                                      .JoinedFrom(kPlaylist, 2, {kGap, kRangeGap})
                                      .f;
  const CaptureFileFacts segment =
      Facts(u"/s/V0.ts", CaptureKind::Media).Wrote({{0, 3000}}).JoinedInto(u"/s/V3.ts").f;
  const std::string row = FileJson(Row(joined, FileOutcome::Kept, 6000));
  // The fields of every row first, as before; the join's after them.
  EXPECT_NE(
      row.find(
          "\"url\": \"http://media.test/live/index.m3u8\", " + kNothingKnown +
          "\"framing_lost\": false, \"body_damaged\": false, \"joined\": true, \"track\": null, "
          "\"track_content\": null, \"segments_joined\": 2, \"missing_segments\": [{\"url\": "
          "\"http://media.test/live/b.ts\", \"start\": null, \"end\": null}, "
          "{\"url\": \"http://media.test/live/all.ts\", \"start\": 1000, \"end\": "
          "1500}]}"),
      std::string::npos)
      << row;
  EXPECT_NE(row.find("\"complete\": false"), std::string::npos) << row;
  const std::string removed = FileJson(Row(segment, FileOutcome::Joined, -1));
  EXPECT_NE(removed.find("\"outcome\": \"joined\""), std::string::npos) << removed;
  EXPECT_NE(removed.find("\"body_damaged\": false, \"joined_into\": \"/s/V3.ts\"}"),
            std::string::npos)
      << removed;
  EXPECT_EQ(removed.find("\"joined\": true"), std::string::npos) << removed;

  const std::vector<FileRow> rows = {Row(joined, FileOutcome::Kept, 6000),
                                     Row(segment, FileOutcome::Joined, -1)};
  const std::string summary =
      SummaryJson({.Files = 2, .IncompleteFiles = 1}, rows, {}, kExitIncomplete);
  EXPECT_NE(summary.find("\"kept\": 1, \"kept_bytes\": 6000"), std::string::npos) << summary;
  EXPECT_NE(
      summary.find("\"not_recorded_program_unknown\": 0, \"joined\": 1, \"joined_incomplete\": 1, "
                   "\"input_error\": null, \"interrupted\": false"),
      std::string::npos)
      << summary;
  const std::vector<std::string> lines = TotalsLines({.Files = 2, .IncompleteFiles = 1}, rows);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "2 capture files, 1 kept, 6,000 bytes, from 0 datagrams");
  EXPECT_EQ(lines[2], "1 segmented stream joined, 1 with missing segments");
  EXPECT_EQ(CompletenessExitCode({}, rows), kExitIncomplete);
  // Complete, the stream leaves the exit code alone.
  const CaptureFileFacts whole =
      Facts(u"/s/V3.ts", CaptureKind::Media).Wrote({{0, 9000}}).JoinedFrom(kPlaylist, 3).f;
  const std::vector<FileRow> complete = {Row(whole, FileOutcome::Kept, 9000),
                                         Row(segment, FileOutcome::Joined, -1)};
  EXPECT_EQ(CompletenessExitCode({}, complete), kExitDone);
  EXPECT_EQ(TotalsLines({}, complete).back(), "1 segmented stream joined");
}

TEST(ReportExitCode, ThreeWhenAnythingIsIncompleteOrDropped) {
  const CaptureFileFacts whole = Facts().Wrote({{0, 1000}}).f;
  const CaptureFileFacts holed = Facts().Wrote({{0, 10}, {20, 500}}).f;
  const CaptureFileFacts short_tail = Facts().Wrote({{0, 10}}).Expect(11, ExpectedFrom::Fin).f;
  const CaptureFileFacts failed = Facts().Wrote({{0, 10}}).Failed(WriteFailure::DiskFull, ENOSPC).f;
  const CaptureFileFacts dropped = Facts().Wrote({{0, 10}}).Dropped(1, 100).f;
  CaptureFileFacts doubtful = whole;
  doubtful.FramingInvalid = "two Content-Length values disagree";
  struct Case {
    const char* name;
    CaptureTotals totals;
    std::vector<FileRow> rows;
    int code;
  };
  const Case kCases[] = {
      {"nothing_captured", {}, {}, kExitDone},
      {"all_complete",
       {.Files = 2},
       {Row(whole, FileOutcome::Kept, 1000), Row(whole, FileOutcome::DeletedSmall, -1)},
       kExitDone},
      {"a_hole",
       {},
       {Row(whole, FileOutcome::Kept, 1000), Row(holed, FileOutcome::Kept, 500)},
       kExitIncomplete},
      {"one_byte_of_tail", {}, {Row(short_tail, FileOutcome::Kept, 10)}, kExitIncomplete},
      {"a_write_failure", {}, {Row(failed, FileOutcome::Kept, 10)}, kExitIncomplete},
      {"an_incomplete_file_deleted_as_small",
       {},
       {Row(holed, FileOutcome::DeletedSmall, -1)},
       kExitIncomplete},
      {"kernel_drops", {.KernelDrops = 1}, {Row(whole, FileOutcome::Kept, 1000)}, kExitIncomplete},
      // Encrypted connections without their key are said and listed, but are no file that came
      // out short: a browser's background connections would otherwise make every run a 3.
      {"encrypted_connections_without_a_key",
       {.Files = 1, .EncryptedWithoutKey = 4},
       {Row(whole, FileOutcome::Kept, 1000)},
       kExitDone},
      {"segments_dropped_by_the_totals",
       {.DroppedSegments = 1, .DroppedBytes = 9},
       {},
       kExitIncomplete},
      {"segments_dropped_by_a_file", {}, {Row(dropped, FileOutcome::Kept, 10)}, kExitIncomplete},
      {"framing_not_believed", {}, {Row(doubtful, FileOutcome::Kept, 1000)}, kExitIncomplete},
      // A bound reached leaves something not followed, whether or not a file shows it.
      {"a_header_block_too_large", {.HeaderTooLarge = 1}, {}, kExitIncomplete},
      {"look_aheads_refused", {.LookAheadsRefused = 1}, {}, kExitIncomplete},
      {"a_capture_without_a_file_name", {.UnnamedFiles = 1}, {}, kExitIncomplete},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompletenessExitCode(c.totals, c.rows), c.code);
  }
}

}  // namespace
}  // namespace orvanta::cli
