#include "convert/AsfPacketSizeFixup.h"

#include <span>

#include "convert/HttpResponseDecoder.h"

namespace orvanta::convert {

bool ReadFramedRecord(SourceFile& source, ScratchBuffer& record, std::int32_t& payload_length) {
  std::uint8_t header[kFramedRecordHeaderSize] = {};
  if (!ReadBlock(source, header, kFramedRecordHeaderSize)) return false;
  const std::uint32_t length = std::uint32_t{header[2]} | (std::uint32_t{header[3]} << 8);
  if (length <= 8) return false;
  const std::uint32_t wanted = length - 8;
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
      packet_size = FindAsfPacketSize(std::span(record.Data(), n), 0, header_length - 96);
    } else if (packet_size > 0) {
      WriteBlockAt(target, header_length + (k - 2) * packet_size, record.Data(), n);
    }
  }
  return 0;
}

}  // namespace orvanta::convert
