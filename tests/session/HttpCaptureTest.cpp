// The engine reads HTTP connections message by message: every response body is judged on its
// own and each media body becomes a file holding exactly that body.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http/Exchange.h"
#include "session/StreamCapturer.h"
#include "tests/capture/Connection.h"
#include "tests/capture/Switches.h"
#include "tests/support/FakeTicks.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::capture {
namespace {

using session::StreamCapturer;

using test::Cat;
using test::TextBytes;
using Bytes = std::vector<std::uint8_t>;

constexpr CaptureOptions kAllOn = test::AllKinds();
constexpr std::uint32_t kServerIsn = 1000;
constexpr std::uint32_t kClientIsn = 7000;

Bytes Flv(std::size_t size, std::uint32_t seed) {
  Bytes body = test::PatternBytes(size, seed);
  std::copy(test::kFlvBody.begin(), test::kFlvBody.end(), body.begin());
  return body;
}

Bytes Response(std::string_view status_and_fields, const Bytes& body) {
  return Cat({TextBytes(std::string(status_and_fields) + "\r\n"), body});
}

Bytes Sized(const Bytes& body, std::string_view extra = "") {
  return Response("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                      std::string(extra),
                  body);
}

Bytes Chunked(const Bytes& body, std::size_t chunk) {
  Bytes out;
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    const std::size_t n = std::min(chunk, body.size() - at);
    char line[32];
    std::snprintf(line, sizeof line, "%zx;x=1\r\n", n);
    out = Cat({out, TextBytes(line),
               Bytes(body.begin() + static_cast<std::ptrdiff_t>(at),
                     body.begin() + static_cast<std::ptrdiff_t>(at + n)),
               TextBytes("\r\n")});
  }
  return Cat({out, TextBytes("0\r\nX-Checksum: 1\r\n\r\n")});
}

Bytes Gzip(const Bytes& body) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, body.size()) + 32);
  z.next_in = const_cast<Bytef*>(body.data());
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

Bytes Deflate(const Bytes& body) {
  uLongf size = compressBound(body.size());
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, body.data(), body.size(), 6), Z_OK);
  out.resize(size);
  return out;
}

Bytes Get(std::string_view path, std::string_view method = "GET") {
  return TextBytes(std::string(method) + " " + std::string(path) +
                   " HTTP/1.1\r\nHost: media.test\r\n\r\n");
}

/// One connection: the requests sent first, then the response direction in segments of
/// `segment` bytes, in the order `order` gives (indexes of segments; empty: in order), then the
/// FIN; the capture stopped. Returns the files in the order they started.
struct Outcome {
  std::vector<Bytes> files;
  CaptureReport report;
};

Outcome Capture(const Bytes& requests, const Bytes& responses, std::size_t segment,
                std::vector<std::size_t> order = {}, bool fin = true) {
  test::TempDir dir;
  test::FakeTicks ticks(100);
  StreamCapturer capturer(ticks);
  capturer.PrepareCapture(kAllOn, dir.Text(), u"h");
  test::Connection c(capturer, kServerIsn);
  c.Open(kClientIsn);
  if (!requests.empty()) c.FromClient(kClientIsn + 1, requests);
  const std::size_t count = (responses.size() + segment - 1) / segment;
  if (order.empty()) {
    for (std::size_t i = 0; i < count; ++i) order.push_back(i);
  }
  for (const std::size_t i : order) {
    const std::size_t at = i * segment;
    c.Data(static_cast<std::uint32_t>(at),
           Bytes(responses.begin() + static_cast<std::ptrdiff_t>(at),
                 responses.begin() +
                     static_cast<std::ptrdiff_t>(std::min(at + segment, responses.size()))));
  }
  if (fin)
    c.Send(kServerIsn + 1 + static_cast<std::uint32_t>(responses.size()), {},
           test::kFin | test::kAck);
  capturer.Stop();
  Outcome out;
  out.report = capturer.Report();
  for (const CaptureFileFacts& f : out.report.Files)
    out.files.push_back(test::ReadAll(std::filesystem::path(util::ToUtf8(f.Path))));
  return out;
}

// Two transport stream segments: packets of 188 bytes, each starting with the sync byte.
Bytes TsSegment(std::size_t packets, std::uint32_t seed) {
  Bytes ts = test::PatternBytes(packets * 188, seed);
  for (std::size_t at = 0; at < ts.size(); at += 188) ts[at] = 0x47;
  return ts;
}
const Bytes kTs0 = TsSegment(20, 3);
const Bytes kTs1 = TsSegment(9, 4);

