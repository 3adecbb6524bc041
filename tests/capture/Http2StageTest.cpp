// HTTP/2 through the whole engine: real conversations of libnghttp2's client and server
// (tests/http2/Peers.h) sent as the TCP segments of one connection. Every media stream must
// come out as a file of its own holding exactly the body the client received (the pieces of a
// resource's Range requests joined into one), named with its URL, HTTP version and stream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture/Http2Stage.h"
#include "capture/LookAheads.h"
#include "http2/Frames.h"
#include "tests/capture/Connection.h"
#include "tests/capture/EngineRig.h"
#include "tests/capture/Http2Wire.h"
#include "tests/capture/MediaSignatures.h"
#include "tests/capture/Switches.h"
#include "tests/http2/FrameBuilder.h"
#include "tests/http2/Peers.h"
#include "tests/support/FakeTicks.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::capture {
namespace {

using Bytes = std::vector<std::uint8_t>;
using http2::test::Answer;
using http2::test::Ask;
using http2::test::Conversation;
using http2::test::Plan;

constexpr std::uint32_t kServerIsn = 1000;
constexpr std::uint32_t kClientIsn = 7000;

Answer Media(Bytes body, std::string type = "video/x-flv", bool with_length = true) {
  Answer a;
  a.Headers = {{"content-type", std::move(type)}};
  if (with_length) a.Headers.emplace_back("content-length", std::to_string(body.size()));
  a.Body = std::move(body);
  return a;
}

/// The 206 of the resource's bytes [from, to).
Answer Piece(const Bytes& resource, std::size_t from, std::size_t to) {
  Answer a;
  a.Status = 206;
  a.Headers = {{"content-type", "video/x-flv"},
               {"content-range", "bytes " + std::to_string(from) + "-" + std::to_string(to - 1) +
                                     "/" + std::to_string(resource.size())},
               {"content-length", std::to_string(to - from)},
               {"etag", "\"r-1\""}};
  a.Body = Bytes(resource.begin() + static_cast<std::ptrdiff_t>(from),
                 resource.begin() + static_cast<std::ptrdiff_t>(to));
  return a;
}

Answer Page(std::size_t size) {
  Answer a;
  a.Headers = {{"content-type", "text/html"}, {"content-length", std::to_string(size)}};
  a.Body = Bytes(size, 'x');
  return a;
}

Ask Get(std::string path, std::size_t after = 0) {
  Ask a;
  a.Path = std::move(path);
  a.After = after;
  return a;
}

Bytes Gzip(const Bytes& plain) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, plain.size()));
  z.next_in = const_cast<Bytes::value_type*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string FieldOf(const http2::test::Fields& fields, const std::string& name) {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return {};
}

/// The request URL of each stream the peers saw, and the bytes a file of `path` must hold: the
/// bodies the client received for it, each at its Content-Range's first byte (0 without one).
std::string UrlOf(const http2::test::PeerStream& p) {
  return FieldOf(p.Request, ":scheme") + "://" + FieldOf(p.Request, ":authority") +
         FieldOf(p.Request, ":path");
}

Bytes ResourceOf(const Conversation& c, const std::string& url) {
  Bytes resource;
  for (const auto& [id, p] : c.Streams) {
    if (UrlOf(p) != url) continue;
    std::size_t first = 0;
    const std::string range = FieldOf(p.Response, "content-range");
    if (!range.empty()) first = std::stoul(range.substr(range.find(' ') + 1));
    if (resource.size() < first + p.Body.size()) resource.resize(first + p.Body.size());
    std::copy(p.Body.begin(), p.Body.end(), resource.begin() + static_cast<std::ptrdiff_t>(first));
  }
  return resource;
}

/// A file the capture must make.
struct WantFile {
  std::string path;  // the request's :path
  bool complete = true;
  bool reset = false;  // a stream reset took it
};

struct Case {
  const char* name;
  std::function<Plan()> plan;
  std::vector<WantFile> files;  // and no other
  /// How it goes on the wire (by default: segments of 1400 bytes, the client first).
  std::function<test::H2Wire(const Conversation&)> wire = [](const Conversation&) {
    return test::H2Wire{};
  };
  std::size_t coded_bodies = 0;  // files the stop must decode (gzip, deflate)
};

