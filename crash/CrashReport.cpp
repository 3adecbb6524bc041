/*
 * Gathers what a crash report shows and lays it out as text. BuildCrashReport takes the faulting
 * registers, dumps the process's own memory at RSP and RIP, finds the module around the exception
 * address and gives the pieces to FormatCrashReport. A lookup or read that reports failure leaves
 * a placeholder or an empty field, so the report still comes out. Nothing is kept between calls.
 */
#include "crash/CrashReport.h"

#include <array>
#include <cstdio>

#include "platform/ProcessInfo.h"
#include "util/Utf16.h"

namespace orvanta::crash {
namespace {

std::u16string CutTo(std::u16string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  text.resize(limit);
  // Never leave half of a surrogate pair at the end.
  if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
  return text;
}

std::size_t FindIgnoringCase(std::u16string_view text, std::u16string_view what) {
  if (what.size() > text.size()) return std::u16string_view::npos;
  for (std::size_t i = 0; i + what.size() <= text.size(); ++i) {
    if (util::EqualsIgnoreCase(text.substr(i, what.size()), what)) return i;
  }
  return std::u16string_view::npos;
}

// digits is a minimum width: 0x1F with 8 gives "0000001F", and a wider value keeps its further
// digits. A 64-bit value needs 16 digits and the terminator, which fit the buffer.
std::u16string Hex(std::uint64_t value, int digits) {
  std::array<char, 24> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%0*llX", digits,
                static_cast<unsigned long long>(value));
  return util::FromAscii(buffer.data());
}

}  // namespace

std::u16string NormalizeModulePath(std::u16string_view path, std::u16string_view system_directory) {
  std::u16string result;
  if (path.size() >= 2 && path[1] == u':') {
    result = path;
  } else if (const auto colon = path.size() > 2 ? path.find(u':', 2) : std::u16string_view::npos;
             colon != std::u16string_view::npos) {
    result = path.substr(colon - 1);
  } else if (const auto root = FindIgnoringCase(path, u"\\systemroot");
             root != std::u16string_view::npos) {
    // 11 is the length of "\systemroot": with "C:\Windows", "\SystemRoot\a.dll" becomes
    // "C:\Windows\a.dll".
    result = std::u16string(system_directory) + std::u16string(path.substr(root + 11));
  } else if (!path.empty() && path[0] == u'\\') {
    result = std::u16string(system_directory.substr(0, 2)) + std::u16string(path);
  } else {
    result = path;
  }
  return CutTo(std::move(result), kMaxModulePath);
}

std::u16string FormatHexDump(std::span<const std::uint8_t> bytes, int group_size) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  text.reserve(bytes.size() * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += u' ';
    // The group test comes first so that a group_size of 0 never reaches the remainder. Bytes 01
    // to 05 in groups of four give two leading spaces, and three spaces between 04 and 05.
    if (group_size > 0 && i % static_cast<std::size_t>(group_size) == 0) text += u"  ";
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::u16string ModuleFileName(std::u16string_view path) {
  const auto last = path.find_last_of(u"\\/");
  return std::u16string(last == std::u16string_view::npos ? path : path.substr(last + 1));
}

std::u16string FormatCrashReport(const ReportFacts& facts, std::u16string_view module_name,
                                 std::u16string_view stack_dump, std::u16string_view code_dump) {
  const ReportRegisters& r = facts.Registers;
  std::u16string text;
  text += u"Exception " + Hex(facts.ExceptionCode, 8) + u" at address " +
          Hex(facts.ExceptionAddress, 16) + u" in module ";
  text += module_name;
  text += u"\r\nRegisters: \r\n";
  text += u"RAX=" + Hex(r.Rax, 16) + u" RBX=" + Hex(r.Rbx, 16) + u" RCX=" + Hex(r.Rcx, 16) +
          u" RDX=" + Hex(r.Rdx, 16) + u"\r\n";
  text += u"RSI=" + Hex(r.Rsi, 16) + u" RDI=" + Hex(r.Rdi, 16) + u" RBP=" + Hex(r.Rbp, 16) +
          u" RSP=" + Hex(r.Rsp, 16) + u"\r\n";
  text += u"RIP=" + Hex(r.Rip, 16) + u"\r\n";
  text += u"Stack Data: ";
  text += stack_dump;
  text += u"\r\nCode Data: ";
  text += code_dump;
  text += u"\r\n";
  // The cut takes text from the end, so the code dump suffers first. Full dumps take 447
  // characters in groups of four and 383 without groups.
  return CutTo(std::move(text), kMaxReportLength);
}

int FindModuleContaining(std::uint32_t process_id, std::uint64_t address, ModuleLookup& lookup) {
  // Cleared first so that a reused lookup cannot keep an earlier module.
  lookup = ModuleLookup{};
  if (process_id != platform::CurrentProcessId()) return 0;
  const bool walked = platform::EnumerateLoadedModules([&](const platform::LoadedModule& module) {
    // Unsigned range test; a module at the very top of the address space cannot wrap.
    if (address < module.Base || address - module.Base >= module.ImageSize) return true;
    lookup.Found = true;
    lookup.Module.ProcessId = process_id;
    lookup.Module.ModuleHandle = module.Handle;
    lookup.Module.Path = CutTo(module.Path, kMaxModulePath);
    lookup.Module.ImageSize = module.ImageSize;
    lookup.Module.Base = module.Base;
    return false;
  });
  // A result of 1 does not mean a hit: callers must test Found too.
  return walked ? 1 : 0;
}

std::u16string DumpOwnMemory(std::uint64_t address, int group_size) {
  std::array<std::uint8_t, kDumpBytes> bytes{};
  if (!platform::ReadOwnMemory(address, bytes)) return {};
  return FormatHexDump(bytes, group_size);
}

std::u16string BuildCrashReport(const ReportFacts& facts) {
  std::u16string module_name(kUnknownModule);
  const std::u16string stack_dump = DumpOwnMemory(facts.Registers.Rsp, 4);
  const std::u16string code_dump = DumpOwnMemory(facts.Registers.Rip, 0);
  ModuleLookup lookup;
  // The module is sought by the exception address, not by RIP, which the code dump uses; where the
  // two differ, name and dump describe different places.
  if (FindModuleContaining(platform::CurrentProcessId(), facts.ExceptionAddress, lookup) == 1 &&
      lookup.Found) {
    module_name = ModuleFileName(lookup.Module.Path);
  }
  return FormatCrashReport(facts, module_name, stack_dump, code_dump);
}

}  // namespace orvanta::crash
