#pragma once  // What the converters and the conversion driver share: the converter interface, the
              // grow-only scratch buffer, the two files of a conversion and the message pump.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/File.h"

namespace orvanta::convert {

using platform::ErrorCode;

/// The captured bytes of a conversion, read front to back. Reads go through a read-ahead
/// buffer; the position seen by the caller is the logical one, as if every ReadBlock were one
/// system read.
class SourceFile {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  SourceFile() = default;
  explicit SourceFile(platform::FileHandle file);

  [[nodiscard]] bool IsOpen() const { return file_.IsOpen(); }
  [[nodiscard]] ErrorCode LastError() const { return file_.LastError(); }
  void Close() { file_.Close(); }

  /// Reads up to `n` bytes at the position into `bytes`; the count delivered goes to `count`
  /// (short at the end of the file). False only when the system read fails.
  bool Read(std::uint8_t* bytes, std::uint32_t n, std::uint32_t* count);
  [[nodiscard]] std::int64_t Position() const { return position_; }
  /// Moves the position to an absolute offset (negative offsets fail).
  bool SetPosition(std::int64_t offset);

 private:
  platform::FileHandle file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::int64_t buffer_offset_ = 0;  // file offset of buffer_[0]
  std::size_t buffer_length_ = 0;   // valid bytes in buffer_
  std::int64_t position_ = 0;
};

/// The output of a conversion. Nearby writes are gathered into one system write; a write
/// anywhere else first sends what is gathered, so the file ends up exactly as with one system
/// write per block, including the zero-filled gaps left by writes past the end.
class TargetFile {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  TargetFile() = default;
  explicit TargetFile(platform::FileHandle file);
  ~TargetFile();
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  [[nodiscard]] bool IsOpen() const { return file_.IsOpen(); }
  [[nodiscard]] ErrorCode LastError() const { return file_.LastError(); }
  /// Sends the gathered bytes and closes the file.
  void Close();
  /// True once a system write has failed (a full disk, a file-size limit): the file does not
  /// hold everything that was written to it.
  [[nodiscard]] bool Failed() const { return failed_; }

  /// Writes `n` bytes at the position and moves it past them. False when a system write failed.
  bool Write(const std::uint8_t* bytes, std::uint32_t n);
  bool SetPosition(std::int64_t offset);
  /// Moves the position to the end of the file and returns it (-1 on failure).
  std::int64_t SeekToEnd();
  /// Sends the gathered bytes to the file.
  bool Flush();
  /// The media packets placed in the file so far (see WritePacketAt).
  [[nodiscard]] std::int64_t Packets() const { return packets_; }
  void CountPacket() { ++packets_; }

 private:
  platform::FileHandle file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::int64_t buffer_offset_ = 0;  // file offset of buffer_[0]
  std::size_t buffer_length_ = 0;
  std::int64_t position_ = 0;
  std::int64_t stored_end_ = 0;  // end of the bytes already in the file
  std::int64_t packets_ = 0;
  bool failed_ = false;
};

/// The one operation of the three converters. `target` is the freshly created output, positioned
/// at 0; `source` holds the captured bytes, positioned at 0. Returns 0 when the converter ran to
/// its end, whatever it found, or the system error code of a failed first read of the source.
/// The converter neither closes nor deletes either file. Implementations hold no state.
class StreamConverter {
 public:
  virtual std::int32_t Convert(TargetFile& target, SourceFile& source) = 0;

 protected:
  ~StreamConverter() = default;
};

/// A growable byte block; the owner's destruction releases it.
class ScratchBuffer {
 public:
  /// When `n` exceeds the capacity, replaces the block by one of exactly `n` bytes (the old
  /// contents are not kept). Never shrinks. False when the block cannot be allocated.
  bool Reserve(std::uint32_t n);
  [[nodiscard]] std::uint8_t* Data() { return block_.get(); }
  [[nodiscard]] std::uint32_t Capacity() const { return capacity_; }

 private:
  std::unique_ptr<std::uint8_t[]> block_;
  std::uint32_t capacity_ = 0;
};

/// One read of up to `n` bytes at the source's position; returns the success flag only. At the
/// end of the file the read succeeds and leaves the buffer untouched; a short read is not
/// reported unless `count` is given.
bool ReadBlock(SourceFile& source, std::uint8_t* buffer, std::uint32_t n,
               std::uint32_t* count = nullptr);
/// Reads `n` bytes at the source's position into `record` (reserved for at least `n`): the
/// record payload of a framed or chunked body. Bytes missing at the end of the file read as
/// zeros. The success flag of the read.
bool ReadZeroFilled(SourceFile& source, ScratchBuffer& record, std::uint32_t n);
/// Writes `n` bytes at the target's position; callers do not test the result.
bool WriteBlock(TargetFile& target, const std::uint8_t* buffer, std::uint32_t n);
/// Moves the target's position to `offset`, then WriteBlock. Past the end of the file this
/// leaves a zero-filled gap, which the converters rely on to pad packets.
bool WriteBlockAt(TargetFile& target, std::int64_t offset, const std::uint8_t* buffer,
                  std::uint32_t n);

/// WriteBlockAt for a media packet of the output (not its header): a packet of at least one byte
/// is counted in the target, so a conversion that found no media can tell.
bool WritePacketAt(TargetFile& target, std::int64_t offset, const std::uint8_t* buffer,
                   std::uint32_t n);

/// Opens a capture file as a conversion's source: read only, the file must exist (a regular
/// file, not through a symbolic link).
SourceFile OpenSource(std::u16string_view path, ErrorCode* error);
/// Creates a conversion's target: write only, created or truncated (a regular file, not through
/// a symbolic link).
TargetFile CreateTarget(std::u16string_view path, ErrorCode* error);

/// Lets the user interface handle its pending events: calls the hook set by the GUI; without a
/// hook it does nothing.
void PumpPendingMessages();
/// Sets the hook that PumpPendingMessages calls (empty: none); returns the previous one.
std::function<void()> SetMessagePumpHook(std::function<void()> hook);

}  // namespace orvanta::convert
