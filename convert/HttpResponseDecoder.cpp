#include "convert/HttpResponseDecoder.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "util/Ascii.h"
#include "util/ByteReader.h"

namespace orvanta::convert {
namespace {

constexpr std::uint8_t kCr = '\r';
constexpr std::uint8_t kLf = '\n';
// Each record of the framed body starts with a framing header of its own.
constexpr std::int32_t kFramingHeaderSize = 12;
// The size line of a chunk is read into a work area of 10 bytes with two zero bytes behind.
constexpr std::uint32_t kChunkAreaRead = 10;
constexpr std::size_t kChunkAreaSize = 12;
constexpr std::size_t kMaxChunkSizeDigits = 5;

std::string_view LineText(const LineBuffer& line) {
  return std::string_view(line.data());
}

// Reads the chunked records of the framed body from `position` on and writes the ASF file.
std::int32_t ConvertFramedBody(TargetFile& target, SourceFile& source, std::int32_t position) {
  if (position <= 0) return 0;
  if (!source.SetPosition(position)) return 0;
  ScratchBuffer record;
  std::int32_t length = 0;
  std::int64_t header_length = 0;  // d
  std::int32_t packet_size = 0;    // P
  for (std::int64_t k = 1; ReadChunkRecord(source, record, length); ++k) {
    PumpPendingMessages();
    if (k == 1) continue;  // the record before the header is not part of the file
    if (length <= kFramingHeaderSize) {
      continue;
    }
    const std::uint8_t* payload = record.Data() + kFramingHeaderSize;
    const auto payload_length = static_cast<std::uint32_t>(length - kFramingHeaderSize);
    if (k == 2) {
      header_length = payload_length;
      WriteBlock(target, payload, payload_length);
      packet_size = UsableAsfPacketSize(
          FindAsfPacketSize(std::span(record.Data(), static_cast<std::size_t>(length)),
                            kFramingHeaderSize, header_length - kFilePropertiesSearchTail));
      continue;
    }
    if (header_length > 0 && packet_size > 0) {
      WritePacketAt(target, header_length + (k - 3) * packet_size, payload, payload_length);
    }
  }
  return 0;
}

// The header blocks of the response: the framed body is converted from the end of its block;
// other bodies are stepped over, a chunked one chunk by chunk.
class ResponseBlocks final : public HeaderBlockHandler {
 public:
  explicit ResponseBlocks(std::span<const std::uint8_t> header) : header_(header) {}

  bool OnBlockEnd(const HeaderBlock& block, std::int32_t& position) override {
    if (util::EqualsNoCase(block.ContentType, "application/x-mms-framed")) {
      framed_body_ = position;
      return false;
    }
    if (util::EqualsNoCase(block.TransferEncoding, "chunked")) {
      // The chunked body lies in the header area: step over its chunks.
      LineBuffer line{};
      while (ReadLine(header_, line, position)) {
        const std::int32_t size = HexValue(LineText(line));
        if (size == 0) {
          position = AdvancePosition(position, 2);
          break;
        }
        if (size < 0) break;
        position = AdvancePosition(position, std::int64_t{size} + 2);
        if (position >= HttpResponseDecoder::kChunkWalkStop) break;
      }
    } else if (block.ContentLength != 0) {
      position = AdvancePosition(position, block.ContentLength);
    }
    return true;
  }

  /// Where the framed body starts, or -1 without one.
  [[nodiscard]] std::int32_t FramedBody() const { return framed_body_; }

 private:
  std::span<const std::uint8_t> header_;
  std::int32_t framed_body_ = -1;
};

}  // namespace

bool ReadChunkRecord(SourceFile& source, ScratchBuffer& record, std::int32_t& record_length) {
  // Work area:  [CR LF] size-text CR LF ...  (10 bytes read, two zero bytes behind them)
  std::uint8_t bytes[kChunkAreaSize] = {};
  const std::int64_t area_start = source.Position();
  if (!ReadBlock(source, bytes, kChunkAreaRead)) return false;
  util::ByteReader area(bytes);
  const std::size_t start = area.U8(0) == kCr && area.U8(1) == kLf ? 2 : 0;
  std::size_t cr = area.Find(start, kCr);
  const std::size_t zero = area.Find(start, std::uint8_t{0});
  if (cr == util::ByteReader::kNotFound || (zero != util::ByteReader::kNotFound && zero < cr)) {
    return false;
  }
  const std::size_t n = cr - start;
  const auto digits = area.Bytes(start, n);
  const std::int32_t size =
      HexValue(std::string_view(reinterpret_cast<const char*>(digits.data()), digits.size()));
  if (size <= 0) return false;  // the last chunk, no digits, or a negative size
  // The byte after the LF that ends the size line, counted from where the work area was read:
  // near the end of the file the read fills less than 10 bytes, and a step back from the
  // position after it could land before the size line and read the same record forever.
  if (!source.SetPosition(area_start + static_cast<std::int64_t>(start + n + 2))) return false;
  if (n > kMaxChunkSizeDigits) return false;
  const auto wanted = static_cast<std::uint32_t>(size);
  if (!record.Reserve(wanted)) return false;
  record_length = size;
  return ReadZeroFilled(source, record, wanted);
}

std::int32_t HttpResponseDecoder::Convert(TargetFile& target, SourceFile& source) {
  std::int32_t error = 0;
  const auto header = ReadHeaderArea(source, error);
  if (header == nullptr) return error;
  ResponseBlocks blocks(*header);
  WalkHeaderBlocks(*header, blocks);
  if (blocks.FramedBody() >= 0) return ConvertFramedBody(target, source, blocks.FramedBody());
  return 0;
}

}  // namespace orvanta::convert
