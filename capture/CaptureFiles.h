#pragma once  // The capture files of one capture: naming, writes, held-back appends, reservations.

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "capture/CaptureOptions.h"
#include "capture/CaptureReport.h"
#include "capture/TcpStream.h"
#include "util/StringList.h"

namespace orvanta::capture {

/// A segment is written when it starts at most this many bytes past the file's current end (a
/// plausible receive window: the capture sees segments several hundred KB ahead of the highest
/// byte so far); one further ahead is dropped and counted, and the segments after it are judged
/// afresh. A hole left between writes reads as zeros.
inline constexpr std::uint64_t kMaxWriteAhead = std::uint64_t{64} * 1024 * 1024;
/// The largest window TCP can offer: a segment further than this before the end of a stream
/// accepted so far cannot be in flight, and is ignored.
inline constexpr std::int64_t kMaxReceiveWindow = std::int64_t{1} << 30;
/// Numbers tried for a capture file name: 0 to 99999.
inline constexpr std::int32_t kMaxFileNumber = 99999;

/// Bytes held back for one entry's capture file: contiguous appends at the file's end, written
/// in one piece when the buffer fills, before any other write of the entry, when it has been
/// held for kMaxHoldMs (FlushHeldWrites), when it is taken for another entry, and before the
/// file is closed for good (see CaptureFiles::SetWriteCoalescing). CaptureFiles owns a small
/// pool of them.
class CaptureFiles;

struct PendingWrite {
  // With files closed between writes each flush opens, writes and closes the file: at 16 KiB a
  // full-speed local download spent most of a core in the kernel and the ring overflowed; from
  // 64 KiB on it kept up. Where coalescing was turned on (SetWriteCoalescing: a replay), a
  // buffer that fills while nothing needed reserving grows, doubling up to kMaxSize, as long as
  // the whole pool stays within kPoolBytes (16 MiB): a few fast streams then cost an open and a
  // close per 1 MiB instead of per 64 KiB.
  static constexpr std::size_t kSize = 65536;
  static constexpr std::size_t kMaxSize = 1024 * 1024;
  static constexpr std::size_t kBehindSize = 8192;  // the first size with writer threads
  TcpStream* Owner = nullptr;                       // nullptr: free
  std::uint64_t Offset = 0;                         // file offset of Bytes[0]
  std::uint32_t Length = 0;
  bool CloseAfterWrite = false;   // files closed between writes (KeepFilesOpened off)
  std::uint32_t HeldSinceMs = 0;  // tick of the first byte held
  bool Unreserved = false;        // held without a disk reservation (CaptureFiles::SpaceToSpare)
  std::vector<PendingWrite*>* FreeList = nullptr;  // where the buffer goes back when written
  CaptureFiles* Files = nullptr;                   // the owner, told of a file opened to flush
  std::vector<std::uint8_t> Bytes;                 // kSize to kMaxSize bytes of room

  // Handed to a writer thread (CaptureFiles::SetWriterThreads): the buffer belongs to it from
  // the hand-over until the capture's thread reaps it; the thread reads what it needs from
  // here and leaves what it found here, and touches nothing else of the capture.
  bool Queued = false;  // with a writer thread, or written and not yet reaped
  bool Create = false;  // the file's first write: the file is made, and must not be there
  CaptureFileFacts* Facts = nullptr;  // the file's facts, noted when reaped
  std::uint64_t KnownEnd = 0;  // bytes known written: a file opened afresh shorter was removed
  std::uint16_t PathLength = 0;
  std::array<char16_t, kFilePathSize> Path{};
  std::int64_t Written = 0;  // what the write returned (-1: failed, or the open did)
  int Error = 0;             // the write's error when short
  int OpenError = 0;         // the open's error, 0 when it opened
  bool Removed = false;      // opened afresh, the file was shorter than the bytes known written
};

/// The files of one capture: the folder and prefix they are named from, the lists of the paths
/// handed out (all of them, and those of the three stream kinds converted at the stop), and the
/// writes of the entries into them. The options are read through the reference given at
/// construction (the owner's copy of the capture's switches), which must outlive this object.
class CaptureFiles {
 public:
  explicit CaptureFiles(const CaptureOptions& options);
  /// Finishes the writer threads' writes (FinishWrites) and ends them.
  ~CaptureFiles();
  CaptureFiles(const CaptureFiles&) = delete;
  CaptureFiles& operator=(const CaptureFiles&) = delete;

  /// A new capture's folder and prefix (each cut to 259 characters); RtspFiles, MmsHttpFiles,
  /// WmvStreamFiles and AllFiles are emptied in that order, and the facts and counts too. The
  /// entries holding files must be closed first.
  void Prepare(std::u16string_view save_folder, std::u16string_view filename_prefix);

