#pragma once  // The capture files of one capture: every open, write and close, keyed by file.

// A capture names a file when it starts capturing a stream or a body and from then on refers to
// it by its FileNumber only; the flows that write a file hold nothing of it but that number.
// Every file is claimed with an exclusive create at its first write: a file that appears at a
// name the capture handed out is another program's, never written into (its facts name the
// failed open with the system's reason, and the stop neither converts nor deletes it).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/CaptureOptions.h"
#include "capture/CaptureReport.h"
#include "capture/SequenceSpace.h"
#include "capture/files/FileNames.h"
#include "capture/files/Writer.h"
#include "platform/File.h"

namespace orvanta::capture {

/// What a capture file is, for its facts: its extension and kind, and the connection it comes
/// from (the receiving side is the client).
struct NewFile {
  std::u16string_view Extension;
  CaptureKind Kind = CaptureKind::Media;
  Endpoint Client;
  Endpoint Server;
};

/// The files of one capture. The options are read through the reference given at construction
/// (the owner's copy of the capture's switches), which must outlive this object.
class CaptureFiles {
 public:
  explicit CaptureFiles(const CaptureOptions& options);
  /// Finishes the writer threads' writes (FinishWrites) and ends them.
  ~CaptureFiles();
  CaptureFiles(const CaptureFiles&) = delete;
  CaptureFiles& operator=(const CaptureFiles&) = delete;

  /// A new capture's folder and prefix (each cut to 259 characters); the lists, the facts, the
  /// files and the counts start afresh. The files of the capture before must be closed.
  void Prepare(std::u16string_view save_folder, std::u16string_view filename_prefix);

  /// Names a file for `file` (the lowest free number for its extension), lists its path (in
  /// AllFiles, and for the three stream kinds in their list) and starts its facts (kind, the
  /// two ends, first and last seen now). 0 when no name can be had (too long, or every number
  /// taken): the caller captures without a file. The file is made at its first write.
  [[nodiscard]] FileNumber StartFile(const NewFile& file);
  /// Names a file that is no flow's (a file made at the stop from others, as a joined stream):
  /// the lowest free number for the extension, listed in AllFiles, without facts; empty when no
  /// name can be had. The caller creates the file.
  [[nodiscard]] std::u16string NameFile(std::u16string_view extension);

  /// Writes `bytes` at `offset` of the file (nothing for file 0), opening it if needed (a hole
  /// left between writes reads as zeros); a write starting more than kMaxWriteAhead bytes past
  /// the file's end, or past `anchor` when that is
  /// further (a range piece placed at its own offset), is dropped and counted. Closes the file
  /// afterwards unless KeepFilesOpened is on.
  void Write(FileNumber file, std::uint64_t offset, std::span<const std::uint8_t> bytes,
             std::uint64_t anchor = 0);
  /// Writes a range piece's `bytes` at `offset` as Write does (`anchor`: the piece's first
  /// byte), but where they fall on bytes written before, those stay: the bytes there are read
  /// back and compared, and the count of those that differ (conflicting bytes) is returned and
  /// added to the file's facts. A piece that lies past everything written costs what Write does.
  std::uint64_t WritePiece(FileNumber file, std::uint64_t offset,
                           std::span<const std::uint8_t> bytes, std::uint64_t anchor);
  /// Reads `out.size()` bytes at `offset` of the file back (the appends held back written
  /// first); the count read, -1 when the file cannot be opened or read.
  std::int64_t ReadAt(FileNumber file, std::uint64_t offset, std::span<std::uint8_t> out);
  /// Writes the file's held-back appends now (to the writer threads with them).
  void Flush(FileNumber file) {
    if (file != 0) FlushHeld(file);
  }
  /// Closes the file for good: its held-back appends written, its unused reservation given
  /// back, and (unless writer threads wrote it: FinishWrites asks then) a file that is no
  /// longer at its name noted as removed. A later write opens it again.
  void Close(FileNumber file);
  /// Counts a segment of `bytes` bytes for the file dropped for lying beyond the write window.
  void NoteDropped(FileNumber file, std::size_t bytes);
  /// The facts of the file (valid until the next Prepare or TakeFacts); nullptr for file 0.
  [[nodiscard]] CaptureFileFacts* FactsOf(FileNumber file) {
    return file == 0 ? nullptr : &facts_[file - 1];
  }
  [[nodiscard]] const CaptureFileFacts* FactsOf(FileNumber file) const {
    return file == 0 ? nullptr : &facts_[file - 1];
  }
  /// The file's bytes handed to the writer threads and not yet noted: one range (queued
  /// buffers are appends, each at the end the one before left); empty when none.
  [[nodiscard]] ByteRange QueuedRange(FileNumber file) const;
  /// The file's handle while the capture holds it open, nullptr otherwise (for tests).
  [[nodiscard]] const platform::FileHandle* OpenHandle(FileNumber file) const;

