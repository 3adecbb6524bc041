#include "capture/CaptureFiles.h"

#include "capture/CaptureReport.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <thread>

#include "convert/ConversionDriver.h"
#include "platform/File.h"
#include "util/Paths.h"
#include "util/Utf16.h"

namespace orvanta::capture {

CaptureFiles::CaptureFiles(const CaptureOptions& options) : options_(options) {
  try {
    pending_pool_.reserve(kPendingWrites);
    free_pending_.reserve(kPendingWrites);
  } catch (const std::bad_alloc&) {
    coalescing_ = 0;
  }
}

CaptureFiles::~CaptureFiles() {
  StopWriters();
}

void CaptureFiles::Prepare(std::u16string_view save_folder, std::u16string_view filename_prefix) {
  FinishWrites();  // the facts of the last capture are noted before they go
  save_folder_ = util::CutToPathField(save_folder);
  filename_prefix_ = util::CutToPathField(filename_prefix);
  ClearLists();
  facts_.clear();
  dropped_segments_ = 0;
  dropped_bytes_ = 0;
  flush_due_set_ = false;
  space_budget_ = 0;
  folder_listed_ = false;
  folder_list_usable_ = false;
  folder_names_.clear();
}

void CaptureFiles::ClearLists() {
  rtsp_files_.Clear();
  mms_http_files_.Clear();
  wmv_stream_files_.Clear();
  all_files_.Clear();
}

void CaptureFiles::SyncListed() const {
  if (listed_.paths.size() == static_cast<std::size_t>(all_files_.Count())) return;
  listed_.paths.clear();
  listed_.first_unlisted.clear();
  for (std::int32_t i = 0; i < all_files_.Count(); ++i) listed_.paths.emplace(*all_files_.Get(i));
}

bool CaptureFiles::UseFolderList() const {
  if (!WritesBehind()) return false;
  if (!folder_listed_) {
    folder_listed_ = true;
    std::vector<std::u16string> names;
    folder_list_usable_ = platform::ListFolder(save_folder_, names) == 0;
    try {
      if (folder_list_usable_) folder_names_.insert(names.begin(), names.end());
    } catch (const std::bad_alloc&) {
      folder_list_usable_ = false;
    }
  }
  return folder_list_usable_;
}

std::u16string CaptureFiles::FreePath(std::u16string_view extension) const {
  SyncListed();
  auto entry = std::find_if(listed_.first_unlisted.begin(), listed_.first_unlisted.end(),
                            [&](const auto& e) { return e.first == extension; });
  if (entry == listed_.first_unlisted.end()) {
    listed_.first_unlisted.emplace_back(std::u16string(extension), 0);
    entry = listed_.first_unlisted.end() - 1;
  }
  std::int32_t& first_unlisted = entry->second;
  // Numbers below first_unlisted are listed, so they are skipped as the search from 0 would
  // skip them; their names are no longer than the first one tried, so the length limits give
  // the same result too.
  for (std::int32_t n = first_unlisted; n <= kMaxFileNumber; ++n) {
    std::u16string name = filename_prefix_ + util::DecimalText(n);
    name.append(extension);
    if (name.size() >= util::kMaxPath) return {};
    if (save_folder_.size() + name.size() + 1 >= util::kMaxPath) return {};
    std::u16string path = util::JoinPath(save_folder_, name);
    // A name is handed out once per capture: the file appears only at its first successful
    // write, so a name whose open failed must not go to a second stream.
    if (listed_.paths.contains(path)) {
      if (n == first_unlisted) ++first_unlisted;
      continue;
    }
    // A name whose temporary file is there belongs to a capture whose conversion was
    // interrupted (its only copy may be that file, which the conversion of a new capture would
    // delete as stale).
    if (UseFolderList()) {
      if (!folder_names_.contains(name) &&
          !folder_names_.contains(name + std::u16string(convert::kTemporarySuffix))) {
        return path;
      }
      continue;
    }
    if (!platform::PathExists(path) &&
        !platform::PathExists(path + std::u16string(convert::kTemporarySuffix))) {
      return path;
    }
  }
  return {};  // every number taken: no existing file is ever written into
}

void CaptureFiles::StartFile(TcpStream& stream, std::u16string_view extension) {
  const std::u16string path = FreePath(extension);
  stream.Capturing = 1;
  stream.StreamEnd = stream.ReceivedEnd;
  stream.SetFilePath(path);
  stream.WrittenBehind = 0;
  if (path.empty()) return;
  // No file of the name was there: it starts empty, and its first bytes may be held back as
  // well (with writer threads, so that the file is made by one of them).
  if (WritesBehind()) stream.AppendEnd = 0;
  SyncListed();
  if (all_files_.Append(path) >= 0) listed_.paths.insert(path);
  CaptureFileFacts& facts = facts_.emplace_back();
  facts.Path = path;
  facts.Unmade = WritesBehind();
  facts.Kind = stream.IsRtsp != 0        ? CaptureKind::Rtsp
               : stream.IsMmsHttp != 0   ? CaptureKind::MmsHttp
               : stream.IsWmvStream != 0 ? CaptureKind::WmvStream
               : extension == u".flv"    ? CaptureKind::Flv
               : extension == u".swf"    ? CaptureKind::Swf
               : extension == u".wmv"    ? CaptureKind::Wmv
                                         : CaptureKind::Media;
  // The entry follows the sender's direction: its destination is the client.
  const bool ipv6 = stream.Ipv6 != 0;
  facts.Client = {ipv6 ? 0 : stream.DestAddress, stream.DestPort, ipv6, stream.DestAddress6};
  facts.Server = {ipv6 ? 0 : stream.SourceAddress, stream.SourcePort, ipv6, stream.SourceAddress6};
  facts.FirstSeenUs = now_us_;
  facts.LastSeenUs = now_us_;
  stream.Facts = &facts;
  if (stream.IsRtsp != 0) (void)rtsp_files_.Append(path);
  if (stream.IsMmsHttp != 0) (void)mms_http_files_.Append(path);
  if (stream.IsWmvStream != 0) (void)wmv_stream_files_.Append(path);
  if (stream.ReceivedEnd > stream.HeaderLength) {
    Write(stream, 0,
          std::span<const std::uint8_t>(stream.FirstData)
              .subspan(stream.HeaderLength, stream.ReceivedEnd - stream.HeaderLength));
  }
}

std::u16string CaptureFiles::NameFile(std::u16string_view extension) {
  std::u16string path = FreePath(extension);
  if (path.empty()) return path;
  SyncListed();
  if (all_files_.Append(path) >= 0) listed_.paths.insert(path);
  return path;
}

void CaptureFiles::Write(TcpStream& stream, std::uint64_t file_offset,
                         std::span<const std::uint8_t> bytes, std::uint64_t anchor) {
  if (stream.FilePath.empty()) return;  // capturing without a file
  if (Coalescing() && bytes.size() <= PendingWrite::kSize) {
    if (Hold(stream, file_offset, bytes)) return;
  } else {
    stream.FlushPending();
  }
  // The size is asked once per open: while the file stays open (KeepFilesOpened) only this
  // entry writes it, so the end its writes left is the file's size.
  std::int64_t opened_size = -1;
  const bool was_open = stream.FileHandle.IsOpen();
  if (!stream.OpenFile(was_open ? nullptr : &opened_size)) return;  // tried with the next one
  if (!was_open) {
    stream.AppendEnd = opened_size;
  } else if (stream.AppendEnd < 0) {
    stream.AppendEnd = stream.FileHandle.Size();
  }
  const std::int64_t size = stream.AppendEnd;
  if (size >= 0 &&
      file_offset <= std::max(static_cast<std::uint64_t>(size), anchor) + kMaxWriteAhead) {
    const std::int64_t written = stream.FileHandle.WriteAt(file_offset, bytes);
    stream.NoteWrite(file_offset, bytes.size(), written);
    space_budget_ -= static_cast<std::int64_t>(bytes.size() + kBlockSlack);
    if (written == static_cast<std::int64_t>(bytes.size())) {
      stream.AppendEnd =
          std::max<std::int64_t>(size, static_cast<std::int64_t>(file_offset + bytes.size()));
    } else {
      stream.AppendEnd = -1;  // a short or failed write: ask the file again
    }
  } else if (size >= 0) {
    // Too far ahead to be a segment of this stream's window: dropped alone, the end stays, and
    // the next segment is judged against it as if this one had never come.
    NoteDropped(stream, bytes.size());
  }
  // Closed between writes unless kept open; the end written so far stays known for holding
  // appends back (the next direct write asks the file again).
  if (options_.KeepFilesOpened == 0) {
    if (was_open && !kept_open_.empty()) return;  // kept open already
    KeepOrClose(stream);
  }
}

void CaptureFiles::KeepOrClose(TcpStream& stream) {
  if (kept_open_.empty()) {
    stream.FileHandle.Close();
    return;
  }
  TcpStream*& slot = kept_open_[kept_hand_];
  kept_hand_ = (kept_hand_ + 1) % kept_open_.size();
  if (slot != nullptr && slot != &stream) slot->FileHandle.Close();
  slot = &stream;
}

void CaptureFiles::SetOpenFilesKept(std::size_t bound) {
  for (TcpStream* stream : kept_open_) {
    if (stream != nullptr && options_.KeepFilesOpened == 0) stream->FileHandle.Close();
  }
  kept_open_.assign(bound, nullptr);
  kept_hand_ = 0;
}

bool CaptureFiles::Hold(TcpStream& stream, std::uint64_t file_offset,
                        std::span<const std::uint8_t> bytes) {
  PendingWrite* pending = stream.Pending;
  if (pending != nullptr && pending->Offset + pending->Length == file_offset &&
      (pending->Length + bytes.size() <= pending->Bytes.size() ||
       Grow(*pending, pending->Length + bytes.size()))) {
    std::copy(bytes.begin(), bytes.end(), pending->Bytes.begin() + pending->Length);
    pending->Length += static_cast<std::uint32_t>(bytes.size());
    stream.AppendEnd += static_cast<std::int64_t>(bytes.size());
    return true;
  }
  stream.FlushPending();
  // An append at the end the writes so far left passes the write rule: hold it back.
  if (stream.AppendEnd < 0 || file_offset != static_cast<std::uint64_t>(stream.AppendEnd))
    return false;
  pending = AcquirePending();
  if (pending == nullptr) return false;
  if (!ReserveAhead(stream, file_offset)) {
    free_pending_.push_back(pending);  // room reserved
    return false;
  }
  // A small buffer (see SetWriterThreads) grows for a larger segment, or it is written directly.
  pending->Unreserved = unreserved_hold_;
  if (bytes.size() > pending->Bytes.size() && !Grow(*pending, bytes.size())) {
    free_pending_.push_back(pending);
    return false;
  }
  pending->Owner = &stream;
  pending->Offset = file_offset;
  pending->Length = static_cast<std::uint32_t>(bytes.size());
  pending->CloseAfterWrite = options_.KeepFilesOpened == 0;
  pending->HeldSinceMs = now_ms_;
  if (!flush_due_set_) {  // ticks only move on: the first held since is the oldest
    flush_due_set_ = true;
    flush_due_ms_ = now_ms_ + kMaxHoldMs;
  }
  std::copy(bytes.begin(), bytes.end(), pending->Bytes.begin());
  stream.Pending = pending;
  stream.AppendEnd += static_cast<std::int64_t>(bytes.size());
  return true;
}

void CaptureFiles::NoteDropped(TcpStream& stream, std::size_t bytes) {
  ++dropped_segments_;
  dropped_bytes_ += bytes;
  if (stream.Facts != nullptr) {
    ++stream.Facts->DroppedSegments;
    stream.Facts->DroppedBytes += bytes;
  }
}

void CaptureFiles::Close(TcpStream& stream) {
  stream.CloseFile();
}

bool CaptureFiles::ReserveAhead(TcpStream& stream, std::uint64_t file_offset) {
  // The space that held-back bytes will need is reserved before they are held, in the order in
  // which they arrive: a disk that fills up takes the bytes of every stream in that order, as
  // direct writes would, but for the reserved and unused end of each open reservation. The
  // reservation grows with the file (a quarter of what it holds, 64 KiB to 1 MiB) and is
  // given back when the file is closed for good. Where nothing can be reserved, the bytes are
  // written directly.
  constexpr std::uint64_t kMinReserve = 64 * 1024;
  constexpr std::uint64_t kMaxReserve = 1024 * 1024;
  unreserved_hold_ = SpaceToSpare();
  if (unreserved_hold_) return true;
  if (stream.ReservedEnd >= 0 &&
      file_offset + PendingWrite::kSize <= static_cast<std::uint64_t>(stream.ReservedEnd)) {
    return true;
  }
  const bool was_open = stream.FileHandle.IsOpen();
  if (!stream.OpenFile()) return false;
  const std::uint64_t length = std::clamp(file_offset / 4, kMinReserve, kMaxReserve);
  const bool reserved = stream.FileHandle.ReserveSpace(file_offset, length);
  if (reserved) stream.ReservedEnd = static_cast<std::int64_t>(file_offset + length);
  if (options_.KeepFilesOpened == 0 && !(was_open && !kept_open_.empty())) KeepOrClose(stream);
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
    const std::int64_t available = platform::AvailableSpace(save_folder_);
    std::int64_t held = 0;
    for (const auto& pending : pending_pool_) {
      if (pending->Owner != nullptr || pending->Queued)
        held += static_cast<std::int64_t>(pending->Bytes.size() + kBlockSlack);
    }
    space_budget_ = available < 0 ? 0 : std::min(available - kLowSpace - held, kMaxSpaceBudget);
    if (space_budget_ < kCharge) {
      // Close to full: what was held without a reservation is written now, while it still
      // has room, and from here on held bytes are reserved first. What the writer threads
      // have is written first, and from here on buffers are written directly, in order.
      space_budget_ = 0;
      if (!low_space_ && !writers_.empty()) {
        low_space_ = true;
        WaitForWrites(nullptr);
      }
      if (unreserved_held_) {
        unreserved_held_ = false;
        FlushAllPending();
      }
      return false;
    }
  }
  space_budget_ -= kCharge;
  unreserved_held_ = true;
  low_space_ = false;
  return true;
}

