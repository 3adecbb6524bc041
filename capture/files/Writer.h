#pragma once  // Buffers of held-back appends, and who writes the ones handed off.

// The capture's thread holds contiguous appends to a file in a WriteBuffer (CaptureFiles). A
// buffer that is written out either goes straight to its file on the capture's thread, or (a
// replay) is handed to a Writer that writes it elsewhere: the Writer reads what it needs from
// the buffer and leaves the outcome there, and the capture's thread notes the outcomes in the
// files' facts when it takes the buffers back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "capture/files/FileNumber.h"
#include "util/Paths.h"

namespace orvanta::capture {

struct WriteBuffer {
  // With files closed between writes each flush opens, writes and closes the file: at 16 KiB a
  // full-speed local download spent most of a core in the kernel and the ring overflowed; from
  // 64 KiB on it kept up. Where coalescing was turned on (a replay), a buffer that fills while
  // nothing needed reserving grows, doubling up to kMaxSize, as long as the whole pool stays
  // within its bound: a few fast streams then cost an open and a close per 1 MiB instead of per
  // 64 KiB.
  static constexpr std::size_t kSize = 65536;
  static constexpr std::size_t kMaxSize = 1024 * 1024;
  static constexpr std::size_t kBehindSize = 8192;  // the first size with writer threads

  FileNumber File = 0;       // the file whose appends it holds; 0: free, or handed to a Writer
  std::uint64_t Offset = 0;  // file offset of Bytes[0]
  std::uint32_t Length = 0;
  bool CloseAfterWrite = false;     // files closed between writes (KeepFilesOpened off)
  bool Unreserved = false;          // held without a disk reservation
  std::uint32_t HeldSinceMs = 0;    // tick of the first byte held
  std::vector<std::uint8_t> Bytes;  // kSize to kMaxSize bytes of room

  // Handed to a Writer: the buffer is the Writer's from the hand-over until the capture's
  // thread takes it back; the Writer reads the job from here and leaves the outcome here, and
  // touches nothing else of the capture.
  bool Queued = false;         // with the Writer, or written and not yet taken back
  bool Create = false;         // the file's first write: the file is made, and must not be there
  bool CloseAfter = false;     // closed after this write (a live capture's files: see below)
  FileNumber JobFile = 0;      // the file written
  std::uint64_t KnownEnd = 0;  // bytes known written: a file opened afresh shorter was removed
  std::uint16_t PathLength = 0;
  std::array<char16_t, util::kMaxPath> Path{};
  std::int64_t Written = 0;  // what the write returned (-1: failed, or the open did)
  int Error = 0;             // the write's error when short
  int OpenError = 0;         // the open's error, 0 when it opened
  bool Removed = false;      // opened afresh, the file was shorter than the bytes known written

  [[nodiscard]] std::u16string_view PathText() const { return {Path.data(), PathLength}; }
};

/// Writes the buffers handed to it, each file's in the order handed over.
class Writer {
 public:
  virtual ~Writer() = default;
  /// Takes `buffer` (Queued, its job filled in) until it comes back through TakeDone.
  virtual void Hand(WriteBuffer& buffer) = 0;
  /// Moves the buffers written since the last call to `done` (which has room for them all);
  /// `wait`: first waits until there is at least one (some must have been handed over).
  virtual void TakeDone(std::vector<WriteBuffer*>& done, bool wait) = 0;
  /// Gets buffers handed over written now rather than after a few more (see Hand).
  virtual void Wake() = 0;
  /// Closes the files the Writer holds open between writes; only while nothing handed over is
  /// still to be written.
  virtual void CloseFiles() = 0;
};

/// `count` writer threads (the only threads of the capture engine) for up to `buffers` buffers
/// at once: each file always goes to the same thread, which creates the file at its first
/// write (and fails when a file of the name is there, leaving that file alone for good), keeps
/// up to `open_files` files open between writes (the older half closed when that is reached;
/// a buffer marked CloseAfter closes its file after its write, so that a file removed meanwhile
/// is found so by the next open, as direct writes find it), and wakes for a few buffers at a
/// time. nullptr when the threads cannot be started.
[[nodiscard]] std::unique_ptr<Writer> StartWriterThreads(std::size_t count, std::size_t buffers,
                                                         std::size_t open_files);

}  // namespace orvanta::capture