  /// Names the entry's file (the lowest free number for the extension), sets Capturing, lists
  /// the path, starts its facts (kind, the two ends, first seen) and writes the bytes gathered from
  /// HeaderLength to ReceivedEnd. When no name can be had (too long, or all numbers taken), the
  /// entry captures without a file.
  void StartFile(TcpStream& stream, std::u16string_view extension);
  /// Names a file that is no entry's (a file made at the stop from others, as a joined stream):
  /// the lowest free number for the extension, listed in AllFiles, without facts; empty when no
  /// name can be had. The caller creates the file.
  [[nodiscard]] std::u16string NameFile(std::u16string_view extension);
  /// Writes `bytes` at `file_offset`, opening the file if needed; a write starting more than
  /// kMaxWriteAhead bytes past the file's end is dropped and counted. Closes the file afterwards
  /// unless KeepFilesOpened is on.
  /// `anchor` moves the window's start: a write is taken up to kMaxWriteAhead past the file's
  /// end or past `anchor`, whichever is further (a range piece placed at its own offset).
  void Write(TcpStream& stream, std::uint64_t file_offset, std::span<const std::uint8_t> bytes,
             std::uint64_t anchor = 0);
  /// Writes the entry's held-back appends, then closes its file if it is open.
  static void Close(TcpStream& stream);
  /// Counts a segment of `bytes` bytes of the entry dropped for lying beyond the write window.
  void NoteDropped(TcpStream& stream, std::size_t bytes);

  /// Write coalescing (at construction: on while files are closed between writes, off while
  /// they are kept open, where a write costs no open): contiguous appends at a file's end are
  /// held in a small buffer per entry (from a pool that grows to kPendingWrites) and written in
  /// one piece when the buffer fills, before any other write of the entry, when another entry
  /// needs the buffer (all taken: they are taken in turn), and when the file is closed for good
  /// (slot reuse, the entry freed, the table cleared, the stop). With files closed between writes,
  /// such a write opens and closes the file once for many segments. While the save folder's file
  /// system has more than kLowSpace free beyond what is held, held bytes are sure to find room;
  /// closer to full, what is held is written and disk space for held-back bytes is reserved ahead
  /// in growing steps (where the file system cannot reserve, appends are written directly), so a
  /// disk that fills up still takes the bytes in the order they arrived (while the capture is its
  /// only writer), but for each entry's unused reservation; that is given back when the file is
  /// closed for good. Every
  /// segment meets the same write rule, so the files hold the same bytes when the capture stops;
  /// during it, a file lags by at most one buffer, and the file must not be changed by anyone else
  /// (its end is taken from the capture's own writes); no byte is held longer than kMaxHoldMs when
  /// FlushHeldWrites is called often enough. Turning it off writes everything held. Once set, it
  /// holds whatever KeepFilesOpened says.
  void SetWriteCoalescing(bool on);
  static constexpr std::size_t kPendingWrites = 256;
  static constexpr std::size_t kBehindPendingWrites = 2048;  // with writer threads
  /// Open files kept (off, 0, at construction; for a replay only, never for a live capture):
  /// with files closed between writes, up to `bound` of them stay open after a write instead,
  /// so that a flush of held bytes to a file still open costs no open and close; when the bound
  /// is reached, the file opened longest ago is closed. A file kept so is closed for good as
  /// any other (slot reuse, the entry freed, the stop), and every open still asks the file's
  /// size, so the files end the same. 0 closes every file kept and turns it off.
  void SetOpenFilesKept(std::size_t bound);
  /// Called after `stream` opened its file for a write while files are closed between writes:
  /// keeps it open (see SetOpenFilesKept) or closes it.
  void KeepOrClose(TcpStream& stream);
  [[nodiscard]] bool KeepingOpen() const { return !kept_open_.empty(); }
  /// Forgets the entries kept open (their files must be closed): before the table's records go.
  void ForgetKept() { std::fill(kept_open_.begin(), kept_open_.end(), nullptr); }
  /// Writer threads (none at construction; for a replay with files closed between writes): a
  /// buffer of held-back appends that is written out (full, taken for another entry, due, or
  /// at the entry's close) goes to one of `count` threads instead, each file always to the same
  /// one, which opens the file (keeping up to half the process's descriptors, at most 4,096, open
  /// between writes), writes it and leaves the outcome in the buffer; the capture's thread notes
  /// the outcomes in the files' facts when it takes the buffers back, so the facts name every
  /// failure as direct writes would and count only bytes truly written. The capture's thread
  /// waits only when no buffer is free. Any other use of a file (a direct write, a reservation,
  /// reading back) first waits for that file's writes; close to a full disk (see
  /// SetWriteCoalescing) everything queued is waited for and buffers are written directly
  /// again, in order. FinishWrites (at CloseStreams, Prepare and destruction) waits for all,
  /// closes the threads' files and notes a file removed meanwhile. Off while KeepFilesOpened is
  /// on. 0 finishes the writes and ends the threads. False when no thread could be started.
  bool SetWriterThreads(std::size_t count);
  /// Buffers go to the writer threads now.
  [[nodiscard]] bool WritesBehind() const {
    return !writers_.empty() && !low_space_ && options_.KeepFilesOpened == 0;
  }
  /// Hands the entry's held-back buffer to its file's writer thread (WritesBehind is true);
  /// false, and the buffer still the entry's, when no memory was left to note it.
  bool QueueFlush(TcpStream& stream);
  /// Waits until every buffer handed to the writer threads is written and noted, closes the
  /// files they hold and notes, for each file they wrote, whether it is still there.
  void FinishWrites();
  /// Waits for the queued writes of the file of `facts` in whichever capture holds them (the
  /// file is about to be used directly).
  static void WaitForFileWrites(const CaptureFileFacts* facts);
  /// The bytes of the file of `facts` queued for writing and not yet noted: one range (queued
  /// buffers are appends, each at the end the one before left); empty when none.
  [[nodiscard]] ByteRange QueuedRange(const CaptureFileFacts* facts) const;
  /// The most the held-back buffers take together.
  static constexpr std::size_t kPoolBytes = kPendingWrites * PendingWrite::kSize;
  /// Held-back appends older than this are written by FlushHeldWrites.
  static constexpr std::uint32_t kMaxHoldMs = 100;
  /// Writes every buffer of held-back appends whose first byte was held kMaxHoldMs or more
  /// before `now_ms` (in ticks), so that files grow visibly during a capture.
  void FlushHeldWrites(std::uint32_t now_ms);
  /// True when a buffer has been held for kMaxHoldMs by `now_ms` (now and then earlier: a
  /// buffer written meanwhile for another reason does not move the time on).
  [[nodiscard]] bool FlushDue(std::uint32_t now_ms) const {
    return flush_due_set_ && static_cast<std::int32_t>(now_ms - flush_due_ms_) >= 0;
  }
  /// The tick that appends held from now on are stamped with.
  void SetNowMs(std::uint32_t now_ms) { now_ms_ = now_ms; }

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

