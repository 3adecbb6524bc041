#pragma once  // Splits a plain ASF file into its header (Header Object plus the Data Object's own
              // 50-byte header) and its fixed-size data packets, for building captured forms.

#include <cstdint>
#include <optional>
#include <vector>

namespace orvanta::convert::test {

struct AsfLayout {
  std::vector<std::uint8_t> Header;  // Header Object, then the Data Object's first 50 bytes
  std::uint32_t PacketSize = 0;
  std::vector<std::vector<std::uint8_t>> Packets;  // each of PacketSize bytes
};

namespace asf_detail {

inline constexpr std::uint8_t kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
inline constexpr std::uint8_t kDataGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
inline constexpr std::size_t kObjectHeaderSize = 24;  // GUID, 64-bit size
inline constexpr std::size_t kDataObjectHeaderSize = 50;

// Little-endian load of `n` bytes at `at`; none when they do not lie inside `bytes`.
inline std::optional<std::uint64_t> LoadLE(const std::vector<std::uint8_t>& bytes, std::size_t at,
                                           std::size_t n) {
  if (at > bytes.size() || n > bytes.size() - at) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{bytes[at + i]} << (8 * i);
  return v;
}

inline bool GuidAt(const std::vector<std::uint8_t>& bytes, std::size_t at,
                   const std::uint8_t* guid) {
  if (at > bytes.size() || 16 > bytes.size() - at) return false;
  return std::equal(guid, guid + 16, bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace asf_detail

/// None unless the file starts with a Header Object followed by a Data Object whose packets,
/// by its packet count, fill it exactly.
inline std::optional<AsfLayout> ParseAsf(const std::vector<std::uint8_t>& file) {
  using namespace asf_detail;
  if (!GuidAt(file, 0, kHeaderGuid)) return std::nullopt;
  const auto header_size = LoadLE(file, 16, 8);
  if (!header_size || *header_size < kObjectHeaderSize || *header_size > file.size())
    return std::nullopt;
  const auto data_at = static_cast<std::size_t>(*header_size);
  if (!GuidAt(file, data_at, kDataGuid)) return std::nullopt;
  const auto data_size = LoadLE(file, data_at + 16, 8);
  const auto packet_count = LoadLE(file, data_at + 40, 8);
  if (!data_size || !packet_count || *packet_count == 0) return std::nullopt;
  if (*data_size < kDataObjectHeaderSize || *data_size > file.size() - data_at) return std::nullopt;
  const std::uint64_t packets_bytes = *data_size - kDataObjectHeaderSize;
  if (packets_bytes % *packet_count != 0) return std::nullopt;
  AsfLayout layout;
  layout.PacketSize = static_cast<std::uint32_t>(packets_bytes / *packet_count);
  const std::size_t packets_at = data_at + kDataObjectHeaderSize;
  layout.Header.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(packets_at));
  for (std::uint64_t i = 0; i < *packet_count; ++i) {
    const auto start =
        file.begin() + static_cast<std::ptrdiff_t>(packets_at + i * layout.PacketSize);
    layout.Packets.emplace_back(start, start + layout.PacketSize);
  }
  return layout;
}

}  // namespace orvanta::convert::test
