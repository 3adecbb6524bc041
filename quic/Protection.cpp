#include "quic/Protection.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "tls/KeySchedule.h"

namespace orvanta::quic {

namespace {

constexpr std::size_t kIvSize = 12;

const char* MaskCipherName(tls::BulkCipher c) {
  switch (c) {
    case tls::BulkCipher::Aes128Gcm:
      return "AES-128-ECB";
    case tls::BulkCipher::Aes256Gcm:
      return "AES-256-ECB";
    case tls::BulkCipher::ChaCha20Poly1305:
      return "ChaCha20";
    default:
      return nullptr;  // CBC suites are TLS 1.2 only: never a QUIC suite
  }
}

bool Expand(const tls::CipherSuite& suite, std::span<const std::uint8_t> secret,
            std::string_view label, std::span<std::uint8_t> out) {
  return tls::HkdfExpandLabel(suite.Prf, secret, label, {}, out);
}

}  // namespace

const tls::CipherSuite& InitialSuite() {
  static const tls::CipherSuite* const suite = tls::FindCipherSuite(0x1301);
  return *suite;
}

bool InitialSecrets(const Version& version, std::span<const std::uint8_t> dcid, tls::Secret& client,
                    tls::Secret& server) {
  constexpr std::size_t kSize = 32;
  std::array<std::uint8_t, kSize> initial{};
  client = tls::Secret{};
  server = tls::Secret{};
  client.Size = kSize;
  server.Size = kSize;
  return tls::HkdfExtract(tls::HashKind::Sha256, version.InitialSalt, dcid, initial) &&
         tls::HkdfExpandLabel(tls::HashKind::Sha256, initial, "client in", {},
                              std::span(client.Bytes).first(kSize)) &&
         tls::HkdfExpandLabel(tls::HashKind::Sha256, initial, "server in", {},
                              std::span(server.Bytes).first(kSize));
}

bool NextSecret(const tls::CipherSuite& suite, const Version& version, const tls::Secret& secret,
                tls::Secret& out) {
  out = tls::Secret{};
  out.Size = secret.Size;
  return Expand(suite, secret.View(), version.KuLabel, std::span(out.Bytes).first(out.Size));
}

// --- HeaderKey --------------------------------------------------------------------------------

HeaderKey::~HeaderKey() {
  Clear();
}

void HeaderKey::Clear() {
  EVP_CIPHER_CTX_free(ctx_);
  EVP_CIPHER_free(cipher_);
  ctx_ = nullptr;
  cipher_ = nullptr;
}

bool HeaderKey::Set(const tls::CipherSuite& suite, const Version& version,
                    std::span<const std::uint8_t> secret) {
  Clear();
  const char* name = MaskCipherName(suite.Cipher);
  std::array<std::uint8_t, 32> key{};
  const std::size_t key_size = tls::KeySize(suite.Cipher);
  if (name == nullptr || !Expand(suite, secret, version.HpLabel, std::span(key).first(key_size))) {
    return false;
  }
  chacha_ = suite.Cipher == tls::BulkCipher::ChaCha20Poly1305;
  ctx_ = EVP_CIPHER_CTX_new();
  cipher_ = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (ctx_ == nullptr || cipher_ == nullptr ||
      EVP_EncryptInit_ex(ctx_, cipher_, nullptr, key.data(), nullptr) != 1) {
    Clear();
    return false;
  }
  if (!chacha_) EVP_CIPHER_CTX_set_padding(ctx_, 0);
  return true;
}

bool HeaderKey::Mask(std::span<const std::uint8_t> sample,
                     std::array<std::uint8_t, kMaskSize>& mask) {
  if (ctx_ == nullptr || sample.size() != kSampleSize) return false;
  int n = 0;
  if (chacha_) {
    // The sample is ChaCha20's 16-byte IV as libcrypto takes it: the block counter (32 bits,
    // little-endian) and then the nonce.
    static constexpr std::array<std::uint8_t, kMaskSize> kZeros{};
    return EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, sample.data()) == 1 &&
           EVP_EncryptUpdate(ctx_, mask.data(), &n, kZeros.data(), kMaskSize) == 1 &&
           n == static_cast<int>(kMaskSize);
  }
  std::array<std::uint8_t, kSampleSize> block{};
  if (EVP_EncryptUpdate(ctx_, block.data(), &n, sample.data(), kSampleSize) != 1 ||
      n != static_cast<int>(kSampleSize)) {
    return false;
  }
  std::copy_n(block.begin(), kMaskSize, mask.begin());
  return true;
}

// --- PayloadKey -------------------------------------------------------------------------------

PayloadKey::~PayloadKey() {
  EVP_CIPHER_CTX_free(ctx_);
  EVP_CIPHER_free(cipher_);
}

void PayloadKey::Clear() {
  active_ = false;
}

void PayloadKey::Swap(PayloadKey& other) {
  std::swap(ctx_, other.ctx_);
  std::swap(cipher_, other.cipher_);
  std::swap(kind_, other.kind_);
  std::swap(iv_, other.iv_);
  std::swap(active_, other.active_);
}

