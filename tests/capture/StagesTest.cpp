// The places where other protocols' stages plug into a connection's chain, proved with fakes:
// a transform between reassembly and recognition (bytes XORed behind a marker byte, as TLS
// hands on plaintext behind its records), and a message stage chosen by a connection preface
// that reads several exchanges at once, each by its id, as HTTP/2 does.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "capture/Stages.h"
#include "http/HeaderFields.h"
#include "tests/capture/Connection.h"
#include "tests/capture/EngineRig.h"
#include "tests/capture/Switches.h"
#include "tests/support/FakeTicks.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::capture {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Cat;
using test::TextBytes;

constexpr std::uint32_t kServerIsn = 1000;
constexpr std::uint32_t kClientIsn = 7000;

/// The media bodies the cases capture: told apart by their pattern.
Bytes FlvBody(std::size_t size, std::uint32_t seed) {
  Bytes body = test::PatternBytes(size, seed);
  std::copy(test::kFlvBody.begin(), test::kFlvBody.end(), body.begin());
  return body;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  to = std::min(to, bytes.size());
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, to)),
               bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

/// Sends `stream` from the server in segments of `step` bytes, leaving out those that start
/// in [skip_from, skip_to).
void SendServer(test::Connection& c, const Bytes& stream, std::size_t step,
                std::size_t skip_from = 0, std::size_t skip_to = 0) {
  for (std::size_t at = 0; at < stream.size(); at += step) {
    if (at >= skip_from && at < skip_to) continue;
    c.Data(static_cast<std::uint32_t>(at), Slice(stream, at, at + step));
  }
}

// ---- A transform: a marker byte, then every byte XORed ----

constexpr std::uint8_t kMarker = 0xA5;
constexpr std::uint8_t kKey = 0x5A;

Bytes Xored(const Bytes& plain) {
  Bytes out(1 + plain.size(), kMarker);
  for (std::size_t i = 0; i < plain.size(); ++i)
    out[i + 1] = static_cast<std::uint8_t>(plain[i] ^ kKey);
  return out;
}

/// One direction of the transform: its output's offsets are the input's less the marker.
class XorSide final : public util::ByteSink {
 public:
  explicit XorSide(util::ByteSink& out) : out_(out) {}
  void OnBytes(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (offset == 0 && !bytes.empty()) {
      bytes = bytes.subspan(1);
      offset = 1;
    }
    if (bytes.empty()) return;  // the marker alone: nothing out yet
    Bytes plain(bytes.begin(), bytes.end());
    for (std::uint8_t& b : plain) b = static_cast<std::uint8_t>(b ^ kKey);
    out_.OnBytes(offset - 1, plain);
  }
  void OnHole(std::uint64_t offset, std::uint64_t length) override {
    out_.OnHole(offset == 0 ? 0 : offset - 1, offset == 0 ? length - 1 : length);
  }
  void OnEnd(std::uint64_t offset, util::StreamEnd how) override {
    out_.OnEnd(offset == 0 ? 0 : offset - 1, how);
  }

 private:
  util::ByteSink& out_;
};

class XorTransform final : public TransformStage {
 public:
  XorTransform(std::array<util::ByteSink*, 2> outputs, std::string protocol)
      : sides_{XorSide(*outputs[0]), XorSide(*outputs[1])}, protocol_(std::move(protocol)) {}
  util::ByteSink& Input(std::size_t side) override { return sides_[side]; }
  std::string_view ApplicationProtocol() const override { return protocol_; }
  std::string_view Scheme() const override { return "xor"; }
  bool Holding() const override { return false; }
  void Advance() override {}
  void Finish(const Endpoint&, const Endpoint&) override {}
  void DescribeFile(CaptureFileFacts& facts) const override { facts.Tls.Version = "xor"; }

 private:
  std::array<XorSide, 2> sides_;
  std::string protocol_;
};

