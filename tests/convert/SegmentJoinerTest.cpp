// The segment joiner on real streams cut by ffmpeg (HLS with MPEG-TS and with fragmented MP4
// segments, DASH): the joined file is the initialisation segment and the segments in order,
// byte for byte, and ffprobe reads and decodes it without a message; gaps are reported, a
// repeated entry is written once, byte ranges are taken from whole responses and from pieces.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/SegmentJoiner.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::convert {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using orvanta::test::ReadAll;
using orvanta::test::ReadText;
using orvanta::test::TempDir;
using orvanta::test::WriteAll;

// Sets the length of the test video in seconds as well as the loop bounds, so the segment lists in
// kStreams must each hold this many names.
constexpr int kSegments = 4;  // each of one second
// The tests start no server; the host only serves to build the URLs that captures and playlist
// entries are matched by.
constexpr char kHost[] = "http://127.0.0.1:8080";

Bytes Cat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Stream {
  const char* name;
  const char* folder;    // in the media folder, and the URL path of the stream
  const char* playlist;  // file name of the playlist or manifest
  // Handed over with the captured playlist as its response type.
  const char* content_type;
  const char* init;  // empty: none
  std::vector<std::string> segments;
  // What the joiner is expected to ask the namer for, whatever the segment files themselves are
  // called.
  const char16_t* extension;
};

// The tests take entry 0 as the stream without an initialisation segment and entry 1 as the fMP4
// one, so new streams belong at the end. The segment names must be those that ffmpeg chooses or is
// told to use in SetUpTestSuite().
const Stream kStreams[] = {
    {"hls_ts",
     "ts",
     "index.m3u8",
     "application/vnd.apple.mpegurl",
     "",
     {"seg0.ts", "seg1.ts", "seg2.ts", "seg3.ts"},
     u".ts"},
    {"hls_fmp4",
     "fm",
     "index.m3u8",
     "application/vnd.apple.mpegurl",
     "init.mp4",
     {"seg0.m4s", "seg1.m4s", "seg2.m4s", "seg3.m4s"},
     u".mp4"},
    {"dash",
     "dash",
     "manifest.mpd",
     "application/dash+xml",
     "init-stream0.m4s",
     {"chunk-stream0-00001.m4s", "chunk-stream0-00002.m4s", "chunk-stream0-00003.m4s",
      "chunk-stream0-00004.m4s"},
     u".mp4"},
};

