#include "capture/LookAheads.h"

#include <algorithm>
#include <new>

#include "util/GrowStorage.h"

namespace orvanta::capture {

std::uint8_t* LookAheads::LendFrom(Kind& kind, std::size_t room) {
  if (kind.free.empty()) {
    if (bytes_ + room > kBudgetBytes) {
      ++refused_;
      return nullptr;
    }
    // Room for every buffer in the free list first, so that returning one never allocates.
    if (!util::ReserveFor(kind.free, kind.pool.size() + 1) ||
        !util::ReserveFor(kind.pool, kind.pool.size() + 1)) {
      ++refused_;
      return nullptr;
    }
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[room]);
    if (!buffer) {
      ++refused_;
      return nullptr;
    }
    kind.free.push_back(buffer.get());
    kind.pool.push_back(std::move(buffer));
    bytes_ += room;
  }
  std::uint8_t* buffer = kind.free.back();
  kind.free.pop_back();
  std::fill_n(buffer, room, std::uint8_t{0});
  return buffer;
}

std::uint8_t* LookAheads::Lend() {
  return LendFrom(small_, http::kLookAheadRoom);
}

void LookAheads::Return(std::uint8_t* buffer) {
  if (buffer != nullptr) small_.free.push_back(buffer);  // room reserved
}

std::uint8_t* LookAheads::LendLarge() {
  return LendFrom(large_, http::kLargeLookAheadRoom);
}

void LookAheads::ReturnLarge(std::uint8_t* buffer) {
  if (buffer != nullptr) large_.free.push_back(buffer);  // room reserved
}

std::size_t LookAheads::Lent() const {
  return small_.pool.size() - small_.free.size() + large_.pool.size() - large_.free.size();
}

void LookAheads::Clear() {
  for (Kind* kind : {&small_, &large_}) {
    kind->free.clear();
    kind->free.shrink_to_fit();
    kind->pool.clear();
    kind->pool.shrink_to_fit();
  }
  bytes_ = 0;
}

}  // namespace orvanta::capture
