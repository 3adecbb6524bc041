#pragma once  // The own process as the crash report sees it: loaded modules and raw memory reads.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace orvanta::platform {

/// One module (the executable or a shared object) mapped into the own process.
struct LoadedModule {
  std::u16string Path;      // full path; the executable's own path for the main program
  std::uint64_t Handle;     // the loader's load bias for the module
  std::uint64_t Base;       // lowest address of its loaded segments
  std::uint64_t ImageSize;  // bytes from Base to the end of its highest loaded segment
};

/// Calls `visit` for each loaded module in the loader's order until it returns false.
/// Returns false when the module list cannot be walked at all.
bool EnumerateLoadedModules(const std::function<bool(const LoadedModule&)>& visit);

/// Copies bytes.size() bytes of the own process's memory at `address` into `bytes`. The read
/// succeeds or fails as a whole: false when any byte of the range is unreadable (then the
/// contents of `bytes` are unspecified).
[[nodiscard]] bool ReadOwnMemory(std::uint64_t address, std::span<std::uint8_t> bytes);

/// The own process id.
[[nodiscard]] std::uint32_t CurrentProcessId();

}  // namespace orvanta::platform
