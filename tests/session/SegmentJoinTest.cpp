// The stop joins the captured segments of HLS and DASH streams: playlists and manifests kept as
// files of their own, one joined file per stream in playlist order, the gaps in the report, the
// segments removed unless kept, and the clean-up of small files passing the stream's files by.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "session/StreamCapturer.h"
#include "tests/capture/Connection.h"
#include "tests/capture/Http2Wire.h"
#include "tests/capture/MediaSignatures.h"
#include "tests/capture/Switches.h"
#include "tests/http2/Peers.h"
#include "tests/support/FakeTicks.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::capture {
namespace {

using session::StreamCapturer;

using test::Cat;
using test::TextBytes;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kServerIsn = 1000;
constexpr std::uint32_t kClientIsn = 7000;

// Every kind on, the clean-up of files of 100 KB or less on: the segments and playlists here
// are all smaller.
constexpr CaptureOptions kJoining = test::AllKinds(0, 1);

CaptureOptions With(std::uint32_t CaptureOptions::*word, std::uint32_t value) {
  CaptureOptions o = kJoining;
  o.*word = value;
  return o;
}

/// A transport stream segment told apart from the others by `n` (its packets' second byte).
Bytes TsSegment(std::uint8_t n) {
  Bytes ts = test::media::TsPackets(3 + n);
  for (std::size_t at = 1; at < ts.size(); at += 188) ts[at] = n;
  return ts;
}

/// A fragmented MP4 media segment ("styp" first) told apart by `n`.
Bytes Fmp4Segment(std::uint8_t n) {
  return Cat({test::media::Styp(), test::PatternBytes(900 + n, n)});
}

const Bytes kInit = Cat({test::media::Ftyp("iso6"), test::PatternBytes(300, 99)});

std::string HlsPlaylist(const std::vector<std::string>& uris, const std::string& map = "") {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n";
  if (!map.empty()) text += "#EXT-X-MAP:URI=\"" + map + "\"\n";
  for (const std::string& uri : uris) text += "#EXTINF:1.0,\n" + uri + "\n";
  return text + "#EXT-X-ENDLIST\n";
}

// Three segments of one second, after an XML declaration.
const std::string kDashManifest =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
    "mediaPresentationDuration=\"PT3.0S\">\n"
    " <Period><AdaptationSet contentType=\"video\"><Representation id=\"v\" bandwidth=\"1000\">\n"
    "  <SegmentTemplate timescale=\"1\" duration=\"1\" initialization=\"init.mp4\" "
    "media=\"chunk-$Number$.m4s\" startNumber=\"1\"/>\n"
    " </Representation></AdaptationSet></Period>\n</MPD>\n";

struct Exchange {
  Exchange(std::string p, Bytes b, std::string type = {})
      : path(std::move(p)), body(std::move(b)), content_type(std::move(type)) {}
  std::string path;
  Bytes body;
  std::string content_type;  // empty: none named
};

Bytes Request(const Exchange& e) {
  return TextBytes("GET " + e.path + " HTTP/1.1\r\nHost: media.test\r\n\r\n");
}

Bytes Response(const Exchange& e) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(e.body.size()) + "\r\n";
  if (!e.content_type.empty()) head += "Content-Type: " + e.content_type + "\r\n";
  return Cat({TextBytes(head + "\r\n"), e.body});
}

struct Outcome {
  CaptureReport report;
  std::vector<convert::JoinResult> joins;
  std::vector<std::string> names;  // the files left in the folder, sorted
  std::vector<Bytes> joined;       // each joined file's bytes
};