bool CaptureFiles::Grow(PendingWrite& pending, std::size_t needed) {
  const std::size_t room = pending.Bytes.size();
  // Only where coalescing was asked for (a replay, whose reading no kernel ring paces): in a
  // live capture a full-speed download lost datagrams with growing buffers (2 of 4 runs at MTU
  // 65536 with offload dropped 75 to 2,215), none with buffers of 64 KiB.
  if (!pending.Unreserved || coalescing_ != 1 || room >= PendingWrite::kMaxSize) return false;
  const std::size_t grown = std::min(std::max(room * 2, needed), PendingWrite::kMaxSize);
  const std::size_t more = grown - room;
  // The space the bigger buffer may hold is counted as a new buffer's is; without enough left
  // the buffer is written as it is (asking the file system again is left to the next buffer).
  if (needed > grown || pool_bytes_ + more > kPoolBytes ||
      space_budget_ < static_cast<std::int64_t>(more)) {
    return false;
  }
  try {
    pending.Bytes.resize(grown);
  } catch (const std::bad_alloc&) {
    return false;
  }
  pool_bytes_ += more;
  space_budget_ -= static_cast<std::int64_t>(more);
  return true;
}

PendingWrite* CaptureFiles::AcquirePending() {
  if (in_flight_ > 0) ReapWrites(false);
  if (!free_pending_.empty()) {
    PendingWrite* pending = free_pending_.back();
    free_pending_.pop_back();
    return pending;
  }
  // The pool grows on demand, to kPendingWrites buffers (kBehindPendingWrites with writer
  // threads) and kPoolBytes.
  if (pending_pool_.size() < pool_limit_ && pool_bytes_ + first_size_ <= kPoolBytes) {
    try {
      auto pending = std::make_unique<PendingWrite>();
      pending->Bytes.resize(first_size_);
      pending->FreeList = &free_pending_;
      pending->Files = this;
      pending_pool_.push_back(std::move(pending));
      pool_bytes_ += first_size_;
      return pending_pool_.back().get();
    } catch (const std::bad_alloc&) {
    }
  }
  if (pending_pool_.empty()) return nullptr;
  // All taken: the one under the hand is written out (which hands it back, or hands it to a
  // writer thread) and taken over. With writer threads, while few buffers are with them more
  // are handed over; otherwise the first one they are done with is taken.
  // With writer threads, a batch is handed over at once, so that the threads have work while
  // this thread goes on with the first buffers they are done with.
  const std::size_t batch = writers_.empty() || low_space_ ? 1 : kStealBatch;
  for (;;) {
    for (std::size_t handed = 0, looked = 0;
         handed < batch && looked < pending_pool_.size() && free_pending_.empty(); ++looked) {
      PendingWrite* taken = pending_pool_[steal_hand_].get();
      steal_hand_ = (steal_hand_ + 1) % pending_pool_.size();
      if (taken->Owner == nullptr) continue;  // with a writer thread
      taken->Owner->FlushPending();
      ++handed;
    }
    if (free_pending_.empty() && in_flight_ > 0) ReapWrites(true);
    if (!free_pending_.empty()) {
      PendingWrite* pending = free_pending_.back();
      free_pending_.pop_back();
      return pending;
    }
  }
}