  /// Empties the four lists (AllFiles last).
  void ClearLists();

  /// The facts of the files named since Prepare, in the order they started; each entry's Facts
  /// points into them (the addresses stay valid until the next Prepare).
  [[nodiscard]] const std::deque<CaptureFileFacts>& Facts() const { return facts_; }
  /// With writer threads: `stream` writes a file that other entries may have handed to the
  /// threads (a range piece of the file's resource): its direct use of the file waits for
  /// their writes, and the file is asked for once they are done (FinishWrites).
  void ShareFile(TcpStream& stream);
  /// Hands the facts over (their addresses stay what they were) and keeps none; for the stop,
  /// once every file is closed and its writes noted.
  [[nodiscard]] std::deque<CaptureFileFacts> TakeFacts() { return std::exchange(facts_, {}); }
  /// The wall-clock time (microseconds since 1970, UTC) that the next files started take as
  /// their first and last sighting.
  void SetNow(std::int64_t now_us) { now_us_ = now_us; }

  /// Segments dropped since Prepare for starting beyond kMaxWriteAhead, and their bytes.
  [[nodiscard]] std::uint64_t DroppedSegments() const { return dropped_segments_; }
  [[nodiscard]] std::uint64_t DroppedBytes() const { return dropped_bytes_; }

 private:
  [[nodiscard]] std::u16string FreePath(std::u16string_view extension) const;
  /// With writer threads: reads the save folder's names (once per capture) and tells whether
  /// they are to be used instead of asking the file system for each name.
  [[nodiscard]] bool UseFolderList() const;
  void SyncListed() const;
  /// Holds `bytes` back when they append to the entry's held bytes or to the file's end and a
  /// buffer and the disk space can be had; otherwise writes what was held and returns false.
  bool Hold(TcpStream& stream, std::uint64_t file_offset, std::span<const std::uint8_t> bytes);
  PendingWrite* AcquirePending();
  /// Makes room for `needed` bytes in the buffer when it may grow (see PendingWrite).
  bool Grow(PendingWrite& pending, std::size_t needed);
  bool ReserveAhead(TcpStream& stream, std::uint64_t file_offset);
  /// True (and the space counted) when a buffer may be held without reserving its space.
  bool SpaceToSpare();
  void FlushAllPending();

