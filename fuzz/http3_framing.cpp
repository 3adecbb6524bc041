// The streams of one HTTP/3 connection fed hostile bytes, holes and ends, as the QUIC stage
// hands them on: the exchanges' events keep their order (request first, response at most once,
// body offsets without gaps, nothing after the end), every exchange is ended once the stage is
// finished, and its memory stays bounded.
//   input: records, each op (u8) and its fields:
//     op & 0x0f: which stream, of 0 4 8 12 (requests), 2 6 10 (client's unidirectional),
//                3 7 11 (server's), 1 (server bidirectional), 16 (a request past the others)
//     op & 0x10: the server's direction (of a request stream)
//     op >> 5:   0-3 bytes: u16 n, then n bytes; 4 hole: u16 n; 5 FIN; 6 RESET_STREAM; 7 stop

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

#include "fuzz/FuzzSupport.h"
#include "http3/Connection.h"

namespace {

using namespace orvanta;
namespace h2 = orvanta::http2;

class Log final : public h2::StreamEvents {
 public:
  void OnRequest(h2::StreamSlot& s, const h2::HeaderBlock&, const h2::RequestInfo&) override {
    FUZZ_CHECK(seen_.insert(s.Id).second);
    FUZZ_CHECK(s.User == 0);
    s.User = s.Id + 1u;
    body_[s.Id] = 0;
  }
  void OnResponse(h2::StreamSlot& s, const h2::HeaderBlock&) override {
    Live(s);
    FUZZ_CHECK(answered_.insert(s.Id).second);
  }
  void OnBody(h2::StreamSlot& s, std::uint64_t offset,
              std::span<const std::uint8_t> bytes) override {
    Live(s);
    FUZZ_CHECK(answered_.count(s.Id) == 1 && offset == body_[s.Id] && !bytes.empty());
    body_[s.Id] += bytes.size();
  }
  void OnBodyHole(h2::StreamSlot& s, std::uint64_t offset, std::uint64_t length) override {
    Live(s);
    FUZZ_CHECK(answered_.count(s.Id) == 1 && offset == body_[s.Id] && length > 0);
    body_[s.Id] += length;
  }
  void OnTrailers(h2::StreamSlot& s, const h2::HeaderBlock&) override {
    Live(s);
    FUZZ_CHECK(trailers_.insert(s.Id).second);
  }
  void OnStreamEnd(h2::StreamSlot& s, const h2::StreamEnd&) override {
    Live(s);
    ended_.insert(s.Id);
  }
  void OnFault(h2::Side, h2::DirectionFault, std::uint64_t) override {}

  [[nodiscard]] bool AllEnded() const { return ended_.size() == seen_.size(); }

 private:
  void Live(const h2::StreamSlot& s) const {
    FUZZ_CHECK(seen_.count(s.Id) == 1 && ended_.count(s.Id) == 0 && s.User == s.Id + 1u);
  }
  std::set<std::uint32_t> seen_;
  std::set<std::uint32_t> answered_;
  std::set<std::uint32_t> trailers_;
  std::set<std::uint32_t> ended_;
  std::map<std::uint32_t, std::uint64_t> body_;
};

constexpr std::uint64_t kStreams[] = {0, 4, 8, 12, 2, 6, 10, 3, 7, 11, 1, 16, 0, 4, 8, 12};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  Log log;
  http3::Limits limits;
  limits.MaxFieldSection = 4096;
  limits.MaxWaitingBytes = 8192;
  limits.MaxBlockedStreams = 4;
  limits.MaxTableCapacity = 4096;
  http3::Connection h3(log, limits);
  struct Direction {
    util::ByteSink* Sink = nullptr;
    bool Asked = false;
    bool Ended = false;
    std::uint64_t Offset = 0;
  };
  std::map<std::pair<std::uint64_t, int>, Direction> directions;
  while (!in.Empty()) {
    const std::uint8_t op = in.U8();
    const std::uint64_t id = kStreams[op & 0x0f];
    // The QUIC stage lets only a unidirectional stream's initiator send on it.
    const int side = (id & 2) != 0 ? static_cast<int>(id & 1) : (op & 0x10) != 0 ? 1 : 0;
    Direction& d = directions[{id, side}];
    const int what = op >> 5;
    const std::uint16_t n = what <= 4 ? in.BE16() : 0;
    const auto bytes = what <= 3 ? in.Take(n) : std::span<const std::uint8_t>();
    if (d.Ended) continue;
    if (!d.Asked) {
      d.Asked = true;
      d.Sink = h3.OnStream(id, side == 0 ? quic::Sender::Client : quic::Sender::Server);
    }
    if (d.Sink == nullptr) continue;
    if (what <= 3) {
      if (bytes.empty()) continue;
      d.Sink->OnBytes(d.Offset, bytes);
      d.Offset += bytes.size();
    } else if (what == 4) {
      if (n == 0) continue;
      d.Sink->OnHole(d.Offset, n);
      d.Offset += n;
    } else {
      d.Sink->OnEnd(d.Offset, what == 5   ? util::StreamEnd::Fin
                              : what == 6 ? util::StreamEnd::Reset
                                          : util::StreamEnd::Stop);
      d.Ended = true;
    }
    FUZZ_CHECK(h3.Footprint() < (4u << 20));
  }
  // As the QUIC stage does at its Finish: every direction still open ends.
  for (auto& [key, d] : directions) {
    if (d.Sink != nullptr && !d.Ended) d.Sink->OnEnd(d.Offset, util::StreamEnd::Stop);
  }
  h3.Finish();
  FUZZ_CHECK(log.AllEnded());
  FUZZ_CHECK(h3.OpenExchanges() == 0);
  return 0;
}
