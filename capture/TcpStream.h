#pragma once  // One direction of one TCP connection followed by the capture engine.

#include <array>
#include <cstddef>
#include <cstdint>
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

/// The record is held by value in the connection table and owns its open capture file.
/// SourceAddress 0 marks a free slot. A blank record (default-constructed) is the template of
/// a new entry: every field 0, no file, FirstData zero-filled.
/// Records start on a cache line, so the fields read for every segment (key, Sequence,
/// Capturing, HeaderLength and the first character of FilePath) share one line.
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
  std::array<char16_t, kFilePathSize> FilePath{};  // NUL-terminated; empty until named
  platform::FileHandle FileHandle;
  std::array<std::uint8_t, kFirstDataSize> FirstData{};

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
  TcpStream(TcpStream&&) noexcept = default;
  TcpStream& operator=(TcpStream&&) noexcept = default;

  /// FilePath up to its terminator.
  [[nodiscard]] std::u16string_view FilePathText() const {
    std::size_t n = 0;
    while (n < FilePath.size() && FilePath[n] != u'\0') ++n;
    return std::u16string_view(FilePath.data(), n);
  }
  /// Stores `path` (at most 259 characters kept) with its terminator.
  void SetFilePath(std::u16string_view path) {
    const std::size_t n = path.size() < kFilePathSize - 1 ? path.size() : kFilePathSize - 1;
    path.copy(FilePath.data(), n);
    FilePath[n] = u'\0';
  }
};

static_assert(offsetof(TcpStream, FilePath) + sizeof(char16_t) <= 64,
              "the fields read for every segment fit in the record's first cache line");

}  // namespace orvanta::capture
