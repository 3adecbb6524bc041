#pragma once  // Converts a captured HTTP connection that carried an MMS-framed response into an ASF
              // file.

#include <cstdint>

#include "convert/ConverterToolkit.h"
#include "convert/HeaderArea.h"

namespace orvanta::convert {

/// Reads one HTTP chunk of the framed body at the source's position: an optional CR LF, a size
/// line of at most 5 hexadecimal characters ending in CR LF, then that many bytes. False at the
/// end of the chunks (size 0 or negative, no size line, longer size line, failed read). Bytes
/// missing at the end of the file read as zeros.
bool ReadChunkRecord(SourceFile& source, ScratchBuffer& record, std::int32_t& record_length);

class HttpResponseDecoder final : public StreamConverter {
 public:
  /// Packet sizes above this are not used: only the header is written.
  static constexpr std::int32_t kMaxPacketSize = kMaxAsfPacketSize;
  /// The chunk walk over a buffered body stops at this position.
  static constexpr std::int32_t kChunkWalkStop = 65484;

  std::int32_t Convert(TargetFile& target, SourceFile& source) override;
};

}  // namespace orvanta::convert
