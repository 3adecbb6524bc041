#pragma once  // The capture engine: connection table, stream classifier and capture files.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "capture/CaptureFiles.h"
#include "capture/CaptureOptions.h"
#include "capture/CaptureReport.h"
#include "capture/PacketSniffer.h"
#include "capture/StreamClassifier.h"
#include "capture/StreamTable.h"
#include "capture/TcpStream.h"
#include "convert/ConversionDriver.h"
#include "convert/SegmentJoiner.h"
#include "platform/TickSource.h"
#include "util/StringList.h"

namespace orvanta::capture {

/// The engine's own switches until a capture supplies its own: every kind but SWF, no
/// clean-up, 100 KB limit, files closed after each write, every media family on, joined
/// segments removed.
inline constexpr CaptureOptions kDefaultCaptureOptions = {1, 1, 1, 1, 1, 0, 0, 100,
                                                          0, 1, 1, 1, 1, 1, 1, 0};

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
  /// Start on `local_address` (IPv6, or IPv4 in network byte order) in raw mode. True when the
  /// sniffer started; on false the capturer is idle with an empty table and empty lists.
  bool StartCapture(const CaptureOptions& options, const platform::Ipv6Address& local_address,
                    std::u16string_view save_folder, std::u16string_view filename_prefix);
  bool StartCapture(const CaptureOptions& options, std::uint32_t local_address,
                    std::u16string_view save_folder, std::u16string_view filename_prefix);
  /// Stops the capture, in this order: the sniffer's Stop (no datagram arrives after it),
  /// every entry's file closed and the table cleared, the report taken (Report()),
  /// ConvertCapturedFiles over the three stream lists, DecodeHttpBodies over the chunked and
  /// compressed bodies (a body that does not decode to its end is marked BodyDamaged in the
  /// report), with CaptureSegments the join of the segmented streams (see Joins()), then
  /// DeleteSmallFiles over AllFiles but the playlists, the joined files and the segments joined
  /// into them (those KeepSegments keeps). Returns when all of it is done. A second Stop
  /// without a PrepareCapture (or StartCapture) between only stops the sniffer: the report,
  /// the conversions and the join stay those of the first.
  void Stop() override;

  /// The facts of the capture's files and its totals as the stop found them, before the
  /// conversion and the clean-up: valid after Stop until the next PrepareCapture (or
  /// StartCapture); empty before the first stop.
  [[nodiscard]] const CaptureReport& Report() const { return report_; }
  /// A copy of the facts and totals so far, for a view during a capture (after the stop the
  /// facts are the report's, and this has none). Costs a copy of the
  /// facts (at most 64 ranges a file) and nothing on the packet path; call it on the capture's
  /// thread. Bytes held back in memory count once they are written.
  [[nodiscard]] CaptureReport Snapshot() const;
  /// In a replay: the capture time of the datagrams handed on from now (microseconds since
  /// 1970, UTC), which the facts' first and last sightings take. Without it they take the
  /// system's wall clock, read once per capture and moved on with the ticks. PrepareCapture
  /// forgets it.
  void SetPacketTime(std::int64_t unix_us) { packet_time_us_ = unix_us; }
  /// The datagrams the packet source says it dropped (a live capture's kernel counters), for
  /// CaptureTotals::KernelDrops; to be set before Stop takes the report. PrepareCapture sets 0.
  void NoteKernelDrops(std::uint64_t drops) { kernel_drops_ = drops; }
  /// The IPv6 frames the packet source dropped, for CaptureTotals::Ipv6Datagrams and
  /// Ipv6Ignored; like NoteKernelDrops.
  void NoteSourceIpv6Dropped(std::uint64_t frames) { source_ipv6_dropped_ = frames; }

  /// Handles one received IPv4 or IPv6 datagram of `count` bytes: follows new connection
  /// directions, gathers and recognises their first bytes, writes recognised streams to their files
  /// (a capturing stream's offsets are 64-bit) and follows FINs and RSTs in both directions,
  /// freeing the entries of finished connections. Anything that does not fit is ignored; no
  /// heap allocation except for a new entry that grows the table, a look-ahead or held-back
  /// buffer beyond those the pools ever held, a new capture file (its name, path and facts)
  /// and a file's written-range set growing (a few times per file at most).
  void OnPacket(const std::uint8_t* datagram, int count) override;

  /// The capture's settings and an empty table and lists: folder and prefix are cut to 259
  /// characters, the table is cleared, then RtspFiles, MmsHttpFiles, WmvStreamFiles and
  /// AllFiles are emptied in that order; the facts, the report and the counts start afresh.
  void PrepareCapture(const CaptureOptions& options, std::u16string_view save_folder,
                      std::u16string_view filename_prefix);
  /// Closes every entry's capture file, clears the table, then waits for the writes of the
  /// writer threads (CaptureFiles::FinishWrites).
  void CloseStreams();

