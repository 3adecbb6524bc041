#pragma once  // The TLS handshake messages read in plaintext: the hellos, EncryptedExtensions,
              // and the framing of handshake messages across records.

// A handshake message, possibly spread over several records (and several in one record):
//
//   0 type (u8) | 1 length L (u24) | 4 body of L bytes
//
// ClientHello body:  0 legacy version | 2 random (32) | 34 session id <u8> | cipher suites <u16>
//                    | compression methods <u8> | extensions <u16>
// ServerHello body:  0 legacy version | 2 random (32) | 34 session id <u8> | cipher suite (u16)
//                    | compression method (u8) | extensions <u16>
// extension:         0 type (u16) | 2 length (u16) | 4 data
//
// A ServerHello whose random is the fixed HelloRetryRequest value asks the client for a second
// ClientHello. Every field is read through util::ByteReader within its own length.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tls/KeyLog.h"
#include "tls/KeySchedule.h"

namespace orvanta::tls {

namespace handshake {
inline constexpr std::uint8_t kClientHello = 1;
inline constexpr std::uint8_t kServerHello = 2;
inline constexpr std::uint8_t kNewSessionTicket = 4;
inline constexpr std::uint8_t kEncryptedExtensions = 8;
inline constexpr std::uint8_t kFinished = 20;
inline constexpr std::uint8_t kKeyUpdate = 24;
}  // namespace handshake

inline constexpr std::uint16_t kTls12 = 0x0303;
inline constexpr std::uint16_t kTls13 = 0x0304;
/// The longest host name and protocol name kept.
inline constexpr std::size_t kMaxName = 255;

struct ClientHello {
  std::uint16_t LegacyVersion = 0;
  ClientRandom Random{};
  std::uint8_t SessionIdSize = 0;
  std::array<std::uint8_t, 32> SessionId{};
  std::string ServerName;             // server_name's host name, cut to kMaxName
  bool OffersTls13 = false;           // supported_versions names TLS 1.3
  bool OffersPsk = false;             // pre_shared_key
  bool ExtendedMasterSecret = false;  // extended_master_secret
  bool EncryptThenMac = false;        // encrypt_then_mac
  std::uint16_t KeyShares = 0;        // key_share entries
};

struct ServerHello {
  std::uint16_t Version = 0;  // supported_versions when present, else the legacy version
  ServerRandom Random{};
  bool RetryRequest = false;  // a HelloRetryRequest
  std::uint8_t SessionIdSize = 0;
  std::array<std::uint8_t, 32> SessionId{};
  std::uint16_t CipherSuite = 0;
  std::string Alpn;                   // application_layer_protocol_negotiation (TLS 1.2)
  bool Psk = false;                   // pre_shared_key: a resumed TLS 1.3 session
  bool ExtendedMasterSecret = false;  // extended_master_secret
  bool EncryptThenMac = false;        // encrypt_then_mac
  std::uint16_t KeyShareGroup = 0;    // key_share's group (HelloRetryRequest: the one asked for)
};

/// What EncryptedExtensions (TLS 1.3) says that a stage reads.
struct EncryptedExtensions {
  std::string Alpn;  // the protocol the server chose, empty when none
  /// quic_transport_parameters (QUIC only): a view into the message body, empty when absent.
  std::span<const std::uint8_t> QuicTransportParameters;
};

/// False when the body is not a well-formed message of its kind.
[[nodiscard]] bool ParseClientHello(std::span<const std::uint8_t> body, ClientHello& out);
[[nodiscard]] bool ParseServerHello(std::span<const std::uint8_t> body, ServerHello& out);
/// EncryptedExtensions (TLS 1.3): the ALPN protocol the server chose, empty when none.
[[nodiscard]] bool ParseEncryptedExtensions(std::span<const std::uint8_t> body, std::string& alpn);
[[nodiscard]] bool ParseEncryptedExtensions(std::span<const std::uint8_t> body,
                                            EncryptedExtensions& out);

/// Reassembles the handshake messages of one direction from its handshake records' contents.
/// Messages of the types the stage reads (hellos, EncryptedExtensions, Finished, KeyUpdate)
/// are handed over whole, at most kMaxMessage bytes; others are passed over by their length
/// without being kept, and so are any bodies of messages past kMaxMessage (Oversized).
class HandshakeReader {
 public:
  static constexpr std::size_t kMaxMessage = 65536;

  struct Message {
    std::uint8_t Type;
    std::span<const std::uint8_t> Body;  // valid during the call
  };
  class Visitor {
   public:
    virtual void OnMessage(const Message& message) = 0;

   protected:
    ~Visitor() = default;
  };

  /// The next contents of handshake records, in order.
  void Feed(std::span<const std::uint8_t> bytes, Visitor& visitor);
  /// True when a message is cut (its header or body not all fed yet).
  [[nodiscard]] bool Partial() const { return header_size_ > 0 || body_left_ > 0; }
  [[nodiscard]] bool Oversized() const { return oversized_; }

 private:
  std::array<std::uint8_t, 4> header_{};
  std::size_t header_size_ = 0;
  std::uint8_t type_ = 0;
  std::uint32_t body_left_ = 0;  // body bytes still to come
  bool keep_ = false;            // the body is kept (a type read here)
  bool oversized_ = false;
  std::vector<std::uint8_t> body_;
};

}  // namespace orvanta::tls
