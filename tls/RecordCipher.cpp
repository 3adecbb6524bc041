#include "tls/RecordCipher.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>

#include "util/ByteReader.h"

namespace orvanta::tls {

namespace {

constexpr std::size_t kTag = 16;
constexpr std::size_t kExplicitNonce = 8;
constexpr std::size_t kCbcBlock = 16;

void PutBE64(std::uint8_t* at, std::uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    at[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

/// sequence (u64) | type | version | length: the additional data of TLS 1.2 records, and the
/// start of what their MAC covers.
std::array<std::uint8_t, 13> SequenceHeader(std::uint64_t sequence,
                                            std::span<const std::uint8_t> header,
                                            std::size_t length) {
  std::array<std::uint8_t, 13> out{};
  PutBE64(out.data(), sequence);
  out[8] = header[0];
  out[9] = header[1];
  out[10] = header[2];
  out[11] = static_cast<std::uint8_t>(length >> 8);
  out[12] = static_cast<std::uint8_t>(length);
  return out;
}

}  // namespace

RecordCipher::~RecordCipher() {
  Free();
}

void RecordCipher::Free() {
  EVP_CIPHER_CTX_free(ctx_);
  EVP_CIPHER_free(cipher_);
  EVP_MAC_CTX_free(mac_);
  ctx_ = nullptr;
  cipher_ = nullptr;
  mac_ = nullptr;
  active_ = false;
}

bool RecordCipher::Set(const CipherSuite& suite, const TrafficKeys& keys, bool encrypt_then_mac) {
  Free();
  keys_ = keys;
  tls13_ = suite.Tls13;
  aead_ = IsAead(suite.Cipher);
  gcm12_ = !tls13_ && aead_ && suite.Cipher != BulkCipher::ChaCha20Poly1305;
  encrypt_then_mac_ = encrypt_then_mac && !aead_;
  mac_size_ = aead_ ? 0 : static_cast<std::uint8_t>(HashSize(suite.Mac));
  ctx_ = EVP_CIPHER_CTX_new();
  cipher_ = EVP_CIPHER_fetch(nullptr, CipherName(suite.Cipher), nullptr);
  if (ctx_ == nullptr || cipher_ == nullptr ||
      EVP_DecryptInit_ex(ctx_, cipher_, nullptr, keys_.Key.data(), nullptr) != 1) {
    Free();
    return false;
  }
  if (!aead_) {
    EVP_CIPHER_CTX_set_padding(ctx_, 0);
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    mac_ = mac == nullptr ? nullptr : EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);  // the context keeps its own reference
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                         const_cast<char*>(HashName(suite.Mac)), 0),
        OSSL_PARAM_construct_end(),
    };
    if (mac_ == nullptr || EVP_MAC_init(mac_, keys_.MacKey.data(), keys_.MacKeySize, params) != 1) {
      Free();
      return false;
    }
  }
  active_ = true;
  return true;
}

bool RecordCipher::ExplicitNonce(std::span<const std::uint8_t> record, std::uint64_t& nonce) const {
  if (!active_ || !gcm12_) return false;
  util::ByteReader r(record);
  nonce = r.BE64(kRecordHeader);
  return r.ok();
}

std::int32_t RecordCipher::Open(std::span<const std::uint8_t> record, std::uint64_t sequence,
                                std::span<std::uint8_t> out, std::uint8_t& type) {
  if (!active_ || record.size() < kRecordHeader || record.size() - kRecordHeader > out.size()) {
    return -1;
  }
  return aead_ ? OpenAead(record, sequence, out, type) : OpenCbc(record, sequence, out, type);
}

