// The process table as /proc shows it:
//   /proc/PID/fd/N   a link whose text is "socket:[INODE]" for a socket, something else otherwise
//   /proc/PID/comm   the command name and a newline
//   /proc/PID/exe    a link whose text is the executable's path, " (deleted)" appended once the
//                    file was removed or replaced
// Another user's fd and exe cannot be read (EACCES), nor those of a process that made itself
// undumpable, unless this one may trace it. A process is looked at through a
// descriptor of its own folder, so a process that ends meanwhile fails the reads instead of
// handing them to a new process that got its number. Everything is opened read-only, and the
// links' texts are only compared and returned, never followed.

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SocketOwners.h"

namespace orvanta::platform {
namespace {

constexpr std::string_view kSocketPrefix = "socket:[";
constexpr std::string_view kDeletedSuffix = " (deleted)";

// A decimal number of the whole text; false for anything else (empty, a sign, other letters).
template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// The inode named by a descriptor link's text "socket:[INODE]"; false when it is no socket.
bool SocketInode(std::string_view link, std::uint64_t& inode) {
  if (link.size() <= kSocketPrefix.size() + 1 ||
      link.substr(0, kSocketPrefix.size()) != kSocketPrefix || link.back() != ']') {
    return false;
  }
  return ParseNumber(link.substr(kSocketPrefix.size(), link.size() - kSocketPrefix.size() - 1),
                     inode);
}

TreeRead FailureOf(int error) {
  return error == EACCES || error == EPERM ? TreeRead::NotPermitted : TreeRead::Gone;
}

// The text of the link `name` under the folder `dir`; false (errno set) when it cannot be read
// or is longer than the buffer.
bool ReadLink(int dir, const char* name, std::string& out) {
  char buffer[4096 + kDeletedSuffix.size() + 1];
  const ssize_t n = readlinkat(dir, name, buffer, sizeof buffer);
  if (n < 0) return false;
  if (static_cast<std::size_t>(n) >= sizeof buffer) {
    errno = ENAMETOOLONG;
    return false;
  }
  out.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

class ProcTree final : public ProcessTree {
 public:
  explicit ProcTree(std::string_view root) : root_(root) {
    if (root_.empty() || root_.back() != '/') root_.push_back('/');
  }

  void ListProcesses(std::vector<std::uint32_t>& pids) override {
    pids.clear();
    DIR* dir = opendir(root_.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
      std::uint32_t pid = 0;
      if (ParseNumber(std::string_view(entry->d_name), pid) && pid != 0) pids.push_back(pid);
    }
    closedir(dir);
  }

  TreeRead ListSockets(std::uint32_t pid, std::vector<HeldSocket>& out) override {
    const std::string path = root_ + std::to_string(pid) + "/fd";
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FailureOf(errno);
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      close(fd);
      return TreeRead::Gone;
    }
    std::string link;
    TreeRead result = TreeRead::Ok;
    while (const dirent* entry = readdir(dir)) {
      HeldSocket socket;
      if (!ParseNumber(std::string_view(entry->d_name), socket.Fd)) continue;
      if (ReadLink(fd, entry->d_name, link)) {
        if (SocketInode(link, socket.Inode)) out.push_back(socket);
      } else if (FailureOf(errno) == TreeRead::NotPermitted) {
        // A process may show its descriptors and still refuse their links (one that made
        // itself undumpable, to all but those with the right to trace it).
        result = TreeRead::NotPermitted;
        break;
      }
    }
    closedir(dir);
    return result;
  }

  TreeRead Describe(std::uint32_t pid, std::uint32_t fd, std::uint64_t inode,
                    ProcessFacts& out) override {
    const std::string path = root_ + std::to_string(pid);
    const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return FailureOf(errno);
    const std::string fd_name = "fd/" + std::to_string(fd);
    const std::string expected = std::string(kSocketPrefix) + std::to_string(inode) + "]";
    std::string link;
    const auto holds = [&]() -> TreeRead {
      if (!ReadLink(dir, fd_name.c_str(), link)) return FailureOf(errno);
      return link == expected ? TreeRead::Ok : TreeRead::Gone;
    };

    TreeRead result = holds();
    if (result == TreeRead::Ok) result = ReadName(dir, out.Name);
    if (result == TreeRead::Ok) {
      out.Pid = pid;
      out.Exe.clear();
      out.ExeDeleted = false;
      // No executable for a kernel's own process; any other failure leaves it empty too.
      if (ReadLink(dir, "exe", out.Exe) && out.Exe.size() > kDeletedSuffix.size() &&
          out.Exe.ends_with(kDeletedSuffix)) {
        out.Exe.resize(out.Exe.size() - kDeletedSuffix.size());
        out.ExeDeleted = true;
      }
      // Still the holder after the reads: the name is of the process that holds the socket.
      result = holds();
    }
    close(dir);
    return result;
  }

  std::string UserName(std::uint32_t uid) override {
    std::vector<char> buffer(1024);
    while (true) {
      passwd entry{};
      passwd* found = nullptr;
      const int error =
          getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
      if (error == ERANGE && buffer.size() < (1U << 20)) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      return error == 0 && found != nullptr && found->pw_name != nullptr ? found->pw_name : "";
    }
  }

 private:
  static TreeRead ReadName(int dir, std::string& out) {
    const int fd = openat(dir, "comm", O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return FailureOf(errno);
    char buffer[64];
    ssize_t n;
    do {
      n = read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    close(fd);
    if (n < 0) return FailureOf(error);
    std::size_t length = static_cast<std::size_t>(n);
    if (length > 0 && buffer[length - 1] == '\n') --length;
    out.assign(buffer, length);
    return TreeRead::Ok;
  }

  std::string root_;
};

}  // namespace

std::unique_ptr<ProcessTree> OpenProcessTree(std::string_view root) {
  return std::make_unique<ProcTree>(root);
}

}  // namespace orvanta::platform