  /// Write coalescing (at construction: on while files are closed between writes, off while
  /// they are kept open, where a write costs no open): contiguous appends at a file's end are
  /// held in a small buffer per file (from a pool that grows to kPendingWrites) and written in
  /// one piece when the buffer fills, before any other write of the file, when another file
  /// needs the buffer (all taken: they are taken in turn), and when the file is closed for good.
  /// With files closed between writes, such a write opens and closes the file once for many
  /// segments. While the save folder's file system has more than kLowSpace free beyond what is
  /// held, held bytes are sure to find room; closer to full, what is held is written and disk
  /// space for held-back bytes is reserved ahead in growing steps (where the file system cannot
  /// reserve, appends are written directly), so a disk that fills up still takes the bytes in
  /// the order they arrived (while the capture is its only writer), but for each file's unused
  /// reservation; that is given back when the file is closed for good. Every write meets the
  /// same write rule, so the files hold the same bytes when the capture stops; during it, a
  /// file lags by at most one buffer, and the file must not be changed by anyone else (its end
  /// is taken from the capture's own writes); no byte is held longer than kMaxHoldMs when
  /// FlushHeldWrites is called often enough. Turning it off writes everything held. Once set,
  /// it holds whatever KeepFilesOpened says.
  void SetWriteCoalescing(bool on);
  static constexpr std::size_t kPendingWrites = 256;
  static constexpr std::size_t kBehindPendingWrites = 2048;  // with writer threads
  /// The most the held-back buffers take together.
  static constexpr std::size_t kPoolBytes = kPendingWrites * WriteBuffer::kSize;
  /// Held-back appends older than this are written by FlushHeldWrites.
  static constexpr std::uint32_t kMaxHoldMs = 100;
  /// Open files kept (off, 0, at construction; for a replay only, never for a live capture):
  /// with files closed between writes, up to `bound` of them stay open after a write instead,
  /// so that a flush of held bytes to a file still open costs no open and close; when the bound
  /// is reached, the file opened longest ago is closed. A file kept so is closed for good as any
  /// other, and every open still asks the file's size, so the files end the same. 0 closes
  /// every file kept and turns it off.
  void SetOpenFilesKept(std::size_t bound);
  /// Writer threads (none at construction; for a replay or a live capture with files closed
  /// between writes): a
  /// buffer of held-back appends that is written out (full, taken for another file, due, or at
  /// the file's close) goes to `count` threads instead (StartWriterThreads, keeping up to half
  /// the process's descriptors, at most 4,096, open between writes); the capture's thread notes
  /// the outcomes in the files' facts when it takes the buffers back, so the facts name every
  /// failure as direct writes would and count only bytes truly written. The capture's thread
  /// waits only when no buffer is free. Any other use of a file (a direct write, a reservation,
  /// reading back) first waits for that file's writes; close to a full disk everything queued
  /// is waited for and buffers are written directly again, in order. Off while KeepFilesOpened
  /// is on. 0 finishes the writes and ends the threads. False when no thread could be started.
  /// Buffers start at `buffer_size` bytes (kBehindSize to kMaxSize), as many as kPoolBytes
  /// holds, at most kBehindPendingWrites: many small ones for a replay of many downloads at
  /// once, larger ones for a live capture's few fast streams.
  /// With `close_between_writes` (a live capture, whose files someone may remove or open while
  /// it runs) the threads close each file after each buffer, as direct writes do.
  bool SetWriterThreads(std::size_t count, std::size_t buffer_size = WriteBuffer::kBehindSize,
                        bool close_between_writes = false);
  /// Buffers go to the writer threads now.
  [[nodiscard]] bool WritesBehind() const {
    return writer_ != nullptr && !low_space_ && options_.KeepFilesOpened == 0;
  }
  /// Waits until every buffer handed to the writer threads is written and noted, closes the
  /// files they hold and notes, for each file they wrote, whether it is still there.
  void FinishWrites();
  /// Notes the outcomes of the buffers the writer threads are done with, without waiting for
  /// the others, so that the facts follow the files while a capture runs.
  void NoteFinishedWrites() {
    if (in_flight_ > 0) ReapWrites(false);
  }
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
  /// The wall-clock time (microseconds since 1970, UTC) that the next files started take as
  /// their first and last sighting.
  void SetNow(std::int64_t now_us) { now_us_ = now_us; }

