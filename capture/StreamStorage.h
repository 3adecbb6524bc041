#pragma once  // Where a connection record keeps its gathered bytes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <utility>

namespace orvanta::capture {

/// Bytes of a stream gathered before it is recognised: offsets 0 to 8189.
inline constexpr std::uint32_t kFirstDataLimit = 8190;
/// The buffer has three more bytes that are never written, so it always ends in zeros.
inline constexpr std::size_t kFirstDataSize = 8193;

/// A fixed array of N elements, zero at first, whose elements live outside the record that
/// holds it, so that a record stays a few cache lines long.
///
/// Storage is either bound (lent by its owner, such as a buffer of the connection table's pool)
/// or owned (a block of its own, allocated at the first write access when nothing was lent).
/// Without storage every element reads as zero. Assignment copies the elements into the
/// storage in use (a target without storage takes over an owned block instead).
template <typename T, std::size_t N>
class DetachedArray {
 public:
  DetachedArray() = default;
  ~DetachedArray() { Release(); }
  DetachedArray(const DetachedArray&) = delete;
  DetachedArray& operator=(const DetachedArray&) = delete;
  DetachedArray(DetachedArray&& other) { *this = std::move(other); }
  DetachedArray& operator=(DetachedArray&& other) {
    if (this == &other) return *this;
    if (data_ == nullptr && other.owned_) {
      std::swap(data_, other.data_);
      std::swap(owned_, other.owned_);
    } else if (data_ != nullptr || other.data_ != nullptr) {
      CopyFrom(other);
    }
    return *this;
  }

  /// Makes `storage` (N elements that outlive this object) the storage in use; the elements
  /// held so far are copied into it.
  void Bind(T* storage) {
    if (data_ != nullptr)
      std::copy_n(data_, N, storage);
    else
      std::fill_n(storage, N, T{});
    Release();
    data_ = storage;
  }

  /// Gives up the storage: bound storage is handed back to the caller (to return it to its
  /// owner), owned storage is freed (nullptr). Every element reads as zero afterwards.
  T* Detach() {
    T* bound = owned_ ? nullptr : data_;
    Release();
    return bound;
  }
  [[nodiscard]] bool HasStorage() const { return data_ != nullptr; }

  static constexpr std::size_t size() { return N; }
  [[nodiscard]] const T* data() const { return data_ != nullptr ? data_ : kZeros.data(); }
  [[nodiscard]] T* data() { return Writable(); }
  [[nodiscard]] const T* begin() const { return data(); }
  [[nodiscard]] const T* end() const { return data() + N; }
  [[nodiscard]] T* begin() { return Writable(); }
  [[nodiscard]] T* end() { return Writable() + N; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T& operator[](std::size_t i) { return Writable()[i]; }
  operator std::span<const T, N>() const { return std::span<const T, N>(data(), N); }

 private:
  static constexpr std::array<T, N> kZeros{};

  void CopyFrom(const DetachedArray& other) {
    T* to = Writable();
    if (other.data_ != nullptr)
      std::copy_n(other.data_, N, to);
    else
      std::fill_n(to, N, T{});
  }
  /// The storage, given its own zero-filled block first when it has none (the table lends
  /// storage before it writes, so this allocates only outside it).
  T* Writable() {
    if (data_ == nullptr) {
      data_ = new T[N]();
      owned_ = true;
    }
    return data_;
  }
  void Release() {
    if (owned_) delete[] data_;
    data_ = nullptr;
    owned_ = false;
  }

  T* data_ = nullptr;
  bool owned_ = false;
};

}  // namespace orvanta::capture
