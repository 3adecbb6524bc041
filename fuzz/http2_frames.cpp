// Both directions of one HTTP/2 connection, fed hostile bytes, holes and ends through
// http2::Connection. The events must keep their order for every stream (request first, body
// offsets without gaps, nothing after the end), every stream must be ended once the server's
// direction is, the stage's memory must stay bounded, and what is reported must not depend on
// where the bytes were cut: the same input is fed as the records give it and byte by byte.
//
// Input: records, each an operation byte and its fields (op % 8):
//   0 client bytes: u16 n, then n bytes        1 server bytes: u16 n, then n bytes
//   2 client hole: u16 n                       3 server hole: u16 n
//   4 client end (op >> 4: Fin, Reset, Stop)   5 server end (the same)
//   6 an h2c start, only as the first record: u8 n, then n characters of HTTP2-Settings
//   7 nothing
// Both directions end (Fin) after the last record.

#include <map>
#include <set>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "http2/Connection.h"

namespace {

using orvanta::fuzz::InputReader;
namespace h2 = orvanta::http2;
namespace util = orvanta::util;

/// Everything reported, as text, with the order of events checked as they come.
class Log final : public h2::StreamEvents {
 public:
  void OnRequest(h2::StreamSlot& s, const h2::HeaderBlock& b,
                 const h2::RequestInfo& info) override {
    FUZZ_CHECK(open_.count(s.Id) == 0);
    FUZZ_CHECK(s.User == 0);
    s.User = s.Id + 1u;
    open_[s.Id] = 0;
    Line("R", s.Id, b);
    text_ +=
        std::to_string(static_cast<int>(info.Origin)) + "/" + std::to_string(info.Parent) + "\n";
  }
  void OnResponse(h2::StreamSlot& s, const h2::HeaderBlock& b) override {
    Live(s);
    Line("S", s.Id, b);
  }
  void OnBody(h2::StreamSlot& s, std::uint64_t offset,
              std::span<const std::uint8_t> bytes) override {
    FUZZ_CHECK(!bytes.empty());
    FUZZ_CHECK(Live(s) == offset);
    open_[s.Id] += bytes.size();
    in_hole_.erase(s.Id);
    std::uint64_t& sum = body_sum_[s.Id];
    for (const std::uint8_t b : bytes) sum = sum * 31 + b;
  }
  void OnBodyHole(h2::StreamSlot& s, std::uint64_t offset, std::uint64_t length) override {
    FUZZ_CHECK(length > 0);
    FUZZ_CHECK(Live(s) == offset);
    open_[s.Id] += length;
    // A hole's pieces may come in any cut: a run of them counts once.
    if (in_hole_.insert(s.Id).second) body_sum_[s.Id] = body_sum_[s.Id] * 31 + 7;
  }
  void OnTrailers(h2::StreamSlot& s, const h2::HeaderBlock& b) override {
    Live(s);
    Line("T", s.Id, b);
  }
  void OnStreamEnd(h2::StreamSlot& s, const h2::StreamEnd& end) override {
    const std::uint64_t length = Live(s);
    text_ += "E " + std::to_string(s.Id) + " " + std::to_string(static_cast<int>(end.Reason)) +
             " " + std::to_string(end.Code) + " " + std::to_string(length) + " " +
             std::to_string(body_sum_[s.Id]) + "\n";
    open_.erase(s.Id);
    body_sum_.erase(s.Id);
    in_hole_.erase(s.Id);
  }
  void OnFault(h2::Side side, h2::DirectionFault fault, std::uint64_t offset) override {
    text_ += "F " + std::to_string(static_cast<int>(side)) + " " +
             std::to_string(static_cast<int>(fault)) + " " + std::to_string(offset) + "\n";
  }
  [[nodiscard]] const std::string& Text() const { return text_; }
  [[nodiscard]] std::size_t Open() const { return open_.size(); }