  [[nodiscard]] FileNames& Names() { return names_; }
  [[nodiscard]] const FileNames& Names() const { return names_; }
  /// The facts of the files named since Prepare, in the order they started (file n is the
  /// n-th); their addresses stay valid until the next Prepare.
  [[nodiscard]] const std::deque<CaptureFileFacts>& Facts() const { return facts_; }
  /// Hands the facts over (their addresses stay what they were) and keeps none, nor any file;
  /// for the stop, once every file is closed and its writes noted.
  [[nodiscard]] std::deque<CaptureFileFacts> TakeFacts();
  /// Segments dropped since Prepare for starting beyond kMaxWriteAhead, and their bytes.
  [[nodiscard]] std::uint64_t DroppedSegments() const { return dropped_segments_; }
  [[nodiscard]] std::uint64_t DroppedBytes() const { return dropped_bytes_; }
  /// Files asked for since Prepare that no name could be had for (StartFile gave 0).
  [[nodiscard]] std::uint64_t UnnamedFiles() const { return unnamed_; }

 private:
  /// What the capture holds of one file besides its facts.
  struct FileState {
    platform::FileHandle Handle;
    /// The end of the file as the capture's writes (and held-back appends) left it, -1 when
    /// unknown. While the file is held open nothing else writes it, so this is its size; every
    /// open asks the file again. A write starting here is an append that may be held back.
    std::int64_t AppendEnd = -1;
    /// Disk space is reserved in the file up to here for appends to be held back; -1 = none.
    std::int64_t ReservedEnd = -1;
    WriteBuffer* Held = nullptr;  // appends held back
    /// kBehind once a writer thread took a buffer of the file, kBehindClosed once the file was
    /// closed after that: using the file directly waits for its queued writes first, and the
    /// test that the file is still there is left to FinishWrites.
    std::uint8_t Behind = 0;
    std::uint32_t QueuedJobs = 0;  // buffers with the writer threads and not yet noted
    ByteRange QueuedBytes;         // their bytes
  };
  static constexpr std::uint8_t kBehind = 1;
  static constexpr std::uint8_t kBehindClosed = 2;

  FileState& State(FileNumber file) { return files_[file - 1]; }
  /// Opens the file unless it is open (its first open creates it, exclusively); false when it
  /// is not open afterwards. A failed open is noted in its facts, and so is a file opened afresh
  /// that is shorter than the bytes written to it (removed, or cut short, by someone else).
  /// `size`, when given, receives the file's size (-1 when it cannot be read).
  bool Open(FileNumber file, std::int64_t* size = nullptr);
  /// Notes the outcome of writing `count` bytes at `offset`: the `written` bytes (a count or
  /// -1) as written, and a failure when short.
  void NoteWrite(FileNumber file, std::uint64_t offset, std::size_t count, std::int64_t written);
  /// Called after the file was opened for a write while files are closed between writes: keeps
  /// it open (see SetOpenFilesKept) or closes it.
  void KeepOrClose(FileNumber file);
  /// Writes the file's held-back appends, if any, at their place (opening the file when it is
  /// not open, closing it afterwards when files are closed between writes) and frees the
  /// buffer. An open that fails loses them, as it loses a write made directly.
  void FlushHeld(FileNumber file);
  /// Holds `bytes` back when they append to the file's held bytes or to its end and a buffer
  /// and the disk space can be had; otherwise writes what was held and returns false.
  bool Hold(FileNumber file, std::uint64_t offset, std::span<const std::uint8_t> bytes);
  WriteBuffer* AcquireBuffer();
  /// Makes room for `needed` bytes in the buffer when it may grow (see WriteBuffer).
  bool Grow(WriteBuffer& buffer, std::size_t needed);
  bool ReserveAhead(FileNumber file, std::uint64_t offset);
  /// True (and the space counted) when a buffer may be held without reserving its space.
  bool SpaceToSpare();
  void FlushAllHeld();
  [[nodiscard]] bool Coalescing() const {
    return coalescing_ < 0 ? options_.KeepFilesOpened == 0 : coalescing_ == 1;
  }