void CaptureFiles::FlushAllPending() {
  for (const auto& pending : pending_pool_) {
    if (pending->Owner != nullptr) pending->Owner->FlushPending();
  }
}

void CaptureFiles::FlushHeldWrites(std::uint32_t now_ms) {
  // What is due is written now, not once a few more buffers are queued.
  const struct Wake {
    CaptureFiles& files;
    ~Wake() { files.WakeWriters(); }
  } wake{*this};
  flush_due_set_ = false;
  for (const auto& pending : pending_pool_) {
    if (pending->Owner == nullptr) continue;
    const std::uint32_t age = now_ms - pending->HeldSinceMs;
    if (age >= kMaxHoldMs) {
      pending->Owner->FlushPending();
      continue;
    }
    const std::uint32_t due = pending->HeldSinceMs + kMaxHoldMs;
    if (!flush_due_set_ || static_cast<std::int32_t>(due - flush_due_ms_) < 0) {
      flush_due_set_ = true;
      flush_due_ms_ = due;
    }
  }
}

void CaptureFiles::SetWriteCoalescing(bool on) {
  if (!on) {
    FlushAllPending();
    WaitForWrites(nullptr);
  }
  coalescing_ = on && free_pending_.capacity() >= kPendingWrites ? 1 : 0;
}