/// The first frame of `type` on `stream` of the server's frames.
const http2::test::FrameMark* ServerFrame(const Conversation& c, std::uint8_t type,
                                          std::uint32_t stream) {
  for (const http2::test::FrameMark& f : c.Frames[1]) {
    if (f.Type == type && f.Stream == stream) return &f;
  }
  return nullptr;
}

/// Runs a case and checks every file against the peers' view.
void RunCase(const Case& c) {
  const Plan plan = c.plan();
  const Conversation conversation = http2::test::Converse(plan);
  test::TempDir dir;
  test::FakeTicks ticks(100);
  test::EngineRig rig(ticks);
  rig.PrepareCapture(test::AllKinds(), dir.Text(), u"h");
  test::Connection conn(rig, kServerIsn);
  conn.Open(kClientIsn);
  test::SendConversation(conn, kServerIsn, kClientIsn, conversation, c.wire(conversation));
  rig.CloseStreams();

  // The streams each URL was asked on (a resource asked in pieces: its file is the stream's
  // whose response came first).
  std::multimap<std::string, std::int64_t> streams_of;
  for (const auto& [id, p] : conversation.Streams) streams_of.emplace(UrlOf(p), id);
  ASSERT_EQ(rig.Facts().size(), c.files.size());
  for (const WantFile& want : c.files) {
    SCOPED_TRACE(want.path);
    const auto found = std::find_if(rig.Facts().begin(), rig.Facts().end(), [&](const auto& f) {
      return f.Url.ends_with("media.test" + want.path);
    });
    ASSERT_NE(found, rig.Facts().end());
    const CaptureFileFacts& f = *found;
    ASSERT_GT(streams_of.count(f.Url), 0u) << f.Url;
    EXPECT_EQ(test::ReadAll(util::ToUtf8(f.Path)), ResourceOf(conversation, f.Url));
    EXPECT_EQ(f.HttpVersion, "2");
    const auto [from, to] = streams_of.equal_range(f.Url);
    EXPECT_TRUE(std::any_of(from, to, [&](const auto& s) { return s.second == f.StreamId; }))
        << f.StreamId;
    EXPECT_EQ(f.Complete(), want.complete);
    EXPECT_EQ(f.Reset, want.reset);
    EXPECT_FALSE(f.FramingLost);
  }
  EXPECT_EQ(rig.Engine().Exchanges().TakeCodedBodies().size(), c.coded_bodies);
  EXPECT_EQ(rig.Engine().Exchanges().FramingLostCount(), 0u);
  EXPECT_EQ(rig.Engine().Buffers().Lent(), 0u);
}

/// `n` FLV downloads of different sizes asked at once, their DATA in frames of `frame` bytes.
Plan Downloads(int n, std::size_t size, std::size_t frame) {
  Plan p;
  for (int i = 0; i < n; ++i) {
    const std::string path = "/v" + std::to_string(i) + ".flv";
    p.Asks.push_back(Get(path));
    p.Answers[path] = Media(
        test::FlvMedia(size + static_cast<std::size_t>(i) * 997, static_cast<std::uint32_t>(i)));
  }
  p.FrameSize = frame;
  return p;
}

/// The HTTP/1.1 request that asks for h2c (with the conversation's settings) and the 101.
Bytes UpgradeRequest(const Conversation& c, std::string_view upgrade = "h2c") {
  return test::TextBytes("GET /u.flv HTTP/1.1\r\nHost: media.test\r\nConnection: Upgrade, " +
                         std::string("HTTP2-Settings\r\nUpgrade: ") + std::string(upgrade) +
                         "\r\nHTTP2-Settings: " + c.UpgradeSettings + "\r\n\r\n");
}
Bytes SwitchingProtocols(std::string_view upgrade = "h2c") {
  return test::TextBytes("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: " +
                         std::string(upgrade) + "\r\n\r\n");
}
test::H2Wire Upgrade(const Conversation& c, bool joined) {
  test::H2Wire w;
  w.ClientBefore = UpgradeRequest(c);
  w.ServerBefore = SwitchingProtocols();
  w.ServerBeforeJoined = joined;
  return w;
}

std::vector<WantFile> Whole(std::initializer_list<const char*> paths) {
  std::vector<WantFile> out;
  for (const char* p : paths) out.push_back({p});
  return out;
}