  // Writer threads.
  /// Hands the file's held-back buffer to the writer threads (WritesBehind is true); false,
  /// and the buffer still the file's, when no memory was left to note it.
  bool QueueFlush(FileNumber file);
  /// Notes the outcomes of the buffers the writer threads are done with and frees them;
  /// `wait`: waits for at least one first (some must be queued).
  void ReapWrites(bool wait);
  /// Reaps until nothing of the file (0: of any file) is queued.
  void WaitForWrites(FileNumber file);
  void StopWriters();

  const CaptureOptions& options_;
  FileNames names_;
  std::deque<CaptureFileFacts> facts_;
  std::deque<FileState> files_;  // file n at n - 1, beside its facts
  std::int64_t now_us_ = 0;
  std::uint64_t dropped_segments_ = 0;
  std::uint64_t dropped_bytes_ = 0;
  std::uint64_t unnamed_ = 0;
  /// Room to read back bytes that a range piece overlaps (WritePiece), made at its first use.
  std::unique_ptr<std::uint8_t[]> compare_;
  static constexpr std::size_t kCompareBytes = 64 * 1024;

  std::int8_t coalescing_ = -1;  // -1: as KeepFilesOpened says; 0 off, 1 on
  std::uint32_t now_ms_ = 0;
  bool flush_due_set_ = false;      // some buffer was held since the last FlushHeldWrites
  std::uint32_t flush_due_ms_ = 0;  // when the oldest of them turns kMaxHoldMs old
  std::vector<std::unique_ptr<WriteBuffer>> pool_;
  std::size_t pool_bytes_ = 0;                   // the room of all buffers of the pool
  std::vector<WriteBuffer*> free_;               // room for every buffer of the pool
  std::size_t steal_hand_ = 0;                   // the buffer taken next when all are taken
  std::size_t pool_limit_ = kPendingWrites;      // buffers the pool may have
  std::size_t first_size_ = WriteBuffer::kSize;  // the room of a new buffer
  bool writers_close_ = false;                   // SetWriterThreads' close_between_writes
  // The files kept open, in the order opened (a ring; a slot may name a file closed since).
  std::vector<FileNumber> kept_open_;
  std::size_t kept_hand_ = 0;

  static constexpr std::size_t kStealBatch = 32;  // buffers handed over when none is free
  std::unique_ptr<Writer> writer_;
  std::vector<WriteBuffer*> reaped_;        // taken back from the writer (room for all)
  std::size_t in_flight_ = 0;               // buffers queued or done and not yet reaped
  bool low_space_ = false;                  // close to full: buffers are written directly
  std::vector<FileNumber> written_behind_;  // files the threads wrote since FinishWrites

  // Free space that held-back bytes may take without a reservation (SpaceToSpare).
  static constexpr std::int64_t kLowSpace = std::int64_t{64} * 1024 * 1024;
  static constexpr std::int64_t kMaxSpaceBudget = std::int64_t{64} * 1024 * 1024;
  static constexpr std::size_t kBlockSlack = 4096;
  std::int64_t space_budget_ = 0;  // bytes that may be held or written before asking again
  bool unreserved_held_ = false;   // a buffer may be held without a reservation
  bool unreserved_hold_ = false;   // the last ReserveAhead needed no reservation
};

}  // namespace orvanta::capture
