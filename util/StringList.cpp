#include "util/StringList.h"

#include <algorithm>

#include "util/GrowStorage.h"

namespace orvanta::util {

std::int32_t StringList::Append(std::u16string_view text) {
  const std::int64_t needed = static_cast<std::int64_t>(pool_used_) + text.size() + 1;
  if (needed > INT32_MAX) return -1;
  // Both arrays are grown before anything is stored, so a failure leaves the list unchanged.
  // Each grows by half its size at least: growing by the fixed step alone copied the whole
  // pool every few entries, and listing 20,000 capture files took a tenth of a replay.
  if (!GrowStorage(pool_, pool_capacity_, static_cast<std::int32_t>(needed - 1),
                   std::max(kPoolStep, pool_capacity_ / 2)))
    return -1;
  if (!GrowStorage(starts_, starts_capacity_, count_, std::max(kStartStep, starts_capacity_ / 2)))
    return -1;
  const std::int32_t start = pool_used_;
  std::copy(text.begin(), text.end(), pool_.get() + start);
  pool_[start + static_cast<std::int32_t>(text.size())] = u'\0';
  pool_used_ = static_cast<std::int32_t>(needed);
  starts_[count_] = start;
  return count_++;
}

std::optional<std::u16string_view> StringList::Get(std::int32_t index) const {
  if (index < 0 || index >= count_) return std::nullopt;
  const std::int32_t start = starts_[index];
  const std::int32_t end = index + 1 < count_ ? starts_[index + 1] - 1 : pool_used_ - 1;
  return std::u16string_view(pool_.get() + start, static_cast<std::size_t>(end - start));
}

void StringList::Clear() {
  pool_.reset();
  starts_.reset();
  pool_capacity_ = pool_used_ = starts_capacity_ = count_ = 0;
}

}  // namespace orvanta::util
