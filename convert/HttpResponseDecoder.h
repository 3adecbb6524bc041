#pragma once  // Converts a captured HTTP connection that carried an MMS-framed response into an ASF
              // file; also the header-area reading that the RTSP decoder shares.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "convert/ConverterToolkit.h"

namespace orvanta::convert {

/// The header area: the first kHeaderRead bytes of the source in a zeroed buffer two bytes
/// longer, so a zero byte always follows the data.
inline constexpr std::int32_t kHeaderBufferSize = 65536;
inline constexpr std::int32_t kHeaderRead = 65534;
/// Longest line ReadLine keeps; the line buffer holds it and its terminating zero.
inline constexpr std::int32_t kMaxLine = 1022;
using HeaderBuffer = std::array<std::uint8_t, kHeaderBufferSize>;
using LineBuffer = std::array<char, 1024>;

/// Reads the header area from the source's position. Null when the read fails, with the error
/// (the source's, else EIO) in `error`.
std::unique_ptr<HeaderBuffer> ReadHeaderArea(SourceFile& source, std::int32_t& error);

/// Reads the next line of the header area at `position`: the bytes up to CR, LF, CR LF or a zero
/// byte, of which at most 1,022 are kept in `line` (zero-terminated). The position moves past
/// the terminator, but stays on a zero byte. False at a zero byte (the end of the data) or when
/// the position is outside the buffer.
bool ReadLine(std::span<const std::uint8_t> header, LineBuffer& line, std::int32_t& position);

/// A header line "name: value": the name is what stands before the first colon, the value starts
/// at the second byte after it (empty when the line ends sooner). False without a colon.
bool SplitHeaderLine(std::string_view line, std::string_view& name, std::string_view& value);

/// Leading white space, an optional sign and decimal digits up to the first other character; no
/// digits give 0. Saturates at the 32-bit range.
[[nodiscard]] std::int32_t DecimalValue(std::string_view text);
/// As DecimalValue, hexadecimal, with an optional "0x" prefix after the sign.
[[nodiscard]] std::int32_t HexValue(std::string_view text);
/// Equal ignoring ASCII letter case.
[[nodiscard]] bool SameTextIgnoringCase(std::string_view a, std::string_view b);
/// Moves a header-area position forward by `delta` (at least 0), never beyond kHeaderRead.
[[nodiscard]] std::int32_t AdvancePosition(std::int32_t position, std::int64_t delta);

/// The packet size named by the last ASF File Properties Object found in `bytes` at a start j
/// with first <= j < limit: the signed 32-bit little-endian value 79 bytes after the text " Seh"
/// (the object's GUID ends in 20 53 65, its size's low byte is 104). 0 when there is none.
[[nodiscard]] std::int32_t FindAsfPacketSize(std::span<const std::uint8_t> bytes,
                                             std::int64_t first, std::int64_t limit);

/// Reads one HTTP chunk of the framed body at the source's position: an optional CR LF, a size
/// line of at most 5 hexadecimal characters ending in CR LF, then that many bytes. False at the
/// end of the chunks (size 0 or negative, no size line, longer size line, failed read). Bytes
/// missing at the end of the file read as zeros.
bool ReadChunkRecord(SourceFile& source, ScratchBuffer& record, std::int32_t& record_length);

class HttpResponseDecoder final : public StreamConverter {
 public:
  /// Packet sizes above this are not used: only the header is written.
  static constexpr std::int32_t kMaxPacketSize = 60000;
  /// The chunk walk over a buffered body stops at this position.
  static constexpr std::int32_t kChunkWalkStop = 65484;

  std::int32_t Convert(TargetFile& target, SourceFile& source) override;
};

}  // namespace orvanta::convert
