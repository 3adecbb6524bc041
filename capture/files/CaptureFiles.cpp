#include "capture/files/CaptureFiles.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

namespace orvanta::capture {

CaptureFiles::CaptureFiles(const CaptureOptions& options) : options_(options) {
  try {
    pool_.reserve(kPendingWrites);
    free_.reserve(kPendingWrites);
  } catch (const std::bad_alloc&) {
    coalescing_ = 0;
  }
}

CaptureFiles::~CaptureFiles() {
  StopWriters();
}

void CaptureFiles::Prepare(std::u16string_view save_folder, std::u16string_view filename_prefix) {
  FinishWrites();  // the facts of the last capture are noted before they go
  names_.Prepare(save_folder, filename_prefix);
  facts_.clear();
  files_.clear();
  std::fill(kept_open_.begin(), kept_open_.end(), 0);
  dropped_segments_ = 0;
  dropped_bytes_ = 0;
  unnamed_ = 0;
  flush_due_set_ = false;
  space_budget_ = 0;
}

std::deque<CaptureFileFacts> CaptureFiles::TakeFacts() {
  FinishWrites();
  files_.clear();
  std::fill(kept_open_.begin(), kept_open_.end(), 0);
  return std::exchange(facts_, {});
}

FileNumber CaptureFiles::StartFile(const NewFile& file) {
  const std::u16string path = names_.Claim(file.Extension, WritesBehind());
  if (path.empty()) {
    ++unnamed_;
    return 0;
  }
  CaptureFileFacts& facts = facts_.emplace_back();
  FileState& state = files_.emplace_back();
  const auto number = static_cast<FileNumber>(facts_.size());
  // No file of the name was there: it starts empty, and with writer threads its first bytes
  // may be held back as well, so that the file is made by one of them.
  if (WritesBehind()) state.AppendEnd = 0;
  facts.Path = path;
  facts.Unmade = true;
  facts.Kind = file.Kind;
  facts.Client = file.Client;
  facts.Server = file.Server;
  facts.FirstSeenUs = now_us_;
  facts.LastSeenUs = now_us_;
  if (file.Kind == CaptureKind::Rtsp) (void)names_.RtspFiles().Append(path);
  if (file.Kind == CaptureKind::MmsHttp) (void)names_.MmsHttpFiles().Append(path);
  if (file.Kind == CaptureKind::WmvStream) (void)names_.WmvStreamFiles().Append(path);
  return number;
}

std::u16string CaptureFiles::NameFile(std::u16string_view extension) {
  return names_.Claim(extension, WritesBehind());
}

bool CaptureFiles::Open(FileNumber file, std::int64_t* size) {
  FileState& f = State(file);
  CaptureFileFacts& facts = *FactsOf(file);
  // The file is used directly: the writes a writer thread has for it land first.
  const bool create = facts.Unmade;
  if (f.Behind != 0 && !create) WaitForWrites(file);
  if (f.Handle.IsOpen()) {
    if (size != nullptr) *size = f.Handle.Size();
    return true;
  }
  // A file of the name was there when the capture came to create it: it is someone else's.
  if (facts.ClaimedByAnother()) return false;
  platform::ErrorCode error = 0;
  f.Handle = platform::FileHandle::Open(
      facts.Path, create ? platform::OpenMode::CreateNewFile : platform::OpenMode::ReadWriteAlways,
      &error);
  if (!f.Handle.IsOpen()) {
    const WriteFailure failure = FailureOfError(error);
    facts.NoteFailure(failure == WriteFailure::IoError ? WriteFailure::OpenFailed : failure, error);
    return false;
  }
  if (create) facts.Unmade = false;
  // The file was opened afresh: shorter than the bytes written to it, it is not the one
  // written (it was removed, and the open made a new one), or it was cut short.
  const std::uint64_t written_end = facts.Written.HighestRange();
  if (size != nullptr || written_end > 0) {
    const std::int64_t now = f.Handle.Size();
    if (size != nullptr) *size = now;
    if (now >= 0 && static_cast<std::uint64_t>(now) < written_end) facts.NoteRemoved();
  }
  return true;
}

void CaptureFiles::NoteWrite(FileNumber file, std::uint64_t offset, std::size_t count,
                             std::int64_t written) {
  CaptureFileFacts& facts = *FactsOf(file);
  if (written > 0) facts.NoteWritten(offset, static_cast<std::uint64_t>(written));
  if (written != static_cast<std::int64_t>(count)) {
    const platform::ErrorCode error = State(file).Handle.LastError();
    facts.NoteFailure(FailureOfError(error), error);
  }
}

void CaptureFiles::Write(FileNumber file, std::uint64_t offset, std::span<const std::uint8_t> bytes,
                         std::uint64_t anchor) {
  if (file == 0) return;  // capturing without a file
  if (Coalescing() && bytes.size() <= WriteBuffer::kSize) {
    if (Hold(file, offset, bytes)) return;
  } else {
    FlushHeld(file);
  }
  FileState& f = State(file);
  // The size is asked once per open: while the file stays open (KeepFilesOpened) only the
  // capture writes it, so the end its writes left is the file's size.
  std::int64_t opened_size = -1;
  const bool was_open = f.Handle.IsOpen();
  if (!Open(file, was_open ? nullptr : &opened_size)) return;  // tried with the next one
  if (!was_open) {
    f.AppendEnd = opened_size;
  } else if (f.AppendEnd < 0) {
    f.AppendEnd = f.Handle.Size();
  }
  const std::int64_t size = f.AppendEnd;
  if (size >= 0 && offset <= std::max(static_cast<std::uint64_t>(size), anchor) + kMaxWriteAhead) {
    const std::int64_t written = f.Handle.WriteAt(offset, bytes);
    NoteWrite(file, offset, bytes.size(), written);
    space_budget_ -= static_cast<std::int64_t>(bytes.size() + kBlockSlack);
    if (written == static_cast<std::int64_t>(bytes.size())) {
      f.AppendEnd = std::max<std::int64_t>(size, static_cast<std::int64_t>(offset + bytes.size()));
    } else {
      f.AppendEnd = -1;  // a short or failed write: ask the file again
    }
  } else if (size >= 0) {
    // Too far ahead to be a segment of this stream's window: dropped alone, the end stays, and
    // the next write is judged against it as if this one had never come.
    NoteDropped(file, bytes.size());
  }
  // Closed between writes unless kept open; the end written so far stays known for holding
  // appends back (the next direct write asks the file again).
  if (options_.KeepFilesOpened == 0) {
    if (was_open && !kept_open_.empty()) return;  // kept open already
    KeepOrClose(file);
  }
}

std::uint64_t CaptureFiles::WritePiece(FileNumber file, std::uint64_t offset,
                                       std::span<const std::uint8_t> bytes, std::uint64_t anchor) {
  if (file == 0 || bytes.empty()) return 0;
  CaptureFileFacts& facts = *FactsOf(file);
  const FileState& f = State(file);
  const std::uint64_t appended = f.AppendEnd > 0 ? static_cast<std::uint64_t>(f.AppendEnd) : 0;
  if (offset >= std::max({facts.Written.End(), appended, QueuedRange(file).End})) {
    Write(file, offset, bytes, anchor);
    return 0;
  }
  // The bytes before this piece's are all noted in the ranges once held and queued writes land.
  FlushHeld(file);
  WaitForWrites(file);
  if (!compare_) compare_ = std::make_unique<std::uint8_t[]>(kCompareBytes);
  std::uint64_t conflicting = 0;
  const std::uint64_t end = offset + bytes.size();
  std::uint64_t at = offset;
  auto write = [&](std::uint64_t from, std::uint64_t to) {
    if (to > from)
      Write(file, from, bytes.subspan(static_cast<std::size_t>(from - offset), to - from), anchor);
  };
  while (at < end) {
    // The first range written that ends past `at`.
    const std::vector<ByteRange>& ranges = facts.Written.Ranges();
    const auto next =
        std::upper_bound(ranges.begin(), ranges.end(), at,
                         [](std::uint64_t v, const ByteRange& r) { return v < r.End; });
    if (next == ranges.end() || next->Start >= end) {
      write(at, end);
      break;
    }
    const ByteRange overlap{std::max(at, next->Start), std::min(end, next->End)};
    write(at, overlap.Start);
    for (std::uint64_t from = overlap.Start; from < overlap.End;) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(kCompareBytes, overlap.End - from));
      const std::int64_t got = ReadAt(file, from, std::span<std::uint8_t>(compare_.get(), n));
      if (got <= 0) break;  // unreadable: left as it is, nothing compared
      const std::uint8_t* piece = bytes.data() + (from - offset);
      for (std::int64_t i = 0; i < got; ++i)
        conflicting += compare_[static_cast<std::size_t>(i)] != piece[i];
      from += static_cast<std::uint64_t>(got);
    }
    at = overlap.End;
  }
  facts.ConflictingBytes += conflicting;
  return conflicting;
}