bool PayloadKey::Set(const tls::CipherSuite& suite, const Version& version,
                     std::span<const std::uint8_t> secret) {
  active_ = false;
  if (!tls::IsAead(suite.Cipher)) return false;
  std::array<std::uint8_t, 32> key{};
  const std::size_t key_size = tls::KeySize(suite.Cipher);
  if (!Expand(suite, secret, version.KeyLabel, std::span(key).first(key_size)) ||
      !Expand(suite, secret, version.IvLabel, iv_)) {
    return false;
  }
  // The context and the fetched cipher are kept across keys of the same cipher: a key update
  // only sets the new key.
  if (cipher_ != nullptr && kind_ != suite.Cipher) {
    EVP_CIPHER_free(cipher_);
    cipher_ = nullptr;
  }
  kind_ = suite.Cipher;
  if (cipher_ == nullptr) cipher_ = EVP_CIPHER_fetch(nullptr, tls::CipherName(kind_), nullptr);
  if (ctx_ == nullptr) ctx_ = EVP_CIPHER_CTX_new();
  if (cipher_ == nullptr || ctx_ == nullptr ||
      EVP_DecryptInit_ex(ctx_, cipher_, nullptr, key.data(), nullptr) != 1) {
    return false;
  }
  active_ = true;
  return true;
}

std::int32_t PayloadKey::Open(std::uint64_t number, const HeaderParts& header,
                              std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) {
  if (!active_ || sealed.size() < kTagSize || out.size() < sealed.size()) return -1;
  std::array<std::uint8_t, kIvSize> nonce = iv_;
  for (std::size_t i = 0; i < 8; ++i) {
    nonce[kIvSize - 1 - i] ^= static_cast<std::uint8_t>(number >> (8 * i));
  }
  const std::size_t size = sealed.size() - kTagSize;
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy_n(sealed.data() + size, kTagSize, tag.data());
  int n = 0;
  int last = 0;
  if (EVP_DecryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
      EVP_DecryptUpdate(ctx_, nullptr, &n, &header.First, 1) != 1 ||
      (!header.Middle.empty() && EVP_DecryptUpdate(ctx_, nullptr, &n, header.Middle.data(),
                                                   static_cast<int>(header.Middle.size())) != 1) ||
      EVP_DecryptUpdate(ctx_, nullptr, &n, header.Number.data(),
                        static_cast<int>(header.Number.size())) != 1 ||
      EVP_DecryptUpdate(ctx_, out.data(), &n, sealed.data(), static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx_, out.data() + n, &last) != 1) {
    return -1;
  }
  return static_cast<std::int32_t>(size);
}

// --- Retry and packet numbers -----------------------------------------------------------------

bool RetryTagValid(const Version& version, std::span<const std::uint8_t> packet,
                   std::span<const std::uint8_t> original_dcid) {
  if (packet.size() < kTagSize || original_dcid.size() > 255) return false;
  struct Free {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
  };
  const std::unique_ptr<EVP_CIPHER_CTX, Free> ctx(EVP_CIPHER_CTX_new());
  const std::unique_ptr<EVP_CIPHER, Free> cipher(EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr));
  const std::uint8_t odcid_size = static_cast<std::uint8_t>(original_dcid.size());
  const std::size_t body = packet.size() - kTagSize;
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy_n(packet.data() + body, kTagSize, tag.data());
  int n = 0;
  int last = 0;
  std::uint8_t none = 0;
  return ctx && cipher &&
         EVP_DecryptInit_ex(ctx.get(), cipher.get(), nullptr, version.RetryKey.data(),
                            version.RetryNonce.data()) == 1 &&
         EVP_DecryptUpdate(ctx.get(), nullptr, &n, &odcid_size, 1) == 1 &&
         (original_dcid.empty() ||
          EVP_DecryptUpdate(ctx.get(), nullptr, &n, original_dcid.data(),
                            static_cast<int>(original_dcid.size())) == 1) &&
         EVP_DecryptUpdate(ctx.get(), nullptr, &n, packet.data(), static_cast<int>(body)) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), &none, &last) == 1;
}

std::uint64_t ExpandPacketNumber(std::int64_t largest, std::uint64_t truncated, unsigned bits) {
  const std::int64_t expected = largest + 1;
  const std::int64_t window = std::int64_t{1} << bits;
  const std::int64_t half = window / 2;
  const std::int64_t candidate =
      (expected & ~(window - 1)) | static_cast<std::int64_t>(truncated & (window - 1));
  constexpr std::int64_t kLimit = std::int64_t{1} << 62;
  if (candidate <= expected - half && candidate < kLimit - window) {
    return static_cast<std::uint64_t>(candidate + window);
  }
  if (candidate > expected + half && candidate >= window) {
    return static_cast<std::uint64_t>(candidate - window);
  }
  return static_cast<std::uint64_t>(candidate);
}

}  // namespace orvanta::quic
