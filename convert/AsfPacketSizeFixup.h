#pragma once  // Turns a captured stream of "$"-framed records (an ASF header record, then one data
              // packet per record) into an ASF file with every packet at its fixed slot.

#include <cstddef>
#include <cstdint>

#include "convert/ConverterToolkit.h"

namespace orvanta::convert {

// Record (little-endian):
//   0 '$' | 1 type | 2 L (u16): bytes after the first 4 | 4 eight framing bytes | 12 payload, L - 8
inline constexpr std::uint32_t kFramedRecordHeaderSize = 12;
inline constexpr std::size_t kFramedRecordLengthOffset = 2;
/// The framing bytes counted in L before the payload.
inline constexpr std::uint32_t kFramedRecordFramingSize = 8;

/// Reads one record at the source's position into `record`, its payload length into
/// `payload_length`. False when the header read fails or L is 8 or less (also the end of the
/// file); otherwise the success of the payload read, with bytes missing at the end of the file
/// read as zeros.
bool ReadFramedRecord(SourceFile& source, ScratchBuffer& record, std::int32_t& payload_length);

/// Writes the first record's payload (the ASF header), then the payload of record k (k >= 2) at
/// header length + (k - 2) * P, where P is the packet size named by the header's File Properties
/// Object. Without a packet size from 1 to kMaxAsfPacketSize only the header is written.
class AsfPacketSizeFixup final : public StreamConverter {
 public:
  /// Always 0.
  std::int32_t Convert(TargetFile& target, SourceFile& source) override;
};

}  // namespace orvanta::convert
