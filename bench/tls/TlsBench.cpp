// Decryption speed of the TLS stage per cipher: a real session made by libssl (a 4 MiB
// response in full 16 KiB records, or in small records of 256 bytes) fed to a TlsConnection in
// pieces of 4,095 bytes, as the capture's datagrams come. Each iteration is one connection,
// handshake and key derivation included. Compare with `openssl speed -evp CIPHER` (docs/tls.md).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/CountingSink.h"
#include "tests/tls/TlsSessions.h"
#include "tls/TlsConnection.h"

namespace {

using namespace orvanta;
using tls::test::Bytes;

using bench::CountingSink;

struct Prepared {
  Bytes Client;
  Bytes Server;
  std::string KeyLog;
  std::size_t Plaintext = 0;
  std::size_t Records = 0;
};

Prepared Prepare(int version, const char* ciphers, std::size_t record) {
  tls::test::SessionOptions o;
  o.Version = version;
  o.Ciphers = ciphers;
  o.ResponseSize = 4u << 20;
  o.WriteSize = record;
  tls::test::SessionMaker maker(o);
  const tls::test::Session s = maker.Make();
  Prepared p{s.Stream(true), s.Stream(false), s.KeyLog, s.ServerWrote.size(), 0};
  p.Records = (p.Plaintext + record - 1) / record;
  return p;
}

void Feed(util::ByteSink& to, const Bytes& bytes) {
  constexpr std::size_t kDatagram = 4095;
  for (std::size_t at = 0; at < bytes.size(); at += kDatagram) {
    to.OnBytes(at, std::span<const std::uint8_t>(bytes).subspan(
                       at, std::min(kDatagram, bytes.size() - at)));
  }
}

void Decrypt(benchmark::State& state, const Prepared& p) {
  tls::KeyStore store;
  tls::KeyLogParser parser(store);
  parser.Feed(std::span(reinterpret_cast<const std::uint8_t*>(p.KeyLog.data()), p.KeyLog.size()));
  tls::HoldPool pool;
  for (auto _ : state) {
    CountingSink client;
    CountingSink server;
    tls::TlsConnection connection(store, pool, client, server);
    Feed(connection.FromClient(), p.Client);
    Feed(connection.FromServer(), p.Server);
    if (server.received != p.Plaintext) state.SkipWithError("plaintext lost");
    benchmark::DoNotOptimize(server.received);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.Plaintext));
  state.counters["records/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * p.Records), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  struct Suite {
    const char* Name;
    int Version;
    const char* Ciphers;
  };
  const Suite suites[] = {
      {"tls13/AES-128-GCM", TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256"},
      {"tls13/AES-256-GCM", TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384"},
      {"tls13/ChaCha20-Poly1305", TLS1_3_VERSION, "TLS_CHACHA20_POLY1305_SHA256"},
      {"tls12/AES-128-GCM", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"tls12/AES-256-GCM", TLS1_2_VERSION, "ECDHE-ECDSA-AES256-GCM-SHA384"},
      {"tls12/ChaCha20-Poly1305", TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305"},
      {"tls12/AES-128-CBC-SHA1-etm", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA"},
      {"tls12/AES-256-CBC-SHA384-etm", TLS1_2_VERSION, "ECDHE-ECDSA-AES256-SHA384"},
  };
  std::vector<std::unique_ptr<Prepared>> prepared;
  for (const Suite& s : suites) {
    for (std::size_t record : {std::size_t{16384}, std::size_t{256}}) {
      prepared.push_back(std::make_unique<Prepared>(Prepare(s.Version, s.Ciphers, record)));
      const Prepared* p = prepared.back().get();
      benchmark::RegisterBenchmark(
          (std::string(s.Name) + (record == 16384 ? "/16KiB" : "/256B")).c_str(),
          [p](benchmark::State& state) { Decrypt(state, *p); })
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