const Case kCases[] = {
    {"two_interleaved_downloads", [] { return Downloads(2, 300000, 1000); },
     Whole({"/v0.flv", "/v1.flv"})},
    {"five_interleaved_downloads", [] { return Downloads(5, 90000, 700); },
     Whole({"/v0.flv", "/v1.flv", "/v2.flv", "/v3.flv", "/v4.flv"})},
    {"five_kinds_at_once",
     [] {
       Plan p;
       const std::pair<const char*, Bytes> kinds[] = {
           {"/a.flv", test::FlvMedia(40000, 1)},
           {"/b.mp4", test::media::Join({test::media::Ftyp("isom"), Bytes(30000, 7)})},
           {"/c.ts", test::media::TsPackets(200)},
           {"/d.webm", test::media::Join({test::media::Ebml("webm"), Bytes(20000, 3)})},
           {"/e.mp3", test::media::Mp3Frames(60)},
       };
       for (const auto& [path, body] : kinds) {
         p.Asks.push_back(Get(path));
         p.Answers[path] = Media(body, "application/octet-stream");
       }
       p.FrameSize = 600;
       return p;
     },
     Whole({"/a.flv", "/b.mp4", "/c.ts", "/d.webm", "/e.mp3"})},
    {"a_page_passed_by",
     [] {
       Plan p = Downloads(1, 50000, 0);
       p.Asks.insert(p.Asks.begin(), Get("/index.html"));
       p.Answers["/index.html"] = Page(30000);
       return p;
     },
     Whole({"/v0.flv"})},
    {"tiny_frames_and_segments", [] { return Downloads(2, 3000, 5); },
     Whole({"/v0.flv", "/v1.flv"}),
     [](const Conversation&) {
       test::H2Wire w;
       w.Segment = 7;
       return w;
     }},
    {"without_content_length_to_the_stream_end",
     [] {
       Plan p = Downloads(2, 60000, 1000);
       p.Answers["/v1.flv"] = Media(test::FlvMedia(70000, 9), "video/x-flv", false);
       return p;
     },
     Whole({"/v0.flv", "/v1.flv"})},
    {"gzip_body",
     [] {
       Plan p;
       p.Asks.push_back(Get("/z.flv"));
       Answer a = Media(Gzip(test::FlvMedia(80000, 4)));
       a.Headers.emplace_back("content-encoding", "gzip");
       p.Answers["/z.flv"] = a;
       return p;
     },
     Whole({"/z.flv"}), [](const Conversation&) { return test::H2Wire{}; }, 1},
    {"range_pieces_on_two_streams",
     [] {
       const Bytes resource = test::FlvMedia(100000, 5);
       Plan p;
       Ask first = Get("/r.flv");
       Ask second = Get("/r.flv");
       first.Headers = {{"range", "bytes=0-59999"}};
       second.Headers = {{"range", "bytes=60000-99999"}};
       p.Asks = {first, second};
       p.Answers["/r.flv bytes=0-59999"] = Piece(resource, 0, 60000);
       p.Answers["/r.flv bytes=60000-99999"] = Piece(resource, 60000, 100000);
       p.FrameSize = 1000;
       return p;
     },
     Whole({"/r.flv"})},
    {"pushed_response",
     [] {
       Plan p;
       p.Asks.push_back(Get("/index.html"));
       Answer page = Page(2000);
       page.Pushes = {"/pushed.flv"};
       p.Answers["/index.html"] = page;
       p.Answers["/pushed.flv"] = Media(test::FlvMedia(50000, 6));
       return p;
     },
     Whole({"/pushed.flv"})},
    {"trailers_after_the_body",
     [] {
       Plan p = Downloads(1, 40000, 0);
       p.Answers["/v0.flv"].Trailers = {{"x-checksum", "abc"}};
       return p;
     },
     Whole({"/v0.flv"})},
    {"reset_by_the_server_mid_body",
     [] {
       Plan p = Downloads(2, 100000, 1000);
       p.Answers["/v0.flv"].ResetCode = 2;  // INTERNAL_ERROR
       p.Answers["/v0.flv"].ResetAfter = 30000;
       return p;
     },
     {{"/v0.flv", false, true}, {"/v1.flv"}}},
    {"cancelled_by_the_client_mid_body",
     [] {
       Plan p = Downloads(2, 100000, 1000);
       p.Asks[1].CancelAfter = 20000;
       return p;
     },
     {{"/v0.flv"}, {"/v1.flv", false, true}}},
    {"the_server_speaks_first", [] { return Downloads(2, 50000, 1000); },
     Whole({"/v0.flv", "/v1.flv"}),
     [](const Conversation&) {
       test::H2Wire w;
       w.ServerFirst = true;
       return w;
     }},
    {"the_preface_over_two_segments", [] { return Downloads(1, 50000, 0); }, Whole({"/v0.flv"}),
     [](const Conversation&) {
       test::H2Wire w;
       w.FirstClientSegment = 10;
       return w;
     }},
    {"a_hole_in_a_header_block",
     [] {
       // /v0.flv's response is known when the hole takes part of /v1.flv's header block: its
       // DATA goes on; /v1.flv and /v2.flv (asked later) cannot be read.
       Plan p = Downloads(2, 200000, 1000);
       p.Asks.push_back(Get("/v2.flv", 1));
       p.Answers["/v2.flv"] = Media(test::FlvMedia(30000, 8));
       return p;
     },
     Whole({"/v0.flv"}),
     [](const Conversation& c) {
       test::H2Wire w;
       if (const http2::test::FrameMark* f = ServerFrame(c, 1, 3)) {
         w.LostFrom = f->Offset + 9 + 1;
         w.LostTo = f->Offset + 9 + 3;
       }
       return w;
     }},
    {"upgraded_from_http1",
     [] {
       Plan p = Downloads(2, 60000, 1000);
       p.Asks[0].Path = "/u.flv";
       p.Answers["/u.flv"] = p.Answers["/v0.flv"];
       p.Upgrade = true;
       return p;
     },
     Whole({"/u.flv", "/v1.flv"}), [](const Conversation& c) { return Upgrade(c, false); }},
    {"upgraded_the_101_and_frames_in_one_segment",
     [] {
       Plan p = Downloads(2, 60000, 1000);
       p.Asks[0].Path = "/u.flv";
       p.Answers["/u.flv"] = p.Answers["/v0.flv"];
       p.Upgrade = true;
       return p;
     },
     Whole({"/u.flv", "/v1.flv"}), [](const Conversation& c) { return Upgrade(c, true); }},
};