TEST(HttpFollow, EachMediaBodyOfAConnectionIsAFileOfItsOwn) {
  const Bytes flv1 = Flv(30000, 1);
  const Bytes flv2 = Flv(12345, 2);
  const Bytes json = TextBytes("{\"clip\": \"/b.flv\", \"length\": 12345}");
  const Bytes gz = Gzip(flv1);
  const Bytes chunked = Chunked(flv2, 1000);
  struct Case {
    const char* name;
    Bytes requests;
    Bytes responses;
    std::vector<Bytes> files;  // raw bodies as captured
    std::vector<std::string> urls;
  };
  const Case kCases[] = {
      {"json_then_flv",
       Cat({Get("/info.json"), Get("/b.flv")}),
       Cat({Sized(json, "Content-Type: application/json\r\n"), Sized(flv2)}),
       {flv2},
       {"http://media.test/b.flv"}},
      {"two_flvs",
       Cat({Get("/a.flv"), Get("/b.flv")}),
       Cat({Sized(flv1), Sized(flv2)}),
       {flv1, flv2},
       {"http://media.test/a.flv", "http://media.test/b.flv"}},
      {"chunked_flv_decoded_at_the_stop",
       Get("/b.flv"),
       Response("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n", chunked),
       {flv2},
       {"http://media.test/b.flv"}},
      {"gzip_flv_recognised_by_its_decoded_bytes",
       Get("/a.flv"),
       Sized(gz, "Content-Encoding: gzip\r\n"),
       {flv1},
       {"http://media.test/a.flv"}},
      {"chunked_gzip_flv_then_flv",
       Cat({Get("/a.flv"), Get("/b.flv")}),
       Cat({Response("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                     "Content-Encoding: gzip\r\n",
                     Chunked(gz, 777)),
            Sized(flv2)}),
       {flv1, flv2},
       {"http://media.test/a.flv", "http://media.test/b.flv"}},
      {"deflate_flv",
       Get("/a.flv"),
       Sized(Deflate(flv2), "Content-Encoding: deflate\r\n"),
       {flv2},
       {"http://media.test/a.flv"}},
      {"head_then_get",
       Cat({Get("/a.flv", "HEAD"), Get("/a.flv")}),
       Cat({Response("HTTP/1.1 200 OK\r\nContent-Length: 30000\r\n", {}), Sized(flv1)}),
       {flv1},
       {"http://media.test/a.flv"}},
      {"continue_no_content_not_modified_then_flv",
       Cat({Get("/x"), Get("/y"), Get("/b.flv")}),
       Cat({TextBytes("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n"
                      "HTTP/1.1 304 Not Modified\r\nContent-Length: 99\r\n\r\n"),
            Sized(flv2)}),
       {flv2},
       {"http://media.test/b.flv"}},
      // A later response is judged on enough of its body for every test: the third sync byte
      // of a transport stream stands at 376.
      {"transport_stream_segments_one_after_another",
       Cat({Get("/seg0.ts"), Get("/seg1.ts")}),
       Cat({Sized(kTs0, "Content-Type: video/mp2t\r\n"), Sized(kTs1)}),
       {kTs0, kTs1},
       {"http://media.test/seg0.ts", "http://media.test/seg1.ts"}},
      {"flv_until_close_after_a_page",
       Cat({Get("/"), Get("/b.flv")}),
       Cat({Sized(TextBytes("<html></html>")), Response("HTTP/1.0 200 OK\r\n", flv2)}),
       {flv2},
       {"http://media.test/b.flv"}},
  };
  for (const Case& c : kCases) {
    for (const std::size_t segment : {std::size_t{1460}, std::size_t{97}}) {
      SCOPED_TRACE(std::string(c.name) + " in segments of " + std::to_string(segment));
      const Outcome out = Capture(c.requests, c.responses, segment);
      ASSERT_EQ(out.files.size(), c.files.size());
      for (std::size_t i = 0; i < c.files.size(); ++i) {
        EXPECT_TRUE(out.files[i] == c.files[i]) << "file " << i;
        EXPECT_EQ(out.report.Files[i].Url, c.urls[i]);
        EXPECT_TRUE(out.report.Files[i].Complete()) << "file " << i;
      }
      EXPECT_EQ(out.report.Totals.FramingLost, 0u);
    }
  }
}

