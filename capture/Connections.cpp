#include "capture/Connections.h"

#include <bit>
#include <new>

#include "util/GrowStorage.h"

namespace orvanta::capture {

std::int64_t ExchangeIndex::Find(http::ExchangeId id) const {
  if (size_ == 0) return -1;
  const std::size_t mask = entries_.size() - 1;
  for (std::size_t i = Home(id);; i = (i + 1) & mask) {
    const Entry& e = entries_[i];
    if (!e.Used) return -1;
    if (e.Id == id) return e.Position;
  }
}

bool ExchangeIndex::Grow() {
  const std::size_t capacity = entries_.empty() ? 8 : entries_.size() * 2;
  std::vector<Entry> old;
  try {
    old.resize(capacity);
  } catch (const std::bad_alloc&) {
    return false;
  }
  old.swap(entries_);
  shift_ = std::countr_zero(capacity);
  size_ = 0;
  for (const Entry& e : old) {
    if (e.Used) (void)Insert(e.Id, e.Position);
  }
  return true;
}

bool ExchangeIndex::Insert(http::ExchangeId id, std::uint32_t position) {
  if ((size_ + 1) * 2 > entries_.size() && !Grow()) return false;
  const std::size_t mask = entries_.size() - 1;
  std::size_t i = Home(id);
  while (entries_[i].Used) i = (i + 1) & mask;
  entries_[i] = {id, position, true};
  ++size_;
  return true;
}

void ExchangeIndex::Erase(http::ExchangeId id) {
  if (size_ == 0) return;
  const std::size_t mask = entries_.size() - 1;
  std::size_t i = Home(id);
  while (entries_[i].Used && entries_[i].Id != id) i = (i + 1) & mask;
  if (!entries_[i].Used) return;
  // Entries after the gap that could sit in it move back, so a look-up never stops early.
  for (std::size_t j = (i + 1) & mask; entries_[j].Used; j = (j + 1) & mask) {
    const std::size_t home = Home(entries_[j].Id);
    if (((j - home) & mask) >= ((j - i) & mask)) {
      entries_[i] = entries_[j];
      i = j;
    }
  }
  entries_[i] = {};
  --size_;
}

void ExchangeIndex::Clear() {
  std::vector<Entry>().swap(entries_);
  size_ = 0;
  shift_ = 0;
}

std::uint32_t Connections::Lend() {
  if (free_.empty()) {
    const std::size_t total = blocks_.size() * kPerBlock;
    if (total + kPerBlock > UINT32_MAX) return 0;
    // Geometric growth: a million connections cost a million steps, not a square of them.
    if (!util::ReserveFor(free_, total + kPerBlock) ||
        !util::ReserveFor(blocks_, blocks_.size() + 1)) {
      return 0;
    }
    std::unique_ptr<ConnectionState[]> block(new (std::nothrow) ConnectionState[kPerBlock]);
    if (!block) return 0;
    for (std::uint32_t i = 0; i < kPerBlock; ++i) {
      ConnectionState& c = block[i];
      for (std::size_t side = 0; side < c.Sides.size(); ++side) {
        c.Recognitions[side].Entry.Bind(chain_, c, side);
        c.Waiting[side].Bind(chain_, c, side);
      }
      c.Exchanges.Bind(chain_, c);
    }
    blocks_.push_back(std::move(block));
    for (std::size_t n = total + kPerBlock; n > total; --n)
      free_.push_back(static_cast<std::uint32_t>(n));  // the lowest number first
  }
  const std::uint32_t number = free_.back();
  free_.pop_back();
  ConnectionState& c = At(number);
  for (std::size_t side = 0; side < c.Sides.size(); ++side)
    c.Sides[side].Head = &c.Recognitions[side].Entry;
  return number;
}

void Connections::Return(std::uint32_t number, http::LookAheadSource& buffers) {
  ConnectionState& c = At(number);
  for (ConnectionState::Direction& d : c.Sides) d = {};
  for (ConnectionState::Recognition& r : c.Recognitions) {
    buffers.Return(r.First);
    r.First = nullptr;
    r.Gathered = 0;
    r.Target = nullptr;
    r.StageUndecided = false;
  }
  c.Exchange = {};
  std::vector<ExchangeState>().swap(c.MoreExchanges);
  c.MoreIndex.Clear();
  std::vector<std::uint32_t>().swap(c.FreeExchanges);
  c.ResponseSide = -1;
  c.Users = 0;
  c.TransformAsked = false;
  c.Dropping = false;
  c.Messages = nullptr;
  c.Http1.Stop();
  c.Plugged.reset();
  c.Transform.reset();
  c.Program = 0;
  c.WaitingLog = 0;
  c.ClientSide = -1;
  c.TransformFinished = false;
  c.HoldingAt = -1;
  c.Quic = nullptr;
  free_.push_back(number);  // room reserved
}

void Connections::Clear() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  free_.clear();
  free_.shrink_to_fit();
}

}  // namespace orvanta::capture
