// RtspStreamDecoder on an arbitrary captured file.

#include "convert/RtspStreamDecoder.h"
#include "fuzz/ConverterTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvanta::convert::RtspStreamDecoder converter;
  orvanta::fuzz::ConvertOnce(converter, data, size);
  return 0;
}
