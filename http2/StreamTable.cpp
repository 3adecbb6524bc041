#include "http2/StreamTable.h"

#include <new>
#include <utility>

namespace orvanta::http2 {

StreamSlot* StreamTable::Find(std::uint32_t id) {
  if (size_ == 0 || id == 0) return nullptr;
  const std::size_t mask = capacity_ - 1;
  for (std::size_t i = Home(id);; i = (i + 1) & mask) {
    if (slots_[i].Id == id) return &slots_[i];
    if (slots_[i].Id == 0) return nullptr;
  }
}

StreamSlot* StreamTable::Insert(std::uint32_t id) {
  if (id == 0) return nullptr;
  if ((size_ + 1) * 2 > capacity_ && !Resize(capacity_ == 0 ? kSmallest : capacity_ * 2))
    return nullptr;
  const std::size_t mask = capacity_ - 1;
  std::size_t i = Home(id);
  while (slots_[i].Id != 0) i = (i + 1) & mask;
  slots_[i] = StreamSlot{};
  slots_[i].Id = id;
  ++size_;
  return &slots_[i];
}

void StreamTable::Erase(std::uint32_t id) {
  StreamSlot* slot = Find(id);
  if (slot == nullptr) return;
  const std::size_t mask = capacity_ - 1;
  std::size_t hole = static_cast<std::size_t>(slot - slots_.get());
  // Backward shift: every later entry of the run whose home does not lie in the cyclic range
  // (hole, entry] moves into the hole, so each entry stays reachable from its home.
  for (std::size_t i = (hole + 1) & mask; slots_[i].Id != 0; i = (i + 1) & mask) {
    const std::size_t home = Home(slots_[i].Id);
    const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (stays) continue;
    slots_[hole] = slots_[i];
    hole = i;
  }
  slots_[hole] = StreamSlot{};
  --size_;
  if (size_ == 0 && capacity_ > kSmallest) Clear();
}

void StreamTable::Clear() {
  slots_.reset();
  capacity_ = 0;
  size_ = 0;
  shift_ = 0;
}

bool StreamTable::Resize(std::size_t capacity) {
  std::unique_ptr<StreamSlot[]> grown(new (std::nothrow) StreamSlot[capacity]);
  if (!grown) return false;
  std::unique_ptr<StreamSlot[]> old = std::exchange(slots_, std::move(grown));
  const std::size_t old_capacity = std::exchange(capacity_, capacity);
  shift_ = 0;
  while ((std::size_t{1} << shift_) < capacity) ++shift_;
  const std::size_t mask = capacity_ - 1;
  for (std::size_t j = 0; j < old_capacity; ++j) {
    if (old[j].Id == 0) continue;
    std::size_t i = Home(old[j].Id);
    while (slots_[i].Id != 0) i = (i + 1) & mask;
    slots_[i] = old[j];
  }
  return true;
}

}  // namespace orvanta::http2
