#include "platform/FollowedFile.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "util/Utf16.h"

namespace orvanta::platform {
namespace {

class InotifyFollowedFile final : public FollowedFile {
 public:
  explicit InotifyFollowedFile(std::string path) : path_(std::move(path)) {
    const std::size_t slash = path_.rfind('/');
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_ >= 0 && inotify_add_watch(notify_, folder_.c_str(),
                                          IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                              IN_MOVED_FROM | IN_DELETE | IN_ATTRIB) < 0) {
      close(notify_);
      notify_ = -1;  // no watch (no folder yet, no rights, limits): a status query per call
    }
  }
  ~InotifyFollowedFile() override {
    if (fd_ >= 0) close(fd_);
    if (notify_ >= 0) close(notify_);
  }

  FollowResult ReadAppended(std::vector<std::uint8_t>& out) override {
    out.clear();
    if (!Changed()) return FollowResult::Nothing;
    bool restarted = false;
    struct stat named {};
    const bool exists = stat(path_.c_str(), &named) == 0;
    if (fd_ >= 0 && exists && (named.st_ino != inode_ || named.st_dev != device_)) {
      close(fd_);  // replaced (renamed over): read the new file from its start
      fd_ = -1;
      restarted = true;
    }
    if (fd_ < 0) {
      if (!exists) return FollowResult::Missing;
      fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      if (fd_ < 0) return errno == ENOENT ? FollowResult::Missing : FollowResult::Error;
      struct stat opened {};
      if (fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        close(fd_);
        fd_ = -1;
        return FollowResult::Error;
      }
      inode_ = opened.st_ino;
      device_ = opened.st_dev;
      restarted = restarted || seen_before_;
      seen_before_ = true;
      position_ = 0;
    }
    struct stat now {};
    if (fstat(fd_, &now) != 0) return FollowResult::Error;
    if (static_cast<std::uint64_t>(now.st_size) < position_) {
      position_ = 0;  // truncated
      restarted = true;
    }
    const std::uint64_t left = static_cast<std::uint64_t>(now.st_size) - position_;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kMaxRead));
    out.resize(want);
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n =
          pread(fd_, out.data() + got, want - got, static_cast<off_t>(position_ + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    position_ += got;
    more_ = got == kMaxRead;  // the rest comes at the next call, event or not
    if (restarted) return FollowResult::Restarted;
    return got > 0 ? FollowResult::Bytes : FollowResult::Nothing;
  }

 private:
  // Whether the file may have changed since the last look: events that name it, a read cut by
  // kMaxRead, or always when there are no events to ask.
  bool Changed() {
    if (notify_ < 0 || fd_ < 0 || more_) {
      DrainEvents();
      return true;
    }
    return DrainEvents();
  }
  bool DrainEvents() {
    if (notify_ < 0) return false;
    bool ours = false;
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
      const ssize_t n = read(notify_, buffer.data(), buffer.size());
      if (n <= 0) break;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        inotify_event event;
        std::memcpy(&event, buffer.data() + at, sizeof event);
        const char* name = buffer.data() + at + sizeof(inotify_event);
        if ((event.mask & IN_Q_OVERFLOW) != 0 ||
            (event.len > 0 && std::strncmp(name, name_.c_str(), event.len) == 0 &&
             std::strlen(name) == name_.size())) {
          ours = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      }
    }
    return ours;
  }

  std::string path_;
  std::string folder_;
  std::string name_;
  int notify_ = -1;
  int fd_ = -1;
  ino_t inode_ = 0;
  dev_t device_ = 0;
  std::uint64_t position_ = 0;
  bool seen_before_ = false;
  bool more_ = false;
};

}  // namespace

std::unique_ptr<FollowedFile> FollowFile(std::u16string_view path) {
  return std::make_unique<InotifyFollowedFile>(util::ToUtf8(path));
}

}  // namespace orvanta::platform
