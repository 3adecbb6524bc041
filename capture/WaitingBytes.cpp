#include "capture/WaitingBytes.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "util/GrowStorage.h"

namespace orvanta::capture {

namespace {
// The cells the bounds let be used, and a few more for the headers that do not fit at the end of
// a cell (a cell's last bytes stay unused then).
constexpr std::size_t kMaxCells = WaitingBytes::kMaxTotal / WaitingBytes::kCellBytes + 64;
}  // namespace

std::uint32_t WaitingBytes::Open() {
  std::uint32_t number = 0;
  if (!free_logs_.empty()) {
    number = free_logs_.back();
    free_logs_.pop_back();
  } else {
    try {
      free_logs_.reserve(logs_.size() + 1);
      logs_.emplace_back();
    } catch (const std::bad_alloc&) {
      return 0;
    }
    number = static_cast<std::uint32_t>(logs_.size());
  }
  Log& log = LogOf(number);
  log = Log{};
  log.Open = true;
  ++open_logs_;
  return number;
}

bool WaitingBytes::ReserveCells(std::size_t n) {
  while (free_cells_.size() < n) {
    const std::size_t total = cell_blocks_.size() * kCellsPerBlock;
    if (total + kCellsPerBlock > kMaxCells) return false;
    // Geometric growth, as the reassembly's cells grow.
    if (!util::ReserveFor(free_cells_, total + kCellsPerBlock) ||
        !util::ReserveFor(next_, total + kCellsPerBlock) ||
        !util::ReserveFor(fill_, total + kCellsPerBlock) ||
        !util::ReserveFor(cell_blocks_, cell_blocks_.size() + 1)) {
      return false;
    }
    next_.resize(total + kCellsPerBlock, kNoCell);  // room reserved
    fill_.resize(total + kCellsPerBlock, 0);
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow)
                                              std::uint8_t[kCellsPerBlock * kCellBytes]);
    if (!block) return false;
    cell_blocks_.push_back(std::move(block));
    for (std::size_t c = total + kCellsPerBlock; c > total; --c)
      free_cells_.push_back(static_cast<std::uint32_t>(c - 1));
  }
  return true;
}

void WaitingBytes::LinkCell(Log& log) {
  const std::uint32_t cell = free_cells_.back();  // reserved
  free_cells_.pop_back();
  next_[cell] = kNoCell;
  fill_[cell] = 0;
  if (log.First == kNoCell) {
    log.First = cell;
  } else {
    next_[log.Last] = cell;
  }
  log.Last = cell;
}

void WaitingBytes::Write(Log& log, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (log.Last == kNoCell || fill_[log.Last] == kCellBytes) LinkCell(log);
    const std::size_t n = std::min<std::size_t>(bytes.size(), kCellBytes - fill_[log.Last]);
    std::memcpy(Cell(log.Last) + fill_[log.Last], bytes.data(), n);
    fill_[log.Last] = static_cast<std::uint16_t>(fill_[log.Last] + n);
    bytes = bytes.subspan(n);
  }
}

bool WaitingBytes::Store(Log& log, const Header& header, std::span<const std::uint8_t> bytes) {
  Header last{};
  if (log.HasLast) std::memcpy(&last, Cell(log.LastCell) + log.LastAt, sizeof last);
  const bool extends = log.HasLast && header.What != Kind::End && last.What == header.What &&
                       last.Side == header.Side && last.Offset + last.Length == header.Offset;
  const std::uint64_t added = bytes.size() + (extends ? 0 : sizeof(Header));
  if (log.Held + added > kMaxPerConnection || total_held_ + added > kMaxTotal) return false;

  // The cells it takes: the header where it fits whole, the bytes behind it.
  std::size_t room = log.Last == kNoCell ? 0 : kCellBytes - fill_[log.Last];
  std::size_t cells = 0;
  if (!extends) {
    if (room < sizeof(Header)) {
      cells = 1;
      room = kCellBytes;
    }
    room -= sizeof(Header);
  }
  if (bytes.size() > room) cells += (bytes.size() - room + kCellBytes - 1) / kCellBytes;
  if (!ReserveCells(cells)) return false;

  if (extends) {
    last.Length += header.Length;
    std::memcpy(Cell(log.LastCell) + log.LastAt, &last, sizeof last);
  } else {
    if (log.Last == kNoCell || kCellBytes - fill_[log.Last] < sizeof(Header)) LinkCell(log);
    log.HasLast = true;
    log.LastCell = log.Last;
    log.LastAt = fill_[log.Last];
    std::memcpy(Cell(log.Last) + fill_[log.Last], &header, sizeof header);
    fill_[log.Last] = static_cast<std::uint16_t>(fill_[log.Last] + sizeof header);
  }
  Write(log, bytes);
  log.Held += added;
  total_held_ += added;
  peak_held_ = std::max(peak_held_, total_held_);
  return true;
}

