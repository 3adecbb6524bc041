#pragma once  // Record keys from a connection's secrets: the TLS 1.2 key block and the TLS 1.3
              // traffic keys, both through libcrypto's KDFs (TLS1-PRF, HKDF).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "tls/CipherSuite.h"
#include "tls/KeyLog.h"

namespace orvanta::tls {

using ServerRandom = std::array<std::uint8_t, 32>;

/// One direction's record keys.
struct TrafficKeys {
  std::array<std::uint8_t, 32> Key{};
  std::array<std::uint8_t, 12> Iv{};  // TLS 1.3 and ChaCha20: 12 bytes; 1.2 GCM: the 4-byte salt
  std::array<std::uint8_t, 48> MacKey{};  // CBC suites only
  std::uint8_t KeySize = 0;
  std::uint8_t IvSize = 0;
  std::uint8_t MacKeySize = 0;
};

/// The TLS 1.2 PRF of the suite's hash: `out` filled from P_hash(secret, label + seed). False
/// when libcrypto fails.
[[nodiscard]] bool Tls12Prf(HashKind hash, std::span<const std::uint8_t> secret,
                            std::string_view label, std::span<const std::uint8_t> seed,
                            std::span<std::uint8_t> out);

/// HKDF-Extract(salt, input keying material) into `out` (the hash's size): the step that starts
/// a key schedule from fixed inputs, as QUIC's Initial secrets do from a connection ID.
[[nodiscard]] bool HkdfExtract(HashKind hash, std::span<const std::uint8_t> salt,
                               std::span<const std::uint8_t> input, std::span<std::uint8_t> out);

/// TLS 1.3 HKDF-Expand-Label(secret, label, context, out.size()): HKDF-Expand with the info
///   0 length (u16) | 2 label length (u8) | "tls13 " label | context length (u8) | context
[[nodiscard]] bool HkdfExpandLabel(HashKind hash, std::span<const std::uint8_t> secret,
                                   std::string_view label, std::span<const std::uint8_t> context,
                                   std::span<std::uint8_t> out);

/// The client's and the server's keys of a TLS 1.2 connection from its master secret: the key
/// block PRF(master, "key expansion", server random + client random) cut into the MAC keys,
/// the keys and the fixed IVs, in that order, client before server.
[[nodiscard]] bool Tls12Keys(const CipherSuite& suite, std::span<const std::uint8_t> master,
                             const ClientRandom& client_random, const ServerRandom& server_random,
                             TrafficKeys& client, TrafficKeys& server);

/// A TLS 1.3 direction's key and IV from its traffic secret ("key", "iv").
[[nodiscard]] bool Tls13Keys(const CipherSuite& suite, std::span<const std::uint8_t> secret,
                             TrafficKeys& out);

/// The traffic secret after a KeyUpdate: HKDF-Expand-Label(secret, "traffic upd", "", size).
[[nodiscard]] bool Tls13NextSecret(const CipherSuite& suite, const Secret& secret, Secret& out);

}  // namespace orvanta::tls