std::int64_t CaptureFiles::ReadAt(FileNumber file, std::uint64_t offset,
                                  std::span<std::uint8_t> out) {
  if (file == 0) return -1;
  FlushHeld(file);
  if (!Open(file)) return -1;
  const std::int64_t got = State(file).Handle.ReadAt(offset, out);
  if (options_.KeepFilesOpened == 0) State(file).Handle.Close();
  return got;
}

void CaptureFiles::Close(FileNumber file) {
  if (file == 0) return;
  FlushHeld(file);
  FileState& f = State(file);
  if (f.ReservedEnd >= 0) {
    // Space reserved for appends that never came lies past the file's end: give it back.
    std::int64_t size = -1;
    if (Open(file, &size) && size >= 0 && size < f.ReservedEnd) {
      (void)f.Handle.ReleaseSpace(static_cast<std::uint64_t>(size),
                                  static_cast<std::uint64_t>(f.ReservedEnd - size));
    }
  }
  f.Handle.Close();
  // A file kept open goes on taking writes after someone removed it: only its name tells. A
  // file that writer threads write is asked once their writes are done (FinishWrites).
  CaptureFileFacts& facts = *FactsOf(file);
  if (f.Behind == 0 && facts.Written.Bytes() > 0 && !platform::PathExists(facts.Path))
    facts.NoteRemoved();
  if (f.Behind != 0) f.Behind = kBehindClosed;  // a second close asks nothing either
  f.AppendEnd = -1;
  f.ReservedEnd = -1;
}

