/*
 * Unpacks length-framed records and lays their payloads out as an ASF file: Convert calls
 * ReadFramedRecord until it fails, learns the layout from the first payload and places the later
 * ones by record number.
 */
#include "convert/AsfPacketSizeFixup.h"

#include <span>

#include "convert/HeaderArea.h"
#include "util/ByteReader.h"

namespace orvanta::convert {

bool ReadFramedRecord(SourceFile& source, ScratchBuffer& record, std::int32_t& payload_length) {
  std::uint8_t bytes[kFramedRecordHeaderSize] = {};
  if (!ReadBlock(source, bytes, kFramedRecordHeaderSize)) return false;
  util::ByteReader header(bytes);
  const std::uint32_t length = header.LE16(kFramedRecordLengthOffset);
  // Also keeps the unsigned subtraction below from wrapping: a length of 5 would otherwise ask for
  // almost 4 GB.
  if (!header.ok() || length <= kFramedRecordFramingSize) return false;
  const std::uint32_t wanted = length - kFramedRecordFramingSize;
  if (!record.Reserve(wanted)) return false;
  payload_length = static_cast<std::int32_t>(wanted);
  return ReadZeroFilled(source, record, wanted);
}

std::int32_t AsfPacketSizeFixup::Convert(TargetFile& target, SourceFile& source) {
  ScratchBuffer record;
  std::int32_t length = 0;
  std::int64_t header_length = 0;  // H
  std::int32_t packet_size = 0;    // P
  for (std::int64_t k = 1; ReadFramedRecord(source, record, length); ++k) {
    const auto n = static_cast<std::uint32_t>(length);
    if (k == 1) {
      WriteBlock(target, record.Data(), n);
      header_length = length;
      // A packet size beyond the bound would only spread the packets over a huge sparse file.
      packet_size = UsableAsfPacketSize(FindAsfPacketSize(
          std::span(record.Data(), n), 0, header_length - kFilePropertiesSearchTail));
    } else if (packet_size > 0) {
      // With a header of 5000 bytes and packets of 1400, record 4 goes to 5000 + 2 * 1400 = 7800.
      // A short payload does not shift the packets after it.
      WritePacketAt(target, header_length + (k - 2) * packet_size, record.Data(), n);
    }
  }
  return 0;
}

}  // namespace orvanta::convert
