#include "quic/ConnectionIdIndex.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace orvanta::quic {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::size_t kSmallest = 64;

bool Same(const ConnectionId& a, std::span<const std::uint8_t> b) {
  return a.Size == b.size() && std::memcmp(a.Bytes.data(), b.data(), b.size()) == 0;
}

}  // namespace

ConnectionIdIndex::ConnectionIdIndex(std::size_t capacity) : capacity_(capacity) {}

std::size_t ConnectionIdIndex::Home(std::span<const std::uint8_t> id) const {
  // FNV-1a over the bytes and the length: IDs are random, so any fair mix will do.
  std::uint64_t h = 0xcbf29ce484222325ull ^ id.size();
  for (const std::uint8_t b : id) h = (h ^ b) * 0x100000001b3ull;
  return static_cast<std::size_t>(h ^ (h >> 29)) & (slots_capacity_ - 1);
}

std::size_t ConnectionIdIndex::Locate(std::span<const std::uint8_t> id) const {
  if (slots_capacity_ == 0 || id.empty()) return kNone;
  for (std::size_t i = Home(id);; i = (i + 1) & (slots_capacity_ - 1)) {
    const Slot& s = slots_[i];
    if (s.Id.Size == 0) return kNone;
    if (Same(s.Id, id)) return i;
  }
}

bool ConnectionIdIndex::Grow() {
  const std::size_t old_capacity = slots_capacity_;
  const std::size_t capacity = old_capacity == 0 ? kSmallest : old_capacity * 2;
  std::unique_ptr<Slot[]> fresh(new (std::nothrow) Slot[capacity]);
  if (!fresh) return false;
  const std::unique_ptr<Slot[]> old = std::move(slots_);
  slots_ = std::move(fresh);
  slots_capacity_ = capacity;
  for (std::size_t i = 0; i < old_capacity; ++i) {
    if (old[i].Id.Size == 0) continue;
    std::size_t at = Home(old[i].Id.View());
    while (slots_[at].Id.Size != 0) at = (at + 1) & (slots_capacity_ - 1);
    slots_[at] = old[i];
  }
  return true;
}

bool ConnectionIdIndex::Add(const ConnectionId& id, const Entry& entry) {
  if (id.Size == 0) return false;
  const std::size_t found = Locate(id.View());
  if (found != kNone) {
    slots_[found].Value = entry;
    return true;
  }
  if (size_ >= capacity_ || (2 * (size_ + 1) > slots_capacity_ && !Grow())) {
    ++refused_;
    return false;
  }
  std::size_t at = Home(id.View());
  while (slots_[at].Id.Size != 0) at = (at + 1) & (slots_capacity_ - 1);
  slots_[at].Id = id;
  slots_[at].Value = entry;
  ++size_;
  ++per_length_[id.Size];
  return true;
}

void ConnectionIdIndex::Remove(const ConnectionId& id, std::uint64_t owner) {
  std::size_t hole = Locate(id.View());
  if (hole == kNone || slots_[hole].Value.Owner != owner) return;
  --per_length_[id.Size];
  --size_;
  slots_[hole] = Slot{};
  // Backward shift: entries after the hole that would be found past it move into it.
  const std::size_t mask = slots_capacity_ - 1;
  for (std::size_t i = (hole + 1) & mask; slots_[i].Id.Size != 0; i = (i + 1) & mask) {
    const std::size_t home = Home(slots_[i].Id.View());
    if (((i - home) & mask) >= ((i - hole) & mask)) {
      slots_[hole] = slots_[i];
      slots_[i] = Slot{};
      hole = i;
    }
  }
}

const ConnectionIdIndex::Entry* ConnectionIdIndex::Find(const ConnectionId& id) const {
  const std::size_t at = Locate(id.View());
  return at == kNone ? nullptr : &slots_[at].Value;
}

const ConnectionIdIndex::Entry* ConnectionIdIndex::FindShort(std::span<const std::uint8_t> datagram,
                                                             ConnectionId& id) const {
  if (datagram.empty() || size_ == 0) return nullptr;
  const std::span<const std::uint8_t> after = datagram.subspan(1);
  for (std::size_t length = 1; length <= kMaxConnectionId && length <= after.size(); ++length) {
    if (per_length_[length] == 0) continue;
    const std::size_t at = Locate(after.first(length));
    if (at != kNone) {
      id = slots_[at].Id;
      return &slots_[at].Value;
    }
  }
  return nullptr;
}

}  // namespace orvanta::quic
