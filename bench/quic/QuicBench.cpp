// The QUIC stage's cost per datagram of a 1-RTT download, beside the TLS stage's cost per
// record of the same bytes.
//
//   BM_QuicDownload/suite/http3: a builder-made connection (handshake, then a 4 MiB response on
//     one stream in 1-RTT packets of 1,200 bytes of stream data each, as a real server sends
//     them), fed datagram by datagram to quic::Connection; with http3 1 the streams go on into
//     http3::Connection (the response in DATA frames of 16 KiB), else into a counting sink.
//   BM_TlsSameBytes/suite/record: the TLS stage over a libssl session of the same 4 MiB
//     response, in records of `record` bytes (1,200: the same unit as a QUIC packet; 16,384:
//     what TLS servers send), fed in pieces of 4,095 bytes as the capture's datagrams come.
//
// Each iteration is a whole connection, handshake and key derivation included. ns_per_unit is
// the time per datagram (QUIC) or per record (TLS); allocs_per_datagram counts every malloc of
// the process (libcrypto's and libnghttp3's too) while the 1-RTT datagrams from the tenth on are
// fed, over their number (the first ones open the stream).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/support/CountingSink.h"
#include "http3/Connection.h"
#include "quic/Connection.h"
#include "tests/http3/H3Builder.h"
#include "tests/quic/QuicBuilder.h"
#include "tests/tls/TlsSessions.h"
#include "tls/TlsConnection.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t n, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<std::uint64_t> g_mallocs{0};

}  // namespace

// Every allocation of the process, libraries' included, goes through these.
extern "C" void* malloc(std::size_t size) {
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}

namespace {

using namespace orvanta;
using test::quic::Bytes;
using test::quic::FrameList;

constexpr std::size_t kResponse = 4u << 20;
constexpr std::size_t kPerPacket = 1200;
constexpr std::size_t kSettled = 10;

using bench::CountingSink;

class Sinks final : public quic::StreamHandler {
 public:
  void OnApplicationProtocol(quic::Connection&) override {}
  util::ByteSink* OnStream(std::uint64_t, quic::Sender) override { return &sink; }
  CountingSink sink;
};

class BodyCount final : public http2::StreamEvents {
 public:
  void OnRequest(http2::StreamSlot&, const http2::HeaderBlock&,
                 const http2::RequestInfo&) override {}
  void OnResponse(http2::StreamSlot&, const http2::HeaderBlock&) override {}
  void OnBody(http2::StreamSlot&, std::uint64_t, std::span<const std::uint8_t> bytes) override {
    received += bytes.size();
  }
  void OnBodyHole(http2::StreamSlot&, std::uint64_t, std::uint64_t) override {}
  void OnTrailers(http2::StreamSlot&, const http2::HeaderBlock&) override {}
  void OnStreamEnd(http2::StreamSlot&, const http2::StreamEnd&) override {}
  void OnFault(http2::Side, http2::DirectionFault, std::uint64_t) override {}
  std::uint64_t received = 0;
};

struct QuicSession {
  std::vector<std::pair<int, Bytes>> Handshake;
  std::vector<Bytes> Data;  // the server's 1-RTT datagrams
  std::string KeyLog;
  std::size_t StreamBytes = 0;
};

QuicSession MakeQuic(std::uint16_t suite, bool http3) {
  test::quic::Peers peers(suite);
  QuicSession s;
  s.KeyLog = peers.KeyLog();
  s.Handshake = peers.HandshakeFlights();
  Bytes stream;
  Bytes body(kResponse);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
  if (http3) {
    test::http3::Encoder encoder;
    Bytes none;
    s.Handshake.emplace_back(
        0, peers.OneRtt(
               0, FrameList().Stream(0, 0,
                                     test::http3::Frame(1, encoder.Encode(0,
                                                                          {{":method", "GET"},
                                                                           {":scheme", "https"},
                                                                           {":authority", "b.test"},
                                                                           {":path", "/v.mp4"}},
                                                                          none)),
                                     true)));
    stream = test::http3::Frame(
        1, encoder.Encode(0, {{":status", "200"}, {"content-type", "video/mp4"}}, none));
    for (std::size_t at = 0; at < body.size(); at += 16384) {
      test::quic::Append(
          stream,
          test::http3::Frame(0, Bytes(body.begin() + static_cast<std::ptrdiff_t>(at),
                                      body.begin() + static_cast<std::ptrdiff_t>(at + 16384))));
    }
  } else {
    stream = body;
  }
  s.StreamBytes = stream.size();
  for (std::size_t at = 0; at < stream.size(); at += kPerPacket) {
    const std::size_t n = std::min(kPerPacket, stream.size() - at);
    s.Data.push_back(peers.OneRtt(1, FrameList().Stream(0, at, std::span(stream).subspan(at, n),
                                                        at + n == stream.size(), true)));
  }
  return s;
}

void BM_QuicDownload(benchmark::State& state) {
  const std::uint16_t suite = static_cast<std::uint16_t>(state.range(0));
  const bool http3 = state.range(1) != 0;
  const QuicSession s = MakeQuic(suite, http3);
  tls::KeyStore store;
  tls::KeyLogParser parser(store);
  parser.Feed(std::span(reinterpret_cast<const std::uint8_t*>(s.KeyLog.data()), s.KeyLog.size()));
  tls::HoldPool pool;
  quic::ConnectionIdIndex index;
  quic::Shared shared(store, pool, &index);
  std::uint64_t mallocs = 0;
  std::uint64_t datagrams = 0;
  for (auto _ : state) {
    Sinks sinks;
    BodyCount bodies;
    http3::Connection h3(bodies);
    quic::StreamHandler& handler = http3 ? static_cast<quic::StreamHandler&>(h3) : sinks;
    quic::Connection c(shared, handler, 1);
    for (const auto& [side, d] : s.Handshake) {
      c.OnDatagram(side == 0 ? quic::Sender::Client : quic::Sender::Server, 0, d);
    }
    // The first datagrams open the stream (its state, the HTTP/3 exchange): counted from the
    // tenth on, the steady state of the download.
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < s.Data.size(); ++i) {
      if (i == kSettled) before = g_mallocs.load(std::memory_order_relaxed);
      c.OnDatagram(quic::Sender::Server, 1, s.Data[i]);
    }
    mallocs += g_mallocs.load(std::memory_order_relaxed) - before;
    datagrams += s.Data.size();
    const std::uint64_t got = http3 ? bodies.received : sinks.sink.received;
    if (got != (http3 ? kResponse : s.StreamBytes)) state.SkipWithError("stream bytes lost");
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kResponse));
  state.counters["datagrams/s"] =
      benchmark::Counter(static_cast<double>(datagrams), benchmark::Counter::kIsRate);
  state.counters["ns_per_unit"] = benchmark::Counter(
      static_cast<double>(datagrams), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_datagram"] =
      static_cast<double>(mallocs) /
      static_cast<double>(std::max<std::uint64_t>(datagrams - state.iterations() * kSettled, 1));
}

