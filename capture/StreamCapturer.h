#pragma once  // The capture engine: connection table, stream classifier and capture files.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "capture/CaptureOptions.h"
#include "capture/PacketSniffer.h"
#include "capture/StreamTable.h"
#include "capture/TcpStream.h"
#include "convert/ConversionDriver.h"
#include "platform/TickSource.h"
#include "util/StringList.h"

namespace orvanta::capture {

/// The engine's own switches until a capture supplies its own: every kind but SWF, no
/// clean-up, 100 KB limit, files closed after each write, every media family on.
inline constexpr CaptureOptions kDefaultCaptureOptions = {1, 1, 1, 1, 1, 0, 0, 100,
                                                          0, 1, 1, 1, 1, 1, 1};

/// A write that starts more than this many bytes past the file's current end is dropped.
inline constexpr std::uint64_t kMaxWriteGap = 50000;
/// Numbers tried for a capture file name: 0 to 99999.
inline constexpr std::int32_t kMaxFileNumber = 99999;

/// The capture engine: a PacketSniffer whose packets go to the stream classifier and whose
/// stop closes, converts and cleans up the capture files.
class StreamCapturer : public PacketSniffer {
 public:
  /// `ticks` is the millisecond clock of the idle rule and `opener` opens live captures; both
  /// must outlive the capturer. The options start as the engine defaults.
  explicit StreamCapturer(platform::TickSource& ticks = platform::SystemTicks(),
                          platform::CaptureOpener& opener = platform::LiveCapture());
  /// Empties AllFiles, WmvStreamFiles, MmsHttpFiles and RtspFiles, frees the table, then the
  /// sniffer closes its capture and window. Closes, converts and deletes nothing: the owner
  /// stops a running capture first.
  ~StreamCapturer();
  StreamCapturer(const StreamCapturer&) = delete;
  StreamCapturer& operator=(const StreamCapturer&) = delete;

  /// Starts a capture: PrepareCapture with the options, folder and prefix, then the sniffer's
  /// Start on `local_address` (network byte order) in raw mode. True when the sniffer
  /// started; on false the capturer is idle with an empty table and empty lists.
  bool StartCapture(const CaptureOptions& options, std::uint32_t local_address,
                    std::u16string_view save_folder, std::u16string_view filename_prefix);
  /// Stops the capture, in this order: the sniffer's Stop (no datagram arrives after it),
  /// every entry's file closed and the table cleared, ConvertCapturedFiles over the three
  /// stream lists, DeleteSmallFiles over AllFiles. Returns when all of it is done; may be
  /// called when idle.
  void Stop() override;

  /// Handles one received IPv4 datagram of `count` bytes: follows new connection directions,
  /// gathers and recognises their first bytes and writes recognised streams to their files.
  /// Anything that does not fit is ignored; no heap allocation except for a new entry that
  /// grows the table and for naming a new capture file.
  void OnPacket(const std::uint8_t* datagram, int count) override;

  /// The capture's settings and an empty table and lists: folder and prefix are cut to 259
  /// characters, the table is cleared, then RtspFiles, MmsHttpFiles, WmvStreamFiles and
  /// AllFiles are emptied in that order.
  void PrepareCapture(const CaptureOptions& options, std::u16string_view save_folder,
                      std::u16string_view filename_prefix);
  /// Closes every entry's capture file, then clears the table.
  void CloseStreams();

  /// Names the entry's file (the lowest free number for the extension), sets Capturing, lists
  /// the path and writes the bytes gathered from HeaderLength to ReceivedEnd. When no name can
  /// be had (too long, or all numbers taken), the entry captures without a file.
  void StartCaptureFile(TcpStream& stream, std::u16string_view extension);
  /// Writes `bytes` at `file_offset`, opening the file if needed; a write starting more than
  /// 50000 bytes past the file's end is dropped. Closes the file afterwards unless
  /// KeepFilesOpened is on.
  void WriteCaptureData(TcpStream& stream, std::uint64_t file_offset,
                        std::span<const std::uint8_t> bytes);
  /// Writes the entry's held-back appends, then closes its file if it is open.
  static void CloseCaptureFile(TcpStream& stream);

