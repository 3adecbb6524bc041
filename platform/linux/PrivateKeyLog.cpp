#include "platform/PrivateKeyLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace orvanta::platform {
namespace {

// A folder that holds only what `uid` may see: owned by that user, nobody else may enter.
bool IsPrivateFolderOf(const char* folder, std::uint32_t uid) {
  struct stat facts {};
  if (folder == nullptr || folder[0] != '/' || lstat(folder, &facts) != 0) return false;
  return S_ISDIR(facts.st_mode) && facts.st_uid == uid && (facts.st_mode & 077) == 0;
}

// Copies the bytes of `from` into the new file `to` (made as the key log is); 0 or the error.
ErrorCode CopyInto(const std::string& from, const std::string& to, std::uint32_t uid,
                   std::uint32_t gid) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return errno;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    const ErrorCode error = errno;
    close(in);
    return error;
  }
  ErrorCode error = fchown(out, uid, gid) == 0 || errno == EPERM ? 0 : errno;
  std::vector<char> buffer(65536);
  while (error == 0) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    for (ssize_t done = 0; done < got && error == 0;) {
      const ssize_t put = write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno != EINTR) error = errno;
      if (put > 0) done += put;
    }
  }
  close(in);
  if (close(out) != 0 && error == 0) error = errno;
  if (error != 0) unlink(to.c_str());
  return error;
}

}  // namespace

PrivateKeyLog::~PrivateKeyLog() {
  static_cast<void>(Remove());
}

ErrorCode PrivateKeyLog::Create(std::uint32_t uid, std::uint32_t gid, const char* runtime_folder,
                                const std::string& temporary_folder) {
  static_cast<void>(Remove());
  const std::string parent =
      IsPrivateFolderOf(runtime_folder, uid) ? std::string(runtime_folder) : temporary_folder;
  std::string folder = parent + "/orvanta-keys-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return errno;  // mode 0700
  const std::string path = folder + "/keylog";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  ErrorCode error = fd < 0 ? errno : 0;
  // Another user's: the file and then the folder change hands (a recorder running as that
  // user already owns them, and may not give them away: EPERM is no failure then).
  if (error == 0 && fchown(fd, uid, gid) != 0 && geteuid() == 0) error = errno;
  if (error == 0 && fchmod(fd, 0600) != 0) error = errno;
  if (fd >= 0) close(fd);
  if (error == 0 && chown(folder.c_str(), uid, gid) != 0 && geteuid() == 0) error = errno;
  if (error != 0) {
    unlink(path.c_str());
    rmdir(folder.c_str());
    return error;
  }
  folder_ = folder;
  path_ = path;
  uid_ = uid;
  gid_ = gid;
  return 0;
}

ErrorCode PrivateKeyLog::Remove() {
  if (folder_.empty()) return 0;
  ErrorCode error = 0;
  if (!path_.empty() && unlink(path_.c_str()) != 0 && errno != ENOENT) error = errno;
  // The folder goes only once empty: what the program put there besides is not ours to remove.
  if (rmdir(folder_.c_str()) != 0 && errno != ENOENT && error == 0) error = errno;
  folder_.clear();
  path_.clear();
  return error;
}

ErrorCode PrivateKeyLog::KeepAs(const std::string& destination) {
  if (path_.empty()) return ENOENT;
  // link() and unlink() move it without replacing anything; across file systems, a copy.
  ErrorCode error = link(path_.c_str(), destination.c_str()) == 0 ? 0 : errno;
  if (error == EXDEV || error == EPERM || error == EMLINK) {
    error = CopyInto(path_, destination, uid_, gid_);
  }
  if (error != 0) return error;
  return Remove();
}

}  // namespace orvanta::platform