// The streams are cut once for the suite into media_ and only read from there. Each test works on
// copies in its own dir_, because the joiner may delete the segments it has joined. A test usually
// goes from CaptureStream() through JoinSegmentedStreams() with Namer() to a byte comparison and
// Probe().
class SegmentJoiner : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = new TempDir();
    // `command` is built into the shell, so it has to be run through sh.
    const auto have = test::RunProcess({"sh", "-c", "command -v ffmpeg && command -v ffprobe"});
    if (!have.Exited || have.ExitCode != 0) {
      skip_reason_ = "ffmpeg and ffprobe are needed (Debian package ffmpeg)";
      return;
    }
    const fs::path m = media_->Path();
    for (const char* folder : {"ts", "fm", "dash"}) fs::create_directories(m / folder);
    // At 15 frames a second, `-g 15` puts a key frame at the start of each second, where the
    // one-second segments can be cut. The picture comes from a generated test source, so no input
    // file is needed.
    const std::vector<std::string> common = {"ffmpeg",
                                             "-hide_banner",
                                             "-loglevel",
                                             "error",
                                             "-nostdin",
                                             "-y",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             "testsrc=size=160x120:rate=15",
                                             "-t",
                                             std::to_string(kSegments),
                                             "-g",
                                             "15",
                                             "-fflags",
                                             "+bitexact",
                                             "-map_metadata",
                                             "-1"};
    // Copies the common arguments for each run. The output path has to be the last entry of
    // `tail`, since ffmpeg applies the options before it to that file.
    auto with = [&](std::vector<std::string> tail) {
      std::vector<std::string> argv = common;
      argv.insert(argv.end(), tail.begin(), tail.end());
      return argv;
    };
    const std::vector<std::vector<std::string>> runs = {
        with({"-c:v", "mpeg2video", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
              "-hls_segment_type", "mpegts", "-hls_segment_filename", (m / "ts/seg%d.ts").string(),
              (m / "ts/index.m3u8").string()}),
        with({"-c:v", "mpeg4", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
              "-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4",
              "-hls_segment_filename", (m / "fm/seg%d.m4s").string(),
              (m / "fm/index.m3u8").string()}),
        with({"-c:v", "mpeg4", "-f", "dash", "-seg_duration", "1",
              (m / "dash/manifest.mpd").string()}),
    };
    for (const auto& argv : runs) {
      const auto r = test::RunProcess(argv);
      if (!r.Exited || r.ExitCode != 0) {
        skip_reason_ = "ffmpeg could not cut the test streams: " + r.Stderr;
        return;
      }
    }
    // Checks the names before any test relies on them, so an ffmpeg that names its segments
    // otherwise leads to a skip that shows the first absent path, not to puzzling failures later.
    for (const Stream& s : kStreams) {
      for (const auto& name : s.segments) {
        if (!fs::exists(m / s.folder / name)) {
          skip_reason_ = "ffmpeg named its segments differently: " + (m / s.folder / name).string();
          return;
        }
      }
    }
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    // Capture() writes into this folder and does not create it.
    fs::create_directories(dir_.Path() / "capture");
  }

  static Bytes Media(const Stream& s, const std::string& name) {
    return ReadAll(media_->Path() / s.folder / name);
  }
  // Matches what a relative entry resolves to: seg0.ts in the playlist /ts/index.m3u8 is
  // /ts/seg0.ts on the same host.
  static std::string UrlOf(const Stream& s, const std::string& name) {
    return std::string(kHost) + "/" + s.folder + "/" + name;
  }

  // Saves a response body as the capture does, under a number of its own.
  CapturedResource Capture(const Bytes& body, const std::string& url,
                           const std::string& content_type = "", std::uint64_t piece = 0) {
    // The counter runs on through the whole test, so a later capture of the same URL does not
    // overwrite an earlier one. The file name gives no clue to the content.
    const fs::path path = dir_.Path() / "capture" / ("r" + std::to_string(saved_++) + ".bin");
    WriteAll(path, body);
    // `piece` is the offset of the body within its resource, 0 for a whole response.
    return {util::FromUtf8(path.string()), url, content_type, piece};
  }
  CapturedResource CapturePlaylist(const Stream& s, const std::string& text) {
    return Capture(Bytes(text.begin(), text.end()), UrlOf(s, s.playlist), s.content_type);
  }

  // The capture's numbering as the joiner sees it: prefix, lowest free number, extension.
  OutputNamer Namer() {
    // The returned function holds `this`, so it must not outlive the fixture. A number counts as
    // taken only once its file exists; two calls with no file written between them would return
    // the same path.
    return [this](std::u16string_view extension) {
      // Recorded so that a test can check both the extension and how many names were asked for.
      extensions_.emplace_back(extension);
      for (int n = 0;; ++n) {
        const fs::path p = dir_.Path() / ("video" + std::to_string(n) + util::ToUtf8(extension));
        if (!fs::exists(p)) return util::FromUtf8(p.string());
      }
    };
  }

  // ffprobe's messages at level error while it decodes every frame, and the duration.
  static std::pair<std::string, double> Probe(const std::u16string& path) {
    // Counting frames makes ffprobe decode them all, so damage inside a segment shows up as a
    // message. The csv form without a prefix leaves just the number for std::stod.
    const auto r = test::RunProcess({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                     "format=duration", "-of", "csv=p=0", util::ToUtf8(path)});
    // Stays -1 when the output is not a number. The duration check then fails in the ordinary way
    // instead of an exception ending the test.
    double duration = -1;
    try {
      duration = std::stod(r.Stdout);
    } catch (...) {
    }
    // A failure without any message would look like success to a test that expects an empty text,
    // so it is spelled out here.
    return {r.Stderr + (r.Exited && r.ExitCode == 0 ? "" : " (ffprobe failed)"), duration};
  }

  // `segments` also holds the initialisation segment where the stream has one, and `expected` is
  // the join of just those bodies that were captured.
  struct Captured {
    std::vector<CapturedResource> playlists, segments;
    Bytes expected;
  };
  // The whole stream captured: its playlist and each response; `skip` leaves one segment out.
  Captured CaptureStream(const Stream& s, int skip = -1) {
    Captured c;
    // The playlist is captured unchanged even when a segment is skipped, so its entry is what lets
    // the joiner report the gap.
    c.playlists.push_back(CapturePlaylist(s, ReadText(media_->Path() / s.folder / s.playlist)));
    std::vector<Bytes> parts;
    // The initialisation segment must come first in both lists: the output begins with it, and the
    // drop_init case removes it from the front.
    if (*s.init != '\0') {
      parts.push_back(Media(s, s.init));
      c.segments.push_back(Capture(parts.back(), UrlOf(s, s.init)));
    }
    for (int i = 0; i < kSegments; ++i) {
      // A skipped segment is left out of `expected` too, since the joiner closes the gap and puts
      // the next segment directly after the one before.
      if (i == skip) continue;
      parts.push_back(Media(s, s.segments[static_cast<std::size_t>(i)]));
      // All segments are given this type, those of the fMP4 and DASH streams included, whose
      // output must still end in .mp4.
      c.segments.push_back(
          Capture(parts.back(), UrlOf(s, s.segments[static_cast<std::size_t>(i)]), "video/mp2t"));
    }
    c.expected = Cat(parts);
    return c;
  }

  TempDir dir_;
  int saved_ = 0;
  std::vector<std::u16string> extensions_;
  static TempDir* media_;
  static std::string skip_reason_;
};

