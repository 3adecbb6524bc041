// The save folder's guards over open(2), flock(2) and /proc.

#include "platform/SaveFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>
#include <utility>

#include "util/Paths.h"
#include "util/Utf16.h"

namespace orvanta::platform {
namespace {

// A taker that keeps finding the file removed under it (a holder letting go each time) gives
// up after this many files.
constexpr int kLockAttempts = 8;
// "4294967295\n" and a little more.
constexpr std::size_t kMaxLockText = 24;

std::string Native(std::u16string_view path) {
  return util::ToUtf8(path);
}

std::uint32_t ReadHolderId(int fd) {
  char text[kMaxLockText] = {};
  const ssize_t count = ::pread(fd, text, sizeof text, 0);
  if (count <= 0) return 0;
  std::uint32_t id = 0;
  const auto [end, failure] = std::from_chars(text, text + count, id);
  if (failure != std::errc() || end == text || (end < text + count && *end != '\n')) return 0;
  return id;
}

// The path still names the file open as `fd`: it was not removed (and perhaps made anew) after
// the open.
bool StillNamed(int fd, const std::string& path) {
  struct stat open_file {};
  struct stat named {};
  if (::fstat(fd, &open_file) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

void WriteHolderId(int fd) {
  const std::string text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
  }
}

}  // namespace

ErrorCode ProbeFolderWritable(std::u16string_view folder) {
  const std::string path = Native(
      util::JoinPath(folder, u".orvanta-probe-" + util::FromUtf8(std::to_string(::getpid()))));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

ErrorCode RemoveEmptyFolder(std::u16string_view path) {
  return ::rmdir(Native(path).c_str()) == 0 ? 0 : errno;
}

std::u16string ProcessName(std::uint32_t process_id) {
  if (process_id == 0) return {};
  std::ifstream comm("/proc/" + std::to_string(process_id) + "/comm");
  std::string name;
  if (!comm || !std::getline(comm, name)) return {};
  return util::FromUtf8(name);
}

FolderLock::~FolderLock() {
  Release();
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FolderLockResult FolderLock::Lock(std::u16string_view folder, FolderHolder& holder,
                                  ErrorCode& error) {
  Release();
  const std::u16string path = util::JoinPath(folder, kFolderLockName);
  const std::string native = Native(path);
  error = 0;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    // Read and write, so that the holder can name itself; a lock file another user left is
    // locked read-only, then replaced (below).
    int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool writable = fd >= 0;
    if (fd < 0 && errno == EACCES) fd = ::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      return FolderLockResult::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const ErrorCode failure = errno;
      if (failure == EWOULDBLOCK) {
        holder.ProcessId = ReadHolderId(fd);
        holder.ProcessName = ProcessName(holder.ProcessId);
        ::close(fd);
        return FolderLockResult::InUse;
      }
      ::close(fd);
      error = failure;
      return FolderLockResult::Failed;
    }
    // The holder before removes the file while it still holds the lock: a file locked after
    // that is no longer the folder's.
    if (!StillNamed(fd, native)) {
      ::close(fd);
      continue;
    }
    if (!writable) {
      // Unused, but not ours to write: removed under the lock, and made anew.
      ::unlink(native.c_str());
      ::close(fd);
      continue;
    }
    WriteHolderId(fd);
    fd_ = fd;
    path_ = path;
    return FolderLockResult::Locked;
  }
  error = EAGAIN;
  return FolderLockResult::Failed;
}

void FolderLock::Release() {
  if (fd_ < 0) return;
  // Removed before the lock goes, so nobody can lock the old file as the folder's.
  ::unlink(Native(path_).c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace orvanta::platform
