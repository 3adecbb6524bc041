#pragma once  // The growth rule shared by the growable arrays: raise the capacity by a fixed step.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

namespace orvanta::util {

/// Makes `index` fit into `storage`: while index >= capacity, capacity grows by `step`; then a
/// block of the new capacity is allocated, the old elements are copied and the old block freed.
/// Does nothing when the index already fits. Returns false (storage untouched) for a negative
/// index, a step below 1, a capacity that would overflow, or an allocation that fails.
template <typename T>
[[nodiscard]] bool GrowStorage(std::unique_ptr<T[]>& storage, std::int32_t& capacity,
                               std::int32_t index, std::int32_t step) {
  if (index < 0 || step < 1) return false;
  if (index < capacity) return true;
  std::int64_t new_capacity = capacity;
  while (index >= new_capacity) new_capacity += step;
  if (new_capacity > INT32_MAX) return false;
  std::unique_ptr<T[]> grown(new (std::nothrow) T[static_cast<std::size_t>(new_capacity)]());
  if (!grown) return false;
  if (storage) std::copy(storage.get(), storage.get() + capacity, grown.get());
  storage = std::move(grown);
  capacity = static_cast<std::int32_t>(new_capacity);
  return true;
}

}  // namespace orvanta::util
