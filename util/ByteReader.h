#pragma once  // The one checked reader (and its small writer) for bytes that come from outside.

// Every byte received from the network or read from a capture file is decoded through a
// ByteReader: explicit big- or little-endian loads, bounds checks that compare counts (never
// pointers), and a sticky failure, so a chain of reads needs one test at the end.
//
//   util::ByteReader r(datagram);
//   const auto port = r.BE16(h);
//   const auto sequence = r.BE32(h + 4);
//   if (!r.ok()) return false;

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace orvanta::util {

/// Reads fixed-width fields of a byte span, either at explicit positions (`BE16(pos)`, which
/// leave the cursor alone) or at the cursor (`BE16()`, which move it past the field). A read
/// that does not fit inside the bytes returns 0 (an empty span, an empty reader), changes
/// nothing else and clears ok() for good; every later read fails as well. The span must stay
/// valid while the reader is used.
class ByteReader {
 public:
  /// Returned by Find when the bytes are not there.
  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

  ByteReader() = default;
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::size_t Size() const { return bytes_.size(); }
  /// The cursor: the offset of the next cursor read.
  [[nodiscard]] std::size_t Position() const { return position_; }
  /// Bytes from the cursor to the end.
  [[nodiscard]] std::size_t Remaining() const { return bytes_.size() - position_; }
  /// True when `n` bytes at `pos` lie inside the bytes. Only a question: ok() stays as it is.
  [[nodiscard]] bool Fits(std::size_t pos, std::size_t n) const {
    return pos <= bytes_.size() && n <= bytes_.size() - pos;
  }

  // Reads at an explicit position.
  std::uint8_t U8(std::size_t pos) { return Need(pos, 1) ? bytes_[pos] : 0; }
  std::uint16_t BE16(std::size_t pos) { return Need(pos, 2) ? LoadBE<std::uint16_t>(pos) : 0; }
  std::uint32_t BE32(std::size_t pos) { return Need(pos, 4) ? LoadBE<std::uint32_t>(pos) : 0; }
  std::uint64_t BE64(std::size_t pos) { return Need(pos, 8) ? LoadBE<std::uint64_t>(pos) : 0; }
  std::uint16_t LE16(std::size_t pos) { return Need(pos, 2) ? LoadLE<std::uint16_t>(pos) : 0; }
  std::uint32_t LE32(std::size_t pos) { return Need(pos, 4) ? LoadLE<std::uint32_t>(pos) : 0; }
  std::uint64_t LE64(std::size_t pos) { return Need(pos, 8) ? LoadLE<std::uint64_t>(pos) : 0; }
  /// Four bytes as they stand in the buffer (no byte-order change), as IPv4 addresses are kept.
  std::uint32_t Raw32(std::size_t pos) {
    std::uint32_t value = 0;
    if (Need(pos, 4)) std::memcpy(&value, bytes_.data() + pos, sizeof value);
    return value;
  }
  /// A view of `n` bytes at `pos`.
  std::span<const std::uint8_t> Bytes(std::size_t pos, std::size_t n) {
    return Need(pos, n) ? bytes_.subspan(pos, n) : std::span<const std::uint8_t>();
  }
  /// A reader of its own over `n` bytes at `pos`, its cursor at 0. When they do not fit, this
  /// reader fails and the one returned is empty and failed too.
  ByteReader Sub(std::size_t pos, std::size_t n) {
    if (Need(pos, n)) return ByteReader(bytes_.subspan(pos, n));
    ByteReader failed;
    failed.ok_ = false;
    return failed;
  }
  /// A reader over the bytes from `pos` to the end (see Sub).
  ByteReader From(std::size_t pos) {
    if (pos > bytes_.size()) return Sub(pos, 0);  // fails
    return Sub(pos, bytes_.size() - pos);
  }
  /// True when the bytes at `pos` begin with `prefix`. Only a question: ok() stays as it is.
  [[nodiscard]] bool StartsWith(std::size_t pos, std::span<const std::uint8_t> prefix) const {
    return Fits(pos, prefix.size()) &&
           (prefix.empty() || std::memcmp(bytes_.data() + pos, prefix.data(), prefix.size()) == 0);
  }
  /// The first position at or after `from` where `pattern` starts, or kNotFound (also when
  /// `from` is past the end). Only a question: ok() stays as it is.
  [[nodiscard]] std::size_t Find(std::size_t from, std::span<const std::uint8_t> pattern) const {
    if (from > bytes_.size() || pattern.size() > bytes_.size() - from) return kNotFound;
    if (pattern.empty()) return from;
    const std::size_t last = bytes_.size() - pattern.size();  // the last start that fits
    for (std::size_t at = from; at <= last; ++at) {
      const void* hit = std::memchr(bytes_.data() + at, pattern[0], last - at + 1);
      if (hit == nullptr) return kNotFound;
      at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes_.data());
      if (StartsWith(at, pattern)) return at;
    }
    return kNotFound;
  }
  /// As Find, for one byte value.
  [[nodiscard]] std::size_t Find(std::size_t from, std::uint8_t value) const {
    return Find(from, std::span<const std::uint8_t>(&value, 1));
  }

  // Reads at the cursor; a read that fits moves the cursor past it, one that does not leaves
  // the cursor where it was.
  std::uint8_t U8() { return Advance(U8(position_), 1); }
  std::uint16_t BE16() { return Advance(BE16(position_), 2); }
  std::uint32_t BE32() { return Advance(BE32(position_), 4); }
  std::uint64_t BE64() { return Advance(BE64(position_), 8); }
  std::uint16_t LE16() { return Advance(LE16(position_), 2); }
  std::uint32_t LE32() { return Advance(LE32(position_), 4); }
  std::uint64_t LE64() { return Advance(LE64(position_), 8); }
  std::span<const std::uint8_t> Bytes(std::size_t n) { return Advance(Bytes(position_, n), n); }
  /// Moves the cursor `n` bytes on; fails when fewer than `n` remain.
  bool Skip(std::size_t n) {
    if (!Need(position_, n)) return false;
    position_ += n;
    return true;
  }

 private:
  bool Need(std::size_t pos, std::size_t n) {
    ok_ = ok_ && Fits(pos, n);
    return ok_;
  }
  template <typename T>
  T Advance(T value, std::size_t n) {
    if (ok_) position_ += n;
    return value;
  }
  template <typename T>
  T LoadBE(std::size_t pos) const {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      value = static_cast<T>((value << 8) | bytes_[pos + i]);
    return value;
  }
  template <typename T>
  T LoadLE(std::size_t pos) const {
    T value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;)
      value = static_cast<T>((value << 8) | bytes_[pos + i]);
    return value;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

/// Writes fixed-width big-endian fields and byte runs at explicit positions of a bounded
/// buffer. A write that does not fit writes nothing and clears ok() for good; every later write
/// fails as well.
class ByteWriter {
 public:
  explicit ByteWriter(std::span<std::uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::size_t Size() const { return bytes_.size(); }

  void U8(std::size_t pos, std::uint8_t value) {
    if (Need(pos, 1)) bytes_[pos] = value;
  }
  void BE16(std::size_t pos, std::uint16_t value) { StoreBE(pos, value); }
  void BE32(std::size_t pos, std::uint32_t value) { StoreBE(pos, value); }
  /// Copies `bytes` to `pos`.
  void Bytes(std::size_t pos, std::span<const std::uint8_t> bytes) {
    if (Need(pos, bytes.size()) && !bytes.empty()) {
      std::memcpy(bytes_.data() + pos, bytes.data(), bytes.size());
    }
  }

 private:
  bool Need(std::size_t pos, std::size_t n) {
    ok_ = ok_ && pos <= bytes_.size() && n <= bytes_.size() - pos;
    return ok_;
  }
  template <typename T>
  void StoreBE(std::size_t pos, T value) {
    if (!Need(pos, sizeof(T))) return;
    for (std::size_t i = sizeof(T); i-- > 0;) {
      bytes_[pos + i] = static_cast<std::uint8_t>(value);
      value = static_cast<T>(value >> 8);
    }
  }

  std::span<std::uint8_t> bytes_;
  bool ok_ = true;
};

}  // namespace orvanta::util
