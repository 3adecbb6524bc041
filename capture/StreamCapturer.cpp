#include "capture/StreamCapturer.h"

#include <algorithm>
#include <utility>

#include "capture/PacketInfo.h"
#include "capture/StreamClassifier.h"
#include "convert/ConversionDriver.h"
#include "platform/File.h"
#include "util/Paths.h"
#include "util/Utf16.h"

namespace orvanta::capture {

StreamCapturer::StreamCapturer(platform::TickSource& ticks, platform::CaptureOpener& opener)
    : PacketSniffer(opener), ticks_(ticks), streams_(ticks, StreamTable::kGrowthStep) {}

StreamCapturer::~StreamCapturer() {
  all_files_.Clear();
  wmv_stream_files_.Clear();
  mms_http_files_.Clear();
  rtsp_files_.Clear();
  streams_.Clear();
}

bool StreamCapturer::StartCapture(const CaptureOptions& options, std::uint32_t local_address,
                                  std::u16string_view save_folder,
                                  std::u16string_view filename_prefix) {
  PrepareCapture(options, save_folder, filename_prefix);
  SnifferParams params{};
  params.LocalAddress = local_address;
  params.Mode = kRawSocketMode;
  return PacketSniffer::Start(params);
}

void StreamCapturer::Stop() {
  // The capture closes first, so no classifier call can reopen a file during the stop; every
  // file is closed before a converter renames and rewrites it; the size test sees the
  // converted files.
  PacketSniffer::Stop();
  CloseStreams();
  conversions_ =
      convert::ConvertCapturedFiles(rtsp_files_, mms_http_files_, wmv_stream_files_, &all_files_);
  convert::DeleteSmallFiles(all_files_, options_.AutoDeleteSmallFiles, options_.AutoDeleteFileSize);
}

void StreamCapturer::OnPacket(const std::uint8_t* datagram, int count) {
  if (datagram == nullptr || count <= 0) return;
  const std::span<const std::uint8_t> bytes(datagram, static_cast<std::size_t>(count));
  if ((bytes[0] >> 4) != 4) return;
  PacketInfo packet;
  if (!DecodePacket(bytes, (bytes[0] & 0x0F) * 4, packet)) return;

  const std::int32_t index = streams_.FindStreamIndex(packet);
  if (index < 0) {
    // Only a zero-length segment (SYN, SYN/ACK, ACK, FIN, RST) starts following a direction.
    if (packet.PayloadLength != 0) return;
    TcpStream stream_template(packet);
    stream_template.LastActivity = ticks_.NowMs();
    // -1: the table cannot grow and the datagram is dropped.
    (void)streams_.AddStream(std::move(stream_template));
    return;
  }
  TcpStream& stream = *streams_.StreamAt(index);
  if (packet.PayloadLength <= 0) return;

  // Sequence numbers are compared in sequence space, so a stream whose numbers wrap past
  // 2^32 - 1 goes on. A segment at or before the creating segment is ignored; every accepted
  // offset is therefore below 2^31.
  const std::uint32_t distance = packet.Sequence - stream.Sequence;
  if (static_cast<std::int32_t>(distance) <= 0) return;
  streams_.TouchStream(index, ticks_.NowMs());
  // The byte after the creating segment (the SYN/ACK) is offset 0.
  const std::uint32_t offset = distance - 1;
  const auto payload = bytes.subspan(static_cast<std::size_t>(packet.PayloadOffset),
                                     static_cast<std::size_t>(packet.PayloadLength));

  if (stream.Capturing != 0) {
    if (offset < stream.HeaderLength) return;
    WriteCaptureData(stream, offset - stream.HeaderLength, payload);
    return;
  }
  const std::uint64_t end = std::uint64_t{offset} + payload.size();
  if (end > kFirstDataLimit) {
    streams_.FreeStream(index);
    return;
  }
  std::copy(payload.begin(), payload.end(), stream.FirstData.begin() + offset);
  if (end > stream.ReceivedEnd) stream.ReceivedEnd = static_cast<std::uint32_t>(end);
  if (offset == 0 && !PassesStartTest(stream.FirstData, stream.ReceivedEnd)) {
    streams_.FreeStream(index);
    return;
  }
  Classify(index, stream);
}

void StreamCapturer::Classify(std::int32_t index, TcpStream& stream) {
  const Classification c = ClassifyStream(stream.FirstData, stream.ReceivedEnd, options_);
  switch (c.verdict) {
    case Verdict::Undecided:
      return;
    case Verdict::Reject:
      streams_.FreeStream(index);
      return;
    case Verdict::Capture:
      stream.IsRtsp = c.kind == StreamKind::Rtsp ? 1 : 0;
      stream.IsMmsHttp = c.kind == StreamKind::MmsHttp ? 1 : 0;
      stream.IsWmvStream = c.kind == StreamKind::WmvStream ? 1 : 0;
      stream.HeaderLength = c.HeaderLength;
      StartCaptureFile(stream, c.extension);
      return;
  }
}

void StreamCapturer::PrepareCapture(const CaptureOptions& options, std::u16string_view save_folder,
                                    std::u16string_view filename_prefix) {
  options_ = options;
  save_folder_ = util::CutToPathField(save_folder);
  filename_prefix_ = util::CutToPathField(filename_prefix);
  streams_.Clear();
  rtsp_files_.Clear();
  mms_http_files_.Clear();
  wmv_stream_files_.Clear();
  all_files_.Clear();
}

void StreamCapturer::CloseStreams() {
  for (std::int32_t i = 0; i < streams_.Count(); ++i) CloseCaptureFile(*streams_.StreamAt(i));
  streams_.Clear();
}

void StreamCapturer::SyncListed() const {
  if (listed_.paths.size() == static_cast<std::size_t>(all_files_.Count())) return;
  listed_.paths.clear();
  listed_.first_unlisted.clear();
  for (std::int32_t i = 0; i < all_files_.Count(); ++i) listed_.paths.emplace(*all_files_.Get(i));
}

std::u16string StreamCapturer::FreeCaptureFilePath(std::u16string_view extension) const {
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

void StreamCapturer::StartCaptureFile(TcpStream& stream, std::u16string_view extension) {
  const std::u16string path = FreeCaptureFilePath(extension);
  stream.Capturing = 1;
  stream.SetFilePath(path);
  if (path.empty()) return;
  SyncListed();
  if (all_files_.Append(path) >= 0) listed_.paths.insert(path);
  if (stream.IsRtsp != 0) (void)rtsp_files_.Append(path);
  if (stream.IsMmsHttp != 0) (void)mms_http_files_.Append(path);
  if (stream.IsWmvStream != 0) (void)wmv_stream_files_.Append(path);
  if (stream.ReceivedEnd > stream.HeaderLength) {
    WriteCaptureData(stream, 0,
                     std::span<const std::uint8_t>(stream.FirstData)
                         .subspan(stream.HeaderLength, stream.ReceivedEnd - stream.HeaderLength));
  }
}

void StreamCapturer::WriteCaptureData(TcpStream& stream, std::uint64_t file_offset,
                                      std::span<const std::uint8_t> bytes) {
  if (stream.FilePath.empty()) return;  // capturing without a file
  if (coalescing_ && bytes.size() <= PendingWrite::kSize) {
    PendingWrite* pending = stream.Pending;
    if (pending != nullptr && pending->Offset + pending->Length == file_offset &&
        pending->Length + bytes.size() <= PendingWrite::kSize) {
      std::copy(bytes.begin(), bytes.end(), pending->Bytes.begin() + pending->Length);
      pending->Length += static_cast<std::uint32_t>(bytes.size());
      stream.AppendEnd += static_cast<std::int64_t>(bytes.size());
      return;
    }
    stream.FlushPending();
    // An append at the end the writes so far left passes the hole rule: hold it back.
    if (stream.AppendEnd >= 0 && file_offset == static_cast<std::uint64_t>(stream.AppendEnd) &&
        (pending = AcquirePending()) != nullptr && ReserveAhead(stream, file_offset)) {
      pending->Owner = &stream;
      pending->Offset = file_offset;
      pending->Length = static_cast<std::uint32_t>(bytes.size());
      pending->CloseAfterWrite = options_.KeepFilesOpened == 0;
      std::copy(bytes.begin(), bytes.end(), pending->Bytes.begin());
      stream.Pending = pending;
      stream.AppendEnd += static_cast<std::int64_t>(bytes.size());
      return;
    }
  } else {
    stream.FlushPending();
  }
  bool opened = false;
  if (!stream.FileHandle.IsOpen()) {
    const std::u16string_view path = stream.FilePathText();
    stream.FileHandle = platform::FileHandle::Open(path, platform::OpenMode::ReadWriteAlways);
    if (!stream.FileHandle.IsOpen()) return;  // tried again with the next segment
    opened = true;
  }
  // The size is asked once per open: while the file stays open (KeepFilesOpened) only this
  // entry writes it, so the end its writes left is the file's size.
  if (opened || stream.AppendEnd < 0) stream.AppendEnd = stream.FileHandle.Size();
  const std::int64_t size = stream.AppendEnd;
  if (size >= 0 && file_offset <= static_cast<std::uint64_t>(size) + kMaxWriteGap) {
    const std::int64_t written = stream.FileHandle.WriteAt(file_offset, bytes);
    if (written == static_cast<std::int64_t>(bytes.size())) {
      stream.AppendEnd =
          std::max<std::int64_t>(size, static_cast<std::int64_t>(file_offset + bytes.size()));
    } else {
      stream.AppendEnd = -1;  // a short or failed write: ask the file again
    }
  }
  // Closed between writes unless kept open; the end written so far stays known for holding
  // appends back (the next direct write asks the file again).
  if (options_.KeepFilesOpened == 0) stream.FileHandle.Close();
}

void StreamCapturer::CloseCaptureFile(TcpStream& stream) {
  stream.CloseFile();
}

bool StreamCapturer::ReserveAhead(TcpStream& stream, std::uint64_t file_offset) {
  // The space that held-back bytes will need is reserved before they are held, in the order in
  // which they arrive: a disk that fills up takes the bytes of every stream in that order, as
  // direct writes would, but for the reserved and unused end of each open reservation. The
  // reservation grows with the file (a quarter of what it holds, 64 KiB to 1 MiB) and is
  // given back when the file is closed for good. Where nothing can be reserved, the bytes are
  // written directly.
  constexpr std::uint64_t kMinReserve = 64 * 1024;
  constexpr std::uint64_t kMaxReserve = 1024 * 1024;
  if (stream.ReservedEnd >= 0 &&
      file_offset + PendingWrite::kSize <= static_cast<std::uint64_t>(stream.ReservedEnd)) {
    return true;
  }
  if (!stream.FileHandle.IsOpen()) {
    stream.FileHandle =
        platform::FileHandle::Open(stream.FilePathText(), platform::OpenMode::ReadWriteAlways);
    if (!stream.FileHandle.IsOpen()) return false;
  }
  const std::uint64_t length = std::clamp(file_offset / 4, kMinReserve, kMaxReserve);
  const bool reserved = stream.FileHandle.ReserveSpace(file_offset, length);
  if (reserved) stream.ReservedEnd = static_cast<std::int64_t>(file_offset + length);
  if (options_.KeepFilesOpened == 0) stream.FileHandle.Close();
  return reserved;
}

PendingWrite* StreamCapturer::AcquirePending() {
  const std::size_t n = pending_pool_.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = (pending_hand_ + k) % n;
    if (pending_pool_[i]->Owner == nullptr) {
      pending_hand_ = (i + 1) % n;
      return pending_pool_[i].get();
    }
  }
  if (n < kPendingWrites) {  // the pool grows on demand, to kPendingWrites buffers at most
    try {
      pending_pool_.push_back(std::make_unique<PendingWrite>());
      return pending_pool_.back().get();
    } catch (const std::bad_alloc&) {
      if (n == 0) return nullptr;
    }
  }
  // All taken: the one under the hand is written out and handed over.
  PendingWrite* taken = pending_pool_[pending_hand_].get();
  pending_hand_ = (pending_hand_ + 1) % n;
  taken->Owner->FlushPending();
  return taken;
}

void StreamCapturer::FlushAllPending() {
  for (const auto& pending : pending_pool_) {
    if (pending->Owner != nullptr) pending->Owner->FlushPending();
  }
}

void StreamCapturer::SetWriteCoalescing(bool on) {
  if (!on) {
    FlushAllPending();
    coalescing_ = false;
    return;
  }
  try {
    pending_pool_.reserve(kPendingWrites);
  } catch (const std::bad_alloc&) {
    return;  // stays off
  }
  coalescing_ = true;
}

}  // namespace orvanta::capture
