#include "tls/CipherSuite.h"

#include <algorithm>
#include <iterator>

namespace orvanta::tls {

namespace {

using B = BulkCipher;
using H = HashKind;

constexpr CipherSuite kSuites[] = {
    {0x1301, "TLS_AES_128_GCM_SHA256", true, B::Aes128Gcm, H::Sha256, H::Sha256},
    {0x1302, "TLS_AES_256_GCM_SHA384", true, B::Aes256Gcm, H::Sha384, H::Sha384},
    {0x1303, "TLS_CHACHA20_POLY1305_SHA256", true, B::ChaCha20Poly1305, H::Sha256, H::Sha256},
    // TLS 1.2 AEAD suites.
    {0x009C, "TLS_RSA_WITH_AES_128_GCM_SHA256", false, B::Aes128Gcm, H::Sha256, H::Sha256},
    {0x009D, "TLS_RSA_WITH_AES_256_GCM_SHA384", false, B::Aes256Gcm, H::Sha384, H::Sha384},
    {0x009E, "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", false, B::Aes128Gcm, H::Sha256, H::Sha256},
    {0x009F, "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", false, B::Aes256Gcm, H::Sha384, H::Sha384},
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", false, B::Aes128Gcm, H::Sha256, H::Sha256},
    {0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", false, B::Aes256Gcm, H::Sha384, H::Sha384},
    {0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", false, B::Aes128Gcm, H::Sha256, H::Sha256},
    {0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", false, B::Aes256Gcm, H::Sha384, H::Sha384},
    {0xCCA8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", false, B::ChaCha20Poly1305, H::Sha256,
     H::Sha256},
    {0xCCA9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", false, B::ChaCha20Poly1305, H::Sha256,
     H::Sha256},
    {0xCCAA, "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256", false, B::ChaCha20Poly1305, H::Sha256,
     H::Sha256},
    // TLS 1.2 CBC suites: the PRF is SHA-256 unless the suite names SHA-384.
    {0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA", false, B::Aes128Cbc, H::Sha256, H::Sha1},
    {0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA", false, B::Aes256Cbc, H::Sha256, H::Sha1},
    {0x003C, "TLS_RSA_WITH_AES_128_CBC_SHA256", false, B::Aes128Cbc, H::Sha256, H::Sha256},
    {0x003D, "TLS_RSA_WITH_AES_256_CBC_SHA256", false, B::Aes256Cbc, H::Sha256, H::Sha256},
    {0x0033, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", false, B::Aes128Cbc, H::Sha256, H::Sha1},
    {0x0039, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA", false, B::Aes256Cbc, H::Sha256, H::Sha1},
    {0x0067, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", false, B::Aes128Cbc, H::Sha256, H::Sha256},
    {0x006B, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", false, B::Aes256Cbc, H::Sha256, H::Sha256},
    {0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", false, B::Aes128Cbc, H::Sha256, H::Sha1},
    {0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", false, B::Aes256Cbc, H::Sha256, H::Sha1},
    {0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", false, B::Aes128Cbc, H::Sha256, H::Sha1},
    {0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", false, B::Aes256Cbc, H::Sha256, H::Sha1},
    {0xC023, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", false, B::Aes128Cbc, H::Sha256, H::Sha256},
    {0xC024, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", false, B::Aes256Cbc, H::Sha384, H::Sha384},
    {0xC027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", false, B::Aes128Cbc, H::Sha256, H::Sha256},
    {0xC028, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", false, B::Aes256Cbc, H::Sha384, H::Sha384},
};

}  // namespace

const CipherSuite* FindCipherSuite(std::uint16_t id) {
  const auto found = std::find_if(std::begin(kSuites), std::end(kSuites),
                                  [id](const CipherSuite& s) { return s.Id == id; });
  return found == std::end(kSuites) ? nullptr : found;
}

std::uint32_t RecordOverhead(const CipherSuite& suite) {
  constexpr std::uint32_t kTag = 16;
  if (suite.Tls13) return kTag + 1;
  switch (suite.Cipher) {
    case BulkCipher::Aes128Gcm:
    case BulkCipher::Aes256Gcm:
      return 8 + kTag;
    case BulkCipher::ChaCha20Poly1305:
      return kTag;
    case BulkCipher::Aes128Cbc:
    case BulkCipher::Aes256Cbc:
      return 16 + HashSize(suite.Mac) + 1;
  }
  return 0;
}

std::uint32_t KeySize(BulkCipher c) {
  return c == BulkCipher::Aes128Gcm || c == BulkCipher::Aes128Cbc ? 16 : 32;
}

std::uint32_t HashSize(HashKind h) {
  switch (h) {
    case HashKind::Sha1:
      return 20;
    case HashKind::Sha256:
      return 32;
    case HashKind::Sha384:
      return 48;
  }
  return 0;
}

const char* HashName(HashKind h) {
  switch (h) {
    case HashKind::Sha1:
      return "SHA1";
    case HashKind::Sha256:
      return "SHA256";
    case HashKind::Sha384:
      return "SHA384";
  }
  return "";
}

const char* CipherName(BulkCipher c) {
  switch (c) {
    case BulkCipher::Aes128Gcm:
      return "AES-128-GCM";
    case BulkCipher::Aes256Gcm:
      return "AES-256-GCM";
    case BulkCipher::ChaCha20Poly1305:
      return "ChaCha20-Poly1305";
    case BulkCipher::Aes128Cbc:
      return "AES-128-CBC";
    case BulkCipher::Aes256Cbc:
      return "AES-256-CBC";
  }
  return "";
}

}  // namespace orvanta::tls