TEST(Http2Stage, EveryStreamOfAConversationToItsOwnFile) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunCase(c);
  }
}

TEST(Http2Stage, OnlyA101ToAnH2cRequestThatNamesH2cSwitches) {
  struct Row {
    const char* name;
    std::string request_upgrade;  // the request's Upgrade value; empty: no upgrade asked
    std::string response;         // the server's HTTP/1.1 answer before the frames
    const char* version;          // of the one file; nullptr: no file
  };
  const std::string flv = "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: ";
  const Row kRows[] = {
      {"switched", "h2c", "", "2"},
      {"the_101_names_websocket", "h2c",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", nullptr},
      {"no_upgrade_was_asked", "", "", nullptr},
      {"the_upgrade_refused", "h2c", "", "1.1"},
  };
  Plan plan = Downloads(1, 40000, 0);
  plan.Asks[0].Path = "/u.flv";
  plan.Answers["/u.flv"] = plan.Answers["/v0.flv"];
  plan.Upgrade = true;
  const Conversation conversation = http2::test::Converse(plan);
  const Bytes body = conversation.Streams.at(1).Body;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    test::TempDir dir;
    test::FakeTicks ticks(100);
    test::EngineRig rig(ticks);
    rig.PrepareCapture(test::AllKinds(), dir.Text(), u"u");
    test::Connection conn(rig, kServerIsn);
    conn.Open(kClientIsn);
    test::H2Wire wire;
    std::string request = "GET /u.flv HTTP/1.1\r\nHost: media.test\r\n";
    if (!row.request_upgrade.empty())
      request += "Connection: Upgrade, HTTP2-Settings\r\nUpgrade: " + row.request_upgrade +
                 "\r\nHTTP2-Settings: " + conversation.UpgradeSettings + "\r\n";
    wire.ClientBefore = test::TextBytes(request + "\r\n");
    const bool refused = std::string_view(row.name) == "the_upgrade_refused";
    if (refused) {
      // An HTTP/1.1 answer and nothing of HTTP/2 after it.
      conn.FromClient(kClientIsn + 1, wire.ClientBefore);
      const Bytes answer =
          test::Cat({test::TextBytes(flv + std::to_string(body.size()) + "\r\n\r\n"), body});
      for (std::size_t at = 0; at < answer.size(); at += 1400)
        conn.Data(static_cast<std::uint32_t>(at),
                  Bytes(answer.begin() + static_cast<std::ptrdiff_t>(at),
                        answer.begin() +
                            static_cast<std::ptrdiff_t>(std::min(at + 1400, answer.size()))));
    } else {
      wire.ServerBefore =
          row.response.empty() ? SwitchingProtocols() : test::TextBytes(row.response);
      test::SendConversation(conn, kServerIsn, kClientIsn, conversation, wire);
    }
    rig.CloseStreams();
    if (row.version == nullptr) {
      EXPECT_EQ(rig.Facts().size(), 0u);
      continue;
    }
    ASSERT_EQ(rig.Facts().size(), 1u);
    const CaptureFileFacts& f = rig.Facts()[0];
    EXPECT_EQ(f.HttpVersion, row.version);
    EXPECT_EQ(f.StreamId, refused ? -1 : 1);
    EXPECT_EQ(f.Url, "http://media.test/u.flv");
    EXPECT_EQ(test::ReadAll(util::ToUtf8(f.Path)), body);
    EXPECT_TRUE(f.Complete());
  }
}

