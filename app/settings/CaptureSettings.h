#pragma once  // The persisted settings record: where captures go, what is captured, how.

#include <cstdint>
#include <string>

#include "capture/CaptureOptions.h"

namespace orvanta::settings {

/// A plain value, copied whole between its holders. A default-constructed record holds the
/// new-record values.
struct CaptureSettings {
  std::u16string SaveFolder;      // empty when not set; at most 259 characters are kept
  std::u16string FilenamePrefix;  // put before the number of each capture file name; <= 259
  std::uint32_t IPAddress = 0;    // network byte order; 0 means none chosen
  /// The IPv6 address chosen instead, as its shortest text; empty when the choice is IPAddress.
  std::u16string IPv6Address;
  /// The TLS key log file; empty for none (the capture then takes SSLKEYLOGFILE's file).
  std::u16string TlsKeyLogFile;
  /// The programs whose connections are recorded, names separated by ";"
  /// (platform::ProgramFilter::FromSetting); empty: every program's.
  std::u16string OnlyPrograms;
  /// The browser that "Start a browser" runs: a program and its arguments separated by blanks
  /// (session::BrowserCommandOf); empty: the system's default browser.
  std::u16string BrowserCommand;
  std::uint32_t AutoOpenFolder = 0;
  std::uint32_t CaptureBufferSize = 64;  // kilobytes
  capture::CaptureOptions Options = capture::kDefaultCaptureOptions;
};

}  // namespace orvanta::settings
