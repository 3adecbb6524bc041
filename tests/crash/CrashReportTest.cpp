/*
 * Checks how a crash report is built, from the text helpers up to the complete report.
 * NormalizeModulePath, FormatHexDump and ModuleFileName are tested on plain values, and
 * FormatCrashReport on fixed facts with ready-made dumps. FindModuleContaining and DumpOwnMemory
 * work on the running process, so their tests use addresses of real functions and of pages mapped
 * for the purpose. BuildCrashReport joins these steps, and its test looks only for the parts that
 * depend on the process.
 */
#include "crash/CrashReport.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <numeric>
#include <string>

#include <gtest/gtest.h>

#include "platform/File.h"
#include "platform/ProcessInfo.h"
#include "util/Utf16.h"

namespace orvanta::crash {
namespace {

// Converting to UTF-8 lets failures print as readable text and allows comparison with narrow
// literals.
std::string Utf8(std::u16string_view text) {
  return util::ToUtf8(text);
}

// Byte i holds the value i, from 00 to 7F, so a skipped, repeated or swapped byte changes the
// dump.
std::array<std::uint8_t, kDumpBytes> CountingBytes() {
  std::array<std::uint8_t, kDumpBytes> bytes{};
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

// Two hex digits of `value`, as the dumps write them.
std::u16string Pair(int value) {
  // For 0x7E the high four bits give 7 and the low four give E, so the result is "7E".
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  return {kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
}

// The order of the rules matters. A colon as second character leaves the path alone, even with
// SystemRoot in it. Otherwise the text is kept from the character before the first colon, so
// "ab:c" becomes "b:c". Without a colon, \SystemRoot in any case is replaced by the system
// directory and whatever stands before it is dropped. Any other leading backslash gets "C:" in
// front, and the remaining paths stay as they are. A colon in first place has no drive letter
// before it and changes nothing.
TEST(NormalizeModulePath, FiveRules) {
  struct Case {
    const char* name;
    std::u16string path;
    std::u16string expected;
  };
  const std::u16string system_directory = u"C:\\Windows";
  const Case kCases[] = {
      {"drive_letter_unchanged", u"C:\\Program Files\\app.exe", u"C:\\Program Files\\app.exe"},
      {"drive_letter_wins_over_systemroot", u"D:\\SystemRoot\\x.dll", u"D:\\SystemRoot\\x.dll"},
      {"object_manager_prefix_dropped", u"\\??\\C:\\Windows\\system32\\ntdll.dll",
       u"C:\\Windows\\system32\\ntdll.dll"},
      {"colon_at_third_character", u"ab:c", u"b:c"},
      {"first_colon_counts", u"\\\\?\\E:\\a:b", u"E:\\a:b"},
      {"systemroot_replaced", u"\\SystemRoot\\System32\\ntdll.dll",
       u"C:\\Windows\\System32\\ntdll.dll"},
      {"systemroot_any_case", u"\\sYsTeMrOoT\\a.dll", u"C:\\Windows\\a.dll"},
      {"systemroot_inside_drops_prefix", u"x\\systemroot\\y.dll", u"C:\\Windows\\y.dll"},
      {"leading_backslash_gets_drive", u"\\Device\\HarddiskVolume1\\a.dll",
       u"C:\\Device\\HarddiskVolume1\\a.dll"},
      {"relative_unchanged", u"plain.dll", u"plain.dll"},
      {"posix_path_unchanged", u"/usr/lib/libc.so.6", u"/usr/lib/libc.so.6"},
      {"empty_unchanged", u"", u""},
      {"single_colon_first", u":", u":"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8(NormalizeModulePath(c.path, system_directory)), Utf8(c.expected));
  }
}

// The limit applies to the result, not to the input. The SystemRoot case has 12 + 255 = 267
// characters and becomes 11 + 255 = 266 before the cut. Cutting the input to 259 first would leave
// 258, and the size check would fail. In the prefix case, an early cut would lose four characters
// in the same way.
TEST(NormalizeModulePath, ResultsAreCutTo259Characters) {
  struct Case {
    const char* name;
    std::u16string path;
    std::u16string expected_start;
  };
  const std::u16string long_tail(400, u'a');
  const Case kCases[] = {
      {"long_drive_path", u"C:\\" + long_tail, u"C:\\aaa"},
      {"systemroot_grows_past_limit", u"\\SystemRoot\\" + std::u16string(255, u'b'),
       u"C:\\Windows\\bbb"},
      {"prefix_before_drive", u"\\??\\C:\\" + long_tail, u"C:\\aaa"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::u16string result = NormalizeModulePath(c.path, u"C:\\Windows");
    EXPECT_EQ(result.size(), kMaxModulePath);
    EXPECT_EQ(Utf8(result.substr(0, c.expected_start.size())), Utf8(c.expected_start));
  }
}

TEST(FormatHexDump, StackAndCodeLayouts) {
  const auto bytes = CountingBytes();

  const std::u16string stack = FormatHexDump(bytes, 4);
  EXPECT_EQ(Utf8(stack.substr(0, 19)), "  00 01 02 03   04 ");
  // Built independently: groups of four, three spaces between groups, two in front.
  std::u16string expected_stack;
  // Every byte but the first has one space before it, and the first byte of a group gets two more.
  // Byte 0 therefore has two spaces in front, byte 1 has one and byte 4 has three.
  for (int i = 0; i < 128; ++i) {
    if (i > 0) expected_stack += u' ';
    if (i % 4 == 0) expected_stack += u"  ";
    expected_stack += Pair(i);
  }
  EXPECT_EQ(Utf8(stack), Utf8(expected_stack));
  // That is 256 digits, 127 separators and two extra spaces for each of the 32 groups, 447
  // characters in all.
  EXPECT_EQ(stack.size(), 2u * 128 + 127 + 2 * 32);

  // A group size of 0 turns grouping off, which leaves single spaces only and nothing in front:
  // 256 + 127 = 383 characters.
  const std::u16string code = FormatHexDump(bytes, 0);
  EXPECT_EQ(Utf8(code.substr(0, 12)), "00 01 02 03 ");
  EXPECT_EQ(code.size(), 2u * 128 + 127);
  EXPECT_EQ(Utf8(code.substr(code.size() - 5)), "7E 7F");
  EXPECT_EQ(code.find(u"  "), std::u16string::npos);
}

TEST(FormatHexDump, UpperCaseDigitsAndOtherGroupSizes) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 4> bytes;
    int group_size;
    const char* expected;
  };
  // With groups of two, the bytes at index 0 and 2 open a group, hence the wider gap before 10. A
  // negative size gives the same plain layout as 0.
  const Case kCases[] = {
      {"upper_case", {0xAB, 0xCD, 0xEF, 0x0A}, 0, "AB CD EF 0A"},
      {"groups_of_two", {0xFF, 0x00, 0x10, 0x01}, 2, "  FF 00   10 01"},
      {"negative_group_is_none", {1, 2, 3, 4}, -4, "01 02 03 04"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8(FormatHexDump(c.bytes, c.group_size)), c.expected);
  }
}

TEST(ModuleFileName, TextAfterTheLastSeparator) {
  struct Case {
    const char* name;
    std::u16string path;
    const char* expected;
  };
  // Both separators count and the later one decides: in "a/b\c.so" the backslash comes after the
  // slash. A path that ends in a separator has an empty file name; the folder name is not used
  // instead.
  const Case kCases[] = {
      {"backslash", u"C:\\Windows\\system32\\ntdll.dll", "ntdll.dll"},
      {"slash", u"/usr/lib/x86_64-linux-gnu/libc.so.6", "libc.so.6"},
      {"mixed_last_wins", u"a/b\\c.so", "c.so"},
      {"no_separator", u"orvanta", "orvanta"},
      {"trailing_separator", u"/usr/lib/", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8(ModuleFileName(c.path)), c.expected);
  }
}

ReportFacts SampleFacts() {
  ReportFacts facts;
  facts.ExceptionCode = 0xB;
  facts.ExceptionAddress = 0x55d0c0ffee12ULL;
  // The values are given by position, in the order RAX, RBX, RCX, RDX, RSI, RDI, RBP, RSP, RIP, so
  // reordering the members of the register struct would change their meaning here. All but RIP
  // differ from each other and vary in length, which exposes swapped registers and missing leading
  // zeros.
  facts.Registers = {0x1,
                     0x22,
                     0x333,
                     0x4444,
                     0xA5,
                     0xB6,
                     0x7ffc0000aa00ULL,
                     0x7ffc0000a9f0ULL,
                     0x55d0c0ffee12ULL};
  return facts;
}

TEST(FormatCrashReport, FixedLayout) {
  // The module name and the dumps go in unchanged; the formatter adds the labels, pads the code to
  // 8 digits and the addresses to 16, and ends every line, the last included, with CR LF.
  const std::u16string text = FormatCrashReport(SampleFacts(), u"orvanta", u"  00 01", u"C3");
  EXPECT_EQ(Utf8(text),
            "Exception 0000000B at address 000055D0C0FFEE12 in module orvanta\r\n"
            "Registers: \r\n"
            "RAX=0000000000000001 RBX=0000000000000022 RCX=0000000000000333 "
            "RDX=0000000000004444\r\n"
            "RSI=00000000000000A5 RDI=00000000000000B6 RBP=00007FFC0000AA00 "
            "RSP=00007FFC0000A9F0\r\n"
            "RIP=000055D0C0FFEE12\r\n"
            "Stack Data:   00 01\r\n"
            "Code Data: C3\r\n");
}

TEST(FormatCrashReport, CutAt2048Characters) {
  struct Case {
    const char* name;
    std::u16string module_name;
    std::size_t expected_size;
  };
  const std::u16string header = u"Exception 0000000B at address 000055D0C0FFEE12 in module ";
  // A module name that puts a surrogate pair across the limit loses the whole pair.
  std::u16string split_pair(kMaxReportLength - header.size() - 1, u'x');
  // The header has 57 characters, so 2048 - 57 - 1 = 1990 letters fill the text up to 2047. The
  // first half of the pair would be character 2048 and the second 2049. Keeping only the first
  // would leave invalid UTF-16, so the result stops at 2047.
  split_pair += u"\U0001F600";
  const Case kCases[] = {
      {"long_module_name", std::u16string(3000, u'm'), kMaxReportLength},
      {"surrogate_pair_at_limit", split_pair, kMaxReportLength - 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::u16string text = FormatCrashReport(SampleFacts(), c.module_name, u"", u"");
    EXPECT_EQ(text.size(), c.expected_size);
    EXPECT_EQ(Utf8(text.substr(0, header.size())), Utf8(header));
  }
}

// Never called; its address stands for code inside this executable.
int ProbeFunction() {
  return 42;
}

TEST(FindModuleContaining, FindsTheModuleOfAnAddress) {
  // The lookup by name gives the address inside the C library itself. Taking the address of getpid
  // directly could give a stub in the executable.
  void* libc_function = dlsym(RTLD_DEFAULT, "getpid");
  ASSERT_NE(libc_function, nullptr);
  struct Case {
    const char* name;
    std::uint64_t address;
    bool found;
    std::string file_name_start;
  };
  const std::string own_name = Utf8(ModuleFileName(platform::ModulePath()));
  const Case kCases[] = {
      {"own_executable", reinterpret_cast<std::uintptr_t>(&ProbeFunction), true, own_name},
      {"shared_library", reinterpret_cast<std::uintptr_t>(libc_function), true, "libc.so"},
      {"address_zero", 0, false, ""},
      {"top_of_address_space", UINT64_MAX, false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ModuleLookup lookup;
    // The result 1 means that the modules could be walked, even when none of them holds the
    // address. Found tells whether there was a match.
    EXPECT_EQ(FindModuleContaining(platform::CurrentProcessId(), c.address, lookup), 1);
    ASSERT_EQ(lookup.Found, c.found);
    if (!c.found) continue;
    const std::string file_name = Utf8(ModuleFileName(lookup.Module.Path));
    // Only the start is compared, because a library's file name may go on with a version, as in
    // libc.so.6.
    EXPECT_EQ(file_name.substr(0, c.file_name_start.size()), c.file_name_start);
    // The base is checked before the subtraction because the values are unsigned: an address below
    // the base would wrap to a huge offset. The strict comparison that follows excludes the first
    // address after the image.
    EXPECT_LE(lookup.Module.Base, c.address);
    EXPECT_LT(c.address - lookup.Module.Base, lookup.Module.ImageSize);
    EXPECT_EQ(lookup.Module.ProcessId, platform::CurrentProcessId());
  }
}

TEST(FindModuleContaining, OtherProcessesCannotBeWalked) {
  ModuleLookup lookup;
  // Set beforehand so that the test proves a refused call clears an old match instead of leaving
  // it.
  lookup.Found = true;
  EXPECT_EQ(FindModuleContaining(platform::CurrentProcessId() + 1,
                                 reinterpret_cast<std::uintptr_t>(&ProbeFunction), lookup),
            0);
  EXPECT_FALSE(lookup.Found);
}

// Two pages, the second one made unreadable.
class GuardedPages {
 public:
  GuardedPages() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // On failure base_ stays null, which ok() reports and the destructor uses to skip the
    // unmapping.
    if (p == MAP_FAILED) return;
    base_ = static_cast<std::uint8_t*>(p);
    mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~GuardedPages() {
    if (base_ != nullptr) munmap(base_, 2 * page_);
  }
  // The object owns its mapping, so a copy would unmap the same pages a second time.
  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;
  // One past the last readable byte, which is also the first byte of the protected page.
  [[nodiscard]] std::uint8_t* ReadableEnd() const { return base_ + page_; }
  [[nodiscard]] bool ok() const { return base_ != nullptr; }

 private:
  std::size_t page_;
  std::uint8_t* base_ = nullptr;
};

TEST(DumpOwnMemory, ReadsAllOrNothing) {
  GuardedPages pages;
  ASSERT_TRUE(pages.ok());
  const auto bytes = CountingBytes();
  // The bytes end exactly at the page border, so moving the start address by one already reaches
  // the protected page.
  std::copy(bytes.begin(), bytes.end(), pages.ReadableEnd() - kDumpBytes);
  struct Case {
    const char* name;
    std::uint64_t address;
    bool readable;
  };
  const auto end = reinterpret_cast<std::uintptr_t>(pages.ReadableEnd());
  // A dump needs all 128 bytes. Starting one byte later leaves 127 readable and one protected, and
  // the result must be empty, not shortened. In the last case the address plus 128 passes the top
  // of the 64-bit range and wraps round to a small number.
  const Case kCases[] = {
      {"last_128_readable_bytes", end - kDumpBytes, true},
      {"one_byte_past_readable", end - kDumpBytes + 1, false},
      {"straddles_into_protected_page", end - 64, false},
      {"address_zero", 0, false},
      {"wraps_around", UINT64_MAX - 10, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::u16string dump = DumpOwnMemory(c.address, 4);
    if (c.readable) {
      EXPECT_EQ(Utf8(dump), Utf8(FormatHexDump(bytes, 4)));
    } else {
      EXPECT_TRUE(dump.empty());
    }
  }
}

TEST(BuildCrashReport, FillsModuleAndDumpsFromTheOwnProcess) {
  const auto stack = CountingBytes();
  // Only the first byte is C3 and the rest are zero, so the code dump begins C3 00 00. With 200
  // bytes the array is longer than one dump.
  const std::array<std::uint8_t, 200> code{0xC3};
  struct Case {
    const char* name;
    std::uint64_t address, rsp, rip;
    std::string module_part, stack_part, code_part;
  };
  const std::string own_name = Utf8(ModuleFileName(platform::ModulePath()));
  // The second case uses low addresses where no module is loaded and nothing can be read. The
  // report is still complete: the module becomes {Unknown} and each dump is empty after its label.
  const Case kCases[] = {
      {"all_known", reinterpret_cast<std::uintptr_t>(&ProbeFunction),
       reinterpret_cast<std::uintptr_t>(stack.data()),
       reinterpret_cast<std::uintptr_t>(code.data()), "in module " + own_name + "\r\n",
       "Stack Data:   00 01 02 03   04", "Code Data: C3 00 00"},
      {"nothing_readable_nothing_found", 8, 16, 24, "in module {Unknown}\r\n", "Stack Data: \r\n",
       "Code Data: \r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ReportFacts facts;
    facts.ExceptionAddress = c.address;
    facts.Registers.Rsp = c.rsp;
    facts.Registers.Rip = c.rip;
    const std::string text = Utf8(BuildCrashReport(facts));
    EXPECT_NE(text.find(c.module_part), std::string::npos) << text;
    EXPECT_NE(text.find(c.stack_part), std::string::npos) << text;
    EXPECT_NE(text.find(c.code_part), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace orvanta::crash
