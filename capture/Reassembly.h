#pragma once  // One direction's segments turned into its bytes in order, with holes and an end.

// Each direction of a followed connection keeps a StreamCursor: everything before InOrder was
// handed on (as bytes or holes). A segment that starts at or before InOrder is handed on at once
// from the datagram itself (the common case: no copy). One that starts further on is held
// (copied into cells of a pool shared by the whole capture) until the gap before it fills:
//
//   InOrder      held            held
//      |  gap  [######]  gap  [####]          a FIN beyond a gap is held as well
//
// A hole is declared only when it cannot be waited for any more: the direction's held bytes or
// runs, or the capture's, reach their bounds; the direction's entry ends (freed, its slot taken
// over when idle, the capture stopped). Then the gaps are handed on as holes, the held bytes in
// between, and the end. A segment further than kMaxWriteAhead past the highest byte taken so far
// is not taken at all (the caller counts it as dropped).
//
// Re-entry: the sink must not make the Reassembly take, finish or forget the same direction
// while it is being handed bytes (the engine defers giving a direction up until the handing on
// returns).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "util/ByteSink.h"

namespace orvanta::capture {

/// Where a direction's stream stands; kept in the direction's record.
struct StreamCursor {
  /// Every byte before this stream offset was handed on, as bytes or as a hole.
  std::uint64_t InOrder = 0;
  /// One past the highest byte of the segments taken: the write window reaches from here.
  std::uint64_t End = 0;
  /// The number of the direction's held segments in the Reassembly, 0 when none.
  std::uint32_t Held = 0;
  /// 1 once the end was handed on: nothing more is taken.
  std::uint8_t Ended = 0;
};

class Reassembly {
 public:
  /// Bytes of a cell of held bytes; a datagram's payload fits in two.
  static constexpr std::size_t kCellBytes = 2048;
  /// Runs of held bytes a direction may have (separated by gaps), and bytes it may hold.
  static constexpr std::size_t kMaxRuns = 32;
  static constexpr std::uint64_t kMaxHeldBytes = std::uint64_t{4} * 1024 * 1024;
  /// Bytes of cells the whole capture may hold.
  static constexpr std::uint64_t kMaxTotalBytes = std::uint64_t{32} * 1024 * 1024;

  enum class [[nodiscard]] Taken : std::uint8_t{
      InOrder,       // handed on (with what it brought in order)
      Held,          // held until the gap before it fills
      Old,           // nothing in it after InOrder (a retransmission), or after the end
      BeyondWindow,  // further than kMaxWriteAhead past End: not taken
  };

  Reassembly();
  ~Reassembly();
  Reassembly(const Reassembly&) = delete;
  Reassembly& operator=(const Reassembly&) = delete;

  /// Takes the segment of `bytes` at stream offset `at` of the direction at `cursor`, handing
  /// on to `sink` whatever is in order now. Never allocates but to grow the pool of cells or
  /// records beyond what it ever held.
  Taken Take(StreamCursor& cursor, std::uint64_t at, std::span<const std::uint8_t> bytes,
             util::ByteSink& sink);
  /// The sender's FIN: the direction ends at `end` (one past its last byte). Handed on as the
  /// end once every byte before it was; bytes after it are not taken.
  void Fin(StreamCursor& cursor, std::uint64_t end, util::ByteSink& sink);
  /// Stops waiting for the direction: its gaps are declared holes, its held bytes handed on, and
  /// then its end: the FIN's when one was taken, else `how` after the last byte.
  void Finish(StreamCursor& cursor, util::StreamEnd how, util::ByteSink& sink);
  /// Forgets what the direction holds (its end was handed on, or nothing more is handed on).
  void Forget(StreamCursor& cursor);
  /// Forgets every direction's held bytes and gives the pool's memory back (no cursor may name
  /// a record afterwards).
  void Clear();

  /// Bytes are held for the direction, or a FIN beyond a gap: a late segment may still come.
  [[nodiscard]] bool Waiting(const StreamCursor& cursor) const { return cursor.Held != 0; }
  /// The bytes held for the direction.
  [[nodiscard]] std::uint64_t HeldBytes(const StreamCursor& cursor) const;
  /// The bytes held for all directions, and the cells they take.
  [[nodiscard]] std::uint64_t TotalHeld() const { return total_held_; }
  [[nodiscard]] std::size_t CellsInUse() const { return cells_in_use_; }

 private:
  struct Run {
    std::uint64_t Start;
    std::uint64_t End;
    std::uint32_t First;  // its first and last cell (a chain through next_)
    std::uint32_t Last;
  };
  struct Held {
    Run Runs[kMaxRuns];
    std::uint32_t Count = 0;
    std::uint64_t Bytes = 0;
    bool FinTaken = false;
    std::uint64_t FinAt = 0;
  };
  static constexpr std::uint32_t kNoCell = ~std::uint32_t{0};
  static constexpr std::size_t kCellsPerBlock = 256;
  static constexpr std::size_t kRecordsPerBlock = 64;

  Held& Record(std::uint32_t number) {
    return record_blocks_[(number - 1) / kRecordsPerBlock][(number - 1) % kRecordsPerBlock];
  }
  const Held& Record(std::uint32_t number) const {
    return record_blocks_[(number - 1) / kRecordsPerBlock][(number - 1) % kRecordsPerBlock];
  }
  std::uint8_t* Cell(std::uint32_t cell) {
    return cell_blocks_[cell / kCellsPerBlock].get() + (cell % kCellsPerBlock) * kCellBytes;
  }
  /// A record for the direction (its own, or a new one); nullptr when none can be had.
  Held* RecordOf(StreamCursor& cursor);
  /// Holds [at, at + bytes.size()) beyond InOrder; false (nothing changed) when a bound stops it.
  bool Hold(Held& held, std::uint64_t at, std::span<const std::uint8_t> bytes);
  /// Makes `n` free cells ready (the pool grows by whole blocks); false when it cannot.
  bool ReserveCells(std::size_t n);
  /// Copies `bytes` into a new chain of reserved cells.
  void Store(std::span<const std::uint8_t> bytes, std::uint32_t& first, std::uint32_t& last);
  /// Hands on run `i` from InOrder on and frees it.
  void HandOn(StreamCursor& cursor, Held& held, std::size_t i, util::ByteSink& sink);
  /// Hands on the runs that InOrder reaches, and the end when it is reached.
  void Drain(StreamCursor& cursor, util::ByteSink& sink);
  void FreeRun(Held& held, std::size_t i);
  void FreeRecord(StreamCursor& cursor);

  std::vector<std::unique_ptr<std::uint8_t[]>> cell_blocks_;
  std::vector<std::uint32_t> next_;  // the cell after each in its chain
  std::vector<std::uint16_t> fill_;  // bytes used in each cell
  std::vector<std::uint32_t> free_cells_;
  std::size_t cells_in_use_ = 0;
  std::uint64_t total_held_ = 0;
  std::vector<std::unique_ptr<Held[]>> record_blocks_;
  std::vector<std::uint32_t> free_records_;
};

}  // namespace orvanta::capture
