#pragma once  // Converts a captured RTSP conversation with interleaved Windows Media data into an
              // ASF file: the header from the session description, then the packets of the frames.

#include <cstdint>

#include "convert/ConverterToolkit.h"

namespace orvanta::convert {

/// Writes the ASF header of each session description, then, from the first "$" frame after a
/// header block on, the packet of frame k at the end of the headers + k * (blocksize - 20). A
/// slot of fewer than 1 or more than kMaxAsfPacketSize bytes writes no packets.
class RtspStreamDecoder final : public StreamConverter {
 public:
  /// Frame (big-endian length):
  ///   0 '$' | 1 channel | 2 L (u16): bytes that follow | 4 RTP header and 4 more bytes, dropped
  ///   | 20 L - 16 bytes: payload-header fields, then the ASF packet from its first 0x82 byte
  static constexpr std::uint32_t kFrameHeadSize = 20;
  static constexpr std::uint32_t kMessageRead = 4095;

  std::int32_t Convert(TargetFile& target, SourceFile& source) override;
};

}  // namespace orvanta::convert
