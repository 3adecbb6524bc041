// The stop's steps over closed files: what each step does to the capture's own files, and that
// a file another program made at a name the capture handed out is left exactly as it is.

#include "session/StopSequence.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/capture/MediaSignatures.h"
#include "tests/capture/Switches.h"
#include "tests/support/DatagramBuilder.h"
#include "tests/support/TempDir.h"
#include "util/Paths.h"
#include "util/Utf16.h"

namespace orvanta::session {
namespace {

using capture::CaptureKind;
using Bytes = std::vector<std::uint8_t>;

enum class Role {
  Plain,     // listed in AllFiles only
  Rtsp,      // a stream capture of the RTSP list
  Chunked,   // a chunked body decoded at the stop
  Playlist,  // a media playlist (its URL below)
  Segment,   // a media segment the playlist lists
};

enum class After { Unchanged, Changed, Gone };

struct File {
  const char* name;
  Role role;
  bool theirs;  // the capture's first write found a file of the name there
  Bytes bytes;
  After after;
};

constexpr const char* kHost = "http://media.test/";

Bytes Text(const std::string& text) {
  return test::TextBytes(text);
}

TEST(FinishFiles, LeavesTheFilesOfAnotherProgramAlone) {
  struct Case {
    const char* name;
    capture::CaptureOptions options;
    std::vector<File> files;
  };
  const Bytes segment = test::media::TsPackets(4);
  const capture::CaptureOptions clean_up = test::AllKinds(0, 1);
  const capture::CaptureOptions keep_small = test::AllKinds();
  capture::CaptureOptions joining = keep_small;
  joining.CaptureSegments = 1;
  joining.KeepSegments = 0;
  const Case kCases[] = {
      {"small_files_deleted",
       clean_up,
       {{"ours.flv", Role::Plain, false, Text("FLV"), After::Gone},
        {"theirs.flv", Role::Plain, true, Text("FLV"), After::Unchanged}}},
      {"stream_captures_converted",
       keep_small,
       {{"ours.wmv", Role::Rtsp, false, Text("no media here"), After::Gone},
        {"theirs.wmv", Role::Rtsp, true, Text("no media here"), After::Unchanged}}},
      {"chunked_bodies_decoded",
       keep_small,
       {{"ours.mp4", Role::Chunked, false, Text("5\r\nhello\r\n0\r\n\r\n"), After::Changed},
        {"theirs.mp4", Role::Chunked, true, Text("5\r\nhello\r\n0\r\n\r\n"), After::Unchanged}}},
      {"segments_joined_then_removed",
       joining,
       {{"list.m3u8", Role::Playlist, false,
         Text("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nours.ts\n#EXTINF:1.0,\ntheirs.ts\n"
              "#EXT-X-ENDLIST\n"),
         After::Unchanged},
        {"ours.ts", Role::Segment, false, segment, After::Gone},
        {"theirs.ts", Role::Segment, true, segment, After::Unchanged}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    capture::FileNames names;
    names.Prepare(dir.Text(), u"");
    capture::CaptureReport report;
    std::vector<capture::CodedBody> bodies;
    for (const File& f : c.files) {
      test::WriteAll(dir.Path() / f.name, f.bytes);
      const std::u16string path = util::JoinPath(dir.Text(), util::FromUtf8(f.name));
      (void)names.AllFiles().Append(path);
      capture::CaptureFileFacts& facts = report.Files.emplace_back();
      facts.Path = path;
      facts.Kind = CaptureKind::Media;
      if (f.role == Role::Playlist || f.role == Role::Segment)
        facts.Url = std::string(kHost) + f.name;
      if (f.role == Role::Rtsp) {
        facts.Kind = CaptureKind::Rtsp;
        (void)names.RtspFiles().Append(path);
      }
      if (f.role == Role::Chunked) bodies.push_back({path, true, http::ContentCoding::None});
      if (f.theirs)
        facts.NoteFailure(capture::WriteFailure::OpenFailed, EEXIST);
      else
        facts.Written.Add(0, f.bytes.size());
    }
    const StopOutcome outcome = FinishFiles(
        c.options, report, names, std::move(bodies),
        [&names](std::u16string_view extension) { return names.Claim(extension, false); });
    for (const File& f : c.files) {
      SCOPED_TRACE(f.name);
      const auto path = dir.Path() / f.name;
      ASSERT_EQ(std::filesystem::exists(path), f.after != After::Gone);
      if (f.after == After::Gone) continue;
      EXPECT_EQ(test::ReadAll(path) == f.bytes, f.after == After::Unchanged);
    }
    for (const auto& converted : outcome.Conversions)
      EXPECT_EQ(converted.Path.find(u"theirs"), std::u16string::npos);
    for (const auto& decoded : outcome.DecodedBodies)
      EXPECT_EQ(decoded.Path.find(u"theirs"), std::u16string::npos);
    for (const capture::CaptureFileFacts& facts : report.Files) {
      if (!facts.ClaimedByAnother()) continue;
      EXPECT_FALSE(facts.BodyDamaged);
      EXPECT_TRUE(facts.JoinedInto.empty());
    }
    EXPECT_EQ(names.AllFiles().Count() + names.RtspFiles().Count(), 0);
  }
}

// A join that cannot be made has a row and a cause, and the segments stay as captured; a join
// that no name can be had for is counted.
TEST(FinishFiles, AJoinThatFailsHasARowAndItsCause) {
  struct Case {
    const char* name;
    bool named;  // a name is handed out (in a folder that is not there)
    std::size_t rows;
    std::uint64_t unnamed;
  };
  const Case kCases[] = {
      {"written_where_it_cannot_be", true, 3, 0},
      {"no_name_to_be_had", false, 2, 1},
  };
  const Bytes segment = test::media::TsPackets(4);
  capture::CaptureOptions joining = test::AllKinds();
  joining.CaptureSegments = 1;
  joining.KeepSegments = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    capture::FileNames names;
    names.Prepare(dir.Text(), u"");
    capture::CaptureReport report;
    const std::pair<const char*, Bytes> files[] = {
        {"list.m3u8", Text("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\na.ts\n"
                           "#EXT-X-ENDLIST\n")},
        {"a.ts", segment}};
    for (const auto& [name, bytes] : files) {
      test::WriteAll(dir.Path() / name, bytes);
      capture::CaptureFileFacts& facts = report.Files.emplace_back();
      facts.Path = util::JoinPath(dir.Text(), util::FromUtf8(name));
      facts.Kind = CaptureKind::Media;
      facts.Url = std::string(kHost) + name;
      facts.Written.Add(0, bytes.size());
    }
    const std::u16string nowhere = dir.Text() + u"/gone/V0.ts";
    (void)FinishFiles(joining, report, names, {},
                      [&](std::u16string_view) { return c.named ? nowhere : std::u16string(); });
    ASSERT_EQ(report.Files.size(), c.rows);
    EXPECT_EQ(report.Totals.UnnamedFiles, c.unnamed);
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "a.ts"));
    if (c.named) {
      const capture::CaptureFileFacts& row = report.Files.back();
      EXPECT_EQ(row.Path, nowhere);
      EXPECT_TRUE(row.Joined);
      EXPECT_EQ(row.Failure, capture::WriteFailure::FileRemoved);  // no such folder
      EXPECT_EQ(row.FailureError, ENOENT);
      EXPECT_FALSE(row.Complete());
    }
  }
}

}  // namespace
}  // namespace orvanta::session