TEST(Http2Stage, RangePiecesJoinAcrossConnectionsAndVersions) {
  // The first 60,000 bytes of a resource on one connection, the rest on another; either may
  // come first, either may be HTTP/2. (Their URLs differ in the scheme: the pieces are one
  // resource by its length and ETag.)
  const Bytes resource = test::FlvMedia(100000, 12);
  struct Row {
    const char* name;
    bool http2_first;
  };
  const Row kRows[] = {{"http2_then_http1", true}, {"http1_then_http2", false}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    test::TempDir dir;
    test::FakeTicks ticks(100);
    test::EngineRig rig(ticks);
    rig.PrepareCapture(test::AllKinds(), dir.Text(), u"r");
    const auto over_http2 = [&](std::size_t from, std::size_t to) {
      Plan p;
      Ask ask = Get("/r.flv");
      const std::string range = "bytes=" + std::to_string(from) + "-" + std::to_string(to - 1);
      ask.Headers = {{"range", range}};
      p.Asks = {ask};
      p.Answers["/r.flv " + range] = Piece(resource, from, to);
      p.Authority = "media.test";
      const Conversation c = http2::test::Converse(p);
      test::Connection conn(rig, kServerIsn, 50001);
      conn.Open(kClientIsn);
      test::SendConversation(conn, kServerIsn, kClientIsn, c, {});
    };
    const auto over_http1 = [&](std::size_t from, std::size_t to) {
      test::Connection conn(rig, kServerIsn + 50, 50002);
      conn.Open(kClientIsn + 50);
      conn.FromClient(kClientIsn + 51,
                      test::TextBytes("GET /r.flv HTTP/1.1\r\nHost: media.test\r\n\r\n"));
      const Answer a = Piece(resource, from, to);
      std::string head = "HTTP/1.1 206 Partial Content\r\n";
      for (const auto& [name, value] : a.Headers) head += name + ": " + value + "\r\n";
      const Bytes answer = test::Cat({test::TextBytes(head + "\r\n"), a.Body});
      for (std::size_t at = 0; at < answer.size(); at += 1400)
        conn.Data(static_cast<std::uint32_t>(at),
                  Bytes(answer.begin() + static_cast<std::ptrdiff_t>(at),
                        answer.begin() +
                            static_cast<std::ptrdiff_t>(std::min(at + 1400, answer.size()))));
      conn.Send(kServerIsn + 50 + 1 + static_cast<std::uint32_t>(answer.size()), {},
                test::kFin | test::kAck);
    };
    if (row.http2_first) {
      over_http2(0, 60000);
      over_http1(60000, 100000);
    } else {
      over_http1(0, 60000);
      over_http2(60000, 100000);
    }
    rig.CloseStreams();
    ASSERT_EQ(rig.Facts().size(), 1u);
    const CaptureFileFacts& f = rig.Facts()[0];
    EXPECT_EQ(test::ReadAll(util::ToUtf8(f.Path)), resource);
    EXPECT_TRUE(f.Complete());
    // The file's facts are its first piece's.
    EXPECT_EQ(f.HttpVersion, row.http2_first ? "2" : "1.1");
    EXPECT_EQ(f.Url, row.http2_first ? "https://media.test/r.flv" : "http://media.test/r.flv");
  }
}

