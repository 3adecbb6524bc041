#pragma once  // An append-only list of owned UTF-16 strings kept in one character pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace orvanta::util {

class StringList {
 public:
  // The least growth of the two arrays; each grows by half its size when that is more.
  static constexpr std::int32_t kPoolStep = 1024;  // characters
  static constexpr std::int32_t kStartStep = 256;  // entries

  /// Copies `text` (with a terminator) into the pool; returns the new index, or -1 when the
  /// pool or the start array cannot grow.
  std::int32_t Append(std::u16string_view text);
  /// The string at `index`; none when the index is negative or not below Count(). The view
  /// stays valid until the next Append or Clear.
  [[nodiscard]] std::optional<std::u16string_view> Get(std::int32_t index) const;
  [[nodiscard]] std::int32_t Count() const { return count_; }
  /// Frees both arrays and zeroes every count and capacity; the growth steps stay.
  void Clear();

 private:
  std::unique_ptr<char16_t[]> pool_;
  std::int32_t pool_capacity_ = 0;
  std::int32_t pool_used_ = 0;
  std::unique_ptr<std::int32_t[]> starts_;
  std::int32_t starts_capacity_ = 0;
  std::int32_t count_ = 0;
};

}  // namespace orvanta::util
