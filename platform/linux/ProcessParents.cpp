#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>

#include "platform/ProcessFamily.h"
#include "util/Ascii.h"

namespace orvanta::platform {
namespace {

// /proc/PID/stat: "PID (COMMAND) STATE PPID ...". The command may hold spaces and ")", so the
// fields after it are found from the last ")".
class ProcParents final : public ProcessParents {
 public:
  explicit ProcParents(std::string_view root) : root_(root) {}

  bool ParentOf(std::uint32_t pid, std::uint32_t& parent) override {
    const std::string path = root_ + "/" + std::to_string(pid) + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    std::array<char, 1024> line{};
    const ssize_t got = read(fd, line.data(), line.size());
    close(fd);
    if (got <= 0) return false;
    std::string_view text(line.data(), static_cast<std::size_t>(got));
    const std::size_t close_paren = text.rfind(')');
    if (close_paren == std::string_view::npos) return false;
    text.remove_prefix(close_paren + 1);
    // " S 1234 ..."
    if (text.size() < 4 || text[0] != ' ' || text[2] != ' ') return false;
    text.remove_prefix(3);
    std::uint64_t value = 0;
    if (!util::TakeDecimal(text, value, 10) || value > 0xFFFFFFFFu) return false;
    parent = static_cast<std::uint32_t>(value);
    return true;
  }

 private:
  std::string root_;
};

}  // namespace

std::unique_ptr<ProcessParents> OpenProcessParents(std::string_view root) {
  return std::make_unique<ProcParents>(root);
}

}  // namespace orvanta::platform
