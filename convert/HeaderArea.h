#pragma once  // What the converters read in the bytes they are given: the header area at the start
              // of a capture, its lines and header blocks, and the ASF packet size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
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
/// Moves a header-area position forward by `delta` (at least 0), never beyond kHeaderRead.
[[nodiscard]] std::int32_t AdvancePosition(std::int32_t position, std::int64_t delta);

/// The fields of one header block that both decoders use. The values are copies: the line they
/// come from is overwritten by the next one.
struct HeaderBlock {
  std::int32_t ContentLength = 0;  // Content-Length; 0 when absent, a negative value is ignored
  std::string ContentType;
  std::string TransferEncoding;
};

/// What a decoder does with the header blocks of a header area.
class HeaderBlockHandler {
 public:
  /// Every "name: value" line, after the block's own fields have taken it.
  virtual void OnField(std::string_view name, std::string_view value) {
    (void)name;
    (void)value;
  }
  /// The empty line that ends `block`; `position` is the offset right after it. The handler
  /// may move `position` on (over a body, with AdvancePosition); false ends the walk there.
  virtual bool OnBlockEnd(const HeaderBlock& block, std::int32_t& position) = 0;

 protected:
  ~HeaderBlockHandler() = default;
};

/// Walks the header area line by line from offset 0. The fields of each header line go into the
/// current block and to OnField; an empty line calls OnBlockEnd, and the walk goes on where it
/// leaves the position, with an empty block. The walk ends at the end of the data (a zero byte),
/// when the position reaches kHeaderRead, or when OnBlockEnd returns false.
void WalkHeaderBlocks(std::span<const std::uint8_t> header, HeaderBlockHandler& handler);

/// ASF packet sizes above this are not used: the stream is taken as one without packets.
inline constexpr std::int32_t kMaxAsfPacketSize = 60000;
/// The ASF File Properties Object is recognised by " Seh": the last three bytes of its GUID
/// (13 bytes into the object) and the low byte of its size, 104.
inline constexpr std::string_view kFilePropertiesMarker = " Seh";
inline constexpr std::size_t kFilePropertiesMarkerOffset = 13;
/// Its minimum data packet size, a 32-bit little-endian value 92 bytes into the object.
inline constexpr std::size_t kFilePropertiesPacketSizeOffset = 92;
/// The search for the object in a header of n bytes looks at starts below n - 96.
inline constexpr std::int64_t kFilePropertiesSearchTail = 96;

/// The packet size named by the last ASF File Properties Object found in `bytes` whose marker
/// starts at j with first <= j < limit (and whose packet size lies inside the bytes), taken as
/// a signed value. 0 when there is none.
[[nodiscard]] std::int32_t FindAsfPacketSize(std::span<const std::uint8_t> bytes,
                                             std::int64_t first, std::int64_t limit);
/// `packet_size` when packets can be placed at it (1 to kMaxAsfPacketSize), else 0.
[[nodiscard]] std::int32_t UsableAsfPacketSize(std::int32_t packet_size);

}  // namespace orvanta::convert
