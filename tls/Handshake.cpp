#include "tls/Handshake.h"

#include <algorithm>
#include <utility>

#include "util/ByteReader.h"

namespace orvanta::tls {

namespace {

namespace extension {
constexpr std::uint16_t kServerName = 0;
constexpr std::uint16_t kAlpn = 16;
constexpr std::uint16_t kEncryptThenMac = 22;
constexpr std::uint16_t kExtendedMasterSecret = 23;
constexpr std::uint16_t kPreSharedKey = 41;
constexpr std::uint16_t kSupportedVersions = 43;
constexpr std::uint16_t kKeyShare = 51;
constexpr std::uint16_t kQuicTransportParameters = 57;
}  // namespace extension

// SHA-256 of "HelloRetryRequest": the random of a ServerHello that is a HelloRetryRequest.
constexpr ServerRandom kRetryRandom = {
    0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

std::string Text(std::span<const std::uint8_t> bytes) {
  const std::size_t n = std::min(bytes.size(), kMaxName);
  return std::string(reinterpret_cast<const char*>(bytes.data()), n);
}

/// A u8-length-prefixed vector at the cursor.
std::span<const std::uint8_t> Vector8(util::ByteReader& r) {
  return r.Bytes(r.U8());
}
std::span<const std::uint8_t> Vector16(util::ByteReader& r) {
  return r.Bytes(r.BE16());
}

/// Calls `each(type, data)` for every extension of the block; false when the block is not a
/// run of whole extensions.
template <typename Each>
bool ForEachExtension(std::span<const std::uint8_t> block, Each each) {
  util::ByteReader r(block);
  while (r.ok() && r.Remaining() > 0) {
    const std::uint16_t type = r.BE16();
    const auto data = Vector16(r);
    if (!r.ok() || !each(type, data)) return false;
  }
  return r.ok();
}

/// The first protocol of an ALPN extension: 0 list length (u16) | name length (u8) | name ...
bool FirstProtocol(std::span<const std::uint8_t> data, std::string& out) {
  util::ByteReader r(data);
  util::ByteReader list = r.Sub(2, r.BE16(0));
  const auto name = Vector8(list);
  if (!r.ok() || !list.ok() || name.empty()) return false;
  out = Text(name);
  return true;
}

/// The extensions block that ends a hello: absent (nothing left) or a u16 vector to the end.
bool ExtensionsAtEnd(util::ByteReader& r, std::span<const std::uint8_t>& block) {
  if (r.Remaining() == 0) {
    block = {};
    return r.ok();
  }
  block = Vector16(r);
  return r.ok() && r.Remaining() == 0;
}

}  // namespace

bool ParseClientHello(std::span<const std::uint8_t> body, ClientHello& out) {
  out = ClientHello{};
  util::ByteReader r(body);
  out.LegacyVersion = r.BE16();
  const auto random = r.Bytes(32);
  const auto session = Vector8(r);
  Vector16(r);  // cipher suites
  Vector8(r);   // compression methods
  std::span<const std::uint8_t> block;
  if (!ExtensionsAtEnd(r, block) || session.size() > out.SessionId.size()) return false;
  std::copy(random.begin(), random.end(), out.Random.begin());
  out.SessionIdSize = static_cast<std::uint8_t>(session.size());
  std::copy(session.begin(), session.end(), out.SessionId.begin());
  return ForEachExtension(block, [&](std::uint16_t type, std::span<const std::uint8_t> data) {
    util::ByteReader e(data);
    switch (type) {
      case extension::kServerName: {
        // 0 list length (u16) | name type (u8, 0 = host name) | name <u16> ...
        util::ByteReader list = e.Sub(2, e.BE16(0));
        const std::uint8_t name_type = list.U8();
        const auto name = Vector16(list);
        if (e.ok() && list.ok() && name_type == 0) out.ServerName = Text(name);
        return true;
      }
      case extension::kSupportedVersions: {
        util::ByteReader versions = e.Sub(1, e.U8(0));
        while (versions.ok() && versions.Remaining() >= 2) {
          if (versions.BE16() == kTls13) out.OffersTls13 = true;
        }
        return true;
      }
      case extension::kKeyShare: {
        util::ByteReader shares = e.Sub(2, e.BE16(0));
        while (shares.ok() && shares.Remaining() > 0) {
          shares.BE16();
          Vector16(shares);
          if (shares.ok()) ++out.KeyShares;
        }
        return true;
      }
      case extension::kPreSharedKey:
        out.OffersPsk = true;
        return true;
      case extension::kExtendedMasterSecret:
        out.ExtendedMasterSecret = true;
        return true;
      case extension::kEncryptThenMac:
        out.EncryptThenMac = true;
        return true;
      default:
        return true;
    }
  });
}

bool ParseServerHello(std::span<const std::uint8_t> body, ServerHello& out) {
  out = ServerHello{};
  util::ByteReader r(body);
  out.Version = r.BE16();
  const auto random = r.Bytes(32);
  const auto session = Vector8(r);
  out.CipherSuite = r.BE16();
  r.U8();  // compression method
  std::span<const std::uint8_t> block;
  if (!ExtensionsAtEnd(r, block) || session.size() > out.SessionId.size()) return false;
  std::copy(random.begin(), random.end(), out.Random.begin());
  out.RetryRequest = out.Random == kRetryRandom;
  out.SessionIdSize = static_cast<std::uint8_t>(session.size());
  std::copy(session.begin(), session.end(), out.SessionId.begin());
  return ForEachExtension(block, [&](std::uint16_t type, std::span<const std::uint8_t> data) {
    util::ByteReader e(data);
    switch (type) {
      case extension::kSupportedVersions:
        out.Version = e.BE16(0);
        return e.ok();
      case extension::kAlpn:
        return FirstProtocol(data, out.Alpn);
      case extension::kKeyShare:
        out.KeyShareGroup = e.BE16(0);
        return e.ok();
      case extension::kPreSharedKey:
        out.Psk = true;
        return true;
      case extension::kExtendedMasterSecret:
        out.ExtendedMasterSecret = true;
        return true;
      case extension::kEncryptThenMac:
        out.EncryptThenMac = true;
        return true;
      default:
        return true;
    }
  });
}

bool ParseEncryptedExtensions(std::span<const std::uint8_t> body, std::string& alpn) {
  EncryptedExtensions out;
  const bool ok = ParseEncryptedExtensions(body, out);
  alpn = std::move(out.Alpn);
  return ok;
}

bool ParseEncryptedExtensions(std::span<const std::uint8_t> body, EncryptedExtensions& out) {
  out = EncryptedExtensions{};
  util::ByteReader r(body);
  const auto block = Vector16(r);
  if (!r.ok() || r.Remaining() != 0) return false;
  return ForEachExtension(block, [&](std::uint16_t type, std::span<const std::uint8_t> data) {
    if (type == extension::kQuicTransportParameters) out.QuicTransportParameters = data;
    return type != extension::kAlpn || FirstProtocol(data, out.Alpn);
  });
}

// --- HandshakeReader ------------------------------------------------------------------------

void HandshakeReader::Feed(std::span<const std::uint8_t> bytes, Visitor& visitor) {
  while (!bytes.empty()) {
    if (body_left_ == 0 && header_size_ < header_.size()) {
      const std::size_t n = std::min(header_.size() - header_size_, bytes.size());
      std::copy_n(bytes.begin(), n, header_.begin() + static_cast<std::ptrdiff_t>(header_size_));
      header_size_ += n;
      bytes = bytes.subspan(n);
      if (header_size_ < header_.size()) return;
      util::ByteReader h(header_);
      type_ = h.U8(0);
      body_left_ = static_cast<std::uint32_t>(h.BE32(0) & 0xFFFFFF);
      keep_ = type_ == handshake::kClientHello || type_ == handshake::kServerHello ||
              type_ == handshake::kEncryptedExtensions || type_ == handshake::kFinished ||
              type_ == handshake::kKeyUpdate;
      if (keep_ && body_left_ > kMaxMessage) {
        keep_ = false;
        oversized_ = true;
      }
      body_.clear();
      if (body_left_ > 0) continue;
    } else {
      const std::size_t n = std::min<std::size_t>(body_left_, bytes.size());
      if (keep_) {
        if (body_.empty() && n == body_left_) {
          // The whole body lies in these bytes: handed over without a copy.
          body_left_ = 0;
          header_size_ = 0;
          visitor.OnMessage({type_, bytes.first(n)});
          bytes = bytes.subspan(n);
          continue;
        }
        body_.insert(body_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      }
      body_left_ -= static_cast<std::uint32_t>(n);
      bytes = bytes.subspan(n);
      if (body_left_ > 0) return;
    }
    header_size_ = 0;
    if (keep_) visitor.OnMessage({type_, body_});
    body_.clear();
  }
}

}  // namespace orvanta::tls
