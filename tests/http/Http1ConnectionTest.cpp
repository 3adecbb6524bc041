// The HTTP/1.1 message stage on its own: both directions in as bytes, holes and ends, the
// exchanges out, whatever the cuts between the bytes.

#include "http/Http1Connection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvanta::http {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

/// The pieces one after another (appends only: GCC 12 misreads chains of string operator+).
std::string Str(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (const std::string_view p : pieces) out.append(p);
  return out;
}

std::string N(std::uint64_t n) {
  return std::to_string(n);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Buffers final : public LookAheadSource {
 public:
  std::uint8_t* Lend() override { return Make(kLookAheadRoom); }
  void Return(std::uint8_t* buffer) override {
    if (buffer != nullptr) --lent_;
  }
  std::uint8_t* LendLarge() override { return Make(kLargeLookAheadRoom); }
  void ReturnLarge(std::uint8_t* buffer) override { Return(buffer); }
  [[nodiscard]] int Lent() const { return lent_; }

 private:
  std::uint8_t* Make(std::size_t room) {
    ++lent_;
    auto buffer = std::make_unique<std::uint8_t[]>(room);
    std::memset(buffer.get(), 0, room);
    owned_.push_back(std::move(buffer));
    return owned_.back().get();
  }
  std::vector<std::unique_ptr<std::uint8_t[]>> owned_;
  int lent_ = 0;
};

/// Records the exchanges as text, body ranges joined: "R0 200 GET a.test/a Length",
/// "B0:0-5", "H0:5-9", "E0:9 complete", "L first". Answers each response as `judge` says.
class Recorder final : public ExchangeSink {
 public:
  std::function<Judgement(const ResponseView&)> judge = [](const ResponseView&) {
    return Judgement::Capture;
  };
  std::vector<std::string> log;

  Judgement OnResponse(const ResponseView& r) override {
    const Judgement j = judge(r);
    if (j == Judgement::Wait) return j;
    std::string line = Str({"R", N(r.Id), " ", N(static_cast<std::uint64_t>(r.Header->Status))});
    if (r.Request != nullptr) {
      line.append(r.Request->Head ? " HEAD " : " GET ");
      line.append(r.Request->Authority).append(r.Request->Target);
    }
    static constexpr const char* kFramings[] = {"None", "Length", "Chunked", "UntilClose",
                                                "UntilStreamEnd"};
    line.append(" ").append(kFramings[static_cast<int>(r.Framing)]);
    if (r.First) line.append(" first");
    log.push_back(line);
    return j;
  }
  void OnBody(ExchangeId id, std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    Range('B', id, offset, offset + bytes.size());
    body.insert(body.end(), bytes.begin(), bytes.end());
  }
  void OnBodyHole(ExchangeId id, std::uint64_t offset, std::uint64_t length) override {
    Range('H', id, offset, offset + length);
  }
  void OnBodyEnd(ExchangeId id, std::uint64_t offset, BodyEnd how) override {
    static constexpr const char* kEnds[] = {"complete", "short", "reset"};
    log.push_back(Str({"E", N(id), ":", N(offset), " ", kEnds[static_cast<int>(how)]}));
  }
  void OnFramingLost(bool first) override { log.push_back(first ? "L first" : "L"); }
  void OnHeaderTooLarge() override { log.push_back("T"); }

  Bytes body;  // every body byte handed on, in order

 private:
  void Range(char kind, ExchangeId id, std::uint64_t from, std::uint64_t to) {
    const std::string head = Str({std::string_view(&kind, 1), N(id), ":"});
    if (!log.empty() && log.back().starts_with(head)) {
      std::string& last = log.back();
      const std::size_t dash = last.find('-');
      if (std::stoull(last.substr(dash + 1)) == from) {
        last.resize(dash + 1);
        last.append(N(to));
        return;
      }
    }
    log.push_back(Str({head, N(from), "-", N(to)}));
  }
};

std::string Joined(const std::vector<std::string>& log) {
  std::string out;
  for (const std::string& line : log) {
    if (!out.empty()) out.append(" | ");
    out.append(line);
  }
  return out;
}

Bytes Get(std::string_view target, std::string_view method = "GET") {
  return Text(Str({method, " ", target, " HTTP/1.1\r\nHost: a.test\r\n\r\n"}));
}

Bytes Sized(std::string_view body, std::string_view extra = "") {
  return Text(
      Str({"HTTP/1.1 200 OK\r\n", extra, "Content-Length: ", N(body.size()), "\r\n\r\n", body}));
}

/// One step of a response direction: bytes from where the last one ended, a hole, or the end.
struct Step {
  enum Kind { kBytes, kHole, kFin, kReset } kind = kBytes;
  Bytes bytes;
  std::uint64_t length = 0;
};
Step Data(Bytes bytes) {
  return {Step::kBytes, std::move(bytes), 0};
}
Step Hole(std::uint64_t length) {
  return {Step::kHole, {}, length};
}
Step Fin() {
  return {Step::kFin, {}, 0};
}
Step Reset() {
  return {Step::kReset, {}, 0};
}

std::vector<std::string> Exchanges(const Bytes& requests, const std::vector<Step>& steps,
                                   std::size_t piece, Recorder& out, Buffers& buffers) {
  Http1Connection c;
  c.Start(out, buffers);
  c.Requests().OnBytes(0, requests);
  std::uint64_t at = 0;
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::kBytes:
        for (std::size_t i = 0; i < s.bytes.size(); i += piece) {
          const std::size_t n = std::min(piece, s.bytes.size() - i);
          c.Responses().OnBytes(at, std::span(s.bytes).subspan(i, n));
          at += n;
        }
        break;
      case Step::kHole:
        c.Responses().OnHole(at, s.length);
        at += s.length;
        break;
      case Step::kFin:
        c.Responses().OnEnd(at, util::StreamEnd::Fin);
        break;
      case Step::kReset:
        c.Responses().OnEnd(at, util::StreamEnd::Reset);
        break;
    }
  }
  c.Stop();
  return out.log;
}