// The writer threads.

namespace {

std::mutex g_behind_mutex;
std::vector<CaptureFiles*> g_behind;  // the captures with writer threads

}  // namespace

struct CaptureFiles::Writer {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<PendingWrite*> ring;  // room for every buffer of the pool
  std::size_t head = 0;
  std::size_t count = 0;
  bool stop = false;
  bool waiting = false;  // the thread waits for work
  // The files this thread holds open, with the job count of their last use; touched by the
  // thread only, and by the capture's thread while nothing is queued (FinishWrites).
  struct OpenFile {
    platform::FileHandle handle;
    std::uint64_t used = 0;
  };
  std::unordered_map<const CaptureFileFacts*, OpenFile> open;
  std::size_t max_open = 1;
  std::uint64_t jobs = 0;
  std::vector<std::pair<std::uint64_t, const CaptureFileFacts*>> ages;  // for closing the oldest
  std::thread thread;
};

bool CaptureFiles::SetWriterThreads(std::size_t count) {
  StopWriters();
  if (count == 0) return true;
  const std::int64_t limit = platform::OpenFileLimit();
  const std::size_t descriptors =
      static_cast<std::size_t>(std::clamp<std::int64_t>(limit < 0 ? 4096 : limit / 2, 16, 4096));
  try {
    // Many small buffers rather than a few large ones: a replay of 2,000 downloads at once
    // took a buffer from another entry for nearly every segment with 256 of them, and wrote
    // 2.8 KB per write; with one for each entry a write takes 8 KiB, and a buffer of one of a
    // few fast streams still grows to 1 MiB.
    pool_limit_ = std::max(pending_pool_.size(), kBehindPendingWrites);
    first_size_ = PendingWrite::kBehindSize;
    pending_pool_.reserve(pool_limit_);
    free_pending_.reserve(pool_limit_);
    done_.reserve(pool_limit_);
    reaped_.reserve(pool_limit_);
    for (std::size_t i = 0; i < count; ++i) {
      auto writer = std::make_unique<Writer>();
      writer->ring.resize(pool_limit_);
      writer->max_open = std::max<std::size_t>(1, descriptors / count);
      writer->open.reserve(writer->max_open + 1);
      writer->ages.reserve(writer->max_open + 1);
      writers_.push_back(std::move(writer));
    }
    for (auto& writer : writers_) {
      Writer& w = *writer;
      w.thread = std::thread([this, &w] { WriterLoop(w); });
    }
  } catch (const std::exception&) {  // no memory, or no thread
    StopWriters();
    return false;
  }
  const std::lock_guard lock(g_behind_mutex);
  g_behind.push_back(this);
  return true;
}

