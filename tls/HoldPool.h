#pragma once  // The memory that TLS connections waiting for their keys hold records in: pooled
              // chunks under one budget shared by all connections, and the queue of one direction.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "tls/RecordFramer.h"

namespace orvanta::tls {

/// Shared by every TLS connection of a capture (one thread): fixed-size chunks handed out up
/// to a total and a per-connection limit, kept for reuse when given back (up to kKeptFree), and
/// the one scratch buffer that records are decrypted into.
class HoldPool {
 public:
  static constexpr std::size_t kChunk = 64 * 1024;
  static constexpr std::size_t kDefaultTotal = 256u << 20;
  static constexpr std::size_t kDefaultPerConnection = 8u << 20;
  static constexpr std::size_t kKeptFree = 16;

  explicit HoldPool(std::size_t total = kDefaultTotal,
                    std::size_t per_connection = kDefaultPerConnection);

  /// A chunk of kChunk bytes; nullptr when the total is reached.
  std::unique_ptr<std::uint8_t[]> Take();
  void Give(std::unique_ptr<std::uint8_t[]> chunk);
  /// How many chunks one connection may hold.
  [[nodiscard]] std::size_t ChunksPerConnection() const { return per_connection_chunks_; }
  [[nodiscard]] std::size_t ChunksInUse() const { return in_use_; }
  [[nodiscard]] std::size_t BytesInUse() const { return in_use_ * kChunk; }
  /// Room for one record's plaintext; its contents last until the next decryption anywhere.
  [[nodiscard]] std::span<std::uint8_t> Scratch() { return scratch_; }

 private:
  std::size_t total_chunks_;
  std::size_t per_connection_chunks_;
  std::size_t in_use_ = 0;
  std::vector<std::unique_ptr<std::uint8_t[]>> free_;
  std::vector<std::uint8_t> scratch_;
};

/// One connection's count of chunks taken, checked against the pool's per-connection limit.
struct HoldAccount {
  std::size_t Chunks = 0;
};

/// Entries held in order in chunks of the pool: each a fixed-size header of the owner's own
/// and a payload, copied once. The queue that TLS records and QUIC packets wait in for their
/// keys; it knows nothing of what the headers say.
class HeldEntries {
 public:
  /// `header_size` bytes of each entry are the owner's; the queue adds the payload's size.
  HeldEntries(HoldPool& pool, HoldAccount& account, std::size_t header_size)
      : pool_(pool), account_(account), header_size_(header_size) {}
  ~HeldEntries() { Clear(); }
  HeldEntries(const HeldEntries&) = delete;
  HeldEntries& operator=(const HeldEntries&) = delete;

  /// Copies `header` (exactly header_size bytes) and `payload` in; false (nothing kept) when
  /// the connection's or the pool's budget is spent or the entry is larger than a chunk.
  [[nodiscard]] bool Push(std::span<const std::uint8_t> header,
                          std::span<const std::uint8_t> payload);
  [[nodiscard]] bool Empty() const { return count_ == 0; }
  [[nodiscard]] std::size_t Count() const { return count_; }
  /// The payload bytes held (headers not counted).
  [[nodiscard]] std::uint64_t Bytes() const { return bytes_; }
  /// The first entry's payload, its header in `header`; only when not Empty(). Both valid
  /// until Pop, Push or Clear.
  std::span<const std::uint8_t> Front(std::span<const std::uint8_t>& header) const;
  void Pop();
  /// Gives every chunk back.
  void Clear();

 private:
  struct Chunk {
    std::unique_ptr<std::uint8_t[]> Bytes;
    std::size_t Used = 0;
  };
  HoldPool& pool_;
  HoldAccount& account_;
  std::size_t header_size_;
  std::deque<Chunk> chunks_;
  std::size_t read_ = 0;  // the front entry's position in the first chunk
  std::size_t count_ = 0;
  std::uint64_t bytes_ = 0;
};

/// The records one direction holds, in order, each with the gap before it.
class HeldRecords {
 public:
  HeldRecords(HoldPool& pool, HoldAccount& account);

  /// Copies the record in; false (nothing kept) when the connection's or the pool's budget
  /// is spent.
  [[nodiscard]] bool Push(std::span<const std::uint8_t> record, const Gap& before);
  [[nodiscard]] bool Empty() const { return entries_.Empty(); }
  [[nodiscard]] std::size_t Count() const { return entries_.Count(); }
  [[nodiscard]] std::uint64_t Bytes() const { return entries_.Bytes(); }
  /// The first record and its gap; only when not Empty(). Valid until Pop or Push.
  std::span<const std::uint8_t> Front(Gap& before) const;
  void Pop() { entries_.Pop(); }
  /// Gives every chunk back.
  void Clear() { entries_.Clear(); }

 private:
  HeldEntries entries_;
};

}  // namespace orvanta::tls
