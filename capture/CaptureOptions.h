#pragma once  // The capture switches copied whole into the capture engine at each start.

#include <cstdint>

namespace orvanta::capture {

/// Nine 32-bit words in this order; the switches hold 0 or 1.
struct CaptureOptions {
  std::uint32_t CaptureFLV;
  std::uint32_t CaptureWMV;
  std::uint32_t CaptureWMVStreams;
  std::uint32_t CaptureRTSP;
  std::uint32_t CaptureMMS;
  std::uint32_t CaptureSWF;
  std::uint32_t AutoDeleteSmallFiles;
  std::uint32_t AutoDeleteFileSize;  // kilobytes
  std::uint32_t KeepFilesOpened;
};

}  // namespace orvanta::capture