class XorTransforms final : public TransformFactory {
 public:
  std::unique_ptr<TransformStage> Make(std::span<const std::uint8_t> first, std::size_t,
                                       std::array<util::ByteSink*, 2> outputs) override {
    ++asked;
    if (first.empty() || first[0] != kMarker) return nullptr;
    return std::make_unique<XorTransform>(outputs, protocol);
  }
  int asked = 0;
  std::string protocol;  // what its transforms name
};

TEST(TransformStage, RecognitionAndHttpReadItsOutput) {
  struct Case {
    const char* name;
    bool xored;
    std::size_t skip_from, skip_to;  // server segments never sent
    Bytes expected;                  // the file's bytes (a hole reads as zeros)
  };
  const Bytes body = FlvBody(9000, 4);
  const Bytes request = TextBytes("GET /a.flv HTTP/1.1\r\nHost: media.test\r\n\r\n");
  const Bytes header = TextBytes("HTTP/1.1 200 OK\r\nContent-Length: 9000\r\n\r\n");
  Bytes holed = body;
  // The server's stream: the marker, then the header; segments of 1000 from there.
  const std::size_t lost = 3000 - 1 - header.size();
  std::fill(holed.begin() + static_cast<std::ptrdiff_t>(lost),
            holed.begin() + static_cast<std::ptrdiff_t>(lost + 1000), 0);
  const Case kCases[] = {
      {"xored", true, 0, 0, body},
      {"xored_with_a_hole", true, 3000, 3001, holed},
      {"plain_passes_by", false, 0, 0, body},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::FakeTicks ticks(100);
    test::EngineRig rig(ticks);
    XorTransforms transforms;
    rig.PrepareCapture(test::AllKinds(), dir.Text(), u"t");
    rig.Engine().SetTransforms(&transforms);
    test::Connection conn(rig, kServerIsn);
    conn.Open(kClientIsn);
    conn.FromClient(kClientIsn + 1, c.xored ? Xored(request) : request);
    const Bytes response = Cat({header, body});
    const Bytes stream = c.xored ? Xored(response) : response;
    SendServer(conn, stream, 1000, c.skip_from, c.skip_to);
    conn.Send(kServerIsn + 1 + static_cast<std::uint32_t>(stream.size()), {},
              test::kFin | test::kAck);
    rig.CloseStreams();
    EXPECT_EQ(transforms.asked, 1);
    ASSERT_EQ(rig.Facts().size(), 1u);
    const CaptureFileFacts& f = rig.Facts()[0];
    EXPECT_EQ(test::ReadAll(dir.Path() / "t0.flv"), c.expected);
    EXPECT_EQ(f.Url, c.xored ? "xor://media.test/a.flv" : "http://media.test/a.flv");
    EXPECT_EQ(f.Tls.Version, c.xored ? "xor" : "");
    EXPECT_EQ(f.ExpectedSize, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(f.Complete(), c.skip_to == 0);
  }
}

// ---- A message stage: a preface, requests by line, responses in frames by id ----

constexpr std::string_view kPreface = "FRAMES\r\n";

/// A frame of the server's direction: id, type ('H' a header block as HTTP/1.1 text, 'D' body
/// bytes, 'E' the body's end), length (two bytes), payload.
Bytes Frame(std::uint8_t id, char type, const Bytes& payload) {
  Bytes out(4 + payload.size());
  out[0] = id;
  out[1] = static_cast<std::uint8_t>(type);
  out[2] = static_cast<std::uint8_t>(payload.size() >> 8);
  out[3] = static_cast<std::uint8_t>(payload.size() & 0xFF);
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}

class FrameStage final : public http::MessageStage {
 public:
  FrameStage(http::ExchangeSink& out, http::LookAheadSource& buffers)
      : out_(out), buffers_(buffers) {}
  ~FrameStage() override {
    for (auto& [id, s] : streams_) buffers_.Return(s.held);
  }
  util::ByteSink& Responses() override { return responses_; }
  util::ByteSink& Requests() override { return requests_; }

 private:
  struct Stream {
    std::string authority, target;
    http::RequestFacts facts;
    http::ResponseHeader header;
    std::uint8_t* held = nullptr;
    std::size_t held_length = 0;
    bool judged = false, captured = false;
    std::uint64_t body = 0;
  };
  /// Gathers a direction's bytes and hands on what is whole.
  class Side final : public util::ByteSink {
   public:
    Side(FrameStage& stage, bool responses) : stage_(stage), responses_(responses) {}
    void OnBytes(std::uint64_t, std::span<const std::uint8_t> bytes) override {
      pending_.insert(pending_.end(), bytes.begin(), bytes.end());
      std::size_t used = 0;
      while (used < pending_.size()) {
        const std::size_t n = responses_ ? stage_.Frame(std::span(pending_).subspan(used))
                                         : stage_.Line(std::span(pending_).subspan(used));
        if (n == 0) break;
        used += n;
      }
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    }
    void OnHole(std::uint64_t, std::uint64_t) override {}
    void OnEnd(std::uint64_t, util::StreamEnd) override {}

   private:
    FrameStage& stage_;
    bool responses_;
    Bytes pending_;
  };

  std::size_t Line(std::span<const std::uint8_t> bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), '\n');
    if (end == bytes.end()) return 0;
    const std::string line(bytes.begin(), end);
    const std::size_t n = static_cast<std::size_t>(end - bytes.begin()) + 1;
    if (line + "\n" == kPreface) return n;
    // "<id> <authority> <target>"
    const std::size_t a = line.find(' ');
    const std::size_t t = line.find(' ', a + 1);
    Stream& s = streams_[static_cast<std::uint8_t>(std::stoi(line.substr(0, a)))];
    s.authority = line.substr(a + 1, t - a - 1);
    s.target = line.substr(t + 1);
    s.facts = {false, "https", s.authority, s.target};
    return n;
  }

  std::size_t Frame(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return 0;
    const std::size_t length = (std::size_t{bytes[2]} << 8) | bytes[3];
    if (bytes.size() < 4 + length) return 0;
    Stream& s = streams_[bytes[0]];
    const std::span<const std::uint8_t> payload = bytes.subspan(4, length);
    switch (bytes[1]) {
      case 'H':
        s.held = buffers_.Lend();
        (void)http::ParseResponseHeader(payload, s.header);
        Hold(s, payload);
        Judge(bytes[0], s, false);
        break;
      case 'D':
        if (!s.judged) {
          Hold(s, payload);
          Judge(bytes[0], s, false);
        } else if (s.captured) {
          out_.OnBody(bytes[0], s.body, payload);
          s.body += payload.size();
        }
        break;
      case 'E':
        if (!s.judged) Judge(bytes[0], s, true);
        if (s.captured) out_.OnBodyEnd(bytes[0], s.body, http::BodyEnd::Complete);
        s.captured = false;
        break;
    }
    return 4 + length;
  }

  static void Hold(Stream& s, std::span<const std::uint8_t> bytes) {
    const std::size_t n = std::min(bytes.size(), http::kLookAhead - s.held_length);
    std::copy_n(bytes.begin(), n, s.held + s.held_length);
    s.held_length += n;
  }

  void Judge(http::ExchangeId id, Stream& s, bool ended) {
    http::ResponseView view;
    view.Id = id;
    view.Header = &s.header;
    view.Request = &s.facts;
    view.Framing =
        s.header.ContentLength >= 0 ? http::BodyFraming::Length : http::BodyFraming::UntilStreamEnd;
    view.Held = s.held;
    view.HeldLength = s.held_length;
    view.Ended = ended;
    view.Full = s.held_length == http::kLookAhead;
    const http::Judgement j = out_.OnResponse(view);
    if (j == http::Judgement::Wait) return;
    s.judged = true;
    s.captured = j == http::Judgement::Capture;
    if (s.captured && s.held_length > s.header.BlockLength) {
      s.body = s.held_length - s.header.BlockLength;
      out_.OnBody(id, 0, std::span<const std::uint8_t>(s.held + s.header.BlockLength, s.body));
    }
    buffers_.Return(s.held);
    s.held = nullptr;
  }

  http::ExchangeSink& out_;
  http::LookAheadSource& buffers_;
  Side responses_{*this, true};
  Side requests_{*this, false};
  std::map<std::uint8_t, Stream> streams_;
};