void CaptureFiles::NoteDropped(FileNumber file, std::size_t bytes) {
  ++dropped_segments_;
  dropped_bytes_ += bytes;
  if (CaptureFileFacts* facts = FactsOf(file)) {
    ++facts->DroppedSegments;
    facts->DroppedBytes += bytes;
  }
}

ByteRange CaptureFiles::QueuedRange(FileNumber file) const {
  if (file == 0 || in_flight_ == 0) return {};
  const FileState& f = files_[file - 1];
  return f.QueuedJobs == 0 ? ByteRange{} : f.QueuedBytes;
}

const platform::FileHandle* CaptureFiles::OpenHandle(FileNumber file) const {
  if (file == 0 || file > files_.size() || !files_[file - 1].Handle.IsOpen()) return nullptr;
  return &files_[file - 1].Handle;
}

void CaptureFiles::KeepOrClose(FileNumber file) {
  if (kept_open_.empty()) {
    State(file).Handle.Close();
    return;
  }
  FileNumber& slot = kept_open_[kept_hand_];
  kept_hand_ = (kept_hand_ + 1) % kept_open_.size();
  if (slot != 0 && slot != file) State(slot).Handle.Close();
  slot = file;
}

void CaptureFiles::SetOpenFilesKept(std::size_t bound) {
  for (const FileNumber file : kept_open_) {
    if (file != 0 && options_.KeepFilesOpened == 0) State(file).Handle.Close();
  }
  kept_open_.assign(bound, 0);
  kept_hand_ = 0;
}

