#pragma once  // Test builder of QUIC traffic: TLS handshake messages, frames and packets we choose,
              // protected with libcrypto on the sending side's own code (not the stage's), and a
              // scripted connection of both peers with its key log.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quic/Version.h"
#include "tls/CipherSuite.h"
#include "tls/KeyLog.h"
#include "tls/KeySchedule.h"

namespace orvanta::test::quic {

using Bytes = std::vector<std::uint8_t>;

inline Bytes FromHex(std::string_view hex) {
  Bytes out;
  int high = -1;
  for (const char c : hex) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

inline std::string ToHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

inline Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

inline void Append(Bytes& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

inline void PutBE(Bytes& out, std::uint64_t value, int size) {
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

/// The shortest encoding of a variable-length integer (or `size` bytes when given).
inline void PutVarint(Bytes& out, std::uint64_t value, int size = 0) {
  if (size == 0) size = value < 64 ? 1 : value < 16384 ? 2 : value < (1u << 30) ? 4 : 8;
  const std::uint8_t prefix = size == 1 ? 0x00 : size == 2 ? 0x40 : size == 4 ? 0x80 : 0xc0;
  const std::size_t at = out.size();
  PutBE(out, value, size);
  out[at] |= prefix;
}

// --- TLS handshake messages ---------------------------------------------------------------------

inline Bytes HandshakeMessage(std::uint8_t type, const Bytes& body) {
  Bytes out{type};
  PutBE(out, body.size(), 3);
  Append(out, body);
  return out;
}

inline void Extension(Bytes& block, std::uint16_t type, const Bytes& data) {
  PutBE(block, type, 2);
  PutBE(block, data.size(), 2);
  Append(block, data);
}

inline Bytes AlpnExtension(std::string_view protocol) {
  Bytes list{static_cast<std::uint8_t>(protocol.size())};
  Append(list, Text(protocol));
  Bytes data;
  PutBE(data, list.size(), 2);
  Append(data, list);
  return data;
}

/// A TLS 1.3 ClientHello as a QUIC client sends it (its transport parameters left empty).
inline Bytes ClientHello(const tls::ClientRandom& random, std::string_view server_name) {
  Bytes body{0x03, 0x03};
  Append(body, random);
  body.push_back(0);  // no session id
  PutBE(body, 6, 2);
  PutBE(body, 0x1301, 2);
  PutBE(body, 0x1302, 2);
  PutBE(body, 0x1303, 2);
  body.push_back(1);
  body.push_back(0);
  Bytes extensions;
  Bytes name{0};
  PutBE(name, server_name.size(), 2);
  Append(name, Text(server_name));
  Bytes sni;
  PutBE(sni, name.size(), 2);
  Append(sni, name);
  Extension(extensions, 0, sni);
  Extension(extensions, 43, {2, 0x03, 0x04});
  Extension(extensions, 16, AlpnExtension("h3"));
  Extension(extensions, 57, {});
  PutBE(body, extensions.size(), 2);
  Append(body, extensions);
  return HandshakeMessage(1, body);
}

inline Bytes ServerHello(std::uint16_t suite, bool psk = false) {
  Bytes body{0x03, 0x03};
  for (int i = 0; i < 32; ++i) body.push_back(static_cast<std::uint8_t>(0x40 + i));
  body.push_back(0);
  PutBE(body, suite, 2);
  body.push_back(0);
  Bytes extensions;
  Extension(extensions, 43, {0x03, 0x04});
  Extension(extensions, 51, {0x00, 0x1d, 0x00, 0x01, 0x07});
  if (psk) Extension(extensions, 41, {0x00, 0x00});
  PutBE(body, extensions.size(), 2);
  Append(body, extensions);
  return HandshakeMessage(2, body);
}

inline Bytes EncryptedExtensions(std::string_view alpn, const Bytes& transport_parameters) {
  Bytes extensions;
  if (!alpn.empty()) Extension(extensions, 16, AlpnExtension(alpn));
  Extension(extensions, 57, transport_parameters);
  Bytes body;
  PutBE(body, extensions.size(), 2);
  Append(body, extensions);
  return HandshakeMessage(8, body);
}

/// The preferred_address transport parameter naming `cid`.
inline Bytes PreferredAddress(const Bytes& cid) {
  Bytes value(4 + 2 + 16 + 2, 0);
  value.push_back(static_cast<std::uint8_t>(cid.size()));
  Append(value, cid);
  value.resize(value.size() + 16, 0x5a);
  Bytes out;
  PutVarint(out, 0x0d);
  PutVarint(out, value.size());
  Append(out, value);
  return out;
}

// --- Frames -------------------------------------------------------------------------------------

class FrameList {
 public:
  FrameList& Padding(std::size_t n) {
    bytes_.resize(bytes_.size() + n, 0);
    return *this;
  }
  FrameList& Ping() {
    bytes_.push_back(0x01);
    return *this;
  }
  FrameList& Ack(std::uint64_t largest) {
    PutVarint(bytes_, 0x02);
    PutVarint(bytes_, largest);
    PutVarint(bytes_, 0);
    PutVarint(bytes_, 0);
    PutVarint(bytes_, 0);
    return *this;
  }
  FrameList& Crypto(std::uint64_t offset, std::span<const std::uint8_t> data) {
    PutVarint(bytes_, 0x06);
    PutVarint(bytes_, offset);
    PutVarint(bytes_, data.size());
    Append(bytes_, data);
    return *this;
  }
  /// A STREAM frame with its offset and length (`last`: the packet's last frame, its data
  /// running to the end without a length).
  FrameList& Stream(std::uint64_t id, std::uint64_t offset, std::span<const std::uint8_t> data,
                    bool fin = false, bool last = false) {
    std::uint8_t type = 0x08 | 0x04;
    if (!last) type |= 0x02;
    if (fin) type |= 0x01;
    bytes_.push_back(type);
    PutVarint(bytes_, id);
    PutVarint(bytes_, offset);
    if (!last) PutVarint(bytes_, data.size());
    Append(bytes_, data);
    return *this;
  }
  FrameList& ResetStream(std::uint64_t id, std::uint64_t error, std::uint64_t final_size) {
    bytes_.push_back(0x04);
    PutVarint(bytes_, id);
    PutVarint(bytes_, error);
    PutVarint(bytes_, final_size);
    return *this;
  }
  FrameList& NewConnectionId(std::uint64_t sequence, std::uint64_t retire_prior_to,
                             const Bytes& cid) {
    bytes_.push_back(0x18);
    PutVarint(bytes_, sequence);
    PutVarint(bytes_, retire_prior_to);
    bytes_.push_back(static_cast<std::uint8_t>(cid.size()));
    Append(bytes_, cid);
    bytes_.resize(bytes_.size() + 16, 0xee);
    return *this;
  }
  FrameList& RetireConnectionId(std::uint64_t sequence) {
    bytes_.push_back(0x19);
    PutVarint(bytes_, sequence);
    return *this;
  }
  FrameList& ConnectionClose(std::uint64_t error) {
    bytes_.push_back(0x1d);
    PutVarint(bytes_, error);
    PutVarint(bytes_, 0);
    return *this;
  }
  FrameList& HandshakeDone() {
    bytes_.push_back(0x1e);
    return *this;
  }
  FrameList& Raw(std::span<const std::uint8_t> bytes) {
    Append(bytes_, bytes);
    return *this;
  }
  [[nodiscard]] const Bytes& Get() const { return bytes_; }

 private:
  Bytes bytes_;
};

// --- Protection (the sender's side) -------------------------------------------------------------

/// One direction's sealing keys from a secret, as a sender derives and uses them.
class Protector {
 public:
  Protector() = default;
  /// `hp_secret`: the secret the header protection key comes from, when not `secret` (after a
  /// key update it stays the first one's).
  Protector(const tls::CipherSuite& suite, const orvanta::quic::Version& version,
            std::span<const std::uint8_t> secret, std::span<const std::uint8_t> hp_secret = {})
      : suite_(&suite), version_(&version) {
    if (hp_secret.empty()) hp_secret = secret;
    key_.resize(tls::KeySize(suite.Cipher));
    hp_.resize(tls::KeySize(suite.Cipher));
    (void)tls::HkdfExpandLabel(suite.Prf, secret, version.KeyLabel, {}, key_);
    (void)tls::HkdfExpandLabel(suite.Prf, secret, version.IvLabel, {}, iv_);
    (void)tls::HkdfExpandLabel(suite.Prf, hp_secret, version.HpLabel, {}, hp_);
  }
  [[nodiscard]] bool Ready() const { return suite_ != nullptr; }
  [[nodiscard]] const Bytes& Key() const { return key_; }
  [[nodiscard]] const std::array<std::uint8_t, 12>& Iv() const { return iv_; }
  [[nodiscard]] const Bytes& Hp() const { return hp_; }

  /// The packet: `header` (unprotected, ending with the packet number of `number_size`
  /// bytes), the payload sealed after it, then header protection applied.
  [[nodiscard]] Bytes Seal(Bytes header, std::size_t number_size, std::uint64_t number,
                           const Bytes& payload) const {
    std::array<std::uint8_t, 12> nonce = iv_;
    for (int i = 0; i < 8; ++i) nonce[11 - i] ^= static_cast<std::uint8_t>(number >> (8 * i));
    const EVP_CIPHER* aead = suite_->Cipher == tls::BulkCipher::Aes128Gcm ? EVP_aes_128_gcm()
                             : suite_->Cipher == tls::BulkCipher::Aes256Gcm
                                 ? EVP_aes_256_gcm()
                                 : EVP_chacha20_poly1305();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes sealed(payload.size() + 16);
    int n = 0;
    int total = 0;
    EVP_EncryptInit_ex(ctx, aead, nullptr, key_.data(), nonce.data());
    EVP_EncryptUpdate(ctx, nullptr, &n, header.data(), static_cast<int>(header.size()));
    EVP_EncryptUpdate(ctx, sealed.data(), &n, payload.data(), static_cast<int>(payload.size()));
    total = n;
    EVP_EncryptFinal_ex(ctx, sealed.data() + total, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, sealed.data() + payload.size());
    EVP_CIPHER_CTX_free(ctx);
    Bytes packet = header;
    Append(packet, sealed);
    const std::size_t number_at = header.size() - number_size;
    const auto mask = Mask(std::span(packet).subspan(number_at + 4, 16));
    packet[0] ^= mask[0] & ((packet[0] & 0x80) != 0 ? 0x0f : 0x1f);
    for (std::size_t i = 0; i < number_size; ++i) packet[number_at + i] ^= mask[1 + i];
    return packet;
  }

  [[nodiscard]] std::array<std::uint8_t, 5> Mask(std::span<const std::uint8_t> sample) const {
    std::array<std::uint8_t, 16> block{};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    if (suite_->Cipher == tls::BulkCipher::ChaCha20Poly1305) {
      const std::array<std::uint8_t, 5> zeros{};
      EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, hp_.data(), sample.data());
      EVP_EncryptUpdate(ctx, block.data(), &n, zeros.data(), 5);
    } else {
      EVP_EncryptInit_ex(ctx, hp_.size() == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb(), nullptr,
                         hp_.data(), nullptr);
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      EVP_EncryptUpdate(ctx, block.data(), &n, sample.data(), 16);
    }
    EVP_CIPHER_CTX_free(ctx);
    std::array<std::uint8_t, 5> mask{};
    std::copy_n(block.begin(), 5, mask.begin());
    return mask;
  }

 private:
  const tls::CipherSuite* suite_ = nullptr;
  const orvanta::quic::Version* version_ = nullptr;
  Bytes key_;
  std::array<std::uint8_t, 12> iv_{};
  Bytes hp_;
};

/// The Initial secrets a sender derives from the client's DCID (HKDF-Extract as HMAC over
/// libcrypto's one-shot call here, not the stage's HkdfExtract).
inline void InitialSecretsOf(const orvanta::quic::Version& version, const Bytes& dcid,
                             Bytes& client, Bytes& server) {
  Bytes initial(32);
  unsigned size = 0;
  HMAC(EVP_sha256(), version.InitialSalt.data(), static_cast<int>(version.InitialSalt.size()),
       dcid.data(), dcid.size(), initial.data(), &size);
  client.assign(32, 0);
  server.assign(32, 0);
  (void)tls::HkdfExpandLabel(tls::HashKind::Sha256, initial, "client in", {}, client);
  (void)tls::HkdfExpandLabel(tls::HashKind::Sha256, initial, "server in", {}, server);
}

// --- Packets ------------------------------------------------------------------------------------

enum class Long : std::uint8_t { Initial, ZeroRtt, Handshake };

inline Bytes LongHeader(const orvanta::quic::Version& version, Long kind, const Bytes& dcid,
                        const Bytes& scid, const Bytes& token, std::size_t length,
                        std::uint64_t number, std::size_t number_size) {
  const orvanta::quic::LongType type = kind == Long::Initial   ? orvanta::quic::LongType::Initial
                                       : kind == Long::ZeroRtt ? orvanta::quic::LongType::ZeroRtt
                                                               : orvanta::quic::LongType::Handshake;
  Bytes h{static_cast<std::uint8_t>(0xc0 | version.Bits(type) << 4 | (number_size - 1))};
  PutBE(h, version.Number, 4);
  h.push_back(static_cast<std::uint8_t>(dcid.size()));
  Append(h, dcid);
  h.push_back(static_cast<std::uint8_t>(scid.size()));
  Append(h, scid);
  if (kind == Long::Initial) {
    PutVarint(h, token.size());
    Append(h, token);
  }
  PutVarint(h, length, 2);
  PutBE(h, number, static_cast<int>(number_size));
  return h;
}

/// A long-header packet of `payload` (padded to make the sample fit).
inline Bytes LongPacket(const Protector& p, const orvanta::quic::Version& version, Long kind,
                        const Bytes& dcid, const Bytes& scid, std::uint64_t number, Bytes payload,
                        const Bytes& token = {}, std::size_t number_size = 2) {
  if (payload.size() + number_size < 4) payload.resize(4 - number_size, 0);
  return p.Seal(LongHeader(version, kind, dcid, scid, token, number_size + payload.size() + 16,
                           number, number_size),
                number_size, number, payload);
}

/// `fixed_bit` false: the bit a peer may grease once both sides allowed it (a 0 there).
inline Bytes ShortPacket(const Protector& p, const Bytes& dcid, bool key_phase,
                         std::uint64_t number, Bytes payload, std::size_t number_size = 2,
                         bool fixed_bit = true) {
  if (payload.size() + number_size < 4) payload.resize(4 - number_size, 0);
  Bytes h{static_cast<std::uint8_t>((fixed_bit ? 0x40 : 0) | (key_phase ? 0x04 : 0) |
                                    (number_size - 1))};
  Append(h, dcid);
  PutBE(h, number, static_cast<int>(number_size));
  return p.Seal(h, number_size, number, payload);
}

/// A Retry packet with its integrity tag (AES-128-GCM with the version's key, libcrypto).
inline Bytes RetryPacket(const orvanta::quic::Version& version, const Bytes& odcid,
                         const Bytes& dcid, const Bytes& scid, const Bytes& token) {
  Bytes p{
      static_cast<std::uint8_t>(0xc0 | version.Bits(orvanta::quic::LongType::Retry) << 4 | 0x0f)};
  PutBE(p, version.Number, 4);
  p.push_back(static_cast<std::uint8_t>(dcid.size()));
  Append(p, dcid);
  p.push_back(static_cast<std::uint8_t>(scid.size()));
  Append(p, scid);
  Append(p, token);
  Bytes pseudo{static_cast<std::uint8_t>(odcid.size())};
  Append(pseudo, odcid);
  Append(pseudo, p);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  std::array<std::uint8_t, 16> tag{};
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, version.RetryKey.data(),
                     version.RetryNonce.data());
  EVP_EncryptUpdate(ctx, nullptr, &n, pseudo.data(), static_cast<int>(pseudo.size()));
  EVP_EncryptFinal_ex(ctx, tag.data(), &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag.data());
  EVP_CIPHER_CTX_free(ctx);
  Append(p, tag);
  return p;
}

/// Several packets in one datagram.
inline Bytes Coalesce(std::initializer_list<Bytes> packets) {
  Bytes out;
  for (const Bytes& p : packets) Append(out, p);
  return out;
}

// --- A scripted connection ----------------------------------------------------------------------

/// Both peers of one connection: their IDs, suite, secrets and packet numbers. The packets it
/// makes are what real peers would send; the key log lines are what they would write.
class Peers {
 public:
  explicit Peers(std::uint16_t suite_id = 0x1301, std::uint32_t version = 1)
      : suite_(*tls::FindCipherSuite(suite_id)), version_(*orvanta::quic::FindVersion(version)) {
    for (int i = 0; i < 32; ++i) random_[i] = static_cast<std::uint8_t>(0xa0 + i);
    const std::size_t size = tls::HashSize(suite_.Prf);
    for (int side = 0; side < 2; ++side) {
      handshake_[side].assign(size, 0);
      application_[side].assign(size, 0);
      for (std::size_t i = 0; i < size; ++i) {
        handshake_[side][i] = static_cast<std::uint8_t>(0x10 * (side + 1) + i);
        application_[side][i] = static_cast<std::uint8_t>(0x80 + 0x10 * side + i);
      }
    }
    Bytes client;
    Bytes server;
    InitialSecretsOf(version_, odcid, client, server);
    initial_[0] = Protector(*tls::FindCipherSuite(0x1301), version_, client);
    initial_[1] = Protector(*tls::FindCipherSuite(0x1301), version_, server);
    hs_[0] = Protector(suite_, version_, handshake_[0]);
    hs_[1] = Protector(suite_, version_, handshake_[1]);
    app_secret_[0] = application_[0];
    app_secret_[1] = application_[1];
    app_[0] = Protector(suite_, version_, application_[0]);
    app_[1] = Protector(suite_, version_, application_[1]);
  }

  Bytes odcid = {0x83, 0x94, 0xc8, 0xf0, 0x3e, 0x51, 0x57, 0x08};
  Bytes client_cid = {0xc1, 0xc2, 0xc3, 0xc4, 0xc5};
  Bytes server_cid = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58};
  std::string server_name = "video.test";
  std::string alpn = "h3";
  Bytes transport_parameters;

  [[nodiscard]] const tls::ClientRandom& Random() const { return random_; }
  [[nodiscard]] const orvanta::quic::Version& QuicVersion() const { return version_; }

  /// The key log lines of this connection.
  [[nodiscard]] std::string KeyLog() const {
    const std::string random = ToHex(random_);
    return "CLIENT_HANDSHAKE_TRAFFIC_SECRET " + random + " " + ToHex(handshake_[0]) + "\n" +
           "SERVER_HANDSHAKE_TRAFFIC_SECRET " + random + " " + ToHex(handshake_[1]) + "\n" +
           "CLIENT_TRAFFIC_SECRET_0 " + random + " " + ToHex(application_[0]) + "\n" +
           "SERVER_TRAFFIC_SECRET_0 " + random + " " + ToHex(application_[1]) + "\n";
  }
  void AddKeys(tls::KeyStore& store) const {
    (void)store.Add(random_, tls::SecretKind::ClientHandshakeTraffic, handshake_[0]);
    (void)store.Add(random_, tls::SecretKind::ServerHandshakeTraffic, handshake_[1]);
    (void)store.Add(random_, tls::SecretKind::ClientApplicationTraffic, application_[0]);
    (void)store.Add(random_, tls::SecretKind::ServerApplicationTraffic, application_[1]);
  }

  [[nodiscard]] Bytes ClientHelloBytes() const { return ClientHello(random_, server_name); }

  /// The client's Initial of `frames` padded to 1,200 bytes.
  [[nodiscard]] Bytes ClientInitial(const FrameList& frames) {
    Bytes payload = frames.Get();
    const std::size_t overhead = 1 + 4 + 1 + odcid.size() + 1 + client_cid.size() + 1 + 2 + 2 + 16;
    if (payload.size() + overhead < 1200) payload.resize(1200 - overhead, 0);
    // Once the server answered, the client's Initials go to the ID it chose (the keys stay).
    return LongPacket(initial_[0], version_, Long::Initial, answered_ ? server_cid : odcid,
                      client_cid, pn_[0][0]++, payload, token);
  }
  [[nodiscard]] Bytes ServerInitial(const FrameList& frames) {
    answered_ = true;
    return LongPacket(initial_[1], version_, Long::Initial, client_cid, server_cid, pn_[1][0]++,
                      frames.Get());
  }
  [[nodiscard]] Bytes Handshake(int side, const FrameList& frames) {
    return side == 0 ? LongPacket(hs_[0], version_, Long::Handshake, server_cid, client_cid,
                                  pn_[0][1]++, frames.Get())
                     : LongPacket(hs_[1], version_, Long::Handshake, client_cid, server_cid,
                                  pn_[1][1]++, frames.Get());
  }
  /// A 1-RTT packet of `side` (0 client, 1 server) to the peer's current ID; `fixed_bit` false
  /// greases it.
  [[nodiscard]] Bytes OneRtt(int side, const FrameList& frames, bool fixed_bit = true) {
    const Bytes& dcid = side == 0 ? ServerId() : ClientId();
    return ShortPacket(app_[side], dcid, phase_[side], pn_[side][2]++, frames.Get(), 2, fixed_bit);
  }
  /// As OneRtt, with the packet number and key phase given (for reordering and forgeries).
  [[nodiscard]] Bytes OneRttNumbered(int side, const FrameList& frames, std::uint64_t number,
                                     bool phase) const {
    const Bytes& dcid = side == 0 ? ServerId() : ClientId();
    // The other phase is the one before when there was one; else the current keys with the
    // bit turned (a packet no real peer sends).
    const bool before = phase != phase_[side] && previous_[side].Ready();
    return ShortPacket(before ? previous_[side] : app_[side], dcid, phase, number, frames.Get());
  }
  /// The next packet number `side` will use in 1-RTT.
  [[nodiscard]] std::uint64_t NextNumber(int side) const { return pn_[side][2]; }
  /// `side` moves to the next key phase ("quic ku").
  void KeyUpdate(int side) {
    Bytes next(app_secret_[side].size());
    (void)tls::HkdfExpandLabel(suite_.Prf, app_secret_[side], version_.KuLabel, {}, next);
    previous_[side] = app_[side];
    app_secret_[side] = next;
    app_[side] = Protector(suite_, version_, next, application_[side]);
    phase_[side] = !phase_[side];
  }

  /// The client's datagrams of a whole handshake and the server's, in capture order:
  /// ClientHello, ServerHello + EncryptedExtensions, the client's Handshake Finished.
  [[nodiscard]] std::vector<std::pair<int, Bytes>> HandshakeFlights() {
    std::vector<std::pair<int, Bytes>> out;
    const Bytes hello = ClientHelloBytes();
    out.emplace_back(0, ClientInitial(FrameList().Crypto(0, hello)));
    const Bytes server_hello = ServerHello(suite_.Id);
    const Bytes extensions = EncryptedExtensions(alpn, transport_parameters);
    out.emplace_back(1, Coalesce({ServerInitial(FrameList().Ack(0).Crypto(0, server_hello)),
                                  Handshake(1, FrameList().Crypto(0, extensions))}));
    out.emplace_back(
        0, Coalesce({ClientInitial(FrameList().Ack(0)),
                     Handshake(0, FrameList().Crypto(0, HandshakeMessage(20, Bytes(32, 7))))}));
    return out;
  }

  /// After a Retry: the client's next Initials go to `dcid`, both sides' Initial keys from it.
  void RetryTo(const Bytes& dcid) {
    odcid = dcid;
    answered_ = false;
    Bytes client;
    Bytes server;
    InitialSecretsOf(version_, odcid, client, server);
    initial_[0] = Protector(*tls::FindCipherSuite(0x1301), version_, client);
    initial_[1] = Protector(*tls::FindCipherSuite(0x1301), version_, server);
  }
  /// A 0-RTT packet of the client (protected with keys no key log names).
  [[nodiscard]] Bytes ZeroRtt(const FrameList& frames) {
    return LongPacket(app_[0], version_, Long::ZeroRtt, odcid, client_cid, 0, frames.Get());
  }

  /// The IDs the peers send to, changed by NEW_CONNECTION_ID in the tests.
  [[nodiscard]] const Bytes& ServerId() const {
    return to_server_.empty() ? server_cid : to_server_;
  }
  [[nodiscard]] const Bytes& ClientId() const {
    return to_client_.empty() ? client_cid : to_client_;
  }
  void UseServerId(const Bytes& id) { to_server_ = id; }
  void UseClientId(const Bytes& id) { to_client_ = id; }

  Bytes token;

 private:
  const tls::CipherSuite& suite_;
  const orvanta::quic::Version& version_;
  tls::ClientRandom random_{};
  Bytes handshake_[2];
  Bytes application_[2];
  Bytes app_secret_[2];
  Protector initial_[2];
  Protector hs_[2];
  Protector app_[2];
  Protector previous_[2];
  bool phase_[2] = {false, false};
  bool answered_ = false;  // a server Initial was made
  std::uint64_t pn_[2][3] = {};
  Bytes to_server_;
  Bytes to_client_;
};

}  // namespace orvanta::test::quic