/// Hand-made frames of one connection through the engine, each direction cut into segments.
class FrameSender {
 public:
  explicit FrameSender(test::Connection& c) : c_(c) {}
  void Client(const Bytes& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += kSegment) {
      const std::size_t n = std::min(kSegment, bytes.size() - at);
      c_.FromClient(kClientIsn + 1 + static_cast<std::uint32_t>(client_at_), Slice(bytes, at, n));
      client_at_ += n;
    }
  }
  void Server(const Bytes& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += kSegment) {
      const std::size_t n = std::min(kSegment, bytes.size() - at);
      c_.Data(static_cast<std::uint32_t>(server_at_), Slice(bytes, at, n));
      server_at_ += n;
    }
  }
  void Fin() {
    c_.FromClient(kClientIsn + 1 + static_cast<std::uint32_t>(client_at_), {},
                  test::kFin | test::kAck);
    c_.Send(kServerIsn + 1 + static_cast<std::uint32_t>(server_at_), {}, test::kFin | test::kAck);
  }

 private:
  static constexpr std::size_t kSegment = 1400;
  static Bytes Slice(const Bytes& b, std::size_t at, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  test::Connection& c_;
  std::uint64_t client_at_ = 0;
  std::uint64_t server_at_ = 0;
};

/// The HTTP/2 stage of the engine's first connection.
const Http2Stage* StageOf(test::EngineRig& rig) {
  return dynamic_cast<const Http2Stage*>(rig.Engine().ConnectionStates().At(1).Plugged.get());
}

/// A response header block: :status 200, then `fields`.
Bytes ResponseBlock(const http2::test::Fields& fields) {
  Bytes block = http2::test::Indexed(http2::test::kStatus200);
  for (const auto& [name, value] : fields)
    http2::test::Append(block, http2::test::Literal(name, value));
  return block;
}

struct HostileRig {
  HostileRig() : ticks(100), rig(ticks), conn(rig, kServerIsn), send(conn) {
    rig.PrepareCapture(test::AllKinds(), dir.Text(), u"h");
    conn.Open(kClientIsn);
  }
  test::TempDir dir;
  test::FakeTicks ticks;
  test::EngineRig rig;
  test::Connection conn;
  FrameSender send;
};

TEST(Http2Hostile, AMillionStreamsOnOneConnectionLeaveTheConnectionSmall) {
  using namespace http2::test;
  HostileRig h;
  h.send.Client(Cat({Preface(), Settings({})}));
  h.send.Server(Cat({Settings({}), SettingsAck()}));
  // Batches of a thousand streams open at once: a page each (not media), and every thousandth
  // an FLV download.
  constexpr std::uint32_t kStreams = 1000000, kBatch = 1000;
  const Bytes page = ResponseBlock({{"content-type", "text/html"}});
  const Bytes flv = ResponseBlock({{"content-type", "video/x-flv"}});
  const Bytes page_body(10, 'x');
  const Bytes flv_body = test::FlvMedia(3000, 1);
  std::size_t largest = 0;
  std::size_t largest_index = 0;
  Bytes client, server;
  for (std::uint32_t first = 0; first < kStreams; first += kBatch) {
    client.clear();
    server.clear();
    for (std::uint32_t i = first; i < first + kBatch; ++i) {
      const std::uint32_t id = 2 * i + 1;
      const bool media = i % kBatch == kBatch - 1;
      Append(client,
             Frame(1, http2::flags::kEndStream | http2::flags::kEndHeaders, id, RequestBlock()));
      Append(server, Frame(1, http2::flags::kEndHeaders, id, media ? flv : page));
    }
    for (std::uint32_t i = first; i < first + kBatch; ++i) {
      const bool media = i % kBatch == kBatch - 1;
      Append(server, Frame(0, http2::flags::kEndStream, 2 * i + 1, media ? flv_body : page_body));
    }
    h.send.Client(client);
    h.send.Server(server);
    if (const Http2Stage* stage = StageOf(h.rig)) largest = std::max(largest, stage->Footprint());
    largest_index =
        std::max(largest_index, h.rig.Engine().ConnectionStates().At(1).MoreIndex.Size());
  }
  const Http2Stage* stage = StageOf(h.rig);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->Frames().GetStats().PeakOpenStreams, kBatch);
  EXPECT_EQ(stage->Frames().OpenStreams(), 0u);
  EXPECT_EQ(stage->Exchanges().Judging(), 0u);
  EXPECT_LT(largest, 2 * kBatch * (sizeof(http2::StreamSlot) + 128) + 128 * 1024);
  EXPECT_LT(stage->Footprint(), 64 * 1024u);
  EXPECT_LE(largest_index, 1u);
  EXPECT_EQ(h.rig.Engine().Buffers().Lent(), 0u);
  h.send.Fin();
  h.rig.CloseStreams();
  // Every download is a file, whole; no page is.
  ASSERT_EQ(h.rig.Facts().size(), kStreams / kBatch);
  for (const CaptureFileFacts& f : h.rig.Facts()) {
    EXPECT_TRUE(f.Complete()) << f.StreamId;
    EXPECT_EQ(f.Size(), flv_body.size());
  }
}