void BM_TlsSameBytes(benchmark::State& state) {
  tls::test::SessionOptions o;
  o.Ciphers = state.range(0) == 0x1301   ? "TLS_AES_128_GCM_SHA256"
              : state.range(0) == 0x1302 ? "TLS_AES_256_GCM_SHA384"
                                         : "TLS_CHACHA20_POLY1305_SHA256";
  o.ResponseSize = kResponse;
  o.WriteSize = static_cast<std::size_t>(state.range(1));
  tls::test::SessionMaker maker(o);
  const tls::test::Session session = maker.Make();
  const Bytes client = session.Stream(true);
  const Bytes server = session.Stream(false);
  const std::size_t records = (kResponse + o.WriteSize - 1) / o.WriteSize;
  tls::KeyStore store;
  tls::KeyLogParser parser(store);
  parser.Feed(std::span(reinterpret_cast<const std::uint8_t*>(session.KeyLog.data()),
                        session.KeyLog.size()));
  tls::HoldPool pool;
  const auto feed = [](util::ByteSink& to, const Bytes& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 4095) {
      to.OnBytes(at, std::span(bytes).subspan(at, std::min<std::size_t>(4095, bytes.size() - at)));
    }
  };
  for (auto _ : state) {
    CountingSink c;
    CountingSink s;
    tls::TlsConnection connection(store, pool, c, s);
    feed(connection.FromClient(), client);
    feed(connection.FromServer(), server);
    if (s.received != session.ServerWrote.size()) state.SkipWithError("plaintext lost");
    benchmark::DoNotOptimize(s.received);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kResponse));
  state.counters["ns_per_unit"] =
      benchmark::Counter(static_cast<double>(state.iterations() * records),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_QuicDownload)
    ->ArgNames({"suite", "http3"})
    ->Args({0x1301, 0})
    ->Args({0x1301, 1})
    ->Args({0x1302, 0})
    ->Args({0x1303, 0})
    ->Args({0x1303, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TlsSameBytes)
    ->ArgNames({"suite", "record"})
    ->Args({0x1301, 1200})
    ->Args({0x1301, 16384})
    ->Args({0x1302, 1200})
    ->Args({0x1303, 1200})
    ->Args({0x1303, 16384})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
