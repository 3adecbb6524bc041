#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <utility>

#include "platform/File.h"
#include "platform/ProgramPlaces.h"
#include "util/Utf16.h"

namespace orvanta::platform {
namespace {

// The UTF-8 form of a path in a buffer of its own, so that opening a file of ordinary length
// allocates nothing (the capture engine opens a file for every segment it writes). Encodes as
// util::ToUtf8 does; longer paths fall back to it.
class NativePath {
 public:
  explicit NativePath(std::u16string_view path) {
    if (util::MaxUtf8Bytes(path.size()) >= sizeof(buffer_)) {
      long_ = util::ToUtf8(path);
      text_ = long_.c_str();
      return;
    }
    buffer_[util::EncodeUtf8(path, buffer_)] = '\0';
  }
  NativePath(const NativePath&) = delete;
  NativePath& operator=(const NativePath&) = delete;
  [[nodiscard]] const char* c_str() const { return text_; }

 private:
  char buffer_[1024];
  std::string long_;
  const char* text_ = buffer_;
};

// Calls `transfer(done)` until `size` bytes have moved, retrying when a signal interrupts it.
// `transfer` moves bytes starting `done` bytes in and returns what read(2) or write(2) return.
// Stops early when it returns 0 (the end of a file being read). Returns the count moved; on an
// error, -1 when nothing moved or `partial_on_error` is false, else the count moved so far.
template <typename Transfer>
std::int64_t TransferAll(std::size_t size, bool partial_on_error, ErrorCode& last_error,
                         Transfer transfer) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = transfer(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      last_error = errno;
      return partial_on_error && done > 0 ? static_cast<std::int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

}  // namespace

FileHandle::~FileHandle() {
  Close();
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      last_error_(other.last_error_),
      size_at_open_(std::exchange(other.size_at_open_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    last_error_ = other.last_error_;
    size_at_open_ = std::exchange(other.size_at_open_, -1);
  }
  return *this;
}

FileHandle FileHandle::Open(std::u16string_view path, OpenMode mode, ErrorCode* error) {
  int flags = O_CLOEXEC;
  // Save-folder files: no symbolic link is followed, and a named pipe or device must neither
  // block the open nor be written into.
  constexpr int kSaveFolderRules = O_NOFOLLOW | O_NONBLOCK;
  switch (mode) {
    case OpenMode::ReadExisting:
      flags |= O_RDONLY;
      break;
    case OpenMode::ReadWriteAlways:
      flags |= O_RDWR | O_CREAT | kSaveFolderRules;
      break;
    case OpenMode::WriteCreateAlways:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case OpenMode::ReadExistingFile:
      flags |= O_RDONLY | kSaveFolderRules;
      break;
    case OpenMode::WriteCreateFile:
      flags |= O_WRONLY | O_CREAT | O_TRUNC | kSaveFolderRules;
      break;
    case OpenMode::CreateNewFile:
      flags |= O_RDWR | O_CREAT | O_EXCL | kSaveFolderRules;
      break;
  }
  const bool regular_only = (flags & O_NOFOLLOW) != 0;
  const NativePath native(path);
  int fd;
  std::int64_t opened_size = -1;
  do {
    fd = ::open(native.c_str(), flags, 0664);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    // A folder opens read-only on Linux; files are all this layer hands out.
    struct stat st {};
    const bool known = fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
      ::close(fd);
      if (error) *error = EISDIR;
      return FileHandle();
    }
    if (regular_only && (!known || !S_ISREG(st.st_mode))) {
      ::close(fd);
      if (error) *error = ENXIO;
      return FileHandle();
    }
    // F_SETFL takes the status flags only (the access mode and the creation flags are ignored):
    // those the open was given, less O_NONBLOCK.
    if ((flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (known) opened_size = static_cast<std::int64_t>(st.st_size);
  }
  if (error) *error = fd < 0 ? errno : 0;
  FileHandle handle(fd);
  handle.size_at_open_ = opened_size;
  return handle;
}

void FileHandle::Close() {
  size_at_open_ = -1;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::int64_t FileHandle::Read(std::span<std::uint8_t> bytes) {
  size_at_open_ = -1;
  return TransferAll(bytes.size(), false, last_error_, [&](std::size_t done) {
    return ::read(fd_, bytes.data() + done, bytes.size() - done);
  });
}

std::int64_t FileHandle::Write(std::span<const std::uint8_t> bytes) {
  size_at_open_ = -1;
  return TransferAll(bytes.size(), true, last_error_, [&](std::size_t done) {
    return ::write(fd_, bytes.data() + done, bytes.size() - done);
  });
}

std::int64_t FileHandle::ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) {
  size_at_open_ = -1;
  return TransferAll(bytes.size(), false, last_error_, [&](std::size_t done) {
    return ::pread(fd_, bytes.data() + done, bytes.size() - done,
                   static_cast<off_t>(offset + done));
  });
}

std::int64_t FileHandle::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  size_at_open_ = -1;
  return TransferAll(bytes.size(), true, last_error_, [&](std::size_t done) {
    return ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                    static_cast<off_t>(offset + done));
  });
}

bool FileHandle::ReserveSpace(std::uint64_t offset, std::uint64_t length) {
  size_at_open_ = -1;
  if (offset > static_cast<std::uint64_t>(INT64_MAX) - length) return false;
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(length)) != 0) {
    last_error_ = errno;
    return false;
  }
  return true;
}

