#pragma once  // The growth rules shared by the growable arrays: by a fixed step, or geometric.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>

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

/// Makes room for `count` elements in the vector `v`, at least doubling its capacity when it
/// must grow, so that lists grown by one element (or one block) at a time cost linear time in
/// all (reserve(size + 1) copies the whole list every time). False when the room cannot be
/// had (nothing changed).
template <typename Vector>
[[nodiscard]] bool ReserveFor(Vector& v, std::size_t count) {
  if (count <= v.capacity()) return true;
  try {
    v.reserve(std::max(count, 2 * v.capacity()));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

}  // namespace orvanta::util
