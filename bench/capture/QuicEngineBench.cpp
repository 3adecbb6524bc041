// Cost of CaptureEngine::OnPacket per UDP datagram.
//
//   BM_QuicEngine_Download/suite: a builder-made QUIC connection (handshake, then a 4 MiB FLV
//     response on one request stream in 1-RTT packets of 1,200 bytes of stream data, the body in
//     DATA frames of 16 KiB) as IPv4 UDP datagrams through the whole engine: the flow table,
//     quic::Connection, http3::Connection, the exchange judged and its body written to a file.
//     Each iteration is a whole connection (its file created and closed); ns_per_datagram is the
//     time over the connection's datagrams.
//   BM_QuicEngine_OtherUdp/flows: UDP datagrams of 1,200 bytes that are no QUIC, beside `flows`
//     QUIC flows in the table: the look-up and the start test. The cost must stay flat as the
//     flows grow.
//
// heap_allocs_per_datagram counts every operator new during the timed loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/Allocations.h"
#include "capture/CaptureEngine.h"
#include "capture/files/CaptureFiles.h"
#include "platform/TickSource.h"
#include "tests/http3/H3Builder.h"
#include "tests/quic/QuicBuilder.h"
#include "util/Utf16.h"

using orvanta::bench::g_allocations;

namespace {

namespace quic_test = orvanta::test::quic;
using Bytes = std::vector<std::uint8_t>;

class FixedTicks final : public orvanta::platform::TickSource {
 public:
  std::uint32_t NowMs() override { return 1000; }
};

// The IPv4 UDP datagram of `payload` from the client (side 0) or the server.
Bytes UdpDatagram(int side, std::uint16_t client_port, const Bytes& payload) {
  Bytes d(28 + payload.size(), 0);
  d[0] = 0x45;
  d[2] = static_cast<std::uint8_t>(d.size() >> 8);
  d[3] = static_cast<std::uint8_t>(d.size());
  d[8] = 64;
  d[9] = 17;
  const std::uint8_t client[4] = {10, 0, 0, 2};
  const std::uint8_t server[4] = {10, 0, 0, 1};
  std::copy_n(side == 0 ? client : server, 4, d.begin() + 12);
  std::copy_n(side == 0 ? server : client, 4, d.begin() + 16);
  const std::uint16_t from = side == 0 ? client_port : 443;
  const std::uint16_t to = side == 0 ? 443 : client_port;
  d[20] = static_cast<std::uint8_t>(from >> 8), d[21] = static_cast<std::uint8_t>(from);
  d[22] = static_cast<std::uint8_t>(to >> 8), d[23] = static_cast<std::uint8_t>(to);
  const std::size_t udp_length = 8 + payload.size();
  d[24] = static_cast<std::uint8_t>(udp_length >> 8), d[25] = static_cast<std::uint8_t>(udp_length);
  std::copy(payload.begin(), payload.end(), d.begin() + 28);
  return d;
}

// A whole download's datagrams, in capture order; its keys into `keys`. `body_size` is at
// least the 13 bytes of an FLV header.
std::vector<Bytes> Download(std::uint16_t suite, std::size_t body_size,
                            orvanta::tls::KeyStore& keys, std::uint16_t client_port = 50123) {
  quic_test::Peers peers(suite);
  peers.AddKeys(keys);
  std::vector<std::pair<int, Bytes>> udp = peers.HandshakeFlights();
  orvanta::test::http3::Encoder client;
  orvanta::test::http3::Encoder server;
  Bytes ignored;
  const Bytes request =
      orvanta::test::http3::Frame(0x01, client.Encode(0,
                                                      {{":method", "GET"},
                                                       {":scheme", "https"},
                                                       {":authority", "video.test"},
                                                       {":path", "/big.flv"}},
                                                      ignored));
  udp.emplace_back(0, peers.OneRtt(0, quic_test::FrameList()
                                          .Stream(2, 0, orvanta::test::http3::StreamType(0x00))
                                          .Stream(0, 0, request, true)));
  Bytes response = orvanta::test::http3::Frame(
      0x01, server.Encode(0,
                          {{":status", "200"},
                           {"content-type", "video/x-flv"},
                           {"content-length", std::to_string(body_size)}},
                          ignored));
  Bytes body(body_size);
  const std::uint8_t flv[] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
  std::copy(std::begin(flv), std::end(flv), body.begin());
  for (std::size_t i = sizeof flv; i < body.size(); ++i)
    body[i] = static_cast<std::uint8_t>(i * 13);
  for (std::size_t at = 0; at < body.size(); at += 16384) {
    const std::size_t n = std::min<std::size_t>(16384, body.size() - at);
    quic_test::Append(response, orvanta::test::http3::Frame(
                                    0x00, Bytes(body.begin() + at, body.begin() + at + n)));
  }
  for (std::size_t at = 0; at < response.size(); at += 1200) {
    const std::size_t n = std::min<std::size_t>(1200, response.size() - at);
    udp.emplace_back(
        1, peers.OneRtt(1, quic_test::FrameList().Stream(0, at, std::span(response).subspan(at, n),
                                                         at + n == response.size())));
  }
  std::vector<Bytes> out;
  for (const auto& [side, payload] : udp) out.push_back(UdpDatagram(side, client_port, payload));
  return out;
}

struct Engine {
  Engine() : folder(std::filesystem::temp_directory_path() / "orvanta-quic-bench") {
    std::filesystem::create_directories(folder);
    engine.SetQuicKeys(keys, pool);
  }
  ~Engine() { std::filesystem::remove_all(folder); }
  void Prepare() {
    engine.Prepare();
    files.Prepare(orvanta::util::FromUtf8(folder.string()), u"q");
  }