std::int32_t RecordCipher::OpenAead(std::span<const std::uint8_t> record, std::uint64_t sequence,
                                    std::span<std::uint8_t> out, std::uint8_t& type) {
  const auto header = record.first(kRecordHeader);
  auto fragment = record.subspan(kRecordHeader);
  std::array<std::uint8_t, 12> nonce{};
  if (gcm12_) {
    if (fragment.size() < kExplicitNonce + kTag) return -1;
    std::copy_n(keys_.Iv.data(), 4, nonce.data());
    std::copy_n(fragment.data(), kExplicitNonce, nonce.data() + 4);
    fragment = fragment.subspan(kExplicitNonce);
  } else {
    if (fragment.size() < kTag) return -1;
    nonce = keys_.Iv;
    std::array<std::uint8_t, 8> number{};
    PutBE64(number.data(), sequence);
    for (std::size_t i = 0; i < 8; ++i) nonce[4 + i] ^= number[i];
  }
  const std::size_t size = fragment.size() - kTag;
  std::array<std::uint8_t, kTag> tag{};
  std::copy_n(fragment.data() + size, kTag, tag.data());
  const auto aad12 = SequenceHeader(sequence, header, size);
  const std::span<const std::uint8_t> aad = tls13_ ? header : std::span(aad12);
  int n = 0;
  int last = 0;
  if (EVP_DecryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
      EVP_DecryptUpdate(ctx_, nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx_, out.data(), &n, fragment.data(), static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kTag, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx_, out.data() + n, &last) != 1) {
    return -1;
  }
  if (!tls13_) {
    type = header[0];
    return static_cast<std::int32_t>(size);
  }
  // content | type | zeros: the type is the last byte that is not zero.
  std::size_t end = size;
  while (end > 0 && out[end - 1] == 0) --end;
  if (end == 0) return -1;
  type = out[end - 1];
  return static_cast<std::int32_t>(end - 1);
}

std::int32_t RecordCipher::OpenCbc(std::span<const std::uint8_t> record, std::uint64_t sequence,
                                   std::span<std::uint8_t> out, std::uint8_t& type) {
  const auto header = record.first(kRecordHeader);
  auto fragment = record.subspan(kRecordHeader);
  type = header[0];
  if (encrypt_then_mac_) {
    if (fragment.size() < kCbcBlock + kCbcBlock + mac_size_) return -1;
    const auto sealed = fragment.first(fragment.size() - mac_size_);
    const auto prefix = SequenceHeader(sequence, header, sealed.size());
    if (!MacMatches(prefix, sealed, fragment.last(mac_size_))) return -1;
    fragment = sealed;
  }
  if (fragment.size() < 2 * kCbcBlock || fragment.size() % kCbcBlock != 0) return -1;
  const auto iv = fragment.first(kCbcBlock);
  const auto sealed = fragment.subspan(kCbcBlock);
  int n = 0;
  int last = 0;
  if (EVP_DecryptInit_ex(ctx_, nullptr, nullptr, nullptr, iv.data()) != 1 ||
      EVP_DecryptUpdate(ctx_, out.data(), &n, sealed.data(), static_cast<int>(sealed.size())) !=
          1 ||
      EVP_DecryptFinal_ex(ctx_, out.data() + n, &last) != 1) {
    return -1;
  }
  const std::size_t size = sealed.size();
  const std::size_t padding = out[size - 1];
  const std::size_t trailer = padding + 1 + (encrypt_then_mac_ ? 0 : mac_size_);
  if (trailer > size) return -1;
  for (std::size_t i = size - padding - 1; i < size - 1; ++i) {
    if (out[i] != padding) return -1;
  }
  const std::size_t content = size - trailer;
  if (!encrypt_then_mac_) {
    const auto prefix = SequenceHeader(sequence, header, content);
    if (!MacMatches(prefix, out.first(content), out.subspan(content, mac_size_))) return -1;
  }
  return static_cast<std::int32_t>(content);
}

bool RecordCipher::MacMatches(std::span<const std::uint8_t> prefix,
                              std::span<const std::uint8_t> data,
                              std::span<const std::uint8_t> expected) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
  std::size_t size = 0;
  // Initialising without a key starts over with the key already set.
  if (EVP_MAC_init(mac_, nullptr, 0, nullptr) != 1 ||
      EVP_MAC_update(mac_, prefix.data(), prefix.size()) != 1 ||
      EVP_MAC_update(mac_, data.data(), data.size()) != 1 ||
      EVP_MAC_final(mac_, mac.data(), &size, mac.size()) != 1) {
    return false;
  }
  return size == expected.size() && std::equal(expected.begin(), expected.end(), mac.begin());
}

}  // namespace orvanta::tls