void CaptureFiles::FlushHeld(FileNumber file) {
  FileState& f = State(file);
  WriteBuffer* held = f.Held;
  if (held == nullptr) return;
  if (WritesBehind() && held->Length > 0 && QueueFlush(file)) return;
  f.Held = nullptr;
  held->File = 0;
  free_.push_back(held);  // room reserved; its bytes are read below, before any other use
  if (held->Length == 0) return;
  const bool was_open = f.Handle.IsOpen();
  if (!Open(file)) {
    f.AppendEnd = -1;
    return;
  }
  // Every held-back append began at the end the writes before it left, so each passed the
  // write rule; written together they give the file the same bytes.
  const std::span<const std::uint8_t> bytes(held->Bytes.data(), held->Length);
  const std::int64_t written = f.Handle.WriteAt(held->Offset, bytes);
  NoteWrite(file, held->Offset, bytes.size(), written);
  // AppendEnd already counts these bytes; a short write leaves the end unknown.
  if (written != static_cast<std::int64_t>(held->Length)) f.AppendEnd = -1;
  if (!held->CloseAfterWrite) return;
  if (!was_open) {
    KeepOrClose(file);  // kept open, or closed
  } else if (kept_open_.empty()) {
    f.Handle.Close();
  }
}

bool CaptureFiles::Hold(FileNumber file, std::uint64_t offset,
                        std::span<const std::uint8_t> bytes) {
  FileState& f = State(file);
  WriteBuffer* held = f.Held;
  if (held != nullptr && held->Offset + held->Length == offset &&
      (held->Length + bytes.size() <= held->Bytes.size() ||
       Grow(*held, held->Length + bytes.size()))) {
    std::copy(bytes.begin(), bytes.end(), held->Bytes.begin() + held->Length);
    held->Length += static_cast<std::uint32_t>(bytes.size());
    f.AppendEnd += static_cast<std::int64_t>(bytes.size());
    return true;
  }
  FlushHeld(file);
  // An append at the end the writes so far left passes the write rule: hold it back.
  if (f.AppendEnd < 0 || offset != static_cast<std::uint64_t>(f.AppendEnd)) return false;
  held = AcquireBuffer();
  if (held == nullptr) return false;
  if (!ReserveAhead(file, offset)) {
    free_.push_back(held);  // room reserved
    return false;
  }
  // A small buffer (see SetWriterThreads) grows for a larger segment, or it is written directly.
  held->Unreserved = unreserved_hold_;
  if (bytes.size() > held->Bytes.size() && !Grow(*held, bytes.size())) {
    free_.push_back(held);
    return false;
  }
  held->File = file;
  held->Offset = offset;
  held->Length = static_cast<std::uint32_t>(bytes.size());
  held->CloseAfterWrite = options_.KeepFilesOpened == 0;
  held->HeldSinceMs = now_ms_;
  if (!flush_due_set_) {  // ticks only move on: the first held since is the oldest
    flush_due_set_ = true;
    flush_due_ms_ = now_ms_ + kMaxHoldMs;
  }
  std::copy(bytes.begin(), bytes.end(), held->Bytes.begin());
  f.Held = held;
  f.AppendEnd += static_cast<std::int64_t>(bytes.size());
  return true;
}

