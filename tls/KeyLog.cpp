#include "tls/KeyLog.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace orvanta::tls {

namespace {

struct Label {
  std::string_view Name;
  SecretKind Kind;
};

constexpr Label kLabels[] = {
    {"CLIENT_RANDOM", SecretKind::MasterSecret},
    {"CLIENT_HANDSHAKE_TRAFFIC_SECRET", SecretKind::ClientHandshakeTraffic},
    {"SERVER_HANDSHAKE_TRAFFIC_SECRET", SecretKind::ServerHandshakeTraffic},
    {"CLIENT_TRAFFIC_SECRET_0", SecretKind::ClientApplicationTraffic},
    {"SERVER_TRAFFIC_SECRET_0", SecretKind::ServerApplicationTraffic},
};

constexpr std::size_t kMasterSecretSize = 48;

bool IsLabelChar(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsBlank(std::uint8_t c) {
  return c == ' ' || c == '\t';
}

int HexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Decodes `hex` into `out` when it is exactly out.size() * 2 hex digits.
bool DecodeHex(std::span<const std::uint8_t> hex, std::span<std::uint8_t> out) {
  if (hex.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

/// Splits off the next field of blanks-separated text; empty at the end.
std::span<const std::uint8_t> NextField(std::span<const std::uint8_t>& rest) {
  std::size_t start = 0;
  while (start < rest.size() && IsBlank(rest[start])) ++start;
  std::size_t end = start;
  while (end < rest.size() && !IsBlank(rest[end])) ++end;
  const auto field = rest.subspan(start, end - start);
  rest = rest.subspan(end);
  return field;
}

}  // namespace

// --- KeyStore -------------------------------------------------------------------------------

KeyStore::KeyStore(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::size_t KeyStore::RandomHash::operator()(const ClientRandom& random) const {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
}

bool KeyStore::Add(const ClientRandom& random, SecretKind kind,
                   std::span<const std::uint8_t> secret) {
  if (secret.empty() || secret.size() > kMaxSecretSize) return false;
  auto found = secrets_.find(random);
  if (found == secrets_.end()) {
    if (secrets_.size() >= capacity_) {
      secrets_.erase(order_.front());
      order_.pop_front();
      ++forgotten_;
    }
    found = secrets_.emplace(random, ConnectionSecrets{}).first;
    order_.push_back(random);
  }
  Secret& slot = found->second.Secrets[static_cast<std::size_t>(kind)];
  if (slot.Size == secret.size() && std::equal(secret.begin(), secret.end(), slot.Bytes.begin())) {
    return false;
  }
  slot.Size = static_cast<std::uint8_t>(secret.size());
  std::copy(secret.begin(), secret.end(), slot.Bytes.begin());
  ++generation_;
  return true;
}

const ConnectionSecrets* KeyStore::Find(const ClientRandom& random) const {
  const auto found = secrets_.find(random);
  return found == secrets_.end() ? nullptr : &found->second;
}

// --- KeyLogParser ---------------------------------------------------------------------------

void KeyLogParser::Feed(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const void* newline = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t piece =
        newline == nullptr
            ? bytes.size()
            : static_cast<std::size_t>(static_cast<const std::uint8_t*>(newline) - bytes.data());
    if (!overlong_) {
      if (piece > kMaxLine - partial_size_) {
        overlong_ = true;
        partial_size_ = 0;
      } else if (newline != nullptr && partial_size_ == 0) {
        Line(bytes.first(piece));  // the whole line lies in this piece: no copy
      } else {
        std::copy_n(bytes.data(), piece, partial_.data() + partial_size_);
        partial_size_ += piece;
        if (newline != nullptr) {
          Line(std::span<const std::uint8_t>(partial_.data(), partial_size_));
          partial_size_ = 0;
        }
      }
    }
    if (newline == nullptr) return;
    if (overlong_) {
      ++counts_.Lines;
      ++counts_.Malformed;
      overlong_ = false;
    }
    bytes = bytes.subspan(piece + 1);
  }
}

void KeyLogParser::Finish() {
  if (overlong_) {
    ++counts_.Lines;
    ++counts_.Malformed;
  } else if (partial_size_ > 0) {
    Line(std::span<const std::uint8_t>(partial_.data(), partial_size_));
  }
  Reset();
}

void KeyLogParser::Reset() {
  partial_size_ = 0;
  overlong_ = false;
}

void KeyLogParser::Line(std::span<const std::uint8_t> line) {
  ++counts_.Lines;
  if (!line.empty() && line.back() == '\r') line = line.first(line.size() - 1);
  std::span<const std::uint8_t> rest = line;
  const auto label = NextField(rest);
  if (label.empty() || label[0] == '#') {
    ++counts_.Ignored;
    return;
  }
  const auto random_hex = NextField(rest);
  const auto secret_hex = NextField(rest);
  const bool three_fields = !secret_hex.empty() && NextField(rest).empty();
  if (!three_fields || !std::all_of(label.begin(), label.end(), IsLabelChar)) {
    ++counts_.Malformed;
    return;
  }
  const std::string_view name(reinterpret_cast<const char*>(label.data()), label.size());
  const auto known = std::find_if(std::begin(kLabels), std::end(kLabels),
                                  [&](const Label& l) { return l.Name == name; });
  ClientRandom random{};
  std::array<std::uint8_t, kMaxSecretSize> secret{};
  const std::size_t secret_size = secret_hex.size() / 2;
  const bool hex_ok = DecodeHex(random_hex, random) && secret_size >= 1 &&
                      secret_size <= kMaxSecretSize &&
                      DecodeHex(secret_hex, std::span<std::uint8_t>(secret.data(), secret_size));
  if (!hex_ok) {
    ++counts_.Malformed;
    return;
  }
  if (known == std::end(kLabels)) {
    ++counts_.Ignored;
    return;
  }
  // A master secret is always 48 bytes; traffic secrets are the suite's hash size.
  const bool size_ok = known->Kind == SecretKind::MasterSecret
                           ? secret_size == kMasterSecretSize
                           : secret_size == 32 || secret_size == 48;
  if (!size_ok) {
    ++counts_.Malformed;
    return;
  }
  store_.Add(random, known->Kind, std::span<const std::uint8_t>(secret.data(), secret_size));
  ++counts_.Secrets;
}

}  // namespace orvanta::tls
