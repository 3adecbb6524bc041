#include "capture/LookAheads.h"

#include <algorithm>
#include <new>

namespace orvanta::capture {

std::uint8_t* LookAheads::Lend() {
  if (free_.empty()) {
    // Room for every buffer in the free list first, so that returning one never allocates.
    try {
      free_.reserve(pool_.size() + 1);
      pool_.reserve(pool_.size() + 1);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[http::kLookAheadRoom]);
    if (!buffer) return nullptr;
    free_.push_back(buffer.get());
    pool_.push_back(std::move(buffer));
  }
  std::uint8_t* buffer = free_.back();
  free_.pop_back();
  std::fill_n(buffer, http::kLookAheadRoom, std::uint8_t{0});
  return buffer;
}

void LookAheads::Return(std::uint8_t* buffer) {
  if (buffer != nullptr) free_.push_back(buffer);  // room reserved
}

void LookAheads::Clear() {
  free_.clear();
  free_.shrink_to_fit();
  pool_.clear();
  pool_.shrink_to_fit();
}

}  // namespace orvanta::capture