bool CaptureFiles::ReserveAhead(FileNumber file, std::uint64_t offset) {
  // The space that held-back bytes will need is reserved before they are held, in the order in
  // which they arrive: a disk that fills up takes the bytes of every stream in that order, as
  // direct writes would, but for the reserved and unused end of each open reservation. The
  // reservation grows with the file (a quarter of what it holds, 64 KiB to 1 MiB) and is given
  // back when the file is closed for good. Where nothing can be reserved, the bytes are written
  // directly.
  constexpr std::uint64_t kMinReserve = 64 * 1024;
  constexpr std::uint64_t kMaxReserve = 1024 * 1024;
  unreserved_hold_ = SpaceToSpare();
  if (unreserved_hold_) return true;
  FileState& f = State(file);
  if (f.ReservedEnd >= 0 &&
      offset + WriteBuffer::kSize <= static_cast<std::uint64_t>(f.ReservedEnd)) {
    return true;
  }
  const bool was_open = f.Handle.IsOpen();
  if (!Open(file)) return false;
  const std::uint64_t length = std::clamp(offset / 4, kMinReserve, kMaxReserve);
  const bool reserved = f.Handle.ReserveSpace(offset, length);
  if (reserved) f.ReservedEnd = static_cast<std::int64_t>(offset + length);
  if (options_.KeepFilesOpened == 0 && !(was_open && !kept_open_.empty())) KeepOrClose(file);
  return reserved;
}

bool CaptureFiles::SpaceToSpare() {
  // Far from full, the file system itself keeps the order: every buffer held while the free
  // space exceeded kLowSpace plus all the bytes held or written since it was asked finds room
  // when it is written, so nothing needs reserving (a reservation costs an open, an allocation
  // and a close, and the reserved blocks are converted again by the write). The free space is
  // asked again after at most kMaxSpaceBudget bytes. Every buffer counts at its full size, every
  // write a block more (the partly used last block of a file).
  const auto kCharge = static_cast<std::int64_t>(first_size_ + kBlockSlack);
  if (space_budget_ < kCharge) {
    const std::int64_t available = platform::AvailableSpace(names_.SaveFolder());
    std::int64_t held = 0;
    for (const auto& buffer : pool_) {
      if (buffer->File != 0 || buffer->Queued)
        held += static_cast<std::int64_t>(buffer->Bytes.size() + kBlockSlack);
    }
    space_budget_ = available < 0 ? 0 : std::min(available - kLowSpace - held, kMaxSpaceBudget);
    if (space_budget_ < kCharge) {
      // Close to full: what was held without a reservation is written now, while it still
      // has room, and from here on held bytes are reserved first. What the writer threads
      // have is written first, and from here on buffers are written directly, in order.
      space_budget_ = 0;
      if (!low_space_ && writer_ != nullptr) {
        low_space_ = true;
        WaitForWrites(0);
      }
      if (unreserved_held_) {
        unreserved_held_ = false;
        FlushAllHeld();
      }
      return false;
    }
  }
  space_budget_ -= kCharge;
  unreserved_held_ = true;
  low_space_ = false;
  return true;
}

bool CaptureFiles::Grow(WriteBuffer& buffer, std::size_t needed) {
  const std::size_t room = buffer.Bytes.size();
  // Only where coalescing was asked for (a replay, whose reading no kernel ring paces): in a
  // live capture a full-speed download lost datagrams with growing buffers (2 of 4 runs at MTU
  // 65536 with offload dropped 75 to 2,215), none with buffers of 64 KiB.
  if (!buffer.Unreserved || coalescing_ != 1 || room >= WriteBuffer::kMaxSize) return false;
  const std::size_t grown = std::min(std::max(room * 2, needed), WriteBuffer::kMaxSize);
  const std::size_t more = grown - room;
  // The space the bigger buffer may hold is counted as a new buffer's is; without enough left
  // the buffer is written as it is (asking the file system again is left to the next buffer).
  if (needed > grown || pool_bytes_ + more > kPoolBytes ||
      space_budget_ < static_cast<std::int64_t>(more)) {
    return false;
  }
  try {
    buffer.Bytes.resize(grown);
  } catch (const std::bad_alloc&) {
    return false;
  }
  pool_bytes_ += more;
  space_budget_ -= static_cast<std::int64_t>(more);
  return true;
}

