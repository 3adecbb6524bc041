#pragma once  // One direction of one TCP connection followed by the capture engine.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>

#include "capture/PacketInfo.h"
#include "platform/File.h"

namespace orvanta::capture {

/// Bytes of a stream gathered before it is recognised: offsets 0 to 8189.
inline constexpr std::uint32_t kFirstDataLimit = 8190;
/// The buffer has three more bytes that are never written, so it always ends in zeros.
inline constexpr std::size_t kFirstDataSize = 8193;
/// Room of FilePath, terminator included.
inline constexpr std::size_t kFilePathSize = 260;

/// A fixed array of N elements, zero at first, whose elements live outside the record that
/// holds it, so that a record stays a few cache lines long.
///
/// Storage is either bound (lent by the connection table: the storage of the record's slot) or
/// owned (a block of its own, allocated at the first write access of a record outside the
/// table). Without storage every element reads as zero. Assignment copies the elements into
/// the storage in use, so a record stored into a slot keeps its slot's storage.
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
  /// The storage, given its own zero-filled block first when it has none. Records in the
  /// connection table always have storage, so this allocates only outside it.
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

/// The capture file's path: a NUL-terminated text of at most kFilePathSize - 1 characters,
/// held outside the record like FirstData; its length is kept in the record, so telling
/// whether the entry has a file reads no more than the record.
class FilePathField {
 public:
  [[nodiscard]] bool empty() const { return length_ == 0; }
  [[nodiscard]] std::u16string_view Text() const {
    return std::u16string_view(chars_.data(), length_);
  }
  /// Stores `path` (at most kFilePathSize - 1 characters kept) with its terminator.
  void Set(std::u16string_view path) {
    const std::size_t n = std::min(path.size(), kFilePathSize - 1);
    if (n == 0 && length_ == 0) return;  // already empty: no storage needed
    char16_t* to = chars_.data();
    path.copy(to, n);
    // The terminator, and zeros over the rest of a longer old text.
    std::fill(to + n, to + std::max<std::size_t>(n, length_) + 1, u'\0');
    length_ = static_cast<std::uint16_t>(n);
  }
  static constexpr std::size_t size() { return kFilePathSize; }
  [[nodiscard]] const char16_t* data() const { return chars_.data(); }
  const char16_t& operator[](std::size_t i) const { return chars_[i]; }

  void Bind(char16_t* storage) { chars_.Bind(storage); }

 private:
  // The length comes first so that it lies in the record's first cache line.
  std::uint16_t length_ = 0;
  DetachedArray<char16_t, kFilePathSize> chars_;
};

/// Where a record in the connection table keeps its FirstData and FilePath elements. Left
/// uninitialised: binding a record to it (TcpStream::BindBuffers) sets every element.
struct StreamBuffers {
  std::array<std::uint8_t, kFirstDataSize> FirstData;
  std::array<char16_t, kFilePathSize> FilePath;
};

struct TcpStream;

/// Bytes held back for one entry's capture file: contiguous appends at the file's end, written
/// in one piece when the buffer fills, before any other write of the entry, when the buffer is
/// taken for another entry, and before the file is closed for good (see
/// StreamCapturer::SetWriteCoalescing). The capturer owns a small pool of them.
struct PendingWrite {
  static constexpr std::size_t kSize = 16384;
  TcpStream* Owner = nullptr;  // nullptr: free
  std::uint64_t Offset = 0;    // file offset of Bytes[0]
  std::uint32_t Length = 0;
  bool CloseAfterWrite = false;  // files closed between writes (KeepFilesOpened off)
  std::array<std::uint8_t, kSize> Bytes;
};

/// The record is held by value in the connection table and owns its open capture file.
/// SourceAddress 0 marks a free slot. A blank record (default-constructed) is the template of
/// a new entry: every field 0, no file, FirstData zero-filled; it allocates nothing until
/// FirstData or FilePath is written outside the table.
/// Records start on a cache line, and FirstData and FilePath keep their elements apart (in
/// the table: in blocks owned by the table, one per slot), so the fields read for every
/// segment (key, Sequence, Capturing, LastActivity, HeaderLength, the path's length) share
/// one line and a table of 10,000 records stays near a megabyte.
struct alignas(64) TcpStream {
  std::uint32_t DestAddress = 0;
  std::uint32_t SourceAddress = 0;
  std::uint16_t DestPort = 0;
  std::uint16_t SourcePort = 0;
  /// Sequence number of the zero-length segment that created the entry; the byte after it is
  /// stream offset 0.
  std::uint32_t Sequence = 0;
  /// One past the highest stream offset stored in FirstData.
  std::uint32_t ReceivedEnd = 0;
  std::uint32_t Capturing = 0;
  std::uint32_t IsRtsp = 0;
  std::uint32_t IsMmsHttp = 0;
  std::uint32_t IsWmvStream = 0;
  std::int32_t PayloadOffset = 0;
  std::int32_t TotalLength = 0;
  std::int32_t PayloadLength = 0;
  /// Tick (ms) of creation and of the latest accepted data segment.
  std::uint32_t LastActivity = 0;
  /// Stream offset of the capture file's first byte.
  std::uint32_t HeaderLength = 0;
  FilePathField FilePath;  // NUL-terminated; empty until named
  platform::FileHandle FileHandle;
  DetachedArray<std::uint8_t, kFirstDataSize> FirstData;
  /// The end of the capture file as this entry's writes (and held-back appends) left it, -1
  /// when unknown. While the entry holds the file open nothing else writes it, so this is its
  /// size; every open asks the file again. A segment starting here is an append that may be
  /// held back.
  std::int64_t AppendEnd = -1;
  /// Disk space is reserved in the file up to here for appends to be held back; -1 = none.
  std::int64_t ReservedEnd = -1;
  /// Appends held back, nullptr when none. A record holding some is never moved: the table
  /// closes an entry's file (CloseFile) before its slot is overwritten or freed.
  PendingWrite* Pending = nullptr;

  TcpStream() = default;
  /// A blank template carrying the packet fields of `packet`.
  explicit TcpStream(const PacketInfo& packet)
      : DestAddress(packet.DestAddress),
        SourceAddress(packet.SourceAddress),
        DestPort(packet.DestPort),
        SourcePort(packet.SourcePort),
        Sequence(packet.Sequence),
        PayloadOffset(packet.PayloadOffset),
        TotalLength(packet.TotalLength),
        PayloadLength(packet.PayloadLength) {}
  TcpStream(TcpStream&&) = default;
  TcpStream& operator=(TcpStream&&) = default;

  /// FilePath up to its terminator.
  [[nodiscard]] std::u16string_view FilePathText() const { return FilePath.Text(); }
  /// Stores `path` (at most 259 characters kept) with its terminator.
  void SetFilePath(std::u16string_view path) { FilePath.Set(path); }

  /// Writes the appends held back, if any, at their place (opening the file when it is not
  /// open, closing it afterwards when files are closed between writes) and frees the buffer.
  /// An open that fails loses them, as it loses a segment written directly.
  void FlushPending();
  /// FlushPending, then closes the file if it is open.
  void CloseFile();

  /// Makes `buffers` (outliving the record) hold its FirstData and FilePath elements.
  void BindBuffers(StreamBuffers& buffers) {
    FirstData.Bind(buffers.FirstData.data());
    FilePath.Bind(buffers.FilePath.data());
  }
};

static_assert(offsetof(TcpStream, FilePath) + sizeof(std::uint16_t) <= 64,
              "the fields read for every segment fit in the record's first cache line");
static_assert(sizeof(TcpStream) <= 128, "a record spans at most two cache lines");

}  // namespace orvanta::capture
