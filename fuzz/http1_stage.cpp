// The HTTP/1.1 message stage (http/Http1Connection) on its own: the requests, then the
// responses built from the input (HttpStreams.h), handed in whole and in pieces of 1 to 5
// bytes, with a hole the input places in the responses; the receiver waits for body bytes,
// captures, passes, takes the connection whole or drops it as the input says. The exchanges
// handed on must not depend on the cuts, each body's pieces and holes must follow one another
// from 0 to its end, nothing may follow a lost framing, and every look-ahead buffer lent must
// come back.
//
// Input: a judging byte, the hole (offset BE16, length byte; none when 0), then the records.

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/HttpStreams.h"
#include "http/Http1Connection.h"

namespace {

using namespace orvanta::http;
using orvanta::fuzz::Append;
using orvanta::fuzz::InputReader;
using orvanta::util::StreamEnd;

class Buffers final : public LookAheadSource {
 public:
  std::uint8_t* Lend() override { return Make(kLookAheadRoom); }
  void Return(std::uint8_t* buffer) override {
    if (buffer != nullptr) --lent;
  }
  std::uint8_t* LendLarge() override { return Make(kLargeLookAheadRoom); }
  void ReturnLarge(std::uint8_t* buffer) override { Return(buffer); }
  int lent = 0;

 private:
  std::uint8_t* Make(std::size_t room) {
    ++lent;
    auto buffer = std::make_unique<std::uint8_t[]>(room);
    std::memset(buffer.get(), 0, room);
    owned_.push_back(std::move(buffer));
    return owned_.back().get();
  }
  std::vector<std::unique_ptr<std::uint8_t[]>> owned_;
};

/// Records the exchanges as text (body ranges joined) and checks their order on the way.
class Recorder final : public ExchangeSink {
 public:
  explicit Recorder(std::uint8_t judging) : judging_(judging) {}

  Judgement OnResponse(const ResponseView& r) override {
    FUZZ_CHECK(!lost_);
    FUZZ_CHECK(r.Header != nullptr && r.Held != nullptr);
    FUZZ_CHECK(r.HeldLength >= r.Header->BlockLength && r.HeldLength <= kLargeLookAhead);
    // Wait for up to 600 body bytes while more can come.
    const std::size_t wanted = r.Header->BlockLength + (judging_ & 3u) * 200u;
    if (!r.Ended && !r.Full && r.HeldLength < wanted) return Judgement::Wait;
    static constexpr Judgement kAnswers[] = {
        Judgement::Capture, Judgement::Capture, Judgement::Capture, Judgement::Pass,
        Judgement::Pass,    Judgement::Whole,   Judgement::Capture, Judgement::Drop};
    Judgement j = kAnswers[((judging_ >> 2) + r.Id * 5) % 8];
    if (j == Judgement::Drop && (judging_ & 0x80) == 0) j = Judgement::Pass;
    if (j == Judgement::Whole && (judging_ & 0x40) == 0) j = Judgement::Capture;
    std::string line;
    Append(line, {"R", std::to_string(r.Id), " ", std::to_string(r.Header->Status), " ",
                  std::to_string(static_cast<int>(r.Framing)), r.First ? " first" : "", " ",
                  std::to_string(static_cast<int>(j))});
    if (r.Request != nullptr) Append(line, {" ", r.Request->Authority, r.Request->Target});
    log.push_back(line);
    ends_[r.Id] = 0;
    return j;
  }
  void OnBody(ExchangeId id, std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    FUZZ_CHECK(!bytes.empty());
    Range('B', id, offset, offset + bytes.size());
  }
  void OnBodyHole(ExchangeId id, std::uint64_t offset, std::uint64_t length) override {
    FUZZ_CHECK(length > 0);
    Range('H', id, offset, offset + length);
  }
  void OnBodyEnd(ExchangeId id, std::uint64_t offset, BodyEnd how) override {
    Next(id, offset);
    ends_.erase(id);
    std::string line;
    Append(line, {"E", std::to_string(id), ":", std::to_string(offset), " ",
                  std::to_string(static_cast<int>(how))});
    log.push_back(line);
  }
  void OnFramingLost(bool first) override {
    FUZZ_CHECK(!lost_);
    lost_ = true;
    log.push_back(first ? "L first" : "L");
  }

  std::vector<std::string> log;

 private:
  /// Checks that a body's next piece starts where the one before it ended.
  void Next(ExchangeId id, std::uint64_t offset) {
    FUZZ_CHECK(!lost_);
    const auto at = ends_.find(id);
    FUZZ_CHECK(at != ends_.end());
    FUZZ_CHECK(at->second == offset);
  }
  void Range(char kind, ExchangeId id, std::uint64_t from, std::uint64_t to) {
    Next(id, from);
    ends_[id] = to;
    std::string head(1, kind);
    Append(head, {std::to_string(id), ":"});
    if (!log.empty() && log.back().starts_with(head)) {
      std::string& last = log.back();
      last.resize(last.find('-') + 1);
      last.append(std::to_string(to));
      return;
    }
    Append(head, {std::to_string(from), "-", std::to_string(to)});
    log.push_back(head);
  }

  std::uint8_t judging_;
  bool lost_ = false;
  std::map<ExchangeId, std::uint64_t> ends_;  // the bodies being handed on: where each stands
};

struct Hole {
  std::uint64_t at = 0, length = 0;
};

std::vector<std::string> Exchanges(const std::vector<std::uint8_t>& requests,
                                   const std::vector<std::uint8_t>& responses, Hole hole,
                                   std::size_t piece, std::uint8_t judging) {
  Buffers buffers;
  Recorder out(judging);
  {
    Http1Connection c;
    c.Start(out, buffers);
    for (std::size_t at = 0; at < requests.size(); at += piece)
      c.Requests().OnBytes(at,
                           std::span(requests).subspan(at, std::min(piece, requests.size() - at)));
    c.Requests().OnEnd(requests.size(), StreamEnd::Fin);
    std::uint64_t at = 0;
    while (at < responses.size()) {
      if (hole.length > 0 && at == hole.at) {
        const std::uint64_t n = std::min<std::uint64_t>(hole.length, responses.size() - at);
        c.Responses().OnHole(at, n);
        at += n;
        continue;
      }
      std::size_t n = std::min<std::size_t>(piece, responses.size() - at);
      if (hole.length > 0 && at < hole.at) n = std::min<std::size_t>(n, hole.at - at);
      c.Responses().OnBytes(at, std::span(responses).subspan(at, n));
      at += n;
    }
    c.Responses().OnEnd(at, (judging & 0x20) != 0 ? StreamEnd::Reset : StreamEnd::Fin);
    c.Stop();
    FUZZ_CHECK(!c.HoldsLookAhead());
  }
  FUZZ_CHECK(buffers.lent == 0);
  return out.log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const std::uint8_t judging = in.U8();
  Hole hole;
  hole.at = in.BE16();
  hole.length = in.U8();
  std::vector<std::uint8_t> responses;
  std::vector<std::uint8_t> requests;
  orvanta::fuzz::BuildHttpStreams(in, responses, requests);
  const std::size_t whole = std::max(responses.size(), requests.size()) + 1;
  const std::vector<std::string> expected = Exchanges(requests, responses, hole, whole, judging);
  for (std::size_t piece = 1; piece <= 5; ++piece)
    FUZZ_CHECK(Exchanges(requests, responses, hole, piece, judging) == expected);
  return 0;
}