WriteBuffer* CaptureFiles::AcquireBuffer() {
  if (in_flight_ > 0) ReapWrites(false);
  if (!free_.empty()) {
    WriteBuffer* buffer = free_.back();
    free_.pop_back();
    return buffer;
  }
  // The pool grows on demand, to kPendingWrites buffers (kBehindPendingWrites with writer
  // threads) and kPoolBytes.
  if (pool_.size() < pool_limit_ && pool_bytes_ + first_size_ <= kPoolBytes) {
    try {
      auto buffer = std::make_unique<WriteBuffer>();
      buffer->Bytes.resize(first_size_);
      pool_.push_back(std::move(buffer));
      pool_bytes_ += first_size_;
      return pool_.back().get();
    } catch (const std::bad_alloc&) {
    }
  }
  if (pool_.empty()) return nullptr;
  // All taken: the one under the hand is written out (which frees it, or hands it to a writer
  // thread) and taken over. With writer threads a batch is handed over at once, so that the
  // threads have work while this thread goes on with the first buffers they are done with.
  const std::size_t batch = writer_ == nullptr || low_space_ ? 1 : kStealBatch;
  for (;;) {
    for (std::size_t handed = 0, looked = 0;
         handed < batch && looked < pool_.size() && free_.empty(); ++looked) {
      WriteBuffer* taken = pool_[steal_hand_].get();
      steal_hand_ = (steal_hand_ + 1) % pool_.size();
      if (taken->File == 0) continue;  // with a writer thread
      FlushHeld(taken->File);
      ++handed;
    }
    if (free_.empty() && in_flight_ > 0) ReapWrites(true);
    if (!free_.empty()) {
      WriteBuffer* buffer = free_.back();
      free_.pop_back();
      return buffer;
    }
  }
}

void CaptureFiles::FlushAllHeld() {
  for (const auto& buffer : pool_) {
    if (buffer->File != 0) FlushHeld(buffer->File);
  }
}

void CaptureFiles::FlushHeldWrites(std::uint32_t now_ms) {
  flush_due_set_ = false;
  for (const auto& buffer : pool_) {
    if (buffer->File == 0) continue;
    const std::uint32_t age = now_ms - buffer->HeldSinceMs;
    if (age >= kMaxHoldMs) {
      FlushHeld(buffer->File);
      continue;
    }
    const std::uint32_t due = buffer->HeldSinceMs + kMaxHoldMs;
    if (!flush_due_set_ || static_cast<std::int32_t>(due - flush_due_ms_) < 0) {
      flush_due_set_ = true;
      flush_due_ms_ = due;
    }
  }
  // What is due is written now, not once a few more buffers are queued.
  if (writer_ != nullptr) writer_->Wake();
}

void CaptureFiles::SetWriteCoalescing(bool on) {
  if (!on) {
    FlushAllHeld();
    WaitForWrites(0);
  }
  coalescing_ = on && free_.capacity() >= kPendingWrites ? 1 : 0;
}

// The writer threads.

bool CaptureFiles::SetWriterThreads(std::size_t count, std::size_t buffer_size,
                                    bool close_between_writes) {
  StopWriters();
  if (count == 0) return true;
  const std::int64_t limit = platform::OpenFileLimit();
  const auto descriptors =
      static_cast<std::size_t>(std::clamp<std::int64_t>(limit < 0 ? 4096 : limit / 2, 16, 4096));
  try {
    // Many small buffers rather than a few large ones: a replay of 2,000 downloads at once
    // took a buffer from another stream for nearly every segment with 256 of them, and wrote
    // 2.8 KB per write; with one for each stream a write takes 8 KiB, and a buffer of one of a
    // few fast streams still grows to 1 MiB.
    // A few fast streams (a live capture) take larger ones: as many as kPoolBytes holds.
    first_size_ = std::clamp(buffer_size, WriteBuffer::kBehindSize, WriteBuffer::kMaxSize);
    pool_limit_ = std::max(pool_.size(), std::min(kBehindPendingWrites, kPoolBytes / first_size_));
    pool_.reserve(pool_limit_);
    free_.reserve(pool_limit_);
    reaped_.reserve(pool_limit_);
  } catch (const std::bad_alloc&) {
    return false;
  }
  writers_close_ = close_between_writes;
  writer_ = StartWriterThreads(count, pool_limit_, std::max<std::size_t>(1, descriptors / count));
  return writer_ != nullptr;
}

