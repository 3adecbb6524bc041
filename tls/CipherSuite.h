#pragma once  // The cipher suites the TLS stage decrypts: one record per suite, the only place
              // that knows a suite's number, name, cipher, MAC and hash.

#include <cstdint>
#include <string_view>

namespace orvanta::tls {

enum class BulkCipher : std::uint8_t {
  Aes128Gcm,
  Aes256Gcm,
  ChaCha20Poly1305,
  Aes128Cbc,
  Aes256Cbc
};
enum class HashKind : std::uint8_t { Sha1, Sha256, Sha384 };

struct CipherSuite {
  std::uint16_t Id;
  std::string_view Name;  // the IANA name
  bool Tls13;             // a TLS 1.3 suite (else TLS 1.2 only)
  BulkCipher Cipher;
  HashKind Prf;  // the PRF's hash (TLS 1.2), the HKDF hash (TLS 1.3)
  HashKind Mac;  // the record MAC's hash (CBC suites only)
};

/// The suite of that number; nullptr for one not decrypted here (TLS 1.2 suites other than
/// AES-GCM, ChaCha20-Poly1305 and AES-CBC with SHA-1/SHA-256/SHA-384 MACs, NULL and export
/// suites, ...).
[[nodiscard]] const CipherSuite* FindCipherSuite(std::uint16_t id);

[[nodiscard]] inline bool IsAead(BulkCipher c) {
  return c == BulkCipher::Aes128Gcm || c == BulkCipher::Aes256Gcm ||
         c == BulkCipher::ChaCha20Poly1305;
}
/// The bytes a protected record's fragment adds to its content at least: TLS 1.3 tag and inner
/// type; TLS 1.2 GCM explicit nonce and tag; ChaCha20 tag; CBC IV, MAC and one padding byte.
[[nodiscard]] std::uint32_t RecordOverhead(const CipherSuite& suite);
/// The bulk cipher's key size in bytes.
[[nodiscard]] std::uint32_t KeySize(BulkCipher c);
/// The hash's output size in bytes.
[[nodiscard]] std::uint32_t HashSize(HashKind h);
/// The name libcrypto fetches the hash and the cipher by ("SHA256", "AES-128-GCM").
[[nodiscard]] const char* HashName(HashKind h);
[[nodiscard]] const char* CipherName(BulkCipher c);

}  // namespace orvanta::tls