/// The exchanges over one keep-alive connection, each request before its response, the
/// responses in segments of 1000 bytes, then the stop.
Outcome Capture(const CaptureOptions& options, const std::vector<Exchange>& exchanges) {
  test::TempDir dir;
  test::FakeTicks ticks(100);
  StreamCapturer capturer(ticks);
  capturer.PrepareCapture(options, dir.Text(), u"s");
  test::Connection c(capturer, kServerIsn);
  c.Open(kClientIsn);
  std::uint32_t sent = 0;      // client direction
  std::uint32_t answered = 0;  // server direction
  for (const Exchange& e : exchanges) {
    const Bytes request = Request(e);
    c.FromClient(kClientIsn + 1 + sent, request);
    sent += static_cast<std::uint32_t>(request.size());
    const Bytes response = Response(e);
    for (std::size_t at = 0; at < response.size(); at += 1000) {
      const auto end = std::min(at + 1000, response.size());
      c.Data(answered + static_cast<std::uint32_t>(at),
             Bytes(response.begin() + static_cast<std::ptrdiff_t>(at),
                   response.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    answered += static_cast<std::uint32_t>(response.size());
  }
  c.Send(kServerIsn + 1 + answered, {}, test::kFin | test::kAck);
  capturer.Stop();
  Outcome out;
  out.report = capturer.Report();
  out.joins = capturer.Joins();
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    out.names.push_back(entry.path().filename().string());
  std::sort(out.names.begin(), out.names.end());
  for (const convert::JoinResult& join : out.joins)
    out.joined.push_back(test::ReadAll(std::filesystem::path(util::ToUtf8(join.Output))));
  return out;
}

const CaptureFileFacts* JoinedRow(const CaptureReport& report) {
  for (const CaptureFileFacts& facts : report.Files) {
    if (facts.Joined) return &facts;
  }
  return nullptr;
}

TEST(SegmentJoin, EachStreamIsOneFileInPlaylistOrderAndTheReportTellsWhatItLacks) {
  const std::string hls = "http://media.test/live/index.m3u8";
  const std::string dash = "http://media.test/dash/manifest.mpd";
  struct Case {
    const char* name;
    std::vector<Exchange> exchanges;
    Bytes joined;                    // the joined file
    std::string playlist_url;        // its report row's URL
    std::vector<std::string> names;  // the files left
    std::vector<std::string> missing;
    std::string content = {};  // what the manifest says the track carries
  };
  const Case kCases[] = {
      {"hls_ts_fetched_out_of_order_playlist_by_its_content_type",
       {{"/live/index.m3u8", TextBytes(HlsPlaylist({"a.ts", "b.ts", "c.ts"})),
         "application/vnd.apple.mpegurl"},
        {"/live/b.ts", TsSegment(2)},
        {"/live/a.ts", TsSegment(1)},
        {"/live/c.ts", TsSegment(3)}},
       Cat({TsSegment(1), TsSegment(2), TsSegment(3)}),
       hls,
       {"s0.m3u8", "s3.ts"},
       {}},
      {"hls_playlist_by_its_first_bytes_after_a_byte_order_mark",
       {{"/live/index.m3u8", Cat({{0xEF, 0xBB, 0xBF}, TextBytes(HlsPlaylist({"a.ts", "b.ts"}))}),
         "text/plain"},
        {"/live/a.ts", TsSegment(1)},
        {"/live/b.ts", TsSegment(2)}},
       Cat({TsSegment(1), TsSegment(2)}),
       hls,
       {"s0.m3u8", "s2.ts"},
       {}},
      {"hls_fmp4_map_first",
       {{"/live/index.m3u8", TextBytes(HlsPlaylist({"a.m4s", "b.m4s"}, "init.mp4"))},
        {"/live/init.mp4", kInit},
        {"/live/a.m4s", Fmp4Segment(1)},
        {"/live/b.m4s", Fmp4Segment(2)}},
       Cat({kInit, Fmp4Segment(1), Fmp4Segment(2)}),
       hls,
       {"s0.m3u8", "s1.mp4"},
       {}},
      {"dash_manifest_as_a_later_response_by_its_root_element",
       {{"/dash/init.mp4", kInit},
        {"/dash/manifest.mpd", TextBytes(kDashManifest), "text/xml"},
        {"/dash/chunk-1.m4s", Fmp4Segment(1)},
        {"/dash/chunk-2.m4s", Fmp4Segment(2)},
        {"/dash/chunk-3.m4s", Fmp4Segment(3)}},
       Cat({kInit, Fmp4Segment(1), Fmp4Segment(2), Fmp4Segment(3)}),
       dash,
       {"s0.mpd", "s1.mp4"},
       {},
       "video"},
      {"hls_ts_middle_segment_never_captured",
       {{"/live/index.m3u8", TextBytes(HlsPlaylist({"a.ts", "b.ts", "c.ts"}))},
        {"/live/a.ts", TsSegment(1)},
        {"/live/c.ts", TsSegment(3)}},
       Cat({TsSegment(1), TsSegment(3)}),
       hls,
       {"s0.m3u8", "s2.ts"},
       {"http://media.test/live/b.ts"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome out = Capture(kJoining, c.exchanges);
    ASSERT_EQ(out.joins.size(), 1u);
    EXPECT_TRUE(out.joined[0] == c.joined)
        << out.joined[0].size() << " bytes, expected " << c.joined.size();
    EXPECT_EQ(out.names, c.names);
    const CaptureFileFacts* row = JoinedRow(out.report);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Path, out.joins[0].Output);
    EXPECT_EQ(row->Url, c.playlist_url);
    EXPECT_EQ(row->HttpVersion, "1.1");
    EXPECT_EQ(row->StreamId, -1);
    EXPECT_EQ(row->TrackContent, c.content);
    EXPECT_EQ(row->Size(), c.joined.size());
    std::vector<std::string> missing;
    for (const util::MissingSegment& m : row->MissingSegments) missing.push_back(m.Url);
    EXPECT_EQ(missing, c.missing);
    EXPECT_EQ(row->Complete(), c.missing.empty());
    // The joined file counts among the files, and among the incomplete ones when it has gaps.
    EXPECT_EQ(out.report.Totals.Files, out.report.Files.size());
    std::uint64_t incomplete = 0;
    for (const CaptureFileFacts& f : out.report.Files) incomplete += f.Complete() ? 0 : 1;
    EXPECT_EQ(out.report.Totals.IncompleteFiles, incomplete);
    EXPECT_EQ(incomplete, c.missing.empty() ? 0u : 1u);
    // Every captured segment went into the joined file and is marked with it; the playlist
    // stays a file of its own kind.
    std::size_t segments = 0;
    for (const CaptureFileFacts& f : out.report.Files) {
      if (f.Joined) continue;
      const std::string kind = f.KindText();
      if (kind == "m3u8" || kind == "mpd") {
        EXPECT_TRUE(f.JoinedInto.empty());
        continue;
      }
      ++segments;
      EXPECT_EQ(f.JoinedInto, row->Path) << kind;
    }
    EXPECT_EQ(segments, c.exchanges.size() - 1);
  }
}

TEST(SegmentJoin, AnHlsStreamOverOneHttp2ConnectionIsJoinedInPlaylistOrder) {
  // The playlist first, then its segments asked all at once (the last one first), their DATA
  // interleaved in small frames: each stream's file is paired with the playlist by its
  // :scheme, :authority and :path.
  const std::vector<Bytes> segments = {TsSegment(1), TsSegment(2), TsSegment(3), TsSegment(4)};
  http2::test::Plan plan;
  plan.Authority = "media.test";
  plan.FrameSize = 300;
  const auto answer = [](Bytes body, const char* type) {
    http2::test::Answer a;
    a.Headers = {{"content-type", type}, {"content-length", std::to_string(body.size())}};
    a.Body = std::move(body);
    return a;
  };
  plan.Asks.push_back({"/live/index.m3u8", "GET", {}, 0, 0});
  plan.Answers["/live/index.m3u8"] = answer(
      TextBytes(HlsPlaylist({"a.ts", "b.ts", "c.ts", "d.ts"})), "application/vnd.apple.mpegurl");
  const char* names[] = {"d.ts", "a.ts", "b.ts", "c.ts"};
  for (const char* name : names) {
    const std::string path = std::string("/live/") + name;
    plan.Asks.push_back({path, "GET", {}, 0, 1});
    plan.Answers[path] = answer(segments[static_cast<std::size_t>(name[0] - 'a')], "video/mp2t");
  }
  const http2::test::Conversation conversation = http2::test::Converse(plan);

  test::TempDir dir;
  test::FakeTicks ticks(100);
  StreamCapturer capturer(ticks);
  capturer.PrepareCapture(kJoining, dir.Text(), u"s");
  test::Connection c(capturer, kServerIsn);
  c.Open(kClientIsn);
  test::SendConversation(c, kServerIsn, kClientIsn, conversation, test::H2Wire{});
  capturer.Stop();

  const std::vector<convert::JoinResult> joins = capturer.Joins();
  ASSERT_EQ(joins.size(), 1u);
  const Bytes joined = test::ReadAll(std::filesystem::path(util::ToUtf8(joins[0].Output)));
  EXPECT_TRUE(joined == Cat({segments[0], segments[1], segments[2], segments[3]}))
      << joined.size() << " bytes";
  const CaptureReport report = capturer.Report();
  const CaptureFileFacts* row = JoinedRow(report);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Url, "https://media.test/live/index.m3u8");  // the peers ask with :scheme https
  EXPECT_EQ(row->HttpVersion, "2");
  EXPECT_EQ(row->SegmentsJoined, segments.size());
  EXPECT_TRUE(row->Complete());
  // Each segment's own row names its stream; no two the same.
  std::vector<std::int64_t> streams;
  for (const CaptureFileFacts& f : report.Files) {
    if (f.Joined || f.KindText() == "m3u8") continue;
    EXPECT_EQ(f.JoinedInto, row->Path);
    EXPECT_EQ(f.HttpVersion, "2");
    streams.push_back(f.StreamId);
  }
  std::sort(streams.begin(), streams.end());
  EXPECT_EQ(streams, (std::vector<std::int64_t>{3, 5, 7, 9}));
}

TEST(SegmentJoin, TheSwitchesDecideWhatStaysAndTheCleanUpTakesOnlyWhatIsLeft) {
  // A playlist of two segments and a small transport stream no playlist lists.
  const std::vector<Exchange> exchanges = {
      {"/live/index.m3u8", TextBytes(HlsPlaylist({"a.ts", "b.ts"}))},
      {"/live/a.ts", TsSegment(1)},
      {"/live/b.ts", TsSegment(2)},
      {"/other/x.ts", TsSegment(7)},
  };
  struct Case {
    const char* name;
    CaptureOptions options;
    std::vector<std::string> names;  // the files left
    std::size_t joins;
  };
  const Case kCases[] = {
      {"segments_removed_after_the_join_the_stray_one_cleaned_up",
       kJoining,
       {"s0.m3u8", "s3.ts"},
       1},
      {"kept_segments_survive_the_clean_up",
       With(&CaptureOptions::KeepSegments, 1),
       {"s0.m3u8", "s0.ts", "s1.ts", "s3.ts"},
       1},
      {"clean_up_off_keeps_the_stray_one",
       With(&CaptureOptions::AutoDeleteSmallFiles, 0),
       {"s0.m3u8", "s2.ts", "s3.ts"},
       1},
      // No playlist is kept and nothing joined: the segments are small files like any other.
      {"segments_off", With(&CaptureOptions::CaptureSegments, 0), {}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome out = Capture(c.options, exchanges);
    EXPECT_EQ(out.names, c.names);
    ASSERT_EQ(out.joins.size(), c.joins);
    if (c.joins == 0) {
      EXPECT_EQ(JoinedRow(out.report), nullptr);
      for (const CaptureFileFacts& f : out.report.Files) EXPECT_NE(f.KindText(), "m3u8");
      continue;
    }
    EXPECT_TRUE(out.joined[0] == Cat({TsSegment(1), TsSegment(2)}));
    EXPECT_EQ(out.joins[0].Removed.empty(), c.options.KeepSegments != 0);
  }
}

}  // namespace
}  // namespace orvanta::capture