  /// CaptureFiles::StartFile.
  void StartCaptureFile(TcpStream& stream, std::u16string_view extension) {
    files_.StartFile(stream, extension);
  }
  /// CaptureFiles::Write.
  void WriteCaptureData(TcpStream& stream, std::uint64_t file_offset,
                        std::span<const std::uint8_t> bytes, std::uint64_t anchor = 0) {
    files_.Write(stream, file_offset, bytes, anchor);
  }
  /// CaptureFiles::Close.
  static void CloseCaptureFile(TcpStream& stream) { CaptureFiles::Close(stream); }
  /// CaptureFiles::SetWriteCoalescing: at construction on while files are closed between
  /// writes, off while they are kept open.
  void SetWriteCoalescing(bool on) { files_.SetWriteCoalescing(on); }
  /// CaptureFiles::SetWriterThreads (a replay only).
  bool SetWriterThreads(std::size_t count) { return files_.SetWriterThreads(count); }
  /// CaptureFiles::SetOpenFilesKept (a replay only).
  void SetOpenFilesKept(std::size_t bound) { files_.SetOpenFilesKept(bound); }
  /// Writes the appends held back for kMaxHoldMs (100 ms) or more by `now_ms`; OnBatchDone
  /// calls it. (The packet handler never does: in a replay, where no one reads the files
  /// before the stop, buffers are written when full, at every close and at the stop.)
  void FlushHeldWrites(std::uint32_t now_ms);
  /// After each batch of datagrams, and at least every 100 ms while running: FlushHeldWrites
  /// when a buffer is due, so that files grow visibly during a live capture.
  void OnBatchDone() override;
  static constexpr std::size_t kPendingWrites = CaptureFiles::kPendingWrites;

  [[nodiscard]] const CaptureFiles& Files() const { return files_; }
  [[nodiscard]] StreamTable& Streams() { return streams_; }
  [[nodiscard]] const StreamTable& Streams() const { return streams_; }
  [[nodiscard]] const std::u16string& SaveFolder() const { return files_.SaveFolder(); }
  [[nodiscard]] const std::u16string& FilenamePrefix() const { return files_.FilenamePrefix(); }
  [[nodiscard]] const util::StringList& RtspFiles() const { return files_.RtspFiles(); }
  [[nodiscard]] const util::StringList& MmsHttpFiles() const { return files_.MmsHttpFiles(); }
  [[nodiscard]] const util::StringList& WmvStreamFiles() const { return files_.WmvStreamFiles(); }
  [[nodiscard]] const util::StringList& AllFiles() const { return files_.AllFiles(); }
  [[nodiscard]] util::StringList& RtspFiles() { return files_.RtspFiles(); }
  [[nodiscard]] util::StringList& MmsHttpFiles() { return files_.MmsHttpFiles(); }
  [[nodiscard]] util::StringList& WmvStreamFiles() { return files_.WmvStreamFiles(); }
  [[nodiscard]] util::StringList& AllFiles() { return files_.AllFiles(); }
  [[nodiscard]] const CaptureOptions& Options() const { return options_; }
  /// What the last Stop's conversions made of each stream capture (removed no-media files
  /// included), in the order converted.
  [[nodiscard]] const std::vector<convert::ConvertedFile>& Conversions() const {
    return conversions_;
  }
  /// What the last Stop's decoding made of each chunked or compressed HTTP body, in the order
  /// the files started.
  [[nodiscard]] const std::vector<convert::DecodedBody>& DecodedBodies() const {
    return decoded_bodies_;
  }
  /// What the last Stop's join made of each media playlist or DASH representation with a
  /// captured segment, in playlist order. The playlists and segments joined are the capture's
  /// files of the media kinds whose request was seen: the playlists are those IsPlaylistPath
  /// names, matched to the segments by the request URLs. Each joined file is named as the
  /// capture names its files (the prefix and the lowest free number) and is a row of the report
  /// (Joined, its playlist's URL, the segments it lacks); the segments removed after the join
  /// (all the join used, unless KeepSegments) stay in the report marked JoinedInto.
  [[nodiscard]] const std::vector<convert::JoinResult>& Joins() const { return joins_; }

 private:
  void Classify(std::int32_t index, TcpStream& stream);
  /// Stores the bytes of a segment that is not being captured and runs the start test and
  /// the classifier; false when the entry was freed (the gathered bytes would overflow, or
  /// the stream is not one to capture).
  bool Gather(std::int32_t index, TcpStream& stream, std::uint32_t offset,
              std::span<const std::uint8_t> payload);
  /// A FIN or RST of the entry's own direction; `end` is the stream offset after the segment.
  void NoteClosing(TcpStream& stream, std::uint8_t flags, std::uint64_t end);
  /// A FIN or RST seen in the direction of `packet`, noted in the entry of the other direction.
  void NotePeerClosing(const PacketInfo& packet);
  /// Frees the entry once its connection is finished (closed in both directions or reset),
  /// closing its file first; a capturing entry closed in both directions whose file still has
  /// a hole stays for a late segment, under the shorter idle time.
  void ReleaseIfFinished(std::int32_t index, TcpStream& stream);
  [[nodiscard]] bool WrittenUpToTheEnd(const TcpStream& stream) const;

