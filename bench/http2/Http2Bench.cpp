// Cost of the HTTP/2 stage per frame and per byte with 1, 10, 100 and 1,000 streams
// interleaved on one connection.
//
//   Data        the server's DATA frames, the streams' frames taking turns (stream 1, 3, 5, ...,
//               then 1 again), each of `frame` payload bytes, handed over in pieces of 16 KiB
//               as a reassembly stage would; the streams' requests and response headers went
//               in before the timed loop. A frame costs the header read, one look-up of its
//               stream and one OnBody call.
//   Exchanges   whole exchanges: a request block and a response block from libnghttp2's
//               encoder (browser-like fields, dynamic table in use), one DATA frame of 1 KiB
//               with END_STREAM, `streams` of them open at once. Counts header decoding, the
//               open and close of streams.
//
// heap_allocs_per_frame counts every operator new during the timed loop (libnghttp2 allocates
// with malloc inside the decoder; it is not counted).
#include <benchmark/benchmark.h>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench/support/Allocations.h"
#include "http2/Connection.h"
#include "tests/http2/FrameBuilder.h"

using orvanta::bench::g_allocations;

namespace {

namespace h2 = orvanta::http2;
namespace t = orvanta::http2::test;
using Bytes = std::vector<std::uint8_t>;

class Sink final : public h2::StreamEvents {
 public:
  void OnRequest(h2::StreamSlot&, const h2::HeaderBlock&, const h2::RequestInfo&) override {}
  void OnResponse(h2::StreamSlot&, const h2::HeaderBlock& b) override { fields += b.Size(); }
  void OnBody(h2::StreamSlot&, std::uint64_t, std::span<const std::uint8_t> bytes) override {
    body += bytes.size();
  }
  void OnBodyHole(h2::StreamSlot&, std::uint64_t, std::uint64_t) override {}
  void OnTrailers(h2::StreamSlot&, const h2::HeaderBlock&) override {}
  void OnStreamEnd(h2::StreamSlot&, const h2::StreamEnd&) override { ++ends; }
  void OnFault(h2::Side, h2::DirectionFault, std::uint64_t) override { ++faults; }
  std::uint64_t body = 0, fields = 0, ends = 0, faults = 0;
};

void Feed(orvanta::util::ByteSink& sink, std::uint64_t& at, const Bytes& bytes, std::size_t piece) {
  for (std::size_t k = 0; k < bytes.size(); k += piece) {
    const std::size_t n = std::min(piece, bytes.size() - k);
    sink.OnBytes(at, std::span<const std::uint8_t>(bytes).subspan(k, n));
    at += n;
  }
}

/// The timed feeding of BM_Data, a function of its own so that an instruction count can be
/// taken of it alone: valgrind --tool=callgrind --toggle-collect='*FeedData*'.
[[gnu::noinline]] void FeedData(orvanta::util::ByteSink& sink, std::uint64_t& at,
                                const Bytes& bytes) {
  Feed(sink, at, bytes, 16384);
}

/// Frames per run: 20,000, but no more than 32 MiB of them.
std::size_t FramesPerRun(std::size_t frame) {
  return std::min<std::size_t>(20000, (32u << 20) / (frame + 9));
}

void BM_Data(benchmark::State& state) {
  const auto streams = static_cast<std::uint32_t>(state.range(0));
  const auto frame = static_cast<std::size_t>(state.range(1));
  Bytes setup_client = t::Cat({t::Preface(), t::Settings({{5, h2::kMaxFrameLength}})});
  Bytes setup_server = t::Settings({});
  for (std::uint32_t i = 0; i < streams; ++i) {
    t::Append(setup_client, t::Frame(1, 0x5, 2 * i + 1, t::RequestBlock()));
    t::Append(
        setup_server,
        t::Frame(1, 0x4, 2 * i + 1,
                 t::Cat({t::Indexed(t::kStatus200), t::Literal("content-type", "video/mp4")})));
  }
  Bytes data;
  const Bytes payload(frame, 0x47);
  const std::size_t per_run = FramesPerRun(frame);
  for (std::size_t k = 0; k < per_run; ++k)
    t::Append(data, t::Frame(0, 0, 2 * static_cast<std::uint32_t>(k % streams) + 1, payload));
  std::uint64_t allocations = 0, frames = 0, bytes = 0;
  Sink sink;
  for (auto _ : state) {
    state.PauseTiming();
    {
      h2::Connection c(sink);
      std::uint64_t client_at = 0, server_at = 0;
      Feed(c.Client(), client_at, setup_client, 16384);
      Feed(c.Server(), server_at, setup_server, 16384);
      state.ResumeTiming();
      const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
      FeedData(c.Server(), server_at, data);
      allocations += g_allocations.load(std::memory_order_relaxed) - before;
      state.PauseTiming();
    }
    state.ResumeTiming();
    frames += per_run;
    bytes += data.size();
  }
  if (sink.body != static_cast<std::uint64_t>(state.iterations()) * per_run * frame ||
      sink.faults != 0)
    state.SkipWithError("the bodies did not all come through");
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["heap_allocs_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(std::max<std::uint64_t>(frames, 1));
}
BENCHMARK(BM_Data)
    ->ArgNames({"streams", "frame"})
    ->ArgsProduct({{1, 10, 100, 1000}, {1024, 16384}})
    ->Unit(benchmark::kMicrosecond);

/// Encodes `fields` with `deflater` (its dynamic table carried from block to block).
Bytes Encode(nghttp2_hd_deflater* deflater,
             const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<nghttp2_nv> nva;
  for (const auto& [name, value] : fields) {
    nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                   reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                   value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  Bytes block(nghttp2_hd_deflate_bound(deflater, nva.data(), nva.size()));
  const ssize_t n =
      nghttp2_hd_deflate_hd(deflater, block.data(), block.size(), nva.data(), nva.size());
  block.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return block;
}

void BM_Exchanges(benchmark::State& state) {
  const auto open = static_cast<std::uint32_t>(state.range(0));
  constexpr std::uint32_t kExchanges = 4000;
  nghttp2_hd_deflater* to_server = nullptr;
  nghttp2_hd_deflater* to_client = nullptr;
  nghttp2_hd_deflate_new(&to_server, 4096);
  nghttp2_hd_deflate_new(&to_client, 4096);
  // Requests go out `open` at a time; their responses follow, each a header and one frame.
  Bytes client = t::Preface(), server;
  std::vector<std::pair<Bytes, Bytes>> rounds;
  const Bytes body(1024, 0x47);
  for (std::uint32_t first = 0; first < kExchanges; first += open) {
    Bytes requests, responses;
    for (std::uint32_t i = first; i < std::min(kExchanges, first + open); ++i) {
      const std::uint32_t id = 2 * i + 1;
      const std::string path =
          std::string("/video/segment").append(std::to_string(i)).append(".ts");
      t::Append(requests,
                t::Frame(1, 0x5, id,
                         Encode(to_server, {{":method", "GET"},
                                            {":scheme", "https"},
                                            {":authority", "media.example.test"},
                                            {":path", path},
                                            {"user-agent", "Mozilla/5.0 (X11; Linux x86_64) bench"},
                                            {"accept", "*/*"},
                                            {"accept-encoding", "identity"},
                                            {"referer", "https://media.example.test/player"}})));
      t::Append(responses,
                t::Frame(1, 0x4, id,
                         Encode(to_client, {{":status", "200"},
                                            {"content-type", "video/mp2t"},
                                            {"content-length", "1024"},
                                            {"cache-control", "max-age=3600"},
                                            {"server", "bench"},
                                            {"date", "Sat, 03 Jan 2027 12:00:00 GMT"}})));
      t::Append(responses, t::Frame(0, 0x1, id, body));
    }
    rounds.emplace_back(std::move(requests), std::move(responses));
  }
  nghttp2_hd_deflate_del(to_server);
  nghttp2_hd_deflate_del(to_client);
  Sink sink;
  std::uint64_t frames = 0, bytes = 0;
  for (auto _ : state) {
    h2::Connection c(sink);
    std::uint64_t client_at = 0, server_at = 0;
    Feed(c.Client(), client_at, client, 16384);
    for (const auto& [requests, responses] : rounds) {
      Feed(c.Client(), client_at, requests, 16384);
      Feed(c.Server(), server_at, responses, 16384);
      bytes += requests.size() + responses.size();
    }
    frames += 3 * kExchanges;
  }
  if (sink.ends != static_cast<std::uint64_t>(state.iterations()) * kExchanges || sink.faults != 0)
    state.SkipWithError("the exchanges did not all end");
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["exchanges_per_s"] = benchmark::Counter(
      static_cast<double>(static_cast<std::uint64_t>(state.iterations()) * kExchanges),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Exchanges)
    ->ArgName("open")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