  /// Write coalescing (off at construction): contiguous appends at a file's end are held in
  /// a small buffer per entry (from a pool that grows to kPendingWrites) and written in one piece
  /// when the buffer fills, before any other write of the entry, when another entry needs the
  /// buffer, and when the file is closed for good (slot reuse, CloseStreams, the stop). With
  /// files closed between writes, such a write opens and closes the file once for many
  /// segments. Disk space for held-back bytes is reserved ahead in growing steps (where the
  /// file system cannot reserve, appends are written directly), so a disk that fills up still
  /// takes the bytes in the order they arrived, but for each entry's unused reservation; that
  /// is given back when the file is closed for good. Every segment
  /// meets the same hole rule, so the files hold the same bytes when the capture stops; during it,
  /// a file lags by at most one buffer, and the file must not be changed by anyone else (its end is
  /// taken from the capture's own writes). Meant for replay, where no one reads the files before
  /// the stop. Turning it off writes everything held.
  void SetWriteCoalescing(bool on);
  static constexpr std::size_t kPendingWrites = 256;

  [[nodiscard]] StreamTable& Streams() { return streams_; }
  [[nodiscard]] const StreamTable& Streams() const { return streams_; }
  [[nodiscard]] const std::u16string& SaveFolder() const { return save_folder_; }
  [[nodiscard]] const std::u16string& FilenamePrefix() const { return filename_prefix_; }
  [[nodiscard]] const util::StringList& RtspFiles() const { return rtsp_files_; }
  [[nodiscard]] const util::StringList& MmsHttpFiles() const { return mms_http_files_; }
  [[nodiscard]] const util::StringList& WmvStreamFiles() const { return wmv_stream_files_; }
  [[nodiscard]] const util::StringList& AllFiles() const { return all_files_; }
  [[nodiscard]] util::StringList& RtspFiles() { return rtsp_files_; }
  [[nodiscard]] util::StringList& MmsHttpFiles() { return mms_http_files_; }
  [[nodiscard]] util::StringList& WmvStreamFiles() { return wmv_stream_files_; }
  [[nodiscard]] util::StringList& AllFiles() { return all_files_; }
  [[nodiscard]] const CaptureOptions& Options() const { return options_; }
  /// What the last Stop's conversions made of each stream capture (removed no-media files
  /// included), in the order converted.
  [[nodiscard]] const std::vector<convert::ConvertedFile>& Conversions() const {
    return conversions_;
  }

 private:
  void Classify(std::int32_t index, TcpStream& stream);
  [[nodiscard]] std::u16string FreeCaptureFilePath(std::u16string_view extension) const;
  void SyncListed() const;
  PendingWrite* AcquirePending();
  bool ReserveAhead(TcpStream& stream, std::uint64_t file_offset);
  void FlushAllPending();

  platform::TickSource& ticks_;
  StreamTable streams_;
  std::u16string save_folder_;
  std::u16string filename_prefix_;
  util::StringList rtsp_files_;
  util::StringList mms_http_files_;
  util::StringList wmv_stream_files_;
  util::StringList all_files_;
  std::vector<convert::ConvertedFile> conversions_;
  CaptureOptions options_ = kDefaultCaptureOptions;

  // The paths of AllFiles, for a constant-time test, and per extension the lowest number whose
  // name may be unlisted (every lower one is listed), so that naming the n-th file of a capture
  // does not walk the n names before it. Rebuilt whenever it no longer counts the paths of
  // AllFiles (the clean-up at a stop empties AllFiles).
  struct ListedNames {
    std::unordered_set<std::u16string> paths;
    std::vector<std::pair<std::u16string, std::int32_t>> first_unlisted;  // extension, number
  };
  mutable ListedNames listed_;

  bool coalescing_ = false;
  std::vector<std::unique_ptr<PendingWrite>> pending_pool_;
  std::size_t pending_hand_ = 0;  // where the search for a buffer to take starts
};

}  // namespace orvanta::capture