  const CaptureOptions& options_;
  std::u16string save_folder_;
  std::u16string filename_prefix_;
  util::StringList rtsp_files_;
  util::StringList mms_http_files_;
  util::StringList wmv_stream_files_;
  util::StringList all_files_;

  // The paths of AllFiles, for a constant-time test, and per extension the lowest number whose
  // name may be unlisted (every lower one is listed), so that naming the n-th file of a capture
  // does not walk the n names before it. Rebuilt whenever it no longer counts the paths of
  // AllFiles (the clean-up at a stop empties AllFiles).
  struct ListedNames {
    std::unordered_set<std::u16string> paths;
    std::vector<std::pair<std::u16string, std::int32_t>> first_unlisted;  // extension, number
  };
  mutable ListedNames listed_;
  // With writer threads, the names in the save folder, read once per capture at its first file
  // instead of asking for each name tried whether it is there (two look-ups of a name that is
  // not there per file, a sixth of a replay's reading thread); a file of the name made after
  // the folder was read is never written into, as the threads create each file afresh.
  mutable bool folder_listed_ = false;
  mutable bool folder_list_usable_ = false;
  mutable std::unordered_set<std::u16string> folder_names_;

  std::deque<CaptureFileFacts> facts_;
  std::int64_t now_us_ = 0;
  std::uint64_t dropped_segments_ = 0;
  std::uint64_t dropped_bytes_ = 0;
  [[nodiscard]] bool Coalescing() const {
    return coalescing_ < 0 ? options_.KeepFilesOpened == 0 : coalescing_ == 1;
  }

  std::int8_t coalescing_ = -1;  // -1: as KeepFilesOpened says; 0 off, 1 on
  std::uint32_t now_ms_ = 0;
  bool flush_due_set_ = false;      // some buffer was held since the last FlushHeldWrites
  std::uint32_t flush_due_ms_ = 0;  // when the oldest of them turns kMaxHoldMs old
  std::vector<std::unique_ptr<PendingWrite>> pending_pool_;
  std::size_t pool_bytes_ = 0;                    // the room of all buffers of the pool
  std::vector<PendingWrite*> free_pending_;       // room for kPendingWrites
  std::size_t steal_hand_ = 0;                    // the buffer taken next when all are taken
  std::size_t pool_limit_ = kPendingWrites;       // buffers the pool may have
  std::size_t first_size_ = PendingWrite::kSize;  // the room of a new buffer
  // The entries whose files were kept open, in the order opened (a ring; a slot may name an
  // entry whose file was closed since, or a record reused: closing it then is harmless).
  std::vector<TcpStream*> kept_open_;
  std::size_t kept_hand_ = 0;

  // Writer threads (SetWriterThreads).
  struct Writer;
  struct FileQueue {
    std::uint32_t jobs = 0;  // buffers queued and not yet reaped
    ByteRange range;         // their bytes
  };
  void WriterLoop(Writer& writer);
  static void RunJob(Writer& writer, PendingWrite& job);
  /// Notes the outcomes of the buffers the writer threads are done with and frees them;
  /// `wait`: waits for at least one first (some must be queued).
  void ReapWrites(bool wait);
  /// Reaps until nothing of the file of `facts` (nullptr: of any file) is queued.
  void WaitForWrites(const CaptureFileFacts* facts);
  void StopWriters();
  void WakeWriters();
  static constexpr std::size_t kStealBatch = 32;  // buffers handed over when none is free
  static constexpr std::size_t kWakeBatch = 16;   // buffers queued before a thread is woken
  std::vector<std::unique_ptr<Writer>> writers_;
  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  std::vector<PendingWrite*> done_;    // written, to be reaped (room for kPendingWrites)
  std::vector<PendingWrite*> reaped_;  // swapped with done_ to be noted
  std::size_t in_flight_ = 0;          // buffers queued or done and not yet reaped
  bool low_space_ = false;             // close to full: buffers are written directly
  std::unordered_map<const CaptureFileFacts*, FileQueue> queued_;
  std::vector<CaptureFileFacts*> written_behind_;  // files the threads wrote since FinishWrites

  // Free space that held-back bytes may take without a reservation (SpaceToSpare).
  static constexpr std::int64_t kLowSpace = std::int64_t{64} * 1024 * 1024;
  static constexpr std::int64_t kMaxSpaceBudget = std::int64_t{64} * 1024 * 1024;
  static constexpr std::size_t kBlockSlack = 4096;
  std::int64_t space_budget_ = 0;  // bytes that may be held or written before asking again
  bool unreserved_held_ = false;   // a buffer may be held without a reservation
  bool unreserved_hold_ = false;   // the last ReserveAhead needed no reservation
};

}  // namespace orvanta::capture
