#pragma once  // The save folder's guards at a start: the write probe, the one-capture-per-folder
              // lock and the removal of the folders a failed start made.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/File.h"

namespace orvanta::platform {

/// The hidden file in a save folder whose lock the capture writing into that folder holds. It
/// holds the holder's process id in decimal, a line break after it.
inline constexpr std::u16string_view kFolderLockName = u".orvanta.lock";

/// Creates a new file in `folder` (a hidden name of this process, never through a symbolic
/// link, failing rather than taking a file that exists), then removes it. Returns 0 when both
/// worked, else the error of the creation (EACCES for a folder the user may not write, EROFS on
/// a read-only file system, ENOENT when the folder is gone).
[[nodiscard]] ErrorCode ProbeFolderWritable(std::u16string_view folder);

/// Removes the folder `path` when it is empty. Returns 0 or the error (ENOTEMPTY when something
/// is in it).
ErrorCode RemoveEmptyFolder(std::u16string_view path);

/// The command name of the running process `process_id` (as the kernel keeps it: at most 15
/// bytes of the executable's name); empty when there is no such process or it cannot be read.
[[nodiscard]] std::u16string ProcessName(std::uint32_t process_id);

/// Who holds a folder's lock.
struct FolderHolder {
  std::uint32_t ProcessId = 0;  // 0 when the lock file names none
  std::u16string ProcessName;   // empty when the process cannot be looked up
};

enum class [[nodiscard]] FolderLockResult{
    Locked,  // this object holds the folder's lock now
    InUse,   // another open lock file (in any process, this one included) holds it
    Failed,  // the lock file cannot be made or locked
};

/// The exclusive advisory lock (flock) of one save folder, held on kFolderLockName inside it for
/// as long as the object holds it. The lock file exists only while a lock is held: the holder
/// removes it when it lets go, and a taker that locked a file that was removed meanwhile takes
/// the new one instead.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  /// Takes the lock of `folder` without waiting. InUse fills `holder` from the lock file;
  /// Failed puts the cause into `error`. A lock this object held before is let go first.
  FolderLockResult Lock(std::u16string_view folder, FolderHolder& holder, ErrorCode& error);
  [[nodiscard]] bool IsLocked() const { return fd_ >= 0; }
  /// Removes the lock file and lets the lock go; nothing when none is held.
  void Release();

 private:
  int fd_ = -1;
  std::u16string path_;
};

}  // namespace orvanta::platform