TEST(Http2Hostile, AFrameOf16MiBIsOneFileWrittenAsItComes) {
  using namespace http2::test;
  HostileRig h;
  h.send.Client(
      Cat({Preface(), Settings({{http2::settings::kMaxFrameSize, http2::kMaxFrameLength}}),
           Frame(1, http2::flags::kEndStream | http2::flags::kEndHeaders, 1, RequestBlock())}));
  const Bytes body = test::FlvMedia(http2::kMaxFrameLength, 7);
  h.send.Server(Cat({Settings({}), SettingsAck(),
                     Frame(1, http2::flags::kEndHeaders, 1,
                           ResponseBlock({{"content-type", "video/x-flv"},
                                          {"content-length", std::to_string(body.size())}})),
                     FrameHead(0, http2::flags::kEndStream, 1, http2::kMaxFrameLength)}));
  std::size_t largest = 0;
  for (std::size_t at = 0; at < body.size(); at += 1 << 16) {
    h.send.Server(Bytes(body.begin() + static_cast<std::ptrdiff_t>(at),
                        body.begin() + static_cast<std::ptrdiff_t>(
                                           std::min(body.size(), at + (std::size_t{1} << 16)))));
    if (const Http2Stage* stage = StageOf(h.rig)) largest = std::max(largest, stage->Footprint());
  }
  EXPECT_LT(largest, 64 * 1024u);
  EXPECT_EQ(h.rig.Engine().Buffers().Lent(), 0u);
  h.send.Fin();
  h.rig.CloseStreams();
  ASSERT_EQ(h.rig.Facts().size(), 1u);
  const CaptureFileFacts& f = h.rig.Facts()[0];
  EXPECT_TRUE(f.Complete());
  EXPECT_EQ(f.StreamId, 1);
  EXPECT_TRUE(test::ReadAll(util::ToUtf8(f.Path)) == body);
}