void WaitingBytes::Overflowed(Log& log, std::size_t side, std::uint64_t offset,
                              std::uint64_t length, std::int64_t time_us) {
  Overflow& o = log.Sides[side];
  if (!o.Over) {
    o.Over = true;
    o.HoleAt = offset;
  }
  o.HoleLength += length;  // each event starts where the one before ended
  o.TimeUs = time_us;
}

void WaitingBytes::Bytes(std::uint32_t log, std::size_t side, std::uint64_t offset,
                         std::span<const std::uint8_t> bytes, std::int64_t time_us) {
  if (bytes.empty()) return;
  Log& l = LogOf(log);
  const Header header{Kind::Bytes,           static_cast<std::uint8_t>(side),
                      util::StreamEnd::Stop, offset,
                      bytes.size(),          time_us};
  if (!l.Sides[side].Over && Store(l, header, bytes)) return;
  Overflowed(l, side, offset, bytes.size(), time_us);
  lost_bytes_ += bytes.size();
}

void WaitingBytes::Hole(std::uint32_t log, std::size_t side, std::uint64_t offset,
                        std::uint64_t length, std::int64_t time_us) {
  if (length == 0) return;
  Log& l = LogOf(log);
  const Header header{
      Kind::Hole, static_cast<std::uint8_t>(side), util::StreamEnd::Stop, offset, length, time_us};
  if (!l.Sides[side].Over && Store(l, header, {})) return;
  Overflowed(l, side, offset, length, time_us);
}

void WaitingBytes::End(std::uint32_t log, std::size_t side, std::uint64_t offset,
                       util::StreamEnd how, std::int64_t time_us) {
  Log& l = LogOf(log);
  const Header header{Kind::End, static_cast<std::uint8_t>(side), how, offset, 0, time_us};
  if (!l.Sides[side].Over && Store(l, header, {})) return;
  Overflowed(l, side, offset, 0, time_us);
  l.Sides[side].Ended = true;
  l.Sides[side].How = how;
}

void WaitingBytes::HandOn(std::uint32_t log, WaitingSink& sink) {
  // A copy: the sink may open other logs meanwhile (this one's number stays taken until the end).
  const Log l = LogOf(log);
  bool going = true;
  std::uint32_t cell = l.First;
  std::size_t at = 0;
  while (going && cell != kNoCell) {
    if (at >= fill_[cell]) {
      cell = next_[cell];
      at = 0;
      continue;
    }
    Header h;
    std::memcpy(&h, Cell(cell) + at, sizeof h);
    at += sizeof h;
    switch (h.What) {
      case Kind::Bytes: {
        std::uint64_t offset = h.Offset;
        for (std::uint64_t left = h.Length; going && left > 0;) {
          if (at >= fill_[cell]) {
            cell = next_[cell];
            at = 0;
          }
          const std::size_t n = std::min<std::size_t>(left, fill_[cell] - at);
          going = sink.OnWaitingBytes(h.Side, offset, {Cell(cell) + at, n}, h.TimeUs);
          offset += n;
          left -= n;
          at += n;
        }
        break;
      }
      case Kind::Hole:
        going = sink.OnWaitingHole(h.Side, h.Offset, h.Length, h.TimeUs);
        break;
      case Kind::End:
        going = sink.OnWaitingEnd(h.Side, h.Offset, h.How, h.TimeUs);
        break;
    }
  }
  for (std::size_t side = 0; side < 2 && going; ++side) {
    const Overflow& o = l.Sides[side];
    if (!o.Over) continue;
    if (o.HoleLength > 0) going = sink.OnWaitingHole(side, o.HoleAt, o.HoleLength, o.TimeUs);
    if (going && o.Ended) going = sink.OnWaitingEnd(side, o.HoleAt + o.HoleLength, o.How, o.TimeUs);
  }
  Drop(log);
}

void WaitingBytes::FreeCells(Log& log) {
  for (std::uint32_t cell = log.First; cell != kNoCell; cell = next_[cell])
    free_cells_.push_back(cell);  // room reserved
  total_held_ -= log.Held;
  log.First = kNoCell;
  log.Last = kNoCell;
  log.Held = 0;
  log.HasLast = false;
}

void WaitingBytes::Drop(std::uint32_t log) {
  Log& l = LogOf(log);
  if (!l.Open) return;
  FreeCells(l);
  l.Open = false;
  --open_logs_;
  free_logs_.push_back(log);  // room reserved
}

void WaitingBytes::Clear() {
  cell_blocks_.clear();
  cell_blocks_.shrink_to_fit();
  next_ = {};
  fill_ = {};
  free_cells_ = {};
  logs_ = {};
  free_logs_ = {};
  open_logs_ = 0;
  total_held_ = 0;
  peak_held_ = 0;
  lost_bytes_ = 0;
}

std::uint64_t WaitingBytes::HeldBytes(std::uint32_t log) const {
  return logs_[log - 1].Held;
}

}  // namespace orvanta::capture