void CaptureFiles::StopWriters() {
  if (writers_.empty()) return;
  FinishWrites();
  {
    const std::lock_guard lock(g_behind_mutex);
    std::erase(g_behind, this);
  }
  for (auto& writer : writers_) {
    {
      const std::lock_guard lock(writer->mutex);
      writer->stop = true;
    }
    writer->wake.notify_one();
    if (writer->thread.joinable()) writer->thread.join();
  }
  writers_.clear();
  low_space_ = false;
}

void CaptureFiles::ShareFile(TcpStream& stream) {
  if (!WritesBehind() || stream.Facts == nullptr) return;
  try {
    written_behind_.push_back(stream.Facts);
  } catch (const std::bad_alloc&) {
    return;  // the file is then not asked for
  }
  stream.WrittenBehind = TcpStream::kBehindClosed;
}

bool CaptureFiles::QueueFlush(TcpStream& stream) {
  FileQueue* queue = nullptr;
  const bool create = stream.Facts->Unmade;
  try {
    if (stream.WrittenBehind != TcpStream::kBehind) written_behind_.push_back(stream.Facts);
    stream.WrittenBehind = TcpStream::kBehind;
    queue = &queued_[stream.Facts];  // an entry while the file has buffers queued
  } catch (const std::bad_alloc&) {
    return false;  // written directly
  }
  PendingWrite& job = *stream.Pending;
  stream.Pending = nullptr;
  job.Owner = nullptr;
  job.Facts = stream.Facts;
  job.KnownEnd = stream.Facts->Written.HighestRange();
  const std::u16string_view path = stream.FilePathText();
  path.copy(job.Path.data(), path.size());
  job.PathLength = static_cast<std::uint16_t>(path.size());
  job.Written = 0;
  job.Error = 0;
  job.OpenError = 0;
  job.Removed = false;
  job.Queued = true;
  job.Create = create;
  stream.Facts->Unmade = false;  // by this buffer's thread, before any later use of the file
  const ByteRange bytes{job.Offset, job.Offset + job.Length};
  queue->range = queue->jobs == 0 ? bytes
                                  : ByteRange{std::min(queue->range.Start, bytes.Start),
                                              std::max(queue->range.End, bytes.End)};
  ++queue->jobs;
  ++in_flight_;
  // Consecutive facts lie next to each other: the files take the threads in turn.
  const auto slot = reinterpret_cast<std::uintptr_t>(stream.Facts) / sizeof(CaptureFileFacts);
  Writer& writer = *writers_[slot % writers_.size()];
  bool wake = false;
  {
    const std::lock_guard lock(writer.mutex);
    // Never full: it has room for every buffer there is.
    writer.ring[(writer.head + writer.count) % writer.ring.size()] = &job;
    ++writer.count;
    // A thread that waits is woken for a few buffers at a time (each wake-up costs more than
    // a write); whoever waits for the threads wakes them all first (WakeWriters).
    wake = writer.waiting && writer.count >= kWakeBatch;
  }
  if (wake) writer.wake.notify_one();
  return true;
}

