#pragma once  // The capture engine with its options and files, held as a session holds them,
              // for the tests of the engine without the sniffer and the stop's steps.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string_view>

#include "capture/CaptureEngine.h"
#include "capture/CaptureOptions.h"
#include "capture/CaptureReport.h"
#include "capture/StreamTable.h"
#include "capture/files/CaptureFiles.h"
#include "platform/TickSource.h"
#include "util/StringList.h"

namespace orvanta::test {

class EngineRig {
 public:
  explicit EngineRig(platform::TickSource& ticks) : ticks_(ticks) {}

  /// The options, a new table and new files in `folder` named after `prefix`.
  void PrepareCapture(const capture::CaptureOptions& options, std::u16string_view folder,
                      std::u16string_view prefix) {
    options_ = options;
    engine_.Prepare();
    files_.Prepare(folder, prefix);
  }
  void OnPacket(const std::uint8_t* datagram, int count) { engine_.OnPacket(datagram, count); }
  /// Every entry ended and its file closed, the writes done.
  void CloseStreams() { engine_.CloseStreams(); }
  void FlushHeldWrites(std::uint32_t now_ms) { files_.FlushHeldWrites(now_ms); }
  void SetWriteCoalescing(bool on) { files_.SetWriteCoalescing(on); }

  /// The facts of the files so far (after CloseStreams: as a stop's report takes them).
  [[nodiscard]] const std::deque<capture::CaptureFileFacts>& Facts() const {
    return files_.Facts();
  }
  [[nodiscard]] std::uint64_t IncompleteFiles() const {
    return static_cast<std::uint64_t>(
        std::count_if(Facts().begin(), Facts().end(), [](const auto& f) { return !f.Complete(); }));
  }

  [[nodiscard]] capture::CaptureEngine& Engine() { return engine_; }
  [[nodiscard]] capture::StreamTable& Streams() { return engine_.Streams(); }
  [[nodiscard]] capture::CaptureFiles& Files() { return files_; }
  [[nodiscard]] const util::StringList& AllFiles() const { return files_.Names().AllFiles(); }
  [[nodiscard]] const util::StringList& RtspFiles() const { return files_.Names().RtspFiles(); }
  [[nodiscard]] const util::StringList& MmsHttpFiles() const {
    return files_.Names().MmsHttpFiles();
  }
  [[nodiscard]] const util::StringList& WmvStreamFiles() const {
    return files_.Names().WmvStreamFiles();
  }

 private:
  platform::TickSource& ticks_;
  capture::CaptureOptions options_ = capture::kDefaultCaptureOptions;
  capture::CaptureFiles files_{options_};
  capture::CaptureEngine engine_{ticks_, options_, files_};
};

}  // namespace orvanta::test
