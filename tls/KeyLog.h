#pragma once  // TLS secrets read from key log text, and the store that connections find them in.

// A key log names each connection's secrets by its ClientHello's random (hex, 64 digits):
//
//   # a comment
//   CLIENT_RANDOM <client random> <TLS 1.2 master secret, 48 bytes>
//   CLIENT_HANDSHAKE_TRAFFIC_SECRET <client random> <secret>      (TLS 1.3, 32 or 48 bytes)
//   SERVER_HANDSHAKE_TRAFFIC_SECRET <client random> <secret>
//   CLIENT_TRAFFIC_SECRET_0 <client random> <secret>
//   SERVER_TRAFFIC_SECRET_0 <client random> <secret>
//
// Lines end with LF or CR LF. Other labels (early data, exporter secrets) and comments are
// passed over; a line that is not of this form is skipped and counted. Because every handshake
// writes its own lines under its own client random, resumed sessions (session ids, tickets,
// TLS 1.3 PSK) need no session cache here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <unordered_map>

namespace orvanta::tls {

using ClientRandom = std::array<std::uint8_t, 32>;

/// Which secret of a connection a line gives.
enum class SecretKind : std::uint8_t {
  MasterSecret,              // CLIENT_RANDOM: the TLS 1.2 master secret
  ClientHandshakeTraffic,    // CLIENT_HANDSHAKE_TRAFFIC_SECRET
  ServerHandshakeTraffic,    // SERVER_HANDSHAKE_TRAFFIC_SECRET
  ClientApplicationTraffic,  // CLIENT_TRAFFIC_SECRET_0
  ServerApplicationTraffic,  // SERVER_TRAFFIC_SECRET_0
};
inline constexpr std::size_t kSecretKinds = 5;
/// The longest secret: a SHA-384 suite's traffic secret, or a master secret.
inline constexpr std::size_t kMaxSecretSize = 48;

struct Secret {
  std::uint8_t Size = 0;  // 0: not known
  std::array<std::uint8_t, kMaxSecretSize> Bytes{};
  [[nodiscard]] std::span<const std::uint8_t> View() const { return {Bytes.data(), Size}; }
};

/// The secrets known of one connection.
struct ConnectionSecrets {
  std::array<Secret, kSecretKinds> Secrets{};
  /// nullptr when the key log has not named it (yet).
  [[nodiscard]] const Secret* Get(SecretKind kind) const {
    const Secret& s = Secrets[static_cast<std::size_t>(kind)];
    return s.Size == 0 ? nullptr : &s;
  }
};

/// The secrets of every connection named so far, by client random. Bounded: past `capacity`
/// connections the one named first is forgotten (a key log that has grown for months still
/// gives the newest connections). The generation changes with every secret that changes the
/// store, so that a connection waiting for its key asks again only when something came.
class KeyStore {
 public:
  /// About 300 bytes a connection: 131,072 connections are about 40 MB.
  static constexpr std::size_t kDefaultCapacity = 131072;

  explicit KeyStore(std::size_t capacity = kDefaultCapacity);

  /// Records one secret (1 to kMaxSecretSize bytes, else ignored). A second line of the same
  /// connection and kind replaces the first. True when the store changed.
  bool Add(const ClientRandom& random, SecretKind kind, std::span<const std::uint8_t> secret);
  /// The connection's secrets; nullptr when none is known. Valid until the next Add.
  [[nodiscard]] const ConnectionSecrets* Find(const ClientRandom& random) const;
  [[nodiscard]] std::uint64_t Generation() const { return generation_; }
  [[nodiscard]] std::size_t Size() const { return secrets_.size(); }
  /// Connections forgotten to keep within the capacity.
  [[nodiscard]] std::uint64_t Forgotten() const { return forgotten_; }

 private:
  struct RandomHash {
    std::size_t operator()(const ClientRandom& random) const;
  };
  std::size_t capacity_;
  std::unordered_map<ClientRandom, ConnectionSecrets, RandomHash> secrets_;
  std::deque<ClientRandom> order_;  // first named first, for forgetting
  std::uint64_t generation_ = 0;
  std::uint64_t forgotten_ = 0;
};

/// What a parser has read so far.
struct KeyLogCounts {
  std::uint64_t Lines = 0;      // every line, the last unterminated one once finished
  std::uint64_t Secrets = 0;    // lines that gave a secret
  std::uint64_t Ignored = 0;    // comments, empty lines, lines of other labels
  std::uint64_t Malformed = 0;  // skipped: not of the form above, or longer than kMaxLine
};

/// Reads key log text fed in pieces of any size (a file read as it grows): a line cut by the
/// end of a piece is kept for the next one, at most kMaxLine bytes of it, so memory stays
/// bounded whatever the input (a longer line is malformed and passed over without keeping it),
/// and time is linear in the bytes.
class KeyLogParser {
 public:
  /// The longest line read: more than twice the longest line of a known label.
  static constexpr std::size_t kMaxLine = 512;

  explicit KeyLogParser(KeyStore& store) : store_(store) {}

  void Feed(std::span<const std::uint8_t> bytes);
  /// The input is over: a last line without its line end is read now.
  void Finish();
  /// Forgets a partly read line (the file was truncated or replaced; reading starts again).
  void Reset();
  [[nodiscard]] const KeyLogCounts& Counts() const { return counts_; }

 private:
  void Line(std::span<const std::uint8_t> line);

  KeyStore& store_;
  std::array<std::uint8_t, kMaxLine> partial_{};
  std::size_t partial_size_ = 0;
  bool overlong_ = false;  // inside a line past kMaxLine: skipped up to its end
  KeyLogCounts counts_;
};

}  // namespace orvanta::tls