  std::filesystem::path folder;
  FixedTicks ticks;
  orvanta::capture::CaptureOptions options = orvanta::capture::kDefaultCaptureOptions;
  orvanta::capture::CaptureFiles files{options};
  orvanta::capture::CaptureEngine engine{ticks, options, files};
  orvanta::tls::KeyStore keys;
  orvanta::tls::HoldPool pool;
};

void BM_QuicEngine_Download(benchmark::State& state) {
  Engine e;
  const std::vector<Bytes> datagrams =
      Download(static_cast<std::uint16_t>(state.range(0)), 4u << 20, e.keys);
  std::uint64_t fed = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    e.Prepare();
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    for (const Bytes& d : datagrams) e.engine.OnPacket(d.data(), static_cast<int>(d.size()));
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    e.engine.CloseStreams();
    fed += datagrams.size();
  }
  if (e.files.Facts().size() != 1 || e.files.Facts().front().Size() != (4u << 20)) {
    state.SkipWithError("the body did not come out whole");
  }
  state.counters["ns_per_datagram"] = benchmark::Counter(
      static_cast<double>(fed), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["heap_allocs_per_datagram"] =
      static_cast<double>(allocations) / static_cast<double>(fed);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (4 << 20));
}

void BM_QuicEngine_OtherUdp(benchmark::State& state) {
  Engine e;
  e.Prepare();
  // `flows` connections started: each one's client Initial, from a port of its own.
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const std::vector<Bytes> d =
        Download(0x1301, 64, e.keys, static_cast<std::uint16_t>(10000 + i));
    e.engine.OnPacket(d.front().data(), static_cast<int>(d.front().size()));
  }
  if (e.engine.UdpFlows().Count() != state.range(0)) state.SkipWithError("flows not started");
  // Other UDP of many address pairs.
  std::vector<Bytes> others;
  for (int i = 0; i < 256; ++i) {
    Bytes payload(1200, static_cast<std::uint8_t>(0x40 | (i & 0x3F)));
    others.push_back(UdpDatagram(i % 2, static_cast<std::uint16_t>(30000 + i), payload));
  }
  std::uint64_t fed = 0;
  const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    for (const Bytes& d : others) e.engine.OnPacket(d.data(), static_cast<int>(d.size()));
    fed += others.size();
  }
  state.counters["ns_per_datagram"] = benchmark::Counter(
      static_cast<double>(fed), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["heap_allocs_per_datagram"] =
      static_cast<double>(g_allocations.load(std::memory_order_relaxed) - before) /
      static_cast<double>(fed);
  e.engine.CloseStreams();
}

}  // namespace

BENCHMARK(BM_QuicEngine_Download)->Arg(0x1301)->Arg(0x1303)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuicEngine_OtherUdp)->Arg(1)->Arg(1000)->Arg(4000);

BENCHMARK_MAIN();