TEST(HttpFollow, AWholeConnectionReplyAfterTheFirstResponseIsCapturedFromItsStatusLine) {
  // An MMS header reply or a "$"-framed reply after a page longer than the look-ahead (or
  // after an FLV body): the capture holds the connection from that reply's status line to its
  // end, as when the reply comes first; the converters walk the replies.
  const Bytes record = Cat({TextBytes("$H"), {36, 0}, Bytes(8, 0), test::kAsfGuid, Bytes(8, 1)});
  const Bytes mms =
      Cat({Sized(record, "Content-Type: application/vnd.ms.wms-hdr.asfv1\r\n"),
           Sized(Cat({record, record}), "Content-Type: application/x-mms-framed\r\n")});
  const Bytes framed = Response("HTTP/1.0 200 OK\r\nContent-Type: application/x-mms-framed\r\n",
                                Cat({record, record}));
  const Bytes page = Sized(TextBytes(std::string(9000, 'p')), "Content-Type: text/html\r\n");
  const Bytes flv = Flv(5000, 3);
  struct Case {
    const char* name;
    Bytes before;  // the responses before the reply
    Bytes reply;   // the reply and what follows it on the connection
    CaptureKind kind;
    std::size_t size;  // what the capture holds: all of it; of a "$"-framed reply, its body
    std::size_t earlier_files;
  };
  const Case kCases[] = {
      {"mms_reply_first", {}, mms, CaptureKind::MmsHttp, mms.size(), 0},
      {"mms_reply_after_a_long_page", page, mms, CaptureKind::MmsHttp, mms.size(), 0},
      {"mms_reply_after_an_flv", Sized(flv), mms, CaptureKind::MmsHttp, mms.size(), 1},
      {"framed_reply_first", {}, framed, CaptureKind::WmvStream, 2 * record.size(), 0},
      {"framed_reply_after_a_long_page", page, framed, CaptureKind::WmvStream, 2 * record.size(),
       0},
  };
  for (const Case& c : kCases) {
    for (const std::size_t segment : {std::size_t{1460}, std::size_t{97}}) {
      SCOPED_TRACE(std::string(c.name) + " in segments of " + std::to_string(segment));
      const Outcome out =
          Capture(Cat({Get("/a"), Get("/b"), Get("/c")}), Cat({c.before, c.reply}), segment);
      ASSERT_EQ(out.report.Files.size(), c.earlier_files + 1);
      if (c.earlier_files > 0) {
        EXPECT_TRUE(out.files[0] == flv);
      }
      const CaptureFileFacts& f = out.report.Files.back();
      EXPECT_EQ(f.Kind, c.kind);
      EXPECT_EQ(f.Size(), c.size);
      EXPECT_EQ(out.report.Totals.FramingLost, 0u);
    }
  }
}

/// An XML document without a content type whose root element `root` starts at body offset
/// `at`: an XML declaration, then a comment that fills the rest of the prolog.
Bytes XmlWithRootAt(std::size_t at, std::string_view root) {
  const std::string declaration = "<?xml version=\"1.0\"?>\n<!--";
  const std::string close = "-->\n";
  std::string text = declaration;
  text.append(at - declaration.size() - close.size(), 'c');
  text.append(close).append(root);
  return TextBytes(text);
}

TEST(HttpFollow, AManifestIsRecognisedWhereverItsRootStartsWithinTheLookAhead) {
  // A later response is judged on its first 512 body bytes while a test waits; a manifest's
  // prolog longer than that keeps the test waiting, and the response is judged on as much of
  // it as the look-ahead holds, as the connection's first response is.
  const Bytes json = Sized(TextBytes("{\"a\": 1}"), "Content-Type: application/json\r\n");
  const std::string_view mpd = "<MPD type=\"static\"></MPD>\n";
  struct Case {
    const char* name;
    Bytes before;  // the responses before the manifest
    std::size_t at;
    std::string_view root;
    bool captured;
  };
  const Case kCases[] = {
      {"later_root_at_100", json, 100, mpd, true},
      {"later_root_at_511", json, 511, mpd, true},
      {"later_root_at_512", json, 512, mpd, true},
      {"later_root_at_513", json, 513, mpd, true},
      {"later_root_at_3000", json, 3000, mpd, true},
      {"first_root_at_3000", {}, 3000, mpd, true},
      {"later_other_root_at_700", json, 700, "<svg></svg>\n", false},
      // Past the look-ahead the test has not read the root when the response is judged.
      {"later_root_past_the_look_ahead", json, http::kLookAhead + 10, mpd, false},
  };
  for (const Case& c : kCases) {
    for (const std::size_t segment : {std::size_t{1460}, std::size_t{97}}) {
      SCOPED_TRACE(std::string(c.name) + " in segments of " + std::to_string(segment));
      const Bytes manifest = XmlWithRootAt(c.at, c.root);
      const Bytes requests =
          c.before.empty() ? Get("/m.mpd") : Cat({Get("/info.json"), Get("/m.mpd")});
      const Outcome out = Capture(requests, Cat({c.before, Sized(manifest)}), segment);
      ASSERT_EQ(out.report.Files.size(), c.captured ? 1u : 0u);
      if (!c.captured) continue;
      EXPECT_TRUE(out.files[0] == manifest);
      EXPECT_EQ(out.report.Files[0].Url, "http://media.test/m.mpd");
      EXPECT_TRUE(util::ToUtf8(out.report.Files[0].Path).ends_with(".mpd"));
    }
  }
}

