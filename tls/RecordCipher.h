#pragma once  // Opening one protected TLS record: authentication, then its plaintext (libcrypto).

// A record as it travels, and what is authenticated:
//
//   0 type | 1 version (u16) | 3 length L (u16) | 5 fragment of L bytes
//
//   TLS 1.3        fragment = AEAD(content | type | zero padding) | 16-byte tag
//                  nonce = IV xor sequence number; additional data = the 5-byte header
//   TLS 1.2 GCM    fragment = explicit nonce (8) | ciphertext | tag (16); nonce = salt | explicit
//   TLS 1.2 ChaCha fragment = ciphertext | tag (16); nonce = IV xor sequence number
//                  additional data (both) = sequence (u64) | type | version | plaintext length
//   TLS 1.2 CBC    fragment = IV (16) | CBC(content | MAC | padding | padding length)
//                  MAC = HMAC(sequence | type | version | content length | content)
//   ... encrypt-then-MAC: fragment = IV | CBC(content | padding | padding length) | MAC, the MAC
//                  over sequence | type | version | length of IV and ciphertext | IV | ciphertext
//
// The libcrypto contexts are made once, when the keys are set; opening a record allocates
// nothing.

#include <cstdint>
#include <span>

#include "tls/CipherSuite.h"
#include "tls/KeySchedule.h"

struct evp_cipher_ctx_st;
struct evp_cipher_st;
struct evp_mac_ctx_st;

namespace orvanta::tls {

inline constexpr std::size_t kRecordHeader = 5;
/// The largest plaintext fragment, and the largest protected fragment either version allows.
inline constexpr std::size_t kMaxPlaintext = 16384;
inline constexpr std::size_t kMaxFragment = kMaxPlaintext + 2048;

/// One direction's record protection: a suite's cipher (and MAC) with one set of keys.
class RecordCipher {
 public:
  RecordCipher() = default;
  ~RecordCipher();
  RecordCipher(const RecordCipher&) = delete;
  RecordCipher& operator=(const RecordCipher&) = delete;

  /// Takes the keys of `suite` (TLS 1.3 when suite.Tls13). `encrypt_then_mac` matters for CBC
  /// suites only. False when libcrypto refuses; the cipher is not active then.
  [[nodiscard]] bool Set(const CipherSuite& suite, const TrafficKeys& keys, bool encrypt_then_mac);
  [[nodiscard]] bool Active() const { return active_; }

  /// Authenticates and decrypts `record` (header and fragment) as record number `sequence`.
  /// On success returns the content's size (its bytes at the start of `out`, which must have
  /// room for the fragment) and its content type in `type` (TLS 1.3: the inner type). Returns
  /// -1 when the record fails authentication or cannot be a record of this protection.
  std::int32_t Open(std::span<const std::uint8_t> record, std::uint64_t sequence,
                    std::span<std::uint8_t> out, std::uint8_t& type);

  /// TLS 1.2 GCM: the record's explicit nonce, which senders set to the sequence number; false
  /// for other protections or a fragment too short to hold it.
  [[nodiscard]] bool ExplicitNonce(std::span<const std::uint8_t> record,
                                   std::uint64_t& nonce) const;

 private:
  std::int32_t OpenAead(std::span<const std::uint8_t> record, std::uint64_t sequence,
                        std::span<std::uint8_t> out, std::uint8_t& type);
  std::int32_t OpenCbc(std::span<const std::uint8_t> record, std::uint64_t sequence,
                       std::span<std::uint8_t> out, std::uint8_t& type);
  bool MacMatches(std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> data,
                  std::span<const std::uint8_t> expected);
  void Free();

  evp_cipher_ctx_st* ctx_ = nullptr;
  evp_cipher_st* cipher_ = nullptr;
  evp_mac_ctx_st* mac_ = nullptr;
  bool active_ = false;
  bool tls13_ = false;
  bool gcm12_ = false;  // TLS 1.2 GCM: salt + explicit nonce
  bool aead_ = false;
  bool encrypt_then_mac_ = false;
  std::uint8_t mac_size_ = 0;
  TrafficKeys keys_{};
};

}  // namespace orvanta::tls
