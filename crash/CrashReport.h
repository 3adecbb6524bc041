#pragma once  // The crash report's text: module lookup, path normalisation, hex dumps and layout.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvanta::crash {

/// Bytes of stack and of code shown in a report.
inline constexpr std::size_t kDumpBytes = 128;
/// The report text keeps at most this many UTF-16 code units.
inline constexpr std::size_t kMaxReportLength = 2048;
/// A module path keeps at most this many UTF-16 code units.
inline constexpr std::size_t kMaxModulePath = 259;
/// The module name shown when no loaded module holds the fault address.
inline constexpr std::u16string_view kUnknownModule = u"{Unknown}";

/// One loaded module of a process.
struct ModuleRecord {
  std::uint32_t ProcessId = 0;
  std::uint64_t ModuleHandle = 0;
  std::u16string Path;  // at most kMaxModulePath characters
  std::uint64_t ImageSize = 0;
  std::uint64_t Base = 0;
};

/// The outcome of `FindModuleContaining`.
struct ModuleLookup {
  bool Found = false;
  ModuleRecord Module;
};

/// The registers a report shows, in its order.
struct ReportRegisters {
  std::uint64_t Rax = 0, Rbx = 0, Rcx = 0, Rdx = 0, Rsi = 0, Rdi = 0, Rbp = 0, Rsp = 0, Rip = 0;
};

/// What a report says about one fault.
struct ReportFacts {
  std::uint32_t ExceptionCode = 0;
  std::uint64_t ExceptionAddress = 0;
  ReportRegisters Registers;
};

/// A module path in drive-letter form, cut to kMaxModulePath characters:
///  1. a second character ":" leaves the path as it is;
///  2. else a ":" from the third character on keeps the path from the character before the first
///     such colon (drops an object-manager prefix such as "\??\");
///  3. else "\systemroot" (ASCII case ignored) is replaced, with everything before it, by
///     `system_directory`;
///  4. else a leading "\" gets the first two characters of `system_directory` in front;
///  5. else the path is left as it is.
[[nodiscard]] std::u16string NormalizeModulePath(std::u16string_view path,
                                                 std::u16string_view system_directory);

/// Each byte as two upper-case hex digits, single spaces between them; with group_size > 0, two
/// more spaces before every byte whose index is a multiple of group_size (also the first).
[[nodiscard]] std::u16string FormatHexDump(std::span<const std::uint8_t> bytes, int group_size);

/// The text after the last "\" or "/" of a path (the whole path when it has neither).
[[nodiscard]] std::u16string ModuleFileName(std::u16string_view path);

/// The report in its fixed layout, cut to kMaxReportLength characters (never inside a
/// surrogate pair).
[[nodiscard]] std::u16string FormatCrashReport(const ReportFacts& facts,
                                               std::u16string_view module_name,
                                               std::u16string_view stack_dump,
                                               std::u16string_view code_dump);

/// Walks the loaded modules of process `process_id` and records in `lookup` the first whose
/// range [Base, Base + ImageSize) holds `address`; lookup.Found is false when none does.
/// Returns 1 when a walk ran, 0 when none could (only the own process can be walked). The
/// loader reports real paths, so they are copied unchanged (cut to kMaxModulePath).
int FindModuleContaining(std::uint32_t process_id, std::uint64_t address, ModuleLookup& lookup);

/// The 128 bytes at `address` of the own memory as a hex dump, or the empty text when any of
/// them is unreadable.
[[nodiscard]] std::u16string DumpOwnMemory(std::uint64_t address, int group_size);

/// The whole report of the own process for `facts`: module lookup, stack dump at RSP (groups of
/// four), code dump at RIP (no groups).
[[nodiscard]] std::u16string BuildCrashReport(const ReportFacts& facts);

}  // namespace orvanta::crash