TempDir* SegmentJoiner::media_ = nullptr;
std::string SegmentJoiner::skip_reason_;

TEST_F(SegmentJoiner, JoinsEachStreamIntoOnePlayableFile) {
  for (const Stream& s : kStreams) {
    SCOPED_TRACE(s.name);
    const Captured c = CaptureStream(s);
    // The fixture lives through all rounds of this loop, so names asked for by the previous stream
    // have to be cleared for the comparison below to hold.
    extensions_.clear();
    // The last argument tells the joiner whether to keep the segments; with false they are deleted
    // once joined.
    const auto results = JoinSegmentedStreams(c.playlists, c.segments, Namer(), false);
    ASSERT_EQ(results.size(), 1u);
    const JoinResult& r = results[0];
    EXPECT_TRUE(r.Complete);
    EXPECT_EQ(r.Error, 0);
    EXPECT_TRUE(r.Missing.empty());
    // Comparing the whole list also shows that the namer was called exactly once.
    EXPECT_EQ(extensions_, std::vector<std::u16string>{s.extension});
    ASSERT_FALSE(r.Output.empty());
    EXPECT_TRUE(r.Output.ends_with(s.extension));
    EXPECT_EQ(r.PlaylistUrl, UrlOf(s, s.playlist));
    const Bytes joined = ReadAll(util::ToUtf8(r.Output));
    EXPECT_EQ(joined, c.expected) << "joined " << joined.size() << " of " << c.expected.size();
    EXPECT_EQ(r.Bytes, c.expected.size());
    // The initialisation segment is counted as well: 4 for the MPEG-TS stream and 5 for the two
    // others.
    EXPECT_EQ(r.SegmentsJoined, c.segments.size());
    const auto [messages, duration] = Probe(r.Output);
    EXPECT_EQ(messages, "");
    // The container may state slightly more or less than the four seconds of video, so a second
    // either way is accepted.
    EXPECT_NEAR(duration, kSegments, 1.0);
    // The segments went, the playlist stayed.
    EXPECT_EQ(r.Removed.size(), c.segments.size());
    for (const auto& seg : c.segments) EXPECT_FALSE(fs::exists(util::ToUtf8(seg.Path)));
    EXPECT_TRUE(fs::exists(util::ToUtf8(c.playlists[0].Path)));
  }
}

