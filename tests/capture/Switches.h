#pragma once  // The capture switches the engine's tests run with.

#include "capture/CaptureOptions.h"

namespace orvanta::test {

/// The engine's defaults with every kind switched on (SWF too); `keep_open` keeps the files
/// open between writes, `auto_delete` deletes files of up to 100 KB at the stop.
constexpr capture::CaptureOptions AllKinds(std::uint32_t keep_open = 0,
                                           std::uint32_t auto_delete = 0) {
  capture::CaptureOptions o = capture::kDefaultCaptureOptions;
  o.CaptureSWF = 1;
  o.KeepFilesOpened = keep_open;
  o.AutoDeleteSmallFiles = auto_delete;
  return o;
}

}  // namespace orvanta::test
