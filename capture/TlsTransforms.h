#pragma once  // TLS as a connection's transform: the stage over tls::TlsConnection, and what the
              // TLS connections of one capture share (the key store, the hold pool, the key logs
              // followed) and came to.

// A connection whose first bytes are a ClientHello (on any port) gets a TlsTransform: its two
// directions' ciphertext into a tls::TlsConnection, whose plaintext goes on to recognition once
// the handshake named the application protocol. Keys come from one KeyStore per capture, filled
// from the key log files (followed as they grow) and a pcapng's secrets blocks; records wait for
// them in one HoldPool per capture. When no key can ever come (no key log and no secrets in
// the capture file) nothing is held: such connections are only counted and reported.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "capture/CaptureReport.h"
#include "capture/Stages.h"
#include "tls/HoldPool.h"
#include "tls/KeyLog.h"
#include "tls/KeyLogChoice.h"
#include "tls/KeyLogFeed.h"
#include "tls/SecretsBlock.h"
#include "tls/TlsConnection.h"

namespace orvanta::capture {

/// What the TLS connections of a capture came to.
struct TlsOutcomes {
  /// The connections whose content did not come out, in the order they finished; at most
  /// CaptureReport::kMaxEncryptedListed.
  std::vector<EncryptedConnection> Encrypted;
  std::uint64_t Connections = 0;  // TLS connections recognised
  std::uint64_t WithoutKey = 0;   // finished waiting for a key (State NoKey), listed or not
  std::uint64_t Unreadable = 0;   // Unsupported or Malformed, listed or not
};

/// Key material read from a capture file's secrets blocks.
struct EmbeddedSecrets {
  tls::SecretsWalk Walk = tls::SecretsWalk::NotPcapng;
  std::uint64_t Blocks = 0;  // TLS key log blocks
  std::uint64_t Lines = 0;   // secrets they gave
};

class TlsTransforms final : public TransformFactory {
 public:
  TlsTransforms();
  ~TlsTransforms();
  TlsTransforms(const TlsTransforms&) = delete;
  TlsTransforms& operator=(const TlsTransforms&) = delete;

  /// A new capture: the keys and the outcomes of the one before forgotten, the key log files
  /// of `choice` followed from their start and read as far as they go now. No transform of the
  /// capture before may be left (the engine's Prepare comes first).
  void Prepare(const tls::KeyLogChoice& choice);
  /// The secrets blocks of the capture file at `path` (a pcapng) into the key store, before its
  /// first datagram; a file that is no pcapng costs a read of its first bytes.
  EmbeddedSecrets ReadSecretsOf(std::u16string_view path);
  /// Reads what the key logs gained (a bounded amount per file); true when the store changed,
  /// that is when CaptureEngine::ServiceTransforms(true) is due.
  bool PollKeyLogs();
  /// At the stop, before the connections finish: everything the key logs still hold, their
  /// last lines too. True when the store changed.
  bool FinishKeyLogs();

  std::unique_ptr<TransformStage> Make(std::span<const std::uint8_t> first, std::size_t side,
                                       std::array<util::ByteSink*, 2> outputs) override;

  [[nodiscard]] const TlsOutcomes& Outcomes() const { return outcomes_; }
  /// Hands the list of encrypted connections over (the counts stay).
  [[nodiscard]] std::vector<EncryptedConnection> TakeEncrypted() {
    return std::move(outcomes_.Encrypted);
  }
  /// Lines of the key logs that were skipped as malformed, over all files and the secrets blocks.
  [[nodiscard]] std::uint64_t MalformedKeyLogLines() const;
  /// Whether records are held for keys at all (a key log is followed, or the capture file
  /// carried secrets).
  [[nodiscard]] bool KeysCanCome() const { return keys_can_come_; }
  [[nodiscard]] const tls::KeyStore& Keys() const { return keys_; }
  [[nodiscard]] const tls::HoldPool& Pool() const { return pool_; }
  /// The pool QUIC's packets wait for their keys in: the same budget as the TLS records'.
  [[nodiscard]] tls::HoldPool& SharedPool() { return pool_; }

 private:
  friend class TlsTransform;
  /// A transform finished: its connection's outcome noted.
  void Finished(const tls::TlsConnection& connection, const Endpoint& client,
                const Endpoint& server);

  tls::KeyStore keys_;
  tls::HoldPool pool_;
  /// The pool of connections whose keys cannot come: nothing is held.
  tls::HoldPool no_hold_{0, 0};
  std::vector<std::unique_ptr<tls::KeyLogFeed>> feeds_;
  /// The parser of the capture file's secrets blocks.
  std::unique_ptr<tls::KeyLogParser> embedded_;
  bool keys_can_come_ = false;
  TlsOutcomes outcomes_;
};

}  // namespace orvanta::capture