void CaptureFiles::WakeWriters() {
  for (auto& writer : writers_) {
    bool wake = false;
    {
      const std::lock_guard lock(writer->mutex);
      wake = writer->waiting && writer->count > 0;
    }
    if (wake) writer->wake.notify_one();
  }
}

void CaptureFiles::WriterLoop(Writer& writer) {
  for (;;) {
    PendingWrite* job = nullptr;
    {
      std::unique_lock lock(writer.mutex);
      writer.waiting = true;
      writer.wake.wait(lock, [&] { return writer.stop || writer.count > 0; });
      writer.waiting = false;
      if (writer.count == 0) return;
      job = writer.ring[writer.head];
      writer.head = (writer.head + 1) % writer.ring.size();
      --writer.count;
    }
    RunJob(writer, *job);
    {
      const std::lock_guard lock(done_mutex_);
      done_.push_back(job);  // never beyond its room: one place per buffer
    }
    done_cv_.notify_one();
  }
}

void CaptureFiles::RunJob(Writer& writer, PendingWrite& job) {
  const std::u16string_view path(job.Path.data(), job.PathLength);
  auto found = writer.open.find(job.Facts);
  if (found != writer.open.end() && !found->second.handle.IsOpen()) {
    // Its creation found a file of the name there: that file is someone else's.
    job.OpenError = static_cast<int>(std::errc::file_exists);
    job.Written = -1;
    return;
  }
  if (found == writer.open.end()) {
    if (writer.open.size() >= writer.max_open) {
      // The older half of the files held goes: a file in use is opened again at most once
      // per half a table's worth of other files.
      writer.ages.clear();
      for (const auto& [facts, file] : writer.open) writer.ages.emplace_back(file.used, facts);
      const auto middle = writer.ages.begin() + static_cast<std::ptrdiff_t>(writer.ages.size() / 2);
      std::nth_element(writer.ages.begin(), middle, writer.ages.end());
      for (auto it = writer.ages.begin(); it != middle; ++it) writer.open.erase(it->second);
    }
    platform::ErrorCode error = 0;
    platform::FileHandle handle = platform::FileHandle::Open(
        path, job.Create ? platform::OpenMode::CreateNewFile : platform::OpenMode::ReadWriteAlways,
        &error);
    if (!handle.IsOpen()) {
      job.OpenError = error != 0 ? error : EIO;
      job.Written = -1;
      if (job.Create && error == static_cast<int>(std::errc::file_exists)) {
        // Kept (and never closed as old), so that no later write goes into that file.
        try {
          writer.open.try_emplace(job.Facts).first->second.used = UINT64_MAX;
        } catch (const std::bad_alloc&) {
        }
      }
      return;
    }
    // Opened afresh shorter than the bytes written to it: it is not the file written.
    if (job.KnownEnd > 0) {
      const std::int64_t size = handle.Size();
      job.Removed = size >= 0 && static_cast<std::uint64_t>(size) < job.KnownEnd;
    }
    try {
      found = writer.open.try_emplace(job.Facts).first;
    } catch (const std::bad_alloc&) {  // written, and closed again
      job.Written = handle.WriteAt(job.Offset, std::span(job.Bytes.data(), job.Length));
      if (job.Written != static_cast<std::int64_t>(job.Length)) job.Error = handle.LastError();
      return;
    }
    found->second.handle = std::move(handle);
  }
  Writer::OpenFile& file = found->second;
  file.used = ++writer.jobs;
  job.Written = file.handle.WriteAt(job.Offset, std::span(job.Bytes.data(), job.Length));
  if (job.Written != static_cast<std::int64_t>(job.Length)) job.Error = file.handle.LastError();
}