 private:
  std::uint64_t Live(const h2::StreamSlot& s) {
    const auto it = open_.find(s.Id);
    FUZZ_CHECK(it != open_.end());
    FUZZ_CHECK(s.User == s.Id + 1u);
    return it->second;
  }
  void Line(const char* what, std::uint32_t id, const h2::HeaderBlock& b) {
    text_ += std::string(what) + " " + std::to_string(id) + " " +
             std::to_string(static_cast<int>(b.State())) + " ";
    for (std::size_t i = 0; i < b.Size(); ++i) {
      const h2::HeaderField f = b.Field(i);
      text_.append(f.Name).append(":").append(f.Value).append(";");
    }
  }
  std::map<std::uint32_t, std::uint64_t> open_;  // body length so far
  std::map<std::uint32_t, std::uint64_t> body_sum_;
  std::set<std::uint32_t> in_hole_;
  std::string text_;
};

/// Runs the records; `step` cuts every run of bytes into pieces of that size (and holes too).
std::string Run(const std::uint8_t* data, std::size_t size, std::size_t step) {
  InputReader in(data, size);
  Log log;
  h2::Limits limits;
  limits.MaxOpenStreams = 64;
  limits.MaxHeaderList = 4096;
  h2::Connection c(log, limits);
  std::uint64_t at[2] = {0, 0};
  bool ended[2] = {false, false};
  bool first = true;
  while (!in.Empty()) {
    const std::uint8_t op = in.U8();
    const int side = op % 2;
    util::ByteSink& sink = side == 0 ? c.Client() : c.Server();
    switch (op % 8) {
      case 0:
      case 1: {
        const auto bytes = in.Take(in.BE16());
        if (ended[side]) break;
        for (std::size_t k = 0; k < bytes.size(); k += step) {
          sink.OnBytes(at[side], bytes.subspan(k, std::min(step, bytes.size() - k)));
          at[side] += std::min(step, bytes.size() - k);
        }
        break;
      }
      case 2:
      case 3: {
        const std::uint64_t n = in.BE16();
        if (ended[side]) break;
        // A hole cut small is cut once after its first byte and once before its last: its
        // bytes cost nothing, so cutting it byte by byte would test no more.
        for (std::uint64_t k = 0; k < n;) {
          const std::uint64_t piece = step >= n ? n : (k == 0 || k + 1 == n ? 1 : n - 1 - k);
          sink.OnHole(at[side], piece);
          at[side] += piece;
          k += piece;
        }
        break;
      }
      case 4:
      case 5:
        if (!ended[side]) sink.OnEnd(at[side], static_cast<util::StreamEnd>((op >> 4) % 3));
        ended[side] = true;
        break;
      case 6: {
        const auto text = in.Take(in.U8());
        if (!first) break;
        h2::UpgradeRequest up;
        up.Method = "GET";
        up.Authority = "h";
        up.Path = "/";
        up.Http2Settings =
            std::string_view(reinterpret_cast<const char*>(text.data()), text.size());
        c.StartUpgraded(up);
        break;
      }
      default:
        break;
    }
    first = false;
    FUZZ_CHECK(c.OpenStreams() <= limits.MaxOpenStreams);
    // Open slots, two decoders' field lists and tables, the ids of one GOAWAY.
    FUZZ_CHECK(c.Footprint() <=
               256 * sizeof(h2::StreamSlot) + 2 * (2 * 4096 + 65536 + 4096) + 4096);
  }
  if (!ended[0]) c.Client().OnEnd(at[0], util::StreamEnd::Fin);
  if (!ended[1]) c.Server().OnEnd(at[1], util::StreamEnd::Fin);
  // Once the server's direction is over, so is every stream.
  FUZZ_CHECK(c.OpenStreams() == 0);
  FUZZ_CHECK(log.Open() == 0);
  return log.Text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string whole = Run(data, size, 1 << 20);
  FUZZ_CHECK(Run(data, size, 1) == whole);
  return 0;
}
