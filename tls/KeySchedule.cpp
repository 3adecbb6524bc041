#include "tls/KeySchedule.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>

namespace orvanta::tls {

namespace {

struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

/// Runs the KDF `name` with `params` into `out`.
bool Derive(const char* name, OSSL_PARAM* params, std::span<std::uint8_t> out) {
  const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, name, nullptr));
  if (!kdf) return false;
  const std::unique_ptr<EVP_KDF_CTX, KdfFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  return ctx && EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

void* Mutable(const void* p) {
  return const_cast<void*>(p);
}

}  // namespace

bool Tls12Prf(HashKind hash, std::span<const std::uint8_t> secret, std::string_view label,
              std::span<const std::uint8_t> seed, std::span<std::uint8_t> out) {
  std::array<std::uint8_t, 128> label_seed{};
  if (label.size() > label_seed.size() - seed.size() || seed.size() > label_seed.size()) {
    return false;
  }
  std::copy(label.begin(), label.end(), label_seed.begin());
  std::copy(seed.begin(), seed.end(),
            label_seed.begin() + static_cast<std::ptrdiff_t>(label.size()));
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(HashName(hash)), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, Mutable(secret.data()),
                                        secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, label_seed.data(),
                                        label.size() + seed.size()),
      OSSL_PARAM_construct_end(),
  };
  return Derive("TLS1-PRF", params, out);
}

bool HkdfExpandLabel(HashKind hash, std::span<const std::uint8_t> secret, std::string_view label,
                     std::span<const std::uint8_t> context, std::span<std::uint8_t> out) {
  constexpr std::string_view kPrefix = "tls13 ";
  std::array<std::uint8_t, 2 + 1 + 255 + 1 + 255> info{};
  const std::size_t label_size = kPrefix.size() + label.size();
  if (label_size > 255 || context.size() > 255 || out.size() > 0xFFFF) return false;
  std::size_t at = 0;
  info[at++] = static_cast<std::uint8_t>(out.size() >> 8);
  info[at++] = static_cast<std::uint8_t>(out.size());
  info[at++] = static_cast<std::uint8_t>(label_size);
  at = static_cast<std::size_t>(std::copy(kPrefix.begin(), kPrefix.end(), info.begin() + at) -
                                info.begin());
  at = static_cast<std::size_t>(std::copy(label.begin(), label.end(), info.begin() + at) -
                                info.begin());
  info[at++] = static_cast<std::uint8_t>(context.size());
  at = static_cast<std::size_t>(std::copy(context.begin(), context.end(), info.begin() + at) -
                                info.begin());
  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(HashName(hash)), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, Mutable(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), at),
      OSSL_PARAM_construct_end(),
  };
  return Derive("HKDF", params, out);
}

bool HkdfExtract(HashKind hash, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> input, std::span<std::uint8_t> out) {
  if (out.size() != HashSize(hash)) return false;
  int mode = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(HashName(hash)), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, Mutable(input.data()), input.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, Mutable(salt.data()), salt.size()),
      OSSL_PARAM_construct_end(),
  };
  return Derive("HKDF", params, out);
}

bool Tls12Keys(const CipherSuite& suite, std::span<const std::uint8_t> master,
               const ClientRandom& client_random, const ServerRandom& server_random,
               TrafficKeys& client, TrafficKeys& server) {
  if (suite.Tls13) return false;
  const bool aead = IsAead(suite.Cipher);
  const std::uint8_t mac_size = aead ? 0 : static_cast<std::uint8_t>(HashSize(suite.Mac));
  const std::uint8_t key_size = static_cast<std::uint8_t>(KeySize(suite.Cipher));
  // GCM: a 4-byte salt before the record's explicit nonce; ChaCha20: a 12-byte IV; CBC: the
  // IV travels in each record.
  const std::uint8_t iv_size = suite.Cipher == BulkCipher::ChaCha20Poly1305 ? 12 : aead ? 4 : 0;
  std::array<std::uint8_t, 64> seed{};
  std::copy(server_random.begin(), server_random.end(), seed.begin());
  std::copy(client_random.begin(), client_random.end(), seed.begin() + 32);
  std::array<std::uint8_t, 2 * (48 + 32 + 12)> block{};
  const std::size_t size = 2u * (mac_size + key_size + iv_size);
  if (!Tls12Prf(suite.Prf, master, "key expansion", seed, std::span(block).first(size))) {
    return false;
  }
  const std::uint8_t* at = block.data();
  auto take = [&at](std::uint8_t* to, std::size_t n) {
    std::copy(at, at + n, to);
    at += n;
  };
  for (TrafficKeys* keys : {&client, &server}) {
    *keys = TrafficKeys{};
    keys->MacKeySize = mac_size;
    keys->KeySize = key_size;
    keys->IvSize = iv_size;
  }
  take(client.MacKey.data(), mac_size);
  take(server.MacKey.data(), mac_size);
  take(client.Key.data(), key_size);
  take(server.Key.data(), key_size);
  take(client.Iv.data(), iv_size);
  take(server.Iv.data(), iv_size);
  return true;
}

bool Tls13Keys(const CipherSuite& suite, std::span<const std::uint8_t> secret, TrafficKeys& out) {
  out = TrafficKeys{};
  out.KeySize = static_cast<std::uint8_t>(KeySize(suite.Cipher));
  out.IvSize = 12;
  return suite.Tls13 &&
         HkdfExpandLabel(suite.Prf, secret, "key", {}, std::span(out.Key).first(out.KeySize)) &&
         HkdfExpandLabel(suite.Prf, secret, "iv", {}, std::span(out.Iv).first(out.IvSize));
}

bool Tls13NextSecret(const CipherSuite& suite, const Secret& secret, Secret& out) {
  out = Secret{};
  out.Size = secret.Size;
  return HkdfExpandLabel(suite.Prf, secret.View(), "traffic upd", {},
                         std::span(out.Bytes).first(out.Size));
}

}  // namespace orvanta::tls
