#include "capture/Reassembly.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "capture/SequenceSpace.h"
#include "util/GrowStorage.h"

namespace orvanta::capture {

Reassembly::Reassembly() = default;

Reassembly::~Reassembly() = default;

void Reassembly::Clear() {
  cell_blocks_.clear();
  cell_blocks_.shrink_to_fit();
  next_ = {};
  fill_ = {};
  free_cells_ = {};
  cells_in_use_ = 0;
  total_held_ = 0;
  record_blocks_.clear();
  record_blocks_.shrink_to_fit();
  free_records_ = {};
}

std::uint64_t Reassembly::HeldBytes(const StreamCursor& cursor) const {
  return cursor.Held == 0 ? 0 : Record(cursor.Held).Bytes;
}

Reassembly::Held* Reassembly::RecordOf(StreamCursor& cursor) {
  if (cursor.Held != 0) return &Record(cursor.Held);
  if (free_records_.empty()) {
    const std::size_t total = record_blocks_.size() * kRecordsPerBlock;
    if (!util::ReserveFor(free_records_, total + kRecordsPerBlock) ||
        !util::ReserveFor(record_blocks_, record_blocks_.size() + 1)) {
      return nullptr;
    }
    std::unique_ptr<Held[]> block(new (std::nothrow) Held[kRecordsPerBlock]);
    if (!block) return nullptr;
    record_blocks_.push_back(std::move(block));
    for (std::size_t n = total + kRecordsPerBlock; n > total; --n)
      free_records_.push_back(static_cast<std::uint32_t>(n));  // the lowest number first
  }
  cursor.Held = free_records_.back();
  free_records_.pop_back();
  Held& held = Record(cursor.Held);
  held.Count = 0;
  held.Bytes = 0;
  held.FinTaken = false;
  held.FinAt = 0;
  return &held;
}

void Reassembly::FreeRun(Held& held, std::size_t i) {
  const Run run = held.Runs[i];
  for (std::uint32_t cell = run.First;; cell = next_[cell]) {
    free_cells_.push_back(cell);  // room reserved
    --cells_in_use_;
    if (cell == run.Last) break;
  }
  held.Bytes -= run.End - run.Start;
  total_held_ -= run.End - run.Start;
  std::copy(held.Runs + i + 1, held.Runs + held.Count, held.Runs + i);
  --held.Count;
}

void Reassembly::FreeRecord(StreamCursor& cursor) {
  if (cursor.Held == 0) return;
  Held& held = Record(cursor.Held);
  while (held.Count > 0) FreeRun(held, 0);
  free_records_.push_back(cursor.Held);  // room reserved
  cursor.Held = 0;
}

void Reassembly::Forget(StreamCursor& cursor) {
  FreeRecord(cursor);
}

bool Reassembly::ReserveCells(std::size_t n) {
  while (free_cells_.size() < n) {
    const std::size_t total = cell_blocks_.size() * kCellsPerBlock;
    if ((total + kCellsPerBlock) * kCellBytes > kMaxTotalBytes) return false;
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

void Reassembly::Store(std::span<const std::uint8_t> bytes, std::uint32_t& first,
                       std::uint32_t& last) {
  first = kNoCell;
  last = kNoCell;
  while (!bytes.empty()) {
    const std::uint32_t cell = free_cells_.back();  // reserved
    free_cells_.pop_back();
    ++cells_in_use_;
    const std::size_t n = std::min(bytes.size(), kCellBytes);
    std::memcpy(Cell(cell), bytes.data(), n);
    fill_[cell] = static_cast<std::uint16_t>(n);
    next_[cell] = kNoCell;
    if (first == kNoCell) {
      first = cell;
    } else {
      next_[last] = cell;
    }
    last = cell;
    bytes = bytes.subspan(n);
  }
}

bool Reassembly::Hold(Held& held, std::uint64_t at, std::span<const std::uint8_t> bytes) {
  const std::uint64_t end = at + bytes.size();
  // The runs that overlap or touch [at, end) are i to j - 1: they and the new bytes around and
  // between them become one run, each new piece a chain of cells of its own, linked in order.
  std::size_t i = 0;
  while (i < held.Count && held.Runs[i].End < at) ++i;
  std::size_t j = i;
  while (j < held.Count && held.Runs[j].Start <= end) ++j;
  if (i == j && held.Count == kMaxRuns) return false;
  std::uint64_t added = 0;
  std::size_t cells = 0;
  auto count = [&](std::uint64_t s, std::uint64_t e) {
    added += e - s;
    cells += static_cast<std::size_t>((e - s + kCellBytes - 1) / kCellBytes);
  };
  std::uint64_t from = at;
  for (std::size_t k = i; k < j; ++k) {
    if (held.Runs[k].Start > from) count(from, held.Runs[k].Start);
    from = std::max(from, held.Runs[k].End);
  }
  if (end > from) count(from, end);
  if (added == 0) return true;  // all of it held already
  if (held.Bytes + added > kMaxHeldBytes || !ReserveCells(cells)) return false;
  std::uint32_t first = kNoCell, last = kNoCell;
  auto link = [&](std::uint32_t f, std::uint32_t l) {
    if (first == kNoCell) {
      first = f;
    } else {
      next_[last] = f;
    }
    last = l;
  };
  auto piece = [&](std::uint64_t s, std::uint64_t e) {
    std::uint32_t f = kNoCell, l = kNoCell;
    Store(bytes.subspan(static_cast<std::size_t>(s - at), static_cast<std::size_t>(e - s)), f, l);
    link(f, l);
  };
  from = at;
  for (std::size_t k = i; k < j; ++k) {
    if (held.Runs[k].Start > from) piece(from, held.Runs[k].Start);
    link(held.Runs[k].First, held.Runs[k].Last);
    from = std::max(from, held.Runs[k].End);
  }
  if (end > from) piece(from, end);
  const Run joined{i < j ? std::min(at, held.Runs[i].Start) : at,
                   i < j ? std::max(end, held.Runs[j - 1].End) : end, first, last};
  if (i == j) {
    std::copy_backward(held.Runs + i, held.Runs + held.Count, held.Runs + held.Count + 1);
    ++held.Count;
  } else {
    std::copy(held.Runs + j, held.Runs + held.Count, held.Runs + i + 1);
    held.Count -= static_cast<std::uint32_t>(j - i - 1);
  }
  held.Runs[i] = joined;
  held.Bytes += added;
  total_held_ += added;
  return true;
}

void Reassembly::HandOn(StreamCursor& cursor, Held& held, std::size_t i, util::ByteSink& sink) {
  // The run leaves the record first, so that the record is whole while the sink runs; its cells
  // go back once they were handed on.
  const Run run = held.Runs[i];
  std::copy(held.Runs + i + 1, held.Runs + held.Count, held.Runs + i);
  --held.Count;
  held.Bytes -= run.End - run.Start;
  total_held_ -= run.End - run.Start;
  std::uint64_t skip = cursor.InOrder > run.Start ? cursor.InOrder - run.Start : 0;
  std::uint64_t at = run.Start;
  cursor.InOrder = std::max(cursor.InOrder, run.End);
  for (std::uint32_t cell = run.First;; cell = next_[cell]) {
    const std::uint16_t n = fill_[cell];
    if (skip >= n) {
      skip -= n;
    } else {
      const auto from = static_cast<std::size_t>(skip);
      sink.OnBytes(at + from, std::span<const std::uint8_t>(Cell(cell) + from, n - from));
      skip = 0;
    }
    at += n;
    if (cell == run.Last) break;
  }
  for (std::uint32_t cell = run.First;; cell = next_[cell]) {
    free_cells_.push_back(cell);  // room reserved
    --cells_in_use_;
    if (cell == run.Last) break;
  }
}

void Reassembly::Drain(StreamCursor& cursor, util::ByteSink& sink) {
  while (cursor.Held != 0) {
    Held& held = Record(cursor.Held);
    if (held.Count > 0 && held.Runs[0].Start <= cursor.InOrder) {
      HandOn(cursor, held, 0, sink);
      continue;
    }
    if (held.Count > 0) return;  // a gap before the next run
    if (held.FinTaken) {
      if (cursor.InOrder < held.FinAt) return;  // a gap before the FIN
      const std::uint64_t end = held.FinAt;
      FreeRecord(cursor);
      cursor.Ended = 1;
      sink.OnEnd(end, util::StreamEnd::Fin);
      return;
    }
    FreeRecord(cursor);
  }
}

Reassembly::Taken Reassembly::Take(StreamCursor& cursor, std::uint64_t at,
                                   std::span<const std::uint8_t> bytes, util::ByteSink& sink) {
  if (cursor.Ended != 0) return Taken::Old;
  if (at > cursor.End + kMaxWriteAhead) return Taken::BeyondWindow;
  std::uint64_t end = at + bytes.size();
  if (cursor.Held != 0 && Record(cursor.Held).FinTaken) {
    // Nothing comes after the sender's FIN.
    const std::uint64_t fin = Record(cursor.Held).FinAt;
    if (at >= fin) return Taken::Old;
    end = std::min(end, fin);
    bytes = bytes.first(static_cast<std::size_t>(end - at));
  }
  if (end <= cursor.InOrder) return Taken::Old;
  cursor.End = std::max(cursor.End, end);
  if (at <= cursor.InOrder) {
    const std::uint64_t from = cursor.InOrder;
    cursor.InOrder = end;
    sink.OnBytes(from, bytes.subspan(static_cast<std::size_t>(from - at)));
    if (cursor.Held != 0) Drain(cursor, sink);
    return Taken::InOrder;
  }
  Held* held = RecordOf(cursor);
  if (held != nullptr && Hold(*held, at, bytes)) return Taken::Held;
  // A bound stops it: the gaps before it cannot be waited for any more. The runs before it go
  // on with holes between them, then the segment itself.
  while (cursor.Held != 0) {
    Held& h = Record(cursor.Held);
    if (h.Count == 0 || h.Runs[0].Start >= at) break;
    if (h.Runs[0].Start > cursor.InOrder) {
      sink.OnHole(cursor.InOrder, h.Runs[0].Start - cursor.InOrder);
      cursor.InOrder = h.Runs[0].Start;
    }
    HandOn(cursor, h, 0, sink);
  }
  if (cursor.InOrder < at) {
    sink.OnHole(cursor.InOrder, at - cursor.InOrder);
    cursor.InOrder = at;
  }
  if (end > cursor.InOrder) {
    const std::uint64_t from = cursor.InOrder;
    cursor.InOrder = end;
    sink.OnBytes(from, bytes.subspan(static_cast<std::size_t>(from - at)));
  }
  Drain(cursor, sink);
  return Taken::InOrder;
}

void Reassembly::Fin(StreamCursor& cursor, std::uint64_t end, util::ByteSink& sink) {
  if (cursor.Ended != 0) return;
  if (end <= cursor.InOrder && (cursor.Held == 0 || Record(cursor.Held).Count == 0)) {
    FreeRecord(cursor);
    cursor.Ended = 1;
    sink.OnEnd(cursor.InOrder, util::StreamEnd::Fin);
    return;
  }
  Held* held = RecordOf(cursor);
  if (held == nullptr) {  // nothing can be held: nothing is waited for
    Finish(cursor, util::StreamEnd::Fin, sink);
    return;
  }
  if (!held->FinTaken || end < held->FinAt) {
    held->FinTaken = true;
    held->FinAt = std::max(end, cursor.InOrder);
  }
  // Held bytes after the FIN are no part of the stream; a run that reaches past it moves the
  // end there, so that nothing is handed on after the end.
  while (held->Count > 0 && held->Runs[held->Count - 1].Start >= held->FinAt)
    FreeRun(*held, held->Count - 1);
  if (held->Count > 0) held->FinAt = std::max(held->FinAt, held->Runs[held->Count - 1].End);
  Drain(cursor, sink);
}

void Reassembly::Finish(StreamCursor& cursor, util::StreamEnd how, util::ByteSink& sink) {
  if (cursor.Ended != 0) return;
  bool fin = false;
  std::uint64_t fin_at = 0;
  while (cursor.Held != 0) {
    Held& held = Record(cursor.Held);
    if (held.Count == 0) {
      fin = held.FinTaken;
      fin_at = held.FinAt;
      FreeRecord(cursor);
      break;
    }
    if (held.Runs[0].Start > cursor.InOrder) {
      sink.OnHole(cursor.InOrder, held.Runs[0].Start - cursor.InOrder);
      cursor.InOrder = held.Runs[0].Start;
    }
    HandOn(cursor, held, 0, sink);
  }
  if (fin && fin_at > cursor.InOrder) {
    sink.OnHole(cursor.InOrder, fin_at - cursor.InOrder);
    cursor.InOrder = fin_at;
  }
  cursor.Ended = 1;
  sink.OnEnd(cursor.InOrder, fin ? util::StreamEnd::Fin : how);
}

}  // namespace orvanta::capture
