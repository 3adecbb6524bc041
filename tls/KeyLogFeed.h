#pragma once  // A key log file followed as it grows, its lines into the key store.

#include <memory>
#include <vector>

#include "platform/FollowedFile.h"
#include "tls/KeyLog.h"

namespace orvanta::tls {

/// Asked from the capture's loop (Poll) and once more at the stop (Finish). A file that is
/// missing is looked for again at every Poll; one that was truncated or replaced is read again
/// from its start (secrets already read stay in the store).
class KeyLogFeed {
 public:
  KeyLogFeed(std::unique_ptr<platform::FollowedFile> file, KeyStore& store);

  /// Reads what was appended (at most FollowedFile::kMaxRead bytes a call). True when the
  /// store changed: connections waiting for keys should try them (TlsConnection::TryKeys).
  bool Poll();
  /// Reads everything still there, then the last line even without its line end. True when
  /// the store changed.
  bool Finish();
  [[nodiscard]] const KeyLogCounts& Counts() const { return parser_.Counts(); }
  /// What the last look found (Missing: the file is not there, Error: it cannot be read).
  [[nodiscard]] platform::FollowResult LastResult() const { return last_; }

 private:
  bool Step();

  std::unique_ptr<platform::FollowedFile> file_;
  KeyStore& store_;
  KeyLogParser parser_;
  std::vector<std::uint8_t> bytes_;
  platform::FollowResult last_ = platform::FollowResult::Nothing;
};

}  // namespace orvanta::tls