  // HTTP message following (HttpFollow.cpp). Each returns false when the entry was freed.
  /// A segment of a direction read as HTTP, at stream offset `at`.
  bool FollowHttp(std::int32_t index, TcpStream& stream, std::uint64_t at,
                  std::span<const std::uint8_t> payload);
  /// Reads what arrived in order: header blocks, framing, message ends.
  bool SettleHttp(std::int32_t index, TcpStream& stream);
  enum class Decision : std::uint8_t { Wait, Decided, Whole, Freed, Lost };
  /// Judges the message at the parse point once its header block and first body bytes are in
  /// (`force`: on what is there, as the look-ahead is full).
  Decision DecideMessage(std::int32_t index, TcpStream& stream, bool ended, bool force);
  /// The bytes of the request direction, in order.
  void FollowRequests(std::int32_t index, TcpStream& stream, std::uint64_t at,
                      std::span<const std::uint8_t> payload);
  /// The oldest unanswered request of the connection whose response direction is `stream`;
  /// nullptr when none is known.
  [[nodiscard]] RequestTrack* RequestsOf(const TcpStream& stream);
  /// Starts the file of the body after the header block `h` (the one the framer just took).
  void StartBodyFile(TcpStream& stream, const Classification& c, const ResponseHeader& h,
                     std::string url);
  /// A 206 piece of a resource whose pieces are captured already: it joins that file at its
  /// offset. False when no captured resource matches.
  bool JoinRangePiece(TcpStream& stream, const ResponseHeader& h, const std::string& url);
  /// The resources whose 206 pieces were captured: the request's Host and path, the total
  /// length and the validators, and the file the pieces go to.
  struct RangeResource {
    std::string Url;
    std::int64_t Total = -1;
    FieldText<96> ETag;
    FieldText<64> LastModified;
    std::u16string Path;
    CaptureFileFacts* Facts = nullptr;
  };
  void EndMessage(TcpStream& stream, bool ended);
  void LoseFraming(std::int32_t index, TcpStream& stream);
  /// Writes the part of `bytes` (at stream offset `at`) that lies in the file's stream range.
  void WriteFileBytes(TcpStream& stream, std::uint64_t at, std::span<const std::uint8_t> bytes);
  /// As WriteFileBytes, for bytes as they arrive: of the current body only what is known to be.
  void WriteBody(TcpStream& stream, std::uint64_t at, std::span<const std::uint8_t> bytes);
  /// Reads the held bytes that are in order back from the file into the buffer; false when
  /// the framing was lost instead (they are not there).
  bool ReadBackHeld(std::int32_t index, TcpStream& stream);
  /// The window of held bytes moved on by `n`.
  void ConsumeWindow(TcpStream& stream, std::uint64_t n);
  void EnterDirectRun(TcpStream& stream);
  [[nodiscard]] std::int64_t WallNowUs(std::uint32_t now_ms) const;
  /// The join at the stop (see Joins()); returns the paths the clean-up must leave: the
  /// playlists, the joined files and the segments they were joined from.
  std::unordered_set<std::u16string> JoinSegments();
  [[nodiscard]] static bool IsPlaylistPath(std::u16string_view path);

  platform::TickSource& ticks_;
  CaptureOptions options_ = kDefaultCaptureOptions;
  StreamTable streams_;
  CaptureFiles files_{options_};
  /// The totals of the facts held so far.
  [[nodiscard]] CaptureTotals Totals() const;
  CaptureReport report_;
  bool stopped_ = false;  // Stop took the report; PrepareCapture clears it
  std::vector<convert::ConvertedFile> conversions_;
  std::uint64_t datagrams_ = 0;
  std::uint64_t kernel_drops_ = 0;
  std::uint64_t ipv6_datagrams_ = 0;
  std::uint64_t ipv6_ignored_ = 0;
  std::uint64_t source_ipv6_dropped_ = 0;
  std::uint64_t framing_lost_ = 0;
  std::vector<convert::HttpBodyFile> http_bodies_;  // chunked or coded, decoded at the stop
  std::vector<convert::DecodedBody> decoded_bodies_;
  std::vector<convert::JoinResult> joins_;
  std::vector<RangeResource> range_resources_;
  // The header block and the decoded first body bytes of a chunked or compressed response, for
  // the classifier (allocated once).
  std::unique_ptr<std::array<std::uint8_t, kFirstDataSize>> judged_;
  std::unique_ptr<std::array<std::uint8_t, kFirstDataSize>> dechunked_;
  std::int64_t packet_time_us_ = -1;  // -1: the wall clock
  std::int64_t wall_anchor_us_ = 0;   // the wall clock at tick_anchor_
  std::uint32_t tick_anchor_ = 0;
};

}  // namespace orvanta::capture