void CaptureFiles::StopWriters() {
  if (writer_ == nullptr) return;
  FinishWrites();
  writer_.reset();
  low_space_ = false;
}

bool CaptureFiles::QueueFlush(FileNumber file) {
  FileState& f = State(file);
  CaptureFileFacts& facts = *FactsOf(file);
  if (f.Behind != kBehind) {
    try {
      written_behind_.push_back(file);
    } catch (const std::bad_alloc&) {
      return false;  // written directly
    }
  }
  f.Behind = kBehind;
  WriteBuffer& job = *f.Held;
  f.Held = nullptr;
  job.File = 0;
  job.JobFile = file;
  job.KnownEnd = facts.Written.HighestRange();
  const std::u16string_view path = facts.Path;
  job.PathLength = static_cast<std::uint16_t>(path.copy(job.Path.data(), job.Path.size()));
  job.Written = 0;
  job.Error = 0;
  job.OpenError = 0;
  job.Removed = false;
  job.Queued = true;
  job.Create = facts.Unmade;
  job.CloseAfter = writers_close_;
  facts.Unmade = false;  // by this buffer's thread, before any later use of the file
  const ByteRange bytes{job.Offset, job.Offset + job.Length};
  f.QueuedBytes = f.QueuedJobs == 0 ? bytes
                                    : ByteRange{std::min(f.QueuedBytes.Start, bytes.Start),
                                                std::max(f.QueuedBytes.End, bytes.End)};
  ++f.QueuedJobs;
  ++in_flight_;
  writer_->Hand(job);
  return true;
}

void CaptureFiles::ReapWrites(bool wait) {
  writer_->TakeDone(reaped_, wait);
  for (WriteBuffer* job : reaped_) {
    // Noted as a direct write notes it: a failed open, a file found shorter, the bytes written,
    // a short write's cause.
    CaptureFileFacts& facts = *FactsOf(job->JobFile);
    if (job->OpenError != 0) {
      const WriteFailure failure = FailureOfError(job->OpenError);
      facts.NoteFailure(failure == WriteFailure::IoError ? WriteFailure::OpenFailed : failure,
                        job->OpenError);
    } else {
      if (job->Removed) facts.NoteRemoved();
      if (job->Written > 0)
        facts.NoteWritten(job->Offset, static_cast<std::uint64_t>(job->Written));
      if (job->Written != static_cast<std::int64_t>(job->Length))
        facts.NoteFailure(FailureOfError(job->Error), job->Error);
    }
    FileState& f = State(job->JobFile);
    if (--f.QueuedJobs == 0) f.QueuedBytes = {};
    job->Queued = false;
    job->JobFile = 0;
    --in_flight_;
    free_.push_back(job);
  }
  reaped_.clear();
}

void CaptureFiles::WaitForWrites(FileNumber file) {
  while (in_flight_ > 0) {
    if (file != 0 && State(file).QueuedJobs == 0) return;
    ReapWrites(true);
  }
}

void CaptureFiles::FinishWrites() {
  if (writer_ == nullptr) return;
  WaitForWrites(0);
  writer_->CloseFiles();
  // A file kept open goes on taking writes after someone removed it: only its name tells.
  for (const FileNumber file : written_behind_) {
    const CaptureFileFacts& facts = *FactsOf(file);
    if (facts.Written.Bytes() > 0 && !platform::PathExists(facts.Path))
      FactsOf(file)->NoteRemoved();
  }
  written_behind_.clear();
}

}  // namespace orvanta::capture
