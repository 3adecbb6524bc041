/*
 * Puts a 64 KiB buffer between the converters and the two files of a conversion, so that runs of
 * small reads or writes need few system calls. Both file classes keep their own logical position
 * and pass explicit offsets to the system, so setting a position touches no file. Reads refill the
 * buffer from the position on; writes collect in it until one does not fit there, or until Flush,
 * Close or SeekToEnd sends them. A write can return before its bytes reach the file, so a failure
 * is also recorded in the target.
 */
#include "convert/ConverterToolkit.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <utility>

namespace orvanta::convert {
namespace {

std::function<void()>& PumpHook() {
  // A function-local static is built on first use, so the hook can be set or called during the
  // start-up of other files too.
  static std::function<void()> hook;
  return hook;
}

}  // namespace

SourceFile::SourceFile(platform::FileHandle file) : file_(std::move(file)) {}

bool SourceFile::Read(std::uint8_t* bytes, std::uint32_t n, std::uint32_t* count) {
  std::uint32_t done = 0;
  bool ok = true;
  while (done < n) {
    const std::int64_t buffer_end = buffer_offset_ + static_cast<std::int64_t>(buffer_length_);
    if (position_ >= buffer_offset_ && position_ < buffer_end) {
      const auto at = static_cast<std::size_t>(position_ - buffer_offset_);
      const std::size_t take = std::min<std::size_t>(buffer_length_ - at, n - done);
      std::memcpy(bytes + done, buffer_.get() + at, take);
      done += static_cast<std::uint32_t>(take);
      position_ += static_cast<std::int64_t>(take);
      continue;
    }
    const std::uint32_t left = n - done;
    // The buffer is allocated at the first small read. If that fails, the read goes directly to
    // the file instead of failing.
    if (!buffer_ && left < kBufferSize) {
      buffer_.reset(new (std::nothrow) std::uint8_t[kBufferSize]);
    }
    if (!buffer_ || left >= kBufferSize) {
      // Large reads go straight into the caller's buffer.
      const std::int64_t got =
          file_.ReadAt(static_cast<std::uint64_t>(position_), std::span(bytes + done, left));
      if (got < 0) {
        ok = false;
        break;
      }
      done += static_cast<std::uint32_t>(got);
      position_ += got;
      break;
    }
    const std::int64_t got =
        file_.ReadAt(static_cast<std::uint64_t>(position_), std::span(buffer_.get(), kBufferSize));
    if (got < 0) {
      ok = false;
      break;
    }
    buffer_offset_ = position_;
    buffer_length_ = static_cast<std::size_t>(got);
    // A short but non-empty refill is no end: the loop copies it and reads again, until n bytes
    // are delivered or a refill returns nothing.
    if (got == 0) break;  // end of the file
  }
  if (count) *count = done;
  return ok;
}

bool SourceFile::SetPosition(std::int64_t offset) {
  if (offset < 0 || !file_.IsOpen()) return false;
  position_ = offset;
  return true;
}

TargetFile::TargetFile(platform::FileHandle file) : file_(std::move(file)) {
  // A failed size query is negative and counts as an empty file.
  if (file_.IsOpen()) stored_end_ = std::max<std::int64_t>(file_.Size(), 0);
}

TargetFile::~TargetFile() {
  Close();
}

void TargetFile::Close() {
  if (!file_.IsOpen()) return;
  // Must come before the file closes. A failure here is still visible afterwards through Failed().
  Flush();
  file_.Close();
}

bool TargetFile::Flush() {
  if (buffer_length_ == 0) return !failed_;
  const std::int64_t sent = file_.WriteAt(static_cast<std::uint64_t>(buffer_offset_),
                                          std::span(buffer_.get(), buffer_length_));
  if (sent != static_cast<std::int64_t>(buffer_length_)) failed_ = true;
  if (sent > 0) stored_end_ = std::max(stored_end_, buffer_offset_ + sent);
  // The gathered bytes are dropped even when the write failed, so they are not sent a second time;
  // failed_ keeps the loss on record and is not reset.
  buffer_length_ = 0;
  return !failed_;
}

bool TargetFile::Write(const std::uint8_t* bytes, std::uint32_t n) {
  if (!file_.IsOpen()) return false;
  if (n == 0) return true;
  if (buffer_length_ > 0 && position_ >= buffer_offset_) {
    const auto at = static_cast<std::size_t>(position_ - buffer_offset_);
    const std::int64_t buffer_end = buffer_offset_ + static_cast<std::int64_t>(buffer_length_);
    // Inside or right after the gathered bytes: overwrite or extend them in place. A little
    // further on, the gap becomes zeros, as the file system would fill it, but only when nothing
    // is stored beyond the gathered bytes yet.
    const bool gap_is_empty = position_ <= buffer_end || buffer_end >= stored_end_;
    if (gap_is_empty && at + n <= kBufferSize) {
      // With 100 bytes gathered from offset 0 and 12 written at 188, bytes 100 to 187 are zeroed
      // and the length becomes 200.
      if (at > buffer_length_) std::memset(buffer_.get() + buffer_length_, 0, at - buffer_length_);
      std::memcpy(buffer_.get() + at, bytes, n);
      // Rewriting a few bytes in the middle must not cut off the gathered bytes behind them.
      buffer_length_ = std::max(buffer_length_, at + n);
      position_ += n;
      return true;
    }
  }
  // Older bytes go out first, so where the two ranges overlap the newer write wins.
  bool ok = Flush();
  if (!buffer_) buffer_.reset(new (std::nothrow) std::uint8_t[kBufferSize]);
  if (!buffer_ || n >= kBufferSize) {
    const std::int64_t sent =
        file_.WriteAt(static_cast<std::uint64_t>(position_), std::span(bytes, n));
    if (sent != static_cast<std::int64_t>(n)) {
      ok = false;
      failed_ = true;
    }
    if (sent > 0) stored_end_ = std::max(stored_end_, position_ + sent);
  } else {
    std::memcpy(buffer_.get(), bytes, n);
    buffer_offset_ = position_;
    buffer_length_ = n;
  }
  // The position advances even after a failure, so later blocks keep their intended offsets.
  position_ += n;
  return ok;
}

bool TargetFile::SetPosition(std::int64_t offset) {
  if (offset < 0 || !file_.IsOpen()) return false;
  position_ = offset;
  return true;
}

std::int64_t TargetFile::SeekToEnd() {
  if (!file_.IsOpen()) return -1;
  // The file's size does not include gathered bytes, so they have to be sent before it is asked.
  Flush();
  const std::int64_t size = file_.Size();
  if (size < 0) return -1;
  position_ = size;
  return size;
}

bool ScratchBuffer::Reserve(std::uint32_t n) {
  if (n <= capacity_) return true;
  // The old block is freed before the new one is requested, so both never exist together. A failed
  // request leaves an empty buffer with capacity 0.
  block_.reset();
  capacity_ = 0;
  block_.reset(new (std::nothrow) std::uint8_t[n]);
  if (!block_) return false;
  capacity_ = n;
  return true;
}

bool ReadBlock(SourceFile& source, std::uint8_t* buffer, std::uint32_t n, std::uint32_t* count) {
  return source.Read(buffer, n, count);
}

bool ReadZeroFilled(SourceFile& source, ScratchBuffer& record, std::uint32_t n) {
  std::uint32_t got = 0;
  const bool ok = ReadBlock(source, record.Data(), n, &got);
  // Read sets the count on failure as well, so stale bytes of an earlier record are cleared in
  // that case too.
  std::memset(record.Data() + got, 0, n - got);
  return ok;
}

bool WriteBlock(TargetFile& target, const std::uint8_t* buffer, std::uint32_t n) {
  return target.Write(buffer, n);
}

bool WriteBlockAt(TargetFile& target, std::int64_t offset, const std::uint8_t* buffer,
                  std::uint32_t n) {
  if (!target.SetPosition(offset)) return false;
  return target.Write(buffer, n);
}

bool WritePacketAt(TargetFile& target, std::int64_t offset, const std::uint8_t* buffer,
                   std::uint32_t n) {
  if (n > 0) target.CountPacket();
  return WriteBlockAt(target, offset, buffer, n);
}

SourceFile OpenSource(std::u16string_view path, ErrorCode* error) {
  return SourceFile(platform::FileHandle::Open(path, platform::OpenMode::ReadExistingFile, error));
}

TargetFile CreateTarget(std::u16string_view path, ErrorCode* error) {
  // TargetFile can be neither copied nor moved; returning it as a temporary builds it directly in
  // the caller's variable.
  return TargetFile(platform::FileHandle::Open(path, platform::OpenMode::WriteCreateFile, error));
}

void PumpPendingMessages() {
  const auto& hook = PumpHook();
  if (hook) hook();
}

std::function<void()> SetMessagePumpHook(std::function<void()> hook) {
  return std::exchange(PumpHook(), std::move(hook));
}

}  // namespace orvanta::convert
