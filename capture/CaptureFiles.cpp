#include "capture/CaptureFiles.h"

#include "capture/CaptureReport.h"

#include <algorithm>
#include <new>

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

void CaptureFiles::Prepare(std::u16string_view save_folder, std::u16string_view filename_prefix) {
  save_folder_ = util::CutToPathField(save_folder);
  filename_prefix_ = util::CutToPathField(filename_prefix);
  ClearLists();
  facts_.clear();
  dropped_segments_ = 0;
  dropped_bytes_ = 0;
  flush_due_set_ = false;
  space_budget_ = 0;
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
  if (path.empty()) return;
  SyncListed();
  if (all_files_.Append(path) >= 0) listed_.paths.insert(path);
  CaptureFileFacts& facts = facts_.emplace_back();
  facts.Path = path;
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
  pending->Owner = &stream;
  pending->Offset = file_offset;
  pending->Length = static_cast<std::uint32_t>(bytes.size());
  pending->CloseAfterWrite = options_.KeepFilesOpened == 0;
  pending->Unreserved = unreserved_hold_;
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
  constexpr std::int64_t kCharge = static_cast<std::int64_t>(PendingWrite::kSize + kBlockSlack);
  if (space_budget_ < kCharge) {
    const std::int64_t available = platform::AvailableSpace(save_folder_);
    std::int64_t held = 0;
    for (const auto& pending : pending_pool_) {
      if (pending->Owner != nullptr)
        held += static_cast<std::int64_t>(pending->Bytes.size() + kBlockSlack);
    }
    space_budget_ = available < 0 ? 0 : std::min(available - kLowSpace - held, kMaxSpaceBudget);
    if (space_budget_ < kCharge) {
      // Close to full: what was held without a reservation is written now, while it still
      // has room, and from here on held bytes are reserved first.
      space_budget_ = 0;
      if (unreserved_held_) {
        unreserved_held_ = false;
        FlushAllPending();
      }
      return false;
    }
  }
  space_budget_ -= kCharge;
  unreserved_held_ = true;
  return true;
}

bool CaptureFiles::Grow(PendingWrite& pending, std::size_t needed) {
  const std::size_t room = pending.Bytes.size();
  // Only where coalescing was asked for (a replay, whose reading no kernel ring paces): in a
  // live capture a full-speed download lost datagrams with growing buffers (2 of 4 runs at MTU
  // 65536 with offload dropped 75 to 2,215), none with buffers of 64 KiB.
  if (!pending.Unreserved || coalescing_ != 1 || room >= PendingWrite::kMaxSize) return false;
  const std::size_t grown = std::min(room * 2, PendingWrite::kMaxSize);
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
  if (!free_pending_.empty()) {
    PendingWrite* pending = free_pending_.back();
    free_pending_.pop_back();
    return pending;
  }
  // The pool grows on demand, to kPendingWrites buffers and kPoolBytes.
  if (pending_pool_.size() < kPendingWrites && pool_bytes_ + PendingWrite::kSize <= kPoolBytes) {
    try {
      auto pending = std::make_unique<PendingWrite>();
      pending->Bytes.resize(PendingWrite::kSize);
      pending->FreeList = &free_pending_;
      pending->Files = this;
      pending_pool_.push_back(std::move(pending));
      pool_bytes_ += PendingWrite::kSize;
      return pending_pool_.back().get();
    } catch (const std::bad_alloc&) {
    }
  }
  if (pending_pool_.empty()) return nullptr;
  // All taken: the one under the hand is written out (which hands it back) and taken over.
  PendingWrite* taken = pending_pool_[steal_hand_].get();
  steal_hand_ = (steal_hand_ + 1) % pending_pool_.size();
  if (taken->Owner != nullptr) taken->Owner->FlushPending();  // hands it back
  if (!free_pending_.empty() && free_pending_.back() == taken) free_pending_.pop_back();
  return taken;
}

void CaptureFiles::FlushAllPending() {
  for (const auto& pending : pending_pool_) {
    if (pending->Owner != nullptr) pending->Owner->FlushPending();
  }
}

void CaptureFiles::FlushHeldWrites(std::uint32_t now_ms) {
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
  if (!on) FlushAllPending();
  coalescing_ = on && free_pending_.capacity() >= kPendingWrites ? 1 : 0;
}

}  // namespace orvanta::capture
