// Writes the seed inputs of the TLS fuzz targets into CORPUS_FOLDER/<target>/ from real
// sessions that libssl makes in-process (the unit tests' generator). Run by hand when a
// target's input layout changes:
//   build/release/fuzz/orv_fuzz_make_tls_seeds fuzz/corpus

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tls/PcapngBlocks.h"
#include "tests/tls/TlsSessions.h"

namespace {

namespace fs = std::filesystem;
using orvanta::tls::test::Bytes;
using orvanta::tls::test::Pcapng;
using orvanta::tls::test::Session;
using orvanta::tls::test::SessionMaker;
using orvanta::tls::test::SessionOptions;

fs::path g_root;

void Save(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(g_root / target);
  std::ofstream out(g_root / target / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void PutBE16(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

/// The tls_connection layout: flags, key log, then the flights as operations; `hole_at` cuts
/// that many bytes into the server's third flight out as a hole.
Bytes ConnectionInput(const Session& s, std::uint8_t flags, std::size_t hole_at = 0) {
  Bytes out{flags};
  PutBE16(out, s.KeyLog.size());
  out.insert(out.end(), s.KeyLog.begin(), s.KeyLog.end());
  int server_flights = 0;
  for (const auto& f : s.Flights) {
    const std::uint8_t side = f.FromClient ? 0 : 1;
    const bool cut =
        !f.FromClient && ++server_flights == 3 && hole_at > 0 && hole_at < f.Data.size();
    for (std::size_t at = 0; at < f.Data.size(); at += 60000) {
      const std::size_t n = std::min<std::size_t>(60000, f.Data.size() - at);
      if (cut && at == 0) {
        out.push_back(side);
        PutBE16(out, hole_at);
        out.insert(out.end(), f.Data.begin(),
                   f.Data.begin() + static_cast<std::ptrdiff_t>(hole_at));
        out.push_back(static_cast<std::uint8_t>(side | 2));
        PutBE16(out, 40);
        const std::size_t rest = n - std::min(n, hole_at + 40);
        out.push_back(side);
        PutBE16(out, rest);
        out.insert(out.end(), f.Data.end() - static_cast<std::ptrdiff_t>(rest), f.Data.end());
        continue;
      }
      out.push_back(side);
      PutBE16(out, n);
      out.insert(out.end(), f.Data.begin() + static_cast<std::ptrdiff_t>(at),
                 f.Data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
  }
  out.push_back(4);  // the client's end
  PutBE16(out, 0);
  out.push_back(5);  // the server's
  PutBE16(out, 0);
  return out;
}

SessionOptions Small(int version, const char* ciphers) {
  SessionOptions o;
  o.Version = version;
  o.Ciphers = ciphers;
  o.RequestSize = 120;
  o.ResponseSize = 2500;
  o.WriteSize = 700;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  struct Seed {
    const char* Name;
    SessionOptions Options;
    std::uint8_t Flags;
    std::size_t HoleAt;
  };
  SessionOptions key_update = Small(TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384");
  key_update.KeyUpdate = true;
  SessionOptions cbc_mte = Small(TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA");
  cbc_mte.EncryptThenMac = false;
  const Seed seeds[] = {
      {"tls13_aes128gcm", Small(TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256"), 1, 0},
      {"tls13_chacha20_late_keys", Small(TLS1_3_VERSION, "TLS_CHACHA20_POLY1305_SHA256"), 2 | 4, 0},
      {"tls13_key_update", key_update, 1 | 4, 0},
      {"tls13_hole", Small(TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256"), 1, 100},
      {"tls12_gcm", Small(TLS1_2_VERSION, "ECDHE-ECDSA-AES256-GCM-SHA384"), 1 | 4, 0},
      {"tls12_chacha20_small_budget", Small(TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305"), 2 | 8,
       0},
      {"tls12_cbc_encrypt_then_mac", Small(TLS1_2_VERSION, "ECDHE-ECDSA-AES256-SHA384"), 1, 0},
      {"tls12_cbc_mac_then_encrypt_hole", cbc_mte, 1, 200},
      {"tls13_no_keys", Small(TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256"), 4, 0},
  };
  std::string all_keys;
  for (const Seed& seed : seeds) {
    SessionMaker maker(seed.Options);
    const Session s = maker.Make();
    if (!s.Ok) {
      std::fprintf(stderr, "%s: the session failed\n", seed.Name);
      return 1;
    }
    Save("tls_connection", seed.Name, ConnectionInput(s, seed.Flags, seed.HoleAt));
    all_keys += s.KeyLog;
  }
  // Key logs: real lines, and real lines with comments, CR LF, other labels and bad lines.
  Bytes log{17};
  log.insert(log.end(), all_keys.begin(), all_keys.end());
  Save("tls_keylog", "real_lines", log);
  const std::string mixed = "# comment\r\n" + all_keys.substr(0, 300) +
                            "\r\nCLIENT_EARLY_TRAFFIC_SECRET 00 11\nEXPORTER_SECRET " +
                            std::string(64, 'a') + " " + std::string(64, 'b') + "\n\x01\xfe\n" +
                            all_keys.substr(300, 400);
  Bytes mixed_log{3};
  mixed_log.insert(mixed_log.end(), mixed.begin(), mixed.end());
  Save("tls_keylog", "mixed_lines", mixed_log);
  // pcapng files with the key log embedded, both byte orders, a packet and another kind.
  for (bool little : {true, false}) {
    Pcapng file{little, {}};
    file.Section()
        .Interface()
        .Packet(60)
        .Secrets(0x544C534B, all_keys)
        .Packet(200)
        .Secrets(0x5353484B, "ssh");
    Bytes input{static_cast<std::uint8_t>(little ? 5 : 31)};
    input.insert(input.end(), file.Out.begin(), file.Out.end());
    Save("tls_secrets_block", little ? "little_endian" : "big_endian", input);
  }
  return 0;
}
