#pragma once  // What the connections that wait for their program's answer carried meanwhile.

// A capture of some programs cannot tell whether a new connection is to be recorded until the
// lookup of its program answers, which comes after the connection's first bytes (one or two
// batches of datagrams later) and may come after the connection has ended. Until then its two
// directions hand their reassembled bytes, holes and ends here instead of to their stages; the
// answer then hands them on in the order they came (the stages see what they would have seen,
// only later), or drops them.
//
// Each waiting connection has a log: its events, one after the other, in cells of a pool that
// the whole capture shares. An event is a header and, for bytes, the bytes behind it; bytes
// that continue the last event of their direction extend it:
//
//   cell: [header: side 0, bytes at 0, 180][180 bytes][header: side 1, bytes at 0, 9000][9000..
//   next cell: ..bytes][header: side 1, end at 9000, fin]
//
// Bytes beyond the bounds (per connection and over the capture) are not held: they become a
// hole, as bytes the capture never saw, so a file written from them later says what it lacks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "util/ByteSink.h"

namespace orvanta::capture {

/// Where the events of a log go when it is handed on. Each call returns false to stop: the
/// events after it are dropped.
class WaitingSink {
 public:
  virtual bool OnWaitingBytes(std::size_t side, std::uint64_t offset,
                              std::span<const std::uint8_t> bytes, std::int64_t time_us) = 0;
  virtual bool OnWaitingHole(std::size_t side, std::uint64_t offset, std::uint64_t length,
                             std::int64_t time_us) = 0;
  virtual bool OnWaitingEnd(std::size_t side, std::uint64_t offset, util::StreamEnd how,
                            std::int64_t time_us) = 0;

 protected:
  ~WaitingSink() = default;
};

class WaitingBytes {
 public:
  static constexpr std::size_t kCellBytes = 16384;
  /// Bytes one connection may hold, and all of them together.
  static constexpr std::uint64_t kMaxPerConnection = std::uint64_t{16} * 1024 * 1024;
  static constexpr std::uint64_t kMaxTotal = std::uint64_t{64} * 1024 * 1024;

  WaitingBytes() = default;
  WaitingBytes(const WaitingBytes&) = delete;
  WaitingBytes& operator=(const WaitingBytes&) = delete;

  /// A new, empty log; 0 when none can be had.
  [[nodiscard]] std::uint32_t Open();
  /// Appends an event of direction `side` (0 or 1) at `time_us` to log `log` (not 0). Each
  /// direction's events follow each other as a ByteSink's calls do. Bytes beyond the bounds
  /// become a hole of their length; once a direction had bytes turned into a hole, its later
  /// events are held as one hole and its end, handed on after the events held before.
  void Bytes(std::uint32_t log, std::size_t side, std::uint64_t offset,
             std::span<const std::uint8_t> bytes, std::int64_t time_us);
  void Hole(std::uint32_t log, std::size_t side, std::uint64_t offset, std::uint64_t length,
            std::int64_t time_us);
  void End(std::uint32_t log, std::size_t side, std::uint64_t offset, util::StreamEnd how,
           std::int64_t time_us);
  /// Hands the log's events to `sink` in the order they came (an event's bytes may come in
  /// pieces, each at its offset), then frees the log. The sink must not use this log.
  void HandOn(std::uint32_t log, WaitingSink& sink);
  /// Frees the log and what it holds.
  void Drop(std::uint32_t log);
  /// Frees every log and the pool's memory (no log may be used afterwards).
  void Clear();

  /// The bytes log `log` holds, and all logs together (events' headers included: what the
  /// bounds count).
  [[nodiscard]] std::uint64_t HeldBytes(std::uint32_t log) const;
  [[nodiscard]] std::uint64_t TotalHeld() const { return total_held_; }
  /// The most held at once, and the bytes turned into holes for want of room, since Clear.
  [[nodiscard]] std::uint64_t PeakHeld() const { return peak_held_; }
  [[nodiscard]] std::uint64_t LostBytes() const { return lost_bytes_; }
  [[nodiscard]] std::size_t OpenLogs() const { return open_logs_; }

 private:
  enum class Kind : std::uint8_t { Bytes, Hole, End };
  // An event as it stands in a cell (the log's own memory: copied in and out whole).
  struct Header {
    Kind What;
    std::uint8_t Side;
    util::StreamEnd How;
    std::uint64_t Offset;
    std::uint64_t Length;  // Bytes: the bytes after the header; Hole: the hole's length
    std::int64_t TimeUs;
  };
  static constexpr std::uint32_t kNoCell = ~std::uint32_t{0};
  static constexpr std::size_t kCellsPerBlock = 64;

  // A direction that ran out of room: its hole from then on, and its end.
  struct Overflow {
    bool Over = false;
    std::uint64_t HoleAt = 0;
    std::uint64_t HoleLength = 0;
    bool Ended = false;
    util::StreamEnd How = util::StreamEnd::Stop;
    std::int64_t TimeUs = 0;
  };
  struct Log {
    bool Open = false;
    std::uint32_t First = kNoCell;
    std::uint32_t Last = kNoCell;
    std::uint64_t Held = 0;  // bytes and headers
    // The last event: where its header stands, so that what continues it extends it.
    bool HasLast = false;
    std::uint32_t LastCell = 0;
    std::uint16_t LastAt = 0;
    Overflow Sides[2];
  };

  std::uint8_t* Cell(std::uint32_t cell) {
    return cell_blocks_[cell / kCellsPerBlock].get() + (cell % kCellsPerBlock) * kCellBytes;
  }
  Log& LogOf(std::uint32_t log) { return logs_[log - 1]; }
  /// Makes `n` free cells ready (the pool grows by whole blocks); false when it cannot.
  bool ReserveCells(std::size_t n);
  /// Stores an event, the header unsplit and `bytes` behind it, extending the last event when
  /// `header` continues it; false (nothing stored) when that would pass a bound or no cell can
  /// be had.
  bool Store(Log& log, const Header& header, std::span<const std::uint8_t> bytes);
  /// Links a reserved cell at the end of the log.
  void LinkCell(Log& log);
  /// Copies `bytes` to the end of the log (its cells reserved).
  void Write(Log& log, std::span<const std::uint8_t> bytes);
  /// Turns direction `side`'s event into its overflow hole (bytes counted as lost).
  void Overflowed(Log& log, std::size_t side, std::uint64_t offset, std::uint64_t length,
                  std::int64_t time_us);
  void FreeCells(Log& log);

  std::vector<std::unique_ptr<std::uint8_t[]>> cell_blocks_;
  std::vector<std::uint32_t> next_;  // the cell after each in its log
  std::vector<std::uint16_t> fill_;  // bytes used in each cell
  std::vector<std::uint32_t> free_cells_;
  std::vector<Log> logs_;  // log n at n - 1
  std::vector<std::uint32_t> free_logs_;
  std::size_t open_logs_ = 0;
  std::uint64_t total_held_ = 0;
  std::uint64_t peak_held_ = 0;
  std::uint64_t lost_bytes_ = 0;
};

}  // namespace orvanta::capture