class FrameStages final : public MessageStageFactory {
 public:
  Made Make(std::span<const std::uint8_t> first, http::ExchangeSink& out,
            http::LookAheadSource& buffers) override {
    const std::string_view text(reinterpret_cast<const char*>(first.data()), first.size());
    if (!text.starts_with(kPreface)) return {};
    ++made;
    return {std::make_unique<FrameStage>(out, buffers), true};
  }
  std::unique_ptr<http::MessageStage> MakeForProtocol(std::string_view alpn,
                                                      http::ExchangeSink& out,
                                                      http::LookAheadSource& buffers) override {
    asked_for.emplace_back(alpn);
    if (alpn != "frames") return nullptr;
    ++made;
    return std::make_unique<FrameStage>(out, buffers);
  }
  int made = 0;
  std::vector<std::string> asked_for;
};

TEST(MessageStage, ExchangesReadAtOnceEachGoToTheirOwnFile) {
  struct Exchange {
    std::uint8_t id;
    std::string target;
    Bytes header;
    Bytes body;
    const char* file;  // nullptr: not captured
  };
  struct Case {
    const char* name;
    std::vector<Exchange> exchanges;
    std::size_t step;  // the data frames' size: the bodies' frames alternate between exchanges
  };
  const auto media = [](std::size_t size) {
    return TextBytes("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
  };
  const Bytes html = TextBytes("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n");
  const Case kCases[] = {
      {"two_media_bodies_interleaved",
       {{1, "/a.flv", media(5000), FlvBody(5000, 1), "m0.flv"},
        {3, "/b.flv", media(7000), FlvBody(7000, 2), "m1.flv"}},
       700},
      {"judged_after_small_frames",
       {{1, "/a.flv", media(3000), FlvBody(3000, 3), "m0.flv"},
        {5, "/b.flv", media(2000), FlvBody(2000, 4), "m1.flv"}},
       2},
      {"a_body_without_a_length_ends_with_its_stream",
       {{1, "/a.flv", TextBytes("HTTP/1.1 200 OK\r\n\r\n"), FlvBody(4000, 6), "m0.flv"},
        {3, "/b.flv", media(3000), FlvBody(3000, 7), "m1.flv"}},
       900},
      {"a_page_passed_by",
       {{1, "/index.html", html, TextBytes(std::string(4000, 'x')), nullptr},
        {3, "/b.flv", media(6000), FlvBody(6000, 5), "m0.flv"}},
       500},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::FakeTicks ticks(100);
    test::EngineRig rig(ticks);
    FrameStages stages;
    rig.PrepareCapture(test::AllKinds(), dir.Text(), u"m");
    rig.Engine().SetMessageStages(&stages);
    test::Connection conn(rig, kServerIsn);
    conn.Open(kClientIsn);
    std::string requests(kPreface);
    for (const Exchange& e : c.exchanges)
      requests += std::to_string(e.id) + " media.test " + e.target + "\n";
    conn.FromClient(kClientIsn + 1, TextBytes(requests));
    // Every header first, then the bodies' frames taking turns, then the ends.
    Bytes stream;
    for (const Exchange& e : c.exchanges) stream = Cat({stream, Frame(e.id, 'H', e.header)});
    std::size_t longest = 0;
    for (const Exchange& e : c.exchanges) longest = std::max(longest, e.body.size());
    for (std::size_t at = 0; at < longest; at += c.step) {
      for (const Exchange& e : c.exchanges) {
        if (at < e.body.size())
          stream = Cat({stream, Frame(e.id, 'D', Slice(e.body, at, at + c.step))});
      }
    }
    for (const Exchange& e : c.exchanges) stream = Cat({stream, Frame(e.id, 'E', {})});
    SendServer(conn, stream, 1400);
    rig.CloseStreams();
    EXPECT_EQ(stages.made, 1);
    std::size_t files = 0;
    for (const Exchange& e : c.exchanges) {
      if (e.file == nullptr) continue;
      SCOPED_TRACE(e.file);
      ASSERT_LT(files, rig.Facts().size());
      const CaptureFileFacts& f = rig.Facts()[files++];
      EXPECT_EQ(f.Path, dir.Text(e.file));
      EXPECT_EQ(test::ReadAll(dir.Path() / e.file), e.body);
      EXPECT_EQ(f.Url, "https://media.test" + e.target);
      EXPECT_TRUE(f.Complete());
    }
    EXPECT_EQ(rig.Facts().size(), files);
  }
}

// ---- The protocol a transform names chooses the message stage ----

TEST(MessageStage, TheProtocolATransformNamesChoosesItWhicheverSideSpeaksFirst) {
  struct Case {
    const char* name;
    std::string protocol;  // what the transform names
    bool frames;           // the exchange is in frames (else HTTP/1.1)
    bool server_first;     // the server's plaintext comes before the client's
    int made;              // plugged stages made
    std::size_t asked;     // MakeForProtocol asked
  };
  const Case kCases[] = {
      // No preface: only the name can choose the stage, and the server's frames come first.
      {"named_stage_server_first", "frames", true, true, 1, 1},
      {"named_stage_client_first", "frames", true, false, 1, 1},
      {"http11_named_stays_http11", "http/1.1", false, false, 0, 0},
      {"nothing_named_stays_http11", "", false, false, 0, 0},
      // A name no stage reads leaves the choice to the first bytes (asked once: the request
      // makes the connection HTTP/1.1).
      {"unknown_name_left_to_the_first_bytes", "spdy/3", false, false, 0, 1},
  };
  const Bytes body = FlvBody(6000, 9);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::FakeTicks ticks(100);
    test::EngineRig rig(ticks);
    XorTransforms transforms;
    transforms.protocol = c.protocol;
    FrameStages stages;
    rig.PrepareCapture(test::AllKinds(), dir.Text(), u"p");
    rig.Engine().SetTransforms(&transforms);
    rig.Engine().SetMessageStages(&stages);
    test::Connection conn(rig, kServerIsn);
    conn.Open(kClientIsn);
    const Bytes request = c.frames ? TextBytes("1 media.test /a.flv\n")
                                   : TextBytes("GET /a.flv HTTP/1.1\r\nHost: media.test\r\n\r\n");
    Bytes response;
    if (c.frames) {
      const Bytes header = TextBytes("HTTP/1.1 200 OK\r\nContent-Length: 6000\r\n\r\n");
      response = Cat({Frame(1, 'H', header), Frame(1, 'D', Slice(body, 0, 3000)),
                      Frame(1, 'D', Slice(body, 3000, 6000)), Frame(1, 'E', {})});
    } else {
      response = Cat({TextBytes("HTTP/1.1 200 OK\r\nContent-Length: 6000\r\n\r\n"), body});
    }
    // The client's marker makes the transform; its plaintext follows before or after the
    // server's.
    const Bytes client = Xored(request);
    conn.FromClient(kClientIsn + 1, Slice(client, 0, 1));
    const auto client_rest = [&] {
      conn.FromClient(kClientIsn + 2, Slice(client, 1, client.size()));
    };
    if (!c.server_first) client_rest();
    SendServer(conn, Xored(response), 1000);
    if (c.server_first) client_rest();
    rig.CloseStreams();
    EXPECT_EQ(stages.made, c.made);
    EXPECT_EQ(stages.asked_for.size(), c.asked);
    for (const std::string& alpn : stages.asked_for) EXPECT_EQ(alpn, c.protocol);
    ASSERT_EQ(rig.Facts().size(), 1u);
    EXPECT_EQ(test::ReadAll(dir.Path() / "p0.flv"), body);
    EXPECT_TRUE(rig.Facts()[0].Complete());
  }
}

}  // namespace
}  // namespace orvanta::capture