TEST(HttpFollow, RequestsInPiecesStillPairAndALongTargetIsCutToItsRoom) {
  // The request direction is read across its segments (in order or not) and each pending
  // request is held by its own length: a target longer than the 256 characters kept is cut,
  // and the requests after it still pair with their responses.
  const Bytes flv1 = Flv(6000, 21);
  const Bytes flv2 = Flv(7000, 22);
  const std::string long_target = "/" + std::string(2000, 'x') + ".flv";
  struct Case {
    const char* name;
    Bytes requests;
    std::size_t piece;               // request bytes per segment
    std::vector<std::size_t> order;  // of the request segments; empty: in order
    std::vector<std::string> urls;
  };
  const Case kCases[] = {
      {"request_lines_in_5_byte_segments",
       Cat({Get("/a.flv"), Get("/b.flv")}),
       5,
       {},
       {"http://media.test/a.flv", "http://media.test/b.flv"}},
      {"a_request_segment_late",
       Cat({Get("/a.flv"), Get("/b.flv")}),
       9,
       {0, 2, 1, 3, 4, 5, 6, 7, 8, 9},
       {"http://media.test/a.flv", "http://media.test/b.flv"}},
      {"a_target_longer_than_its_room",
       Cat({Get(long_target), Get("/b.flv")}),
       1460,
       {},
       {"http://media.test" + long_target.substr(0, 256), "http://media.test/b.flv"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::FakeTicks ticks(100);
    StreamCapturer capturer(ticks);
    capturer.PrepareCapture(kAllOn, dir.Text(), u"q");
    test::Connection conn(capturer, kServerIsn);
    conn.Open(kClientIsn);
    const std::size_t count = (c.requests.size() + c.piece - 1) / c.piece;
    std::vector<std::size_t> order = c.order;
    for (std::size_t i = order.size(); i < count; ++i) order.push_back(i);
    for (const std::size_t i : order) {
      const std::size_t at = i * c.piece;
      if (at >= c.requests.size()) continue;
      const std::size_t end = std::min(at + c.piece, c.requests.size());
      conn.FromClient(kClientIsn + 1 + static_cast<std::uint32_t>(at),
                      Bytes(c.requests.begin() + static_cast<std::ptrdiff_t>(at),
                            c.requests.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    const Bytes responses = Cat({Sized(flv1), Sized(flv2)});
    for (std::size_t at = 0; at < responses.size(); at += 1460) {
      conn.Data(static_cast<std::uint32_t>(at),
                Bytes(responses.begin() + static_cast<std::ptrdiff_t>(at),
                      responses.begin() +
                          static_cast<std::ptrdiff_t>(std::min(at + 1460, responses.size()))));
    }
    capturer.Stop();
    const CaptureReport& report = capturer.Report();
    ASSERT_EQ(report.Files.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(report.Files[i].Url, c.urls[i]) << i;
    EXPECT_TRUE(test::ReadAll(std::filesystem::path(util::ToUtf8(report.Files[1].Path))) == flv2);
  }
}

TEST(HttpFollow, ReorderedSegmentsAcrossAMessageBoundaryLandInTheirFiles) {
  const Bytes flv1 = Flv(5000, 3);
  const Bytes flv2 = Flv(7000, 4);
  const Bytes stream = Cat({Sized(flv1), Sized(flv2)});
  // Segments of 1000: the first response ends inside segment 5; segment 5 (the end of body 1
  // and the header of 2) comes after segments 6 and 7, and segment 4 last of all.
  const Outcome out = Capture(Cat({Get("/a.flv"), Get("/b.flv")}), stream, 1000,
                              {0, 1, 2, 3, 6, 7, 5, 8, 9, 10, 11, 4, 12});
  ASSERT_EQ(out.files.size(), 2u);
  EXPECT_TRUE(out.files[0] == flv1);
  EXPECT_TRUE(out.files[1] == flv2);
  EXPECT_EQ(out.report.Totals.FramingLost, 0u);
}

TEST(HttpFollow, AChunkedBodyFollowsSegmentsFarAheadOfItsChunks) {
  // Chunks of 1,000 bytes, segments of 1,460: segments 10 to 29 come after 30 to 59, so the
  // capture sees bytes some 30 KB past the chunk being read (beyond the look-ahead buffer).
  const Bytes flv = Flv(120000, 12);
  const Bytes next = Flv(5000, 13);
  const Bytes stream =
      Cat({Response("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n", Chunked(flv, 1000)),
           Sized(next)});
  std::vector<std::size_t> order;
  const std::size_t count = (stream.size() + 1459) / 1460;
  for (std::size_t i = 0; i < 10; ++i) order.push_back(i);
  for (std::size_t i = 30; i < 60; ++i) order.push_back(i);
  for (std::size_t i = 10; i < 30; ++i) order.push_back(i);
  for (std::size_t i = 60; i < count; ++i) order.push_back(i);
  const Outcome out = Capture(Cat({Get("/a.flv"), Get("/b.flv")}), stream, 1460, order);
  ASSERT_EQ(out.files.size(), 2u);
  EXPECT_TRUE(out.files[0] == flv);
  EXPECT_TRUE(out.files[1] == next);
  EXPECT_EQ(out.report.Totals.FramingLost, 0u);
  EXPECT_TRUE(out.report.Files[0].Complete());
}

TEST(HttpFollow, LostFramingStopsTheConnectionAndIsReported) {
  const Bytes flv1 = Flv(4000, 5);
  const Bytes chunked1 = Chunked(flv1, 1000);
  struct Case {
    const char* name;
    Bytes responses;
    std::vector<Bytes> files;
    bool first_file_lost;
  };
  const Case kCases[] = {
      // The second "response" is not a header block: nothing after the first body is written.
      {"garbage_where_a_header_must_start",
       Cat({Sized(flv1), TextBytes("FLV\x01garbage that is no header\r\n\r\n"), Flv(3000, 6)}),
       {flv1},
       false},
      // A chunked body cut inside a chunk: the media decoded so far stays, reported.
      {"chunked_body_cut",
       Response("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n",
                Bytes(chunked1.begin(), chunked1.begin() + 2500)),
       {Bytes(flv1.begin(), flv1.begin() + 2469)},  // 9-byte size lines, 2-byte line ends
       true},
      // The body ends before its Content-Length: the file keeps what came, reported.
      {"body_short_of_its_length",
       Cat({Response("HTTP/1.1 200 OK\r\nContent-Length: 9000\r\n", flv1)}),
       {flv1},
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome out = Capture(Cat({Get("/a.flv"), Get("/b.flv")}), c.responses, 1460);
    ASSERT_EQ(out.files.size(), c.files.size());
    for (std::size_t i = 0; i < c.files.size(); ++i) EXPECT_TRUE(out.files[i] == c.files[i]);
    EXPECT_EQ(out.report.Totals.FramingLost, 1u);
    EXPECT_EQ(out.report.Files[0].FramingLost, c.first_file_lost);
    EXPECT_EQ(out.report.Files[0].Complete(), !c.first_file_lost);
  }
}

TEST(HttpFollow, ASynWithANewSequenceNumberStartsANewStreamOnTheFourTuple) {
  test::TempDir dir;
  test::FakeTicks ticks(100);
  StreamCapturer capturer(ticks);
  capturer.PrepareCapture(kAllOn, dir.Text(), u"s");
  const Bytes flv1 = Flv(3000, 7);
  const Bytes flv2 = Flv(2000, 8);
  {
    test::Connection c(capturer, 1000);
    c.SynAck();
    c.Data(0, Response("HTTP/1.0 200 OK\r\n", flv1));  // runs to the connection's end
  }
  ticks.Advance(30000);  // well within two minutes
  {
    test::Connection again(capturer, 900000);  // the same four-tuple, a new connection
    again.Send(900000, {}, test::kSyn | test::kAck);
    ASSERT_NE(again.Entry(), nullptr);
    EXPECT_EQ(again.Entry()->Sequence, 900000u);
    EXPECT_EQ(again.Entry()->File, 0u);
    again.Data(0, Sized(flv2));
    again.Send(900000 + 1 + static_cast<std::uint32_t>(Sized(flv2).size()), {},
               test::kFin | test::kAck);
  }
  // A retransmitted SYN (the same number) is the same connection.
  capturer.Stop();
  ASSERT_EQ(capturer.Report().Files.size(), 2u);
  EXPECT_TRUE(test::ReadAll(dir.Path() / "s0.flv") == flv1);
  EXPECT_TRUE(test::ReadAll(dir.Path() / "s1.flv") == flv2);
}

}  // namespace
}  // namespace orvanta::capture

namespace orvanta::capture {
namespace {

Bytes Piece(const Bytes& whole, std::size_t first, std::size_t last, std::string_view validators) {
  const Bytes body(whole.begin() + static_cast<std::ptrdiff_t>(first),
                   whole.begin() + static_cast<std::ptrdiff_t>(last + 1));
  return Response(
      "HTTP/1.1 206 Partial Content\r\nContent-Type: video/x-flv\r\nContent-Range: bytes " +
          std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(whole.size()) +
          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + std::string(validators),
      body);
}

Bytes Range(std::string_view path, std::size_t first) {
  return TextBytes("GET " + std::string(path) + " HTTP/1.1\r\nHost: media.test\r\nRange: bytes=" +
                   std::to_string(first) + "-\r\n\r\n");
}

// Sends one connection's requests and responses (in 1460-byte segments, in order) on client
// port `port`, then closes it.
void Exchange(StreamCapturer& capturer, std::uint16_t port, const Bytes& requests,
              const Bytes& responses) {
  test::Connection c(capturer, 1000u * port, port);
  c.Open(7u * port);
  c.FromClient(7u * port + 1, requests);
  for (std::size_t at = 0; at < responses.size(); at += 1460) {
    c.Data(static_cast<std::uint32_t>(at),
           Bytes(responses.begin() + static_cast<std::ptrdiff_t>(at),
                 responses.begin() +
                     static_cast<std::ptrdiff_t>(std::min(at + 1460, responses.size()))));
  }
  c.Send(1000u * port + 1 + static_cast<std::uint32_t>(responses.size()), {},
         test::kFin | test::kAck);
}

TEST(HttpFollow, RangePiecesOfOneResourceJoinInOneFile) {
  const Bytes whole = Flv(300000, 9);
  const std::size_t cut = 131072;
  const Bytes first = Piece(whole, 0, cut - 1, "ETag: \"v1\"\r\n");
  const Bytes second = Piece(whole, cut, whole.size() - 1, "ETag: \"v1\"\r\n");
  struct Case {
    const char* name;
    std::vector<std::pair<Bytes, Bytes>> connections;  // requests, responses
  };
  const Case kCases[] = {
      {"two_connections", {{Range("/v.flv", 0), first}, {Range("/v.flv", cut), second}}},
      {"second_piece_first", {{Range("/v.flv", cut), second}, {Range("/v.flv", 0), first}}},
      {"one_connection", {{Cat({Range("/v.flv", 0), Range("/v.flv", cut)}), Cat({first, second})}}},
      // Without the requests, the total length and the ETag tell the pieces' resource.
      {"validators_only", {{{}, first}, {{}, second}}},
  };
  for (const Case& c : kCases) {
    // Also as a replay writes: appends held, files made and written by writer threads.
    for (const bool writer_threads : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (writer_threads ? " with writer threads" : ""));
      test::TempDir dir;
      test::FakeTicks ticks(100);
      StreamCapturer capturer(ticks);
      capturer.PrepareCapture(kAllOn, dir.Text(), u"r");
      if (writer_threads) {
        capturer.SetWriteCoalescing(true);
        ASSERT_TRUE(capturer.SetWriterThreads(2));
      }
      std::uint16_t port = 41000;
      for (const auto& [requests, responses] : c.connections)
        Exchange(capturer, port++, requests, responses);
      capturer.Stop();
      ASSERT_EQ(capturer.Report().Files.size(), 1u);
      const CaptureFileFacts& f = capturer.Report().Files[0];
      EXPECT_TRUE(test::ReadAll(dir.Path() / "r0.flv") == whole);
      EXPECT_EQ(f.ExpectedSize, static_cast<std::int64_t>(whole.size()));
      EXPECT_TRUE(f.Complete());
      EXPECT_EQ(f.Failure, WriteFailure::None);
    }
  }
}

TEST(HttpFollow, APieceWhoseEarlierPiecesWereNeverSeenStartsAtItsOwnOffset) {
  const Bytes whole = Flv(200000, 10);
  test::TempDir dir;
  test::FakeTicks ticks(100);
  StreamCapturer capturer(ticks);
  capturer.PrepareCapture(kAllOn, dir.Text(), u"p");
  Exchange(capturer, 42000, Range("/w.flv", 150000), Piece(whole, 150000, 199999, ""));
  // A piece of another resource (another path, no validators in common) is a file of its own.
  Exchange(capturer, 42001, Range("/other.flv", 0), Piece(Flv(5000, 11), 0, 4999, ""));
  capturer.Stop();
  ASSERT_EQ(capturer.Report().Files.size(), 2u);
  const CaptureFileFacts& f = capturer.Report().Files[0];
  EXPECT_EQ(f.Missing(), (std::vector<ByteRange>{{0, 150000}}));
  EXPECT_FALSE(f.Complete());
  const Bytes got = test::ReadAll(dir.Path() / "p0.flv");
  ASSERT_EQ(got.size(), whole.size());
  EXPECT_TRUE(std::equal(got.begin() + 150000, got.end(), whole.begin() + 150000));
  EXPECT_TRUE(capturer.Report().Files[1].Complete());
}

// Range pieces and lengths a hostile or broken server may send: each piece lands at its own
// place or nowhere, pieces of different resources never share a file, and nothing doubtful is
// called complete.
TEST(HttpFollow, DoubtfulPiecesAndLengthsAreNeverMixedOrCalledComplete) {
  constexpr std::uint64_t kFar = std::uint64_t{200} << 20;  // a seek to 200 MB
  const Bytes whole = Flv(20000, 21);
  Bytes other = whole;  // the same size, other bytes
  for (std::size_t i = 500; i < other.size(); ++i) other[i] = static_cast<std::uint8_t>(~other[i]);
  auto piece = [](std::string_view fields, const Bytes& body) {
    return Response(
        "HTTP/1.1 206 Partial Content\r\nContent-Type: video/x-flv\r\n" + std::string(fields),
        body);
  };
  auto range = [](std::uint64_t first, std::uint64_t last, std::uint64_t total) {
    return "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
           std::to_string(total) + "\r\nContent-Length: " + std::to_string(last - first + 1) +
           "\r\n";
  };
  const Bytes far_body(whole.begin(), whole.begin() + 1000);
  struct File {
    std::uint64_t size;         // one past the highest byte written
    std::uint64_t written;      // bytes written
    std::uint64_t conflicting;  // bytes of a later piece that disagreed
    bool framing_invalid;
    bool complete;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<Bytes, Bytes>> connections;  // requests, responses
    std::vector<File> files;
    Bytes first_file;  // the first file's bytes, when they are checked
  };
  const Case kCases[] = {
      // However far past the file's end a piece starts, it lands at its Content-Range offset.
      {"a_piece_200_mb_into_the_resource",
       {{Range("/v.flv", kFar), piece(range(kFar, kFar + 999, kFar + 1000), far_body)}},
       {{kFar + 1000, 1000, 0, false, false}},
       {}},
      {"etags_that_differ",
       {{Range("/v.flv", 0), Piece(whole, 0, 9999, "ETag: \"a\"\r\n")},
        {Range("/v.flv", 10000), Piece(other, 10000, 19999, "ETag: \"b\"\r\n")}},
       {{10000, 10000, 0, false, false}, {20000, 10000, 0, false, false}},
       {}},
      {"totals_that_differ",
       {{Range("/v.flv", 0), Piece(whole, 0, 9999, "")},
        {Range("/v.flv", 10000), Piece(Flv(30000, 22), 10000, 19999, "")}},
       {{10000, 10000, 0, false, false}, {20000, 10000, 0, false, false}},
       {}},
      {"a_weak_etag_against_a_strong_one",
       {{Range("/v.flv", 0), Piece(whole, 0, 9999, "ETag: \"a\"\r\n")},
        {Range("/v.flv", 10000), Piece(whole, 10000, 19999, "ETag: W/\"a\"\r\n")}},
       {{10000, 10000, 0, false, false}, {20000, 10000, 0, false, false}},
       {}},
      // Overlapping pieces: the bytes written first stay; those that disagree are counted.
      {"overlapping_pieces_that_agree",
       {{Range("/v.flv", 0), Piece(whole, 0, 11999, "")},
        {Range("/v.flv", 8000), Piece(whole, 8000, 19999, "")}},
       {{20000, 20000, 0, false, true}},
       whole},
      {"overlapping_pieces_that_disagree",
       {{Range("/v.flv", 0), Piece(whole, 0, 11999, "")},
        {Range("/v.flv", 8000), Piece(other, 8000, 19999, "")}},
       {{20000, 20000, 4000, false, false}},
       Cat({Bytes(whole.begin(), whole.begin() + 12000),
            Bytes(other.begin() + 12000, other.end())})},
      // A piece that cannot be placed is written nowhere, not at offset 0.
      {"a_range_of_19_digit_offsets",
       {{Range("/v.flv", 0),
         piece("Content-Range: bytes 1234567890123456789-1234567890123456799/*\r\n"
               "Content-Length: 11\r\n",
               Bytes(whole.begin(), whole.begin() + 11))}},
       {{0, 0, 0, true, false}},
       {}},
      {"a_range_that_ends_before_it_starts",
       {{Range("/v.flv", 0), Piece(whole, 0, 9999, "")},
        {Range("/v.flv", 10000),
         piece("Content-Range: bytes 19999-10000/20000\r\nContent-Length: 10000\r\n",
               Bytes(other.begin() + 10000, other.end()))}},
       {{10000, 10000, 0, false, false}, {0, 0, 0, true, false}},
       {}},
      // Lengths that cannot be believed: the body runs to the connection's end, never complete.
      {"content_lengths_that_disagree",
       {{Range("/w.flv", 0), Response("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n"
                                      "Content-Length: 20000\r\n",
                                      whole)}},
       {{20000, 20000, 0, true, false}},
       whole},
      {"a_content_length_of_minus_one",
       {{Range("/w.flv", 0), Response("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n", whole)}},
       {{20000, 20000, 0, true, false}},
       whole},
  };
  for (const Case& c : kCases) {
    for (const bool writer_threads : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (writer_threads ? " with writer threads" : ""));
      test::TempDir dir;
      test::FakeTicks ticks(100);
      StreamCapturer capturer(ticks);
      capturer.PrepareCapture(kAllOn, dir.Text(), u"h");
      if (writer_threads) {
        capturer.SetWriteCoalescing(true);
        ASSERT_TRUE(capturer.SetWriterThreads(2));
      }
      std::uint16_t port = 43000;
      for (const auto& [requests, responses] : c.connections)
        Exchange(capturer, port++, requests, responses);
      capturer.Stop();
      const auto& files = capturer.Report().Files;
      ASSERT_EQ(files.size(), c.files.size());
      for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE("file " + std::to_string(i));
        EXPECT_EQ(files[i].Size(), c.files[i].size);
        EXPECT_EQ(files[i].Written.Bytes(), c.files[i].written);
        EXPECT_EQ(files[i].ConflictingBytes, c.files[i].conflicting);
        EXPECT_EQ(!files[i].FramingInvalid.empty(), c.files[i].framing_invalid);
        EXPECT_EQ(files[i].Complete(), c.files[i].complete);
      }
      if (!c.first_file.empty()) {
        EXPECT_TRUE(test::ReadAll(dir.Path() / "h0.flv") == c.first_file);
      }
    }
  }
}

}  // namespace
}  // namespace orvanta::capture

namespace orvanta::capture {
namespace {

TEST(HttpFollow, ABodyGoesOnPastAHoleThatIsNeverFilled) {
  // A datagram the kernel dropped leaves a hole for good: the rest of the body, 80 MiB of it
  // (beyond one write window past the hole), still lands at its offsets.
  test::TempDir dir;
  test::FakeTicks ticks(100);
  StreamCapturer capturer(ticks);
  capturer.PrepareCapture(kAllOn, dir.Text(), u"g");
  constexpr std::uint64_t kLength = std::uint64_t{80} << 20;
  test::Connection c(capturer, 5);
  c.SynAck();
  const Bytes head =
      TextBytes("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kLength) + "\r\n\r\n");
  const auto h = static_cast<std::uint32_t>(head.size());
  c.Data(0, Cat({head, Flv(1000, 14)}));
  // [1000, 2000) never comes; marks every 4 MiB, then the last bytes.
  for (std::uint64_t at = 2000; at + 4 <= kLength; at += std::uint64_t{4} << 20)
    c.Data(h + static_cast<std::uint32_t>(at), TextBytes("mark"));
  c.Data(h + static_cast<std::uint32_t>(kLength - 4), TextBytes("tail"));
  c.Send(5 + 1 + h + static_cast<std::uint32_t>(kLength), {}, test::kFin | test::kAck);
  capturer.Stop();
  ASSERT_EQ(capturer.Report().Files.size(), 1u);
  const CaptureFileFacts& f = capturer.Report().Files[0];
  EXPECT_EQ(f.DroppedSegments, 0u);
  EXPECT_EQ(f.Size(), kLength);
  EXPECT_EQ(f.Missing().front(), (ByteRange{1000, 2000}));
  EXPECT_EQ(capturer.Report().Totals.FramingLost, 0u);
}

}  // namespace
}  // namespace orvanta::capture

namespace orvanta::capture {
namespace {

TEST(HttpFollow, LongHeaderBlocksAreJudgedUpTo64KibAndCountedPastThat) {
  const Bytes flv = Flv(30000, 23);
  struct Case {
    const char* name;
    std::size_t cookie;  // the bytes of a Set-Cookie field's value
    std::size_t files;
    std::uint64_t too_large;
  };
  const Case kCases[] = {
      {"a_cookie_of_9000_bytes", 9000, 1, 0},
      {"a_cookie_of_60000_bytes", 60000, 1, 0},
      {"a_cookie_past_64_kib", 70000, 0, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::FakeTicks ticks(100);
    StreamCapturer capturer(ticks);
    capturer.PrepareCapture(kAllOn, dir.Text(), u"k");
    Exchange(capturer, 44000, Range("/k.flv", 0),
             Sized(flv, "Set-Cookie: " + std::string(c.cookie, 'c') + "\r\n"));
    capturer.Stop();
    ASSERT_EQ(capturer.Report().Files.size(), c.files);
    if (c.files != 0) {
      EXPECT_TRUE(capturer.Report().Files[0].Complete());
      EXPECT_TRUE(test::ReadAll(dir.Path() / "k0.flv") == flv);
    }
    EXPECT_EQ(capturer.Report().Totals.HeaderTooLarge, c.too_large);
  }
}

// A media body for which no file name can be had (a save folder path that leaves no room for
// one) is captured without a file, and counted: it never vanishes unsaid.
TEST(HttpFollow, AMediaBodyWithoutAFileNameIsCounted) {
  test::TempDir dir;
  test::FakeTicks ticks(100);
  StreamCapturer capturer(ticks);
  capturer.PrepareCapture(kAllOn, dir.Text() + u"/" + std::u16string(258, u'x'), u"n");
  Exchange(capturer, 45000, Range("/n.flv", 0), Sized(Flv(5000, 24)));
  capturer.Stop();
  EXPECT_TRUE(capturer.Report().Files.empty());
  EXPECT_EQ(capturer.Report().Totals.UnnamedFiles, 1u);
}

TEST(HttpFollow, AHeaderBlockAloneThenSegmentsLargerThanTheLookAhead) {
  // With segmentation offload a body arrives in 64 KiB segments, the header block before it
  // in a segment of its own: the body is judged on the first segment's bytes that fit.
  const Bytes flv = Flv(300000, 15);
  const Bytes stream = Sized(flv);
  const std::size_t header = stream.size() - flv.size();
  test::TempDir dir;
  test::FakeTicks ticks(100);
  StreamCapturer capturer(ticks);
  capturer.PrepareCapture(kAllOn, dir.Text(), u"o");
  test::Connection c(capturer, 9);
  c.SynAck();
  c.Data(0, Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(header)));
  for (std::size_t at = header; at < stream.size(); at += 65483) {
    const std::size_t n = std::min<std::size_t>(65483, stream.size() - at);
    c.Data(static_cast<std::uint32_t>(at),
           Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                 stream.begin() + static_cast<std::ptrdiff_t>(at + n)));
  }
  capturer.Stop();
  ASSERT_EQ(capturer.Report().Files.size(), 1u);
  EXPECT_TRUE(test::ReadAll(dir.Path() / "o0.flv") == flv);
  EXPECT_TRUE(capturer.Report().Files[0].Complete());
}

}  // namespace
}  // namespace orvanta::capture
