#pragma once  // TLS records out of one direction's in-order bytes with holes: whole records,
              // and what was lost before each.

// Records are cut by their headers (0 type | 1 version | 3 length | 5 fragment). A record
// that lies whole inside one piece of bytes is handed over in place; one spread over pieces is
// gathered first (at most kRecordHeader + kMaxFragment bytes, kept by the framer).
//
// A hole inside a record whose header was seen costs that record only: its end is known, so
// the framing goes on at the next header. A hole that swallows a header, or bytes that are no
// record header, lose the framing: the framer then looks for the next plausible header
//   type 20..23 | 03 03 | length 17..kMaxFragment
// and hands the record found there over with a gap that says what was lost. Whether that
// record is real is for its authentication to tell.

#include <cstdint>
#include <span>
#include <vector>

#include "util/ByteSink.h"

namespace orvanta::tls {

/// The ciphertext lost between two records handed over.
struct Gap {
  std::uint64_t Bytes = 0;    // lost bytes, record headers included
  std::uint32_t Records = 0;  // whole records known to be among them
  bool Exact = true;          // the bytes are exactly those records
  bool Garbage = false;       // some were not TLS framing (rather than missing)
  // Of those records, the ones whose content was estimated one by one (by the stage, which
  // knows the cipher): their count, bytes and estimated content.
  std::uint32_t KnownRecords = 0;
  std::uint64_t KnownBytes = 0;
  std::uint64_t KnownContent = 0;

  [[nodiscard]] bool Empty() const { return Bytes == 0 && !Garbage; }
  void Add(const Gap& other) {
    Bytes += other.Bytes;
    Records += other.Records;
    Exact = Exact && other.Exact;
    Garbage = Garbage || other.Garbage;
    KnownRecords += other.KnownRecords;
    KnownBytes += other.KnownBytes;
    KnownContent += other.KnownContent;
  }
};

class RecordFramer {
 public:
  class Handler {
   public:
    /// A whole record (header and fragment), valid during the call, and what was lost since
    /// the one before.
    virtual void OnRecord(std::span<const std::uint8_t> record, const Gap& before) = 0;
    /// The direction ended; `before` is what was lost after the last record (a record cut by
    /// the end among it).
    virtual void OnStreamEnd(const Gap& before, util::StreamEnd how) = 0;

   protected:
    ~Handler() = default;
  };

  explicit RecordFramer(Handler& handler) : handler_(handler) {}

  void Bytes(std::span<const std::uint8_t> bytes);
  void Hole(std::uint64_t length);
  void End(util::StreamEnd how);
  /// True while no record boundary is known (after a lost header, before the next found).
  [[nodiscard]] bool Searching() const { return mode_ == Mode::Searching; }

 private:
  enum class Mode : std::uint8_t { InSync, Skipping, Searching };

  void Deliver(std::span<const std::uint8_t> record);
  void Search(std::span<const std::uint8_t>& bytes);
  void LoseFraming(std::uint64_t bytes, bool garbage);

  Handler& handler_;
  Mode mode_ = Mode::InSync;
  std::vector<std::uint8_t> buffer_;  // a record being gathered (InSync)
  std::uint64_t skip_ = 0;            // Skipping: bytes of a cut record still to pass over
  std::uint8_t carry_[4] = {};        // Searching: the last bytes, a header may start there
  std::uint8_t carry_size_ = 0;
  Gap gap_;
};

}  // namespace orvanta::tls
