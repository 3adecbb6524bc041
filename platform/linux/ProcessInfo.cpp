#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/File.h"
#include "platform/ProcessInfo.h"
#include "util/Utf16.h"

namespace orvanta::platform {
namespace {

struct WalkState {
  const std::function<bool(const LoadedModule&)>* visit;
  bool stopped = false;
};

int VisitObject(dl_phdr_info* info, std::size_t /*size*/, void* data) {
  auto& state = *static_cast<WalkState*>(data);
  std::uint64_t low = UINT64_MAX;
  std::uint64_t high = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uint64_t start = info->dlpi_addr + segment.p_vaddr;
    low = std::min(low, start);
    high = std::max(high, start + segment.p_memsz);
  }
  if (low >= high) return 0;  // nothing mapped

  LoadedModule module;
  const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  // The loader reports the main program with an empty name.
  module.Path = name.empty() ? ModulePath() : util::FromUtf8(name);
  module.Handle = info->dlpi_addr;
  module.Base = low;
  module.ImageSize = high - low;
  if (!(*state.visit)(module)) {
    state.stopped = true;
    return 1;
  }
  return 0;
}

}  // namespace

bool EnumerateLoadedModules(const std::function<bool(const LoadedModule&)>& visit) {
  WalkState state{&visit};
  dl_iterate_phdr(VisitObject, &state);
  return true;
}

bool ReadOwnMemory(std::uint64_t address, std::span<std::uint8_t> bytes) {
  if (bytes.empty()) return true;
  if (address > UINT64_MAX - bytes.size()) return false;
  // process_vm_readv on the own process reads through the page tables without faulting; a
  // partial count means part of the range is not mapped or not readable.
  iovec local{bytes.data(), bytes.size()};
  iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), bytes.size()};
  ssize_t copied;
  do {
    copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  } while (copied < 0 && errno == EINTR);
  if (copied >= 0 || (errno != ENOSYS && errno != EPERM)) {
    return copied == static_cast<ssize_t>(bytes.size());
  }
  // Where the call is filtered out, /proc/self/mem gives the same all-or-nothing answer.
  const int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(address + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return done == bytes.size();
}

std::uint32_t CurrentProcessId() {
  return static_cast<std::uint32_t>(getpid());
}

}  // namespace orvanta::platform