void CaptureFiles::ReapWrites(bool wait) {
  if (wait) WakeWriters();
  {
    std::unique_lock lock(done_mutex_);
    if (wait) done_cv_.wait(lock, [&] { return !done_.empty(); });
    reaped_.swap(done_);
  }
  for (PendingWrite* job : reaped_) {
    // Noted as a direct write notes it: a failed open, a file found shorter, the bytes written,
    // a short write's cause.
    CaptureFileFacts& facts = *job->Facts;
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
    if (const auto queue = queued_.find(job->Facts); queue != queued_.end()) {
      if (--queue->second.jobs == 0) queued_.erase(queue);
    }
    job->Queued = false;
    job->Facts = nullptr;
    --in_flight_;
    free_pending_.push_back(job);
  }
  reaped_.clear();
}

void CaptureFiles::WaitForWrites(const CaptureFileFacts* facts) {
  while (in_flight_ > 0) {
    if (facts != nullptr) {
      const auto found = queued_.find(facts);
      if (found == queued_.end() || found->second.jobs == 0) return;
    }
    ReapWrites(true);
  }
}

void CaptureFiles::WaitForFileWrites(const CaptureFileFacts* facts) {
  if (facts == nullptr) return;
  const std::lock_guard lock(g_behind_mutex);
  for (CaptureFiles* files : g_behind) files->WaitForWrites(facts);
}

ByteRange CaptureFiles::QueuedRange(const CaptureFileFacts* facts) const {
  if (facts == nullptr || in_flight_ == 0) return {};
  const auto found = queued_.find(facts);
  return found == queued_.end() ? ByteRange{} : found->second.range;
}

void CaptureFiles::FinishWrites() {
  if (writers_.empty()) return;
  WaitForWrites(nullptr);
  // Nothing is queued: the threads wait, and their files can be closed from here.
  for (auto& writer : writers_) writer->open.clear();
  // A file kept open goes on taking writes after someone removed it: only its name tells.
  for (CaptureFileFacts* facts : written_behind_) {
    if (facts->Written.Bytes() > 0 && !platform::PathExists(facts->Path)) facts->NoteRemoved();
  }
  written_behind_.clear();
  queued_.clear();
}

}  // namespace orvanta::capture