TEST(Http1Connection, HandsOnEachExchangeWhateverTheCuts) {
  const Bytes chunked = Text(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5;x=1\r\nhello\r\n3\r\nabc\r\n0\r\nT: v\r\n\r\n");
  struct Case {
    const char* name;
    Bytes requests;
    std::vector<Step> steps;
    std::string log;
  };
  const Case kCases[] = {
      {"pipelined_lengths",
       Cat({Get("/a"), Get("/b")}),
       {Data(Cat({Sized("hello"), Sized("wide world")})), Fin()},
       "R0 200 GET a.test/a Length first | B0:0-5 | E0:5 complete | R1 200 GET a.test/b Length | "
       "B1:0-10 | E1:10 complete"},
      // The raw body, framing and all: the capture keeps it as it came.
      {"chunked_raw",
       Get("/c"),
       {Data(chunked), Fin()},
       "R0 200 GET a.test/c Chunked first | B0:0-33 | E0:33 complete"},
      {"until_close_ends_at_the_fin",
       Get("/d"),
       {Data(Text("HTTP/1.0 200 OK\r\n\r\nall of it")), Fin()},
       "R0 200 GET a.test/d UntilClose first | B0:0-9 | E0:9 complete"},
      {"head_then_get_and_1xx_answering_none",
       Cat({Get("/e", "HEAD"), Get("/e")}),
       {Data(Cat({Text("HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n"
                       "HTTP/1.1 100 Continue\r\n\r\n"),
                  Sized("xy")}))},
       "R0 200 HEAD a.test/e None first | E0:0 complete | R1 100 None | E1:0 complete | "
       "R2 200 GET a.test/e Length | B2:0-2 | E2:2 complete"},
      {"a_hole_in_a_body_is_passed_over",
       Get("/f"),
       {Data(Text("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")), Hole(4), Data(Text("xyz")),
        Fin()},
       "R0 200 GET a.test/f Length first | B0:0-3 | H0:3-7 | B0:7-10 | E0:10 complete"},
      {"a_hole_in_a_header_block_loses_the_framing",
       Get("/g"),
       {Data(Sized("ok")), Data(Text("HTTP/1.1 2")), Hole(5)},
       "R0 200 GET a.test/g Length first | B0:0-2 | E0:2 complete | L"},
      {"a_body_cut_by_the_fin",
       Get("/h"),
       {Data(Text("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")), Fin()},
       "R0 200 GET a.test/h Length first | B0:0-3 | L"},
      {"not_http_at_all", {}, {Data(Text("SSH-2.0-x\r\n\r\n"))}, "L first"},
      {"no_header_block_where_one_must_start",
       {},
       {Data(Cat({Sized("ok"), Text("garbage\r\n\r\n")}))},
       "R0 200 Length first | B0:0-2 | E0:2 complete | L"},
      // A header block that fills the look-ahead is held on in a large buffer.
      {"a_header_block_longer_than_the_look_ahead",
       Cat({Get("/j"), Get("/k")}),
       {Data(Cat(
            {Sized("long", Str({"Set-Cookie: ", std::string(9000, 'c'), "\r\n"})), Sized("next")})),
        Fin()},
       "R0 200 GET a.test/j Length first | B0:0-4 | E0:4 complete | R1 200 GET a.test/k Length | "
       "B1:0-4 | E1:4 complete"},
      {"a_header_block_past_the_longest_followed",
       Get("/l"),
       {Data(Sized("x", Str({"Set-Cookie: ", std::string(kMaxHeaderBlock, 'c'), "\r\n"}))), Fin()},
       "T | L first"},
      // A length that cannot be believed: the body runs to the connection's end.
      {"content_lengths_that_disagree",
       Get("/m"),
       {Data(Text("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nhelloXX")),
        Fin()},
       "R0 200 GET a.test/m UntilClose first | B0:0-7 | E0:7 complete"},
      {"a_reset_ends_the_body_where_it_stands",
       Get("/i"),
       {Data(Text("HTTP/1.0 200 OK\r\n\r\npart")), Reset()},
       "R0 200 GET a.test/i UntilClose first | B0:0-4 | E0:4 reset"},
  };
  for (const Case& c : kCases) {
    for (const std::size_t piece : {std::size_t{100000}, std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(Str({c.name, " in pieces of ", N(piece)}));
      Recorder out;
      Buffers buffers;
      EXPECT_EQ(Joined(Exchanges(c.requests, c.steps, piece, out, buffers)), c.log);
      EXPECT_EQ(buffers.Lent(), 0);
    }
  }
}

TEST(Http1Connection, TheReceiverJudgesOnAsManyBytesAsItAsksFor) {
  // The first response is judged on as much of the connection as the look-ahead reaches
  // (here the receiver waits until it is full), the later ones on their own first bytes; the
  // header block of the second response is cut by the full look-ahead, and is read whole
  // after the first response's judgement.
  const std::string big(kLookAhead - 20 - 41, 'p');  // a header block of 41 bytes
  const Bytes stream =
      Cat({Sized(big), Sized(std::string(3160, 'q')), Sized("media body"), Sized("more")});
  ASSERT_EQ(Sized(big).size(), kLookAhead - 20);
  struct Case {
    const char* name;
    std::function<Judgement(const ResponseView&)> judge;
    std::string log;
  };
  const Case kCases[] = {
      {"first_waits_for_the_look_ahead",
       [](const ResponseView& r) {
         if (r.First) return r.Full ? Judgement::Pass : Judgement::Wait;
         return Judgement::Capture;
       },
       "R0 200 Length first | R1 200 Length | B1:0-3160 | E1:3160 complete | R2 200 Length | "
       "B2:0-10 | E2:10 complete | R3 200 Length | B3:0-4 | E3:4 complete"},
      {"later_ones_wait_for_their_bytes",
       [](const ResponseView& r) {
         const std::size_t body = r.HeldLength - r.Header->BlockLength;
         if (!r.First && body < 8 && !r.Ended && !r.Full) return Judgement::Wait;
         return r.First ? Judgement::Pass : Judgement::Capture;
       },
       "R0 200 Length first | R1 200 Length | B1:0-3160 | E1:3160 complete | R2 200 Length | "
       "B2:0-10 | E2:10 complete | R3 200 Length | B3:0-4 | E3:4 complete"},
      // Taken whole: the connection from that status line on, as it stands.
      {"the_third_response_taken_whole",
       [](const ResponseView& r) { return r.Id == 2 ? Judgement::Whole : Judgement::Pass; },
       "R0 200 Length first | R1 200 Length | R2 200 Length | B2:0-91 | E2:91 complete"},
      {"dropped_after_the_first",
       [](const ResponseView& r) { return r.First ? Judgement::Drop : Judgement::Capture; },
       "R0 200 Length first"},
  };
  for (const Case& c : kCases) {
    for (const std::size_t piece : {std::size_t{1460}, std::size_t{1}, std::size_t{8189}}) {
      SCOPED_TRACE(Str({c.name, " in pieces of ", N(piece)}));
      Recorder out;
      out.judge = c.judge;
      Buffers buffers;
      EXPECT_EQ(Joined(Exchanges({}, {Data(stream), Fin()}, piece, out, buffers)), c.log);
      EXPECT_EQ(buffers.Lent(), 0);
    }
  }
}

TEST(Http1Connection, RequestsPairInOrderUntilThePairingIsLost) {
  struct Case {
    const char* name;
    Bytes requests;
    std::string log;
  };
  const Case kCases[] = {
      {"in_order", Cat({Get("/1"), Get("/2")}),
       "R0 200 GET a.test/1 Length first | R1 200 GET a.test/2 Length"},
      {"five_pending", Cat({Get("/1"), Get("/2"), Get("/3"), Get("/4"), Get("/5")}),
       "R0 200 GET a.test/1 Length first | R1 200 GET a.test/2 Length"},
      {"a_chunked_request_body_cannot_be_followed",
       Text("POST /u HTTP/1.1\r\nHost: a.test\r\nTransfer-Encoding: chunked\r\n\r\n"),
       "R0 200 Length first | R1 200 Length"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Recorder out;
    out.judge = [](const ResponseView&) { return Judgement::Pass; };
    Buffers buffers;
    EXPECT_EQ(
        Joined(Exchanges(c.requests, {Data(Cat({Sized("a"), Sized("b")}))}, 1460, out, buffers)),
        c.log);
  }
}

TEST(Http1Connection, AnyNumberOfPipelinedRequestsPairInOrder) {
  // `count` requests pipelined; the first `ahead` of them are sent before any response comes,
  // the rest after `answered` responses have been read, so the oldest are paired while newer
  // ones arrive. A target of `width` characters; past PendingRequests::kMaxBytes pending the
  // pairing is lost from the request that does not fit on.
  struct Case {
    const char* name;
    std::size_t count;
    std::size_t ahead;
    std::size_t answered;
    std::size_t width;
    std::size_t paired;  // how many responses get their request
  };
  const std::size_t longest = sizeof(RequestLine{}.Target.Chars);
  const std::size_t entry = 4 + longest + std::string_view("a.test").size();
  const std::size_t fit = PendingRequests::kMaxBytes / entry;
  const Case kCases[] = {
      {"ten_at_once", 10, 10, 0, 12, 10},
      {"sixty_four_at_once", 64, 64, 0, 12, 64},
      {"sixty_four_sent_while_answered", 64, 40, 25, 12, 64},
      {"a_thousand_short_ones", 1000, 1000, 0, 8, 1000},
      {"as_many_of_the_longest_as_fit", fit, fit, 0, longest, fit},
      {"one_more_than_fits", fit + 1, fit + 1, 0, longest, 0},
      {"one_more_than_fits_once_one_is_answered", fit + 1, fit, 1, longest, fit + 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < c.count; ++i) {
      std::string target = Str({"/s", N(i), "."});
      target.resize(c.width, 'x');
      targets.push_back(target);
    }
    Recorder out;
    out.judge = [](const ResponseView&) { return Judgement::Pass; };
    Buffers buffers;
    Http1Connection h;
    h.Start(out, buffers);
    std::uint64_t requests_at = 0;
    std::uint64_t responses_at = 0;
    const auto send = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        const Bytes request = Get(targets[i]);
        h.Requests().OnBytes(requests_at, request);
        requests_at += request.size();
      }
    };
    const auto answer = [&](std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) {
        const Bytes response = Sized("body");
        h.Responses().OnBytes(responses_at, response);
        responses_at += response.size();
      }
    };
    send(0, c.ahead);
    answer(c.answered);
    send(c.ahead, c.count);
    answer(c.count - c.answered);
    h.Stop();
    ASSERT_EQ(out.log.size(), c.count);  // passed on: a line per response, no body
    for (std::size_t i = 0; i < c.count; ++i) {
      SCOPED_TRACE(Str({"response ", N(i)}));
      std::string expected = Str({"R", N(i), " 200"});
      if (i < c.paired) expected.append(Str({" GET a.test", targets[i]}));
      expected.append(" Length");
      if (i == 0) expected.append(" first");
      EXPECT_EQ(out.log[i], expected);
    }
  }
}

}  // namespace
}  // namespace orvanta::http