TEST_F(SegmentJoiner, GapsRepeatsAndKeptSegments) {
  const Stream& ts = kStreams[0];
  const Stream& fm = kStreams[1];
  struct Case {
    const char* name;
    const Stream* stream;
    // -1 captures them all.
    int skip;         // segment not captured
    bool drop_init;   // the initialisation segment not captured
    bool list_twice;  // the playlist lists segment 1 again after segment 2
    bool keep;
    std::vector<std::string> missing;
  };
  // A gap does not stop the join: the output holds whatever was captured, Complete is false and
  // the absent URL is listed. An entry that is listed twice is neither a gap nor written a second
  // time.
  const Case kCases[] = {
      {"middle_gap_reported", &ts, 2, false, false, false, {UrlOf(ts, "seg2.ts")}},
      {"first_gap_reported", &fm, 0, false, false, false, {UrlOf(fm, "seg0.m4s")}},
      {"missing_init_reported", &fm, -1, true, false, false, {UrlOf(fm, "init.mp4")}},
      {"listed_twice_written_once", &ts, -1, false, true, false, {}},
      {"segments_kept_on_request", &fm, -1, false, false, true, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Captured cap = CaptureStream(*c.stream, c.skip);
    if (c.drop_init) {
      const Bytes init = Media(*c.stream, c.stream->init);
      // CaptureStream() puts the initialisation segment at the front, so the first list entry and
      // the first init.size() expected bytes belong together and are removed together.
      cap.segments.erase(cap.segments.begin());
      cap.expected.erase(cap.expected.begin(),
                         cap.expected.begin() + static_cast<std::ptrdiff_t>(init.size()));
    }
    if (c.list_twice) {
      std::string text = ReadText(media_->Path() / c.stream->folder / c.stream->playlist);
      // Has the form of the entries in ffmpeg's playlist, a duration line and then the name, so
      // that the repeat is a well-formed entry.
      const std::string entry = "#EXTINF:1.000000,\nseg1.ts\n";
      const std::size_t at = text.find("seg3.ts");
      ASSERT_NE(at, std::string::npos);
      // rfind steps back from the name seg3.ts to the #EXTINF line that belongs to it. Inserting
      // there keeps that pair together and gives the order 0, 1, 2, 1, 3.
      text.insert(text.rfind("#EXTINF", at), entry);
      // The same text is captured twice under one URL, and the two captures must still lead to a
      // single result.
      cap.playlists = {CapturePlaylist(*c.stream, text), CapturePlaylist(*c.stream, text)};
    }
    const auto results = JoinSegmentedStreams(cap.playlists, cap.segments, Namer(), c.keep);
    ASSERT_EQ(results.size(), 1u);
    const JoinResult& r = results[0];
    std::vector<std::string> missing;
    for (const auto& m : r.Missing) missing.push_back(m.Url);
    EXPECT_EQ(missing, c.missing);
    EXPECT_EQ(r.Complete, c.missing.empty());
    EXPECT_EQ(ReadAll(util::ToUtf8(r.Output)), cap.expected);
    for (const auto& seg : cap.segments) {
      // Without `keep` the captured segments go even when the stream has a gap; a failed join is
      // not what these cases describe.
      EXPECT_EQ(fs::exists(util::ToUtf8(seg.Path)), c.keep) << util::ToUtf8(seg.Path);
    }
    EXPECT_EQ(r.Removed.size(), c.keep ? 0u : cap.segments.size());
  }
}

// Entries with byte ranges of one resource, captured whole, as pieces (206 responses) and with
// a part never fetched; request URLs written differently from the playlist's.
TEST_F(SegmentJoiner, ByteRangesFromWholeResponsesAndPieces) {
  const Stream& fm = kStreams[1];
  const Bytes init = Media(fm, "init.mp4");
  std::vector<Bytes> seg;
  for (const auto& name : fm.segments) seg.push_back(Media(fm, name));
  // `all` is also the expected media when nothing is absent, as the ranges cover it from end to
  // end.
  const Bytes all = Cat(seg);  // one resource holding the four segments
  std::string playlist = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-MAP:URI=\"init.mp4\"\n";
  // offset[i] is where segment i starts inside the joined resource, and offset[kSegments] is its
  // total size.
  std::uint64_t offset[kSegments + 1] = {0};
  for (int i = 0; i < kSegments; ++i) {
    offset[i + 1] = offset[i] + seg[static_cast<std::size_t>(i)].size();
    // Only the first range states an offset. By the HLS rules a range without one continues where
    // the previous range of the same resource ended, so the joiner has to keep a running position.
    playlist += "#EXTINF:1.0,\n#EXT-X-BYTERANGE:" +
                std::to_string(seg[static_cast<std::size_t>(i)].size()) + (i == 0 ? "@0" : "") +
                "\nall.mp4\n";
  }
  playlist += "#EXT-X-ENDLIST\n";
  // The range includes `from` and excludes `to`, like the pairs in `pieces`.
  auto slice = [&](std::uint64_t from, std::uint64_t to) {
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(from),
                 all.begin() + static_cast<std::ptrdiff_t>(to));
  };
  // The playlist entry resolves to the same resource with a lower-case scheme and a plain name:
  // %61 is the letter a, so the path is /fm/all.mp4. The joiner has to treat both spellings as one
  // URL.
  const std::string url = "HTTP://127.0.0.1:8080/fm/%61ll.mp4";
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;   // resource ranges captured
    Bytes expected_media;                                          // after the init
    std::vector<std::pair<std::uint64_t, std::uint64_t>> missing;  // start, length
  };
  // With segment 2 running from 20,000 to 30,000, the piece would end at 20,100. The first 100
  // bytes of the segment are then written, and the missing range starts at 20,100 with a length of
  // 9,900.
  const std::uint64_t half = offset[2] + 100;  // a piece ends inside segment 2
  const Case kCases[] = {
      {"whole_response", {{0, all.size()}}, all, {}},
      {"pieces_out_of_order", {{offset[2], all.size()}, {0, offset[2]}}, all, {}},
      {"piece_cut_inside_a_segment",
       {{0, half}, {offset[3], all.size()}},
       Cat({slice(0, half), seg[3]}),
       {{half, offset[3] - half}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<CapturedResource> playlists = {CapturePlaylist(fm, playlist)};
    std::vector<CapturedResource> segments = {Capture(init, UrlOf(fm, "init.mp4"))};
    for (const auto& [from, to] : c.pieces) {
      // The start of the range goes along as the piece offset, the only thing that places a body
      // within the resource, since the pieces share one URL and may come in the wrong order.
      segments.push_back(Capture(slice(from, to), url, "video/mp4", from));
    }
    // The captures are kept here, as this test looks only at the joined bytes and the reported
    // ranges.
    const auto results = JoinSegmentedStreams(playlists, segments, Namer(), true);
    ASSERT_EQ(results.size(), 1u);
    const JoinResult& r = results[0];
    EXPECT_EQ(ReadAll(util::ToUtf8(r.Output)), Cat({init, c.expected_media}));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> missing;
    for (const auto& m : r.Missing) {
      EXPECT_TRUE(m.HasRange);
      missing.emplace_back(m.RangeStart, m.RangeLength);
    }
    EXPECT_EQ(missing, c.missing);
    EXPECT_EQ(r.Complete, c.missing.empty());
    // With bytes cut out of a segment ffprobe may well complain, so only complete files are
    // decoded.
    if (r.Complete) {
      const auto [messages, duration] = Probe(r.Output);
      EXPECT_EQ(messages, "");
      EXPECT_NEAR(duration, kSegments, 1.0);
    }
  }
}

// A live playlist fetched three times as it slides gives one file; playlists of nothing
// captured, master playlists and other files give none; no free name leaves every segment.
TEST_F(SegmentJoiner, RefreshedPlaylistsMastersAndNoName) {
  const Stream& ts = kStreams[0];
  const Stream& fm = kStreams[1];
  // `first` is both the media sequence number and the index of the first segment: first = 1 and
  // count = 2 list seg1 and seg2 under sequence 1. first + count must not exceed kSegments.
  auto window_of = [&](const Stream& s, int first, int count, bool end) {
    std::string text =
        "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
    if (*s.init != '\0') text += "#EXT-X-MAP:URI=\"" + std::string(s.init) + "\"\n";
    for (int i = first; i < first + count; ++i) {
      text += "#EXTINF:1.0,\n" + s.segments[static_cast<std::size_t>(i)] + "\n";
    }
    // The end mark is given only for the last fetch, as a live playlist lacks it while the stream
    // is still running.
    return text + (end ? "#EXT-X-ENDLIST\n" : "");
  };
  auto window = [&](int first, int count, bool end) { return window_of(ts, first, count, end); };

  // fMP4: every fetch repeats the map, the init is written once at the start.
  {
    // The windows hold segments 0-1, 1-2 and 2-3 under one URL. Together they name each segment,
    // and the overlaps must not be written twice.
    std::vector<CapturedResource> fetches = {CapturePlaylist(fm, window_of(fm, 0, 2, false)),
                                             CapturePlaylist(fm, window_of(fm, 1, 2, false)),
                                             CapturePlaylist(fm, window_of(fm, 2, 2, true))};
    const Captured c = CaptureStream(fm);
    const auto results = JoinSegmentedStreams(fetches, c.segments, Namer(), false);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].Complete);
    EXPECT_EQ(ReadAll(util::ToUtf8(results[0].Output)), c.expected);
    EXPECT_EQ(Probe(results[0].Output).first, "");
  }
  // The first three are fetches of one live playlist. The other three must give no result at all:
  // a playlist whose entry was not captured, a master playlist and an HTML page. Any of them would
  // raise the result count above one.
  std::vector<CapturedResource> playlists = {
      CapturePlaylist(ts, window(0, 2, false)),
      CapturePlaylist(ts, window(1, 2, false)),
      CapturePlaylist(ts, window(2, 2, true)),
      Capture(Bytes{'#', 'E', 'X', 'T', 'M', '3', 'U', '\n', 'x', '\n'},
              std::string(kHost) + "/other/list.m3u8"),
      [&] {
        // It points to the playlist captured above, so following it as though it listed segments
        // would add a second result.
        const std::string master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nts/index.m3u8\n";
        return Capture(Bytes(master.begin(), master.end()), std::string(kHost) + "/master.m3u8");
      }(),
      Capture(Bytes{'<', 'h', 't', 'm', 'l', '>'}, std::string(kHost) + "/page.html", "text/html"),
  };
  std::vector<CapturedResource> segments;
  std::vector<Bytes> parts;
  for (const auto& name : ts.segments) {
    parts.push_back(Media(ts, name));
    segments.push_back(Capture(parts.back(), UrlOf(ts, name)));
  }
  auto results = JoinSegmentedStreams(playlists, segments, Namer(), false);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].Complete);
  EXPECT_EQ(ReadAll(util::ToUtf8(results[0].Output)), Cat(parts));

  // With no free name nothing is written and nothing removed.
  std::vector<CapturedResource> again = {CapturePlaylist(ts, window(0, 4, true))};
  // The join above deleted the segment files, so they are captured again under new paths before
  // the next run.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    segments[i] = Capture(parts[i], UrlOf(ts, ts.segments[i]));
  }
  // An empty name means that no output path is available. The segments may be deleted on request
  // here, yet they must all survive, because they are then the only copy of the stream.
  results = JoinSegmentedStreams(
      again, segments, [](std::u16string_view) { return std::u16string(); }, false);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].Output.empty());
  // Nothing is absent from this stream, so Complete also depends on the output having been
  // written.
  EXPECT_FALSE(results[0].Complete);
  for (const auto& seg : segments) EXPECT_TRUE(fs::exists(util::ToUtf8(seg.Path)));
}

}  // namespace
}  // namespace orvanta::convert