bool FileHandle::ReleaseSpace(std::uint64_t offset, std::uint64_t length) {
  size_at_open_ = -1;
  if (length == 0) return true;
  if (offset > static_cast<std::uint64_t>(INT64_MAX) - length) return false;
  if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(length)) != 0) {
    last_error_ = errno;
    return false;
  }
  return true;
}

std::int64_t FileHandle::Size() const {
  if (const std::int64_t known = std::exchange(size_at_open_, -1); known >= 0) return known;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t OpenFileLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<std::int64_t>(limit.rlim_cur);
}

bool PathExists(std::u16string_view path) {
  struct stat st {};
  return ::lstat(NativePath(path).c_str(), &st) == 0;
}

FileIdentity IdentityOf(std::u16string_view path, bool follow_links) {
  struct stat st {};
  const NativePath native(path);
  if ((follow_links ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st)) != 0) return {};
  FileIdentity identity;
  identity.Exists = true;
  identity.Regular = S_ISREG(st.st_mode);
  identity.Device = static_cast<std::uint64_t>(st.st_dev);
  identity.Inode = static_cast<std::uint64_t>(st.st_ino);
  return identity;
}

std::int64_t AvailableSpace(std::u16string_view path) {
  struct statvfs st {};
  if (::statvfs(NativePath(path).c_str(), &st) != 0) return -1;
  const std::uint64_t bytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  return bytes > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                       : static_cast<std::int64_t>(bytes);
}

bool IsDirectory(std::u16string_view path) {
  struct stat st {};
  return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int64_t FileSizeOf(std::u16string_view path) {
  struct stat st {};
  if (::stat(NativePath(path).c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

ErrorCode ListFolder(std::u16string_view path, std::vector<std::u16string>& names) {
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(NativePath(path).c_str()),
                                                   &::closedir);
  if (folder == nullptr) return errno;
  ErrorCode error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder.get());
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    try {
      names.push_back(util::FromUtf8(name));
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
      break;
    }
  }
  return error;
}

ErrorCode DeletePath(std::u16string_view path) {
  return ::unlink(NativePath(path).c_str()) == 0 ? 0 : errno;
}

ErrorCode MovePathNoReplace(std::u16string_view from, std::u16string_view to) {
  const NativePath a(from);
  const NativePath b(to);
  if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: a hard link fails when the target exists.
  if (::link(a.c_str(), b.c_str()) != 0) return errno;
  if (::unlink(a.c_str()) != 0) {
    const ErrorCode error = errno;
    ::unlink(b.c_str());
    return error;
  }
  return 0;
}

ErrorCode ReplacePath(std::u16string_view from, std::u16string_view to) {
  return ::rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0 ? 0 : errno;
}

ErrorCode CreateFolder(std::u16string_view path) {
  return ::mkdir(NativePath(path).c_str(), 0775) == 0 ? 0 : errno;
}

ErrorCode CreateFolderPath(std::u16string_view path) {
  if (path.empty() || PathExists(path)) return 0;
  const auto cut = path.rfind(u'/');
  if (cut != std::u16string_view::npos && cut > 0) {
    if (const ErrorCode error = CreateFolderPath(path.substr(0, cut)); error != 0) return error;
  }
  // EEXIST: made meanwhile, or the same folder named with a trailing separator.
  const ErrorCode error = CreateFolder(path);
  return error == EEXIST ? 0 : error;
}

std::u16string ModulePath() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const std::u16string link_text = util::FromUtf8(exe.string());
  if (!link_text.ends_with(kReplacedExecutableMark)) return link_text;
  // stat() of the link itself reaches the running file, removed or not.
  struct stat running {};
  struct stat named {};
  const bool same = ::stat("/proc/self/exe", &running) == 0 && ::stat(exe.c_str(), &named) == 0 &&
                    running.st_dev == named.st_dev && running.st_ino == named.st_ino;
  return ProgramPathFromLink(link_text, same);
}

std::string ErrorText(ErrorCode error) {
  return std::strerror(error);
}

}  // namespace orvanta::platform