TEST(Http2Hostile, AHeaderBlockOfMegabytesIsJudgedByWhatFitsAndTheNextStreamStillReads) {
  using namespace http2::test;
  HostileRig h;
  h.send.Client(
      Cat({Preface(), Settings({}),
           Frame(1, http2::flags::kEndStream | http2::flags::kEndHeaders, 1, RequestBlock()),
           Frame(1, http2::flags::kEndStream | http2::flags::kEndHeaders, 3, RequestBlock())}));
  h.send.Server(Cat({Settings({}), SettingsAck()}));
  // Stream 1's response: its type, then 4,000 fields of 1 KiB (4 MiB) added to the table, in
  // HEADERS and CONTINUATION frames of 16,000 bytes.
  Bytes block = ResponseBlock({{"content-type", "video/x-flv"}});
  for (int i = 0; i < 4000; ++i)
    Append(block, Indexing("x-" + std::to_string(i), std::string(1000, 'a' + i % 26)));
  std::size_t largest = 0;
  constexpr std::size_t kFragment = 16000;
  for (std::size_t at = 0; at < block.size(); at += kFragment) {
    const std::size_t n = std::min(kFragment, block.size() - at);
    const std::uint8_t flags = at + n == block.size() ? http2::flags::kEndHeaders : 0;
    h.send.Server(Frame(at == 0 ? 1 : 9, flags, 1,
                        Bytes(block.begin() + static_cast<std::ptrdiff_t>(at),
                              block.begin() + static_cast<std::ptrdiff_t>(at + n))));
    if (const Http2Stage* stage = StageOf(h.rig)) largest = std::max(largest, stage->Footprint());
  }
  const Bytes first = test::FlvMedia(50000, 3);
  const Bytes second = test::FlvMedia(40000, 4);
  // Stream 3's response names the block's last field by its table index.
  h.send.Server(Cat({Frame(0, http2::flags::kEndStream, 1, first),
                     Frame(1, http2::flags::kEndHeaders, 3,
                           Cat({ResponseBlock({{"content-type", "video/x-flv"}}), Indexed(62)})),
                     Frame(0, http2::flags::kEndStream, 3, second)}));
  EXPECT_LT(largest, 512 * 1024u);
  const Http2Stage* stage = StageOf(h.rig);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->Frames().GetStats().TruncatedBlocks, 1u);
  EXPECT_EQ(h.rig.Engine().Buffers().Lent(), 0u);
  h.send.Fin();
  h.rig.CloseStreams();
  ASSERT_EQ(h.rig.Facts().size(), 2u);
  for (const CaptureFileFacts& f : h.rig.Facts()) {
    SCOPED_TRACE(f.StreamId);
    EXPECT_TRUE(f.Complete());
    EXPECT_TRUE(test::ReadAll(util::ToUtf8(f.Path)) == (f.StreamId == 1 ? first : second));
  }
}

TEST(Http2Stages, WhichFirstBytesAndProtocolsAreHttp2) {
  using http2::test::Frame;
  const Bytes settings = http2::test::Settings({{0x3, 100}, {0x4, 65535}});
  struct Row {
    const char* name;
    Bytes first;
    bool made;
    bool from_client;
    bool need_more;
  };
  const Bytes preface = http2::test::Preface();
  const Row kRows[] = {
      {"the_preface", test::Cat({preface, settings}), true, true, false},
      {"part_of_the_preface", Bytes(preface.begin(), preface.begin() + 10), false, false, true},
      {"a_server_settings_frame", settings, true, false, false},
      {"part_of_a_settings_frame", Bytes(settings.begin(), settings.begin() + 5), false, false,
       true},
      {"settings_on_a_stream", Frame(4, 0, 1, Bytes(6, 0)), false, false, false},
      {"a_settings_ack", http2::test::SettingsAck(), false, false, false},
      {"settings_not_of_whole_entries", Frame(4, 0, 0, Bytes(7, 0)), false, false, false},
      {"too_many_settings", Frame(4, 0, 0, Bytes(6 * 100, 0)), false, false, false},
      {"an_http1_request", test::TextBytes("GET / HTTP/1.1\r\n"), false, false, false},
      {"an_mp4_file", test::media::Ftyp("isom"), false, false, false},
  };
  LookAheads buffers;
  struct Sink final : http::ExchangeSink {
    http::Judgement OnResponse(const http::ResponseView&) override { return http::Judgement::Pass; }
    void OnBody(http::ExchangeId, std::uint64_t, std::span<const std::uint8_t>) override {}
    void OnBodyHole(http::ExchangeId, std::uint64_t, std::uint64_t) override {}
    void OnBodyEnd(http::ExchangeId, std::uint64_t, http::BodyEnd) override {}
    void OnFramingLost(bool) override {}
  } sink;
  Http2Stages stages;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const MessageStageFactory::Made made = stages.Make(row.first, sink, buffers);
    EXPECT_EQ(made.Stage != nullptr, row.made);
    EXPECT_EQ(made.FromClient, row.from_client);
    EXPECT_EQ(made.NeedMore, row.need_more);
  }
  struct Named {
    const char* alpn;
    bool made;
  };
  for (const Named& n :
       {Named{"h2", true}, Named{"http/1.1", false}, Named{"h3", false}, Named{"", false}}) {
    SCOPED_TRACE(n.alpn);
    EXPECT_EQ(stages.MakeForProtocol(n.alpn, sink, buffers) != nullptr, n.made);
  }
  http::UpgradeView upgrade;
  upgrade.Protocol = "websocket";
  EXPECT_EQ(stages.MakeUpgraded(upgrade, sink, buffers), nullptr);
}

}  // namespace
}  // namespace orvanta::capture
