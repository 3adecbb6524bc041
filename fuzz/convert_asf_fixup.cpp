// AsfPacketSizeFixup on an arbitrary captured file.

#include "convert/AsfPacketSizeFixup.h"
#include "fuzz/ConverterTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvanta::convert::AsfPacketSizeFixup converter;
  orvanta::fuzz::ConvertOnce(converter, data, size);
  return 0;
}
