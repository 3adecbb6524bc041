/*
 * Provokes real signals and C++ exceptions inside CallGuarded and checks that the call yields
 * zero, that the filter learns the cause and the owner, and that execution goes on or ends as the
 * filter decides. The fixture installs a filter that writes to one global log, which each fixture
 * test starts with empty. Cases that end the process run as death tests in a child process. The
 * last test follows the same path through a window whose handler faults.
 */
#include "platform/FaultGuard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/Window.h"
#include "tests/support/TempDir.h"

namespace orvanta::platform {
namespace {

// Faults made on purpose; the sanitizers must not report them before the signal arrives.
__attribute__((no_sanitize("address", "undefined"))) int ReadBadAddress() {
  // The volatile variable keeps the compiler from seeing a constant bad address and dropping the
  // read. The value 64 is what the tests later expect as FaultAddress.
  volatile std::uintptr_t address = 64;
  return *reinterpret_cast<volatile int*>(address);
}
__attribute__((no_sanitize("undefined"))) int DivideByZero() {
  volatile int zero = 0;
  volatile int one = 1;
  return one / zero;
}
int ExecuteIllegal() {
  __builtin_trap();
}
// Reading a mapped page past the end of a file raises SIGBUS.
__attribute__((no_sanitize("address"))) int ReadPastMappedFile() {
  FILE* file = std::tmpfile();
  if (file == nullptr) return -1;
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(file), 0);
  // The mapping outlives the closed file. The file is empty, so even the first byte of the page
  // lies past its end.
  std::fclose(file);
  if (page == MAP_FAILED) return -1;
  return *static_cast<volatile char*>(page);
}

// The filter of the tests: records every call and returns a fixed decision.
struct FilterLog {
  std::vector<FaultInfo> faults;
  std::vector<WindowHandle> owners;
};
// Global because the filter is a plain function and has no context argument to carry a log.
FilterLog g_log;
FaultDecision RecordingFilter(const FaultInfo& fault, WindowHandle owner) {
  g_log.faults.push_back(fault);
  g_log.owners.push_back(owner);
  return FaultDecision::Continue;
}

class FaultGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = {};
    SetFaultFilter(RecordingFilter);
  }
  void TearDown() override { SetFaultFilter(nullptr); }
};

WindowHandle Owner() {
  return reinterpret_cast<WindowHandle>(std::uintptr_t{0x1234});
}

TEST_F(FaultGuardTest, ANormalCallReturnsItsResultAndCallsNoFilter) {
  EXPECT_EQ(CallGuarded(Owner(), [] { return 17; }), 17);
  EXPECT_TRUE(g_log.faults.empty());
}

TEST_F(FaultGuardTest, EachFaultKindIsCaughtRecordedAndGivesResultZero) {
  struct Case {
    const char* name;
    int (*fault)();
    FaultKind kind;
    // For a signal this is the signal number, for an exception kCppExceptionCode.
    std::uint32_t code;
    const char* description;
  };
  const Case kCases[] = {
      {"segv", ReadBadAddress, FaultKind::Signal, SIGSEGV, "SIGSEGV"},
      {"fpe", DivideByZero, FaultKind::Signal, SIGFPE, "SIGFPE"},
      {"ill", ExecuteIllegal, FaultKind::Signal, SIGILL, "SIGILL"},
      {"bus", ReadPastMappedFile, FaultKind::Signal, SIGBUS, "SIGBUS"},
      {"exception", []() -> int { throw std::runtime_error("broken record"); },
       FaultKind::CppException, kCppExceptionCode, "broken record"},
      {"non_standard_exception", []() -> int { throw 5; }, FaultKind::CppException,
       kCppExceptionCode, "unknown exception"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    g_log = {};
    // Adding 1000 separates a caught fault from a plain return: a helper that fails its setup
    // returns -1, giving 999 and not 0.
    EXPECT_EQ(CallGuarded(Owner(), [&] { return c.fault() + 1000; }), 0);
    ASSERT_EQ(g_log.faults.size(), 1u);
    const FaultInfo& fault = g_log.faults[0];
    EXPECT_EQ(g_log.owners[0], Owner());
    EXPECT_EQ(fault.Kind, c.kind);
    EXPECT_EQ(fault.ExceptionCode, c.code);
    EXPECT_STREQ(fault.Description, c.description);
    if (c.kind == FaultKind::Signal) {
      EXPECT_EQ(fault.SignalNumber, static_cast<int>(c.code));
      EXPECT_TRUE(fault.HasContext);
      EXPECT_NE(fault.Registers.Rsp, 0u);
      // For a signal ExceptionAddress is the faulting instruction, while FaultAddress is the
      // memory it touched.
      EXPECT_EQ(fault.ExceptionAddress, fault.Registers.Rip);
      EXPECT_NE(fault.ExceptionAddress, 0u);
    } else {
      EXPECT_EQ(fault.SignalNumber, 0);
      EXPECT_FALSE(fault.HasContext);
    }
  }
}

TEST_F(FaultGuardTest, ASegmentationFaultRecordsTheFaultingAddress) {
  CallGuarded(Owner(), [] { return ReadBadAddress(); });
  ASSERT_EQ(g_log.faults.size(), 1u);
  EXPECT_EQ(g_log.faults[0].FaultAddress, 64u);
  EXPECT_EQ(LastFault().FaultAddress, 64u);
}

TEST_F(FaultGuardTest, TheInnermostGuardCatchesAndTheOuterCallGoesOn) {
  const auto inner_owner = reinterpret_cast<WindowHandle>(std::uintptr_t{0x99});
  int after_inner = 0;
  const MessageResult outer = CallGuarded(Owner(), [&] {
    const MessageResult inner = CallGuarded(inner_owner, [] { return ReadBadAddress(); });
    after_inner = 1;
    // The inner guard gave 0, so the outer result is 0 + 5 = 5.
    return inner + 5;
  });
  EXPECT_EQ(outer, 5);
  EXPECT_EQ(after_inner, 1);
  // A single entry shows that the filter was not called again for the outer guard once the inner
  // one had handled the fault.
  ASSERT_EQ(g_log.owners.size(), 1u);
  EXPECT_EQ(g_log.owners[0], inner_owner);
  // The guard still works after a caught signal (the signal mask was restored).
  EXPECT_EQ(CallGuarded(Owner(), [] { return DivideByZero(); }), 0);
  EXPECT_EQ(g_log.faults.size(), 2u);
}

FaultDecision TerminatingFilter(const FaultInfo&, WindowHandle) {
  return FaultDecision::Terminate;
}

TEST(FaultGuardDeathTest, TerminateEndsTheProcessWithExitCodeOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0 would mean that the guard returned to its caller, so 1 tells that the Terminate
  // decision ended the process.
  EXPECT_EXIT(
      {
        SetFaultFilter(TerminatingFilter);
        CallGuarded(Owner(), [] { return ReadBadAddress(); });
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(FaultGuardDeathTest, TheDefaultFilterReportsOnStderrAndGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Code 7 shows that control came back with a zero result, 8 that the result was something else.
  EXPECT_EXIT(
      {
        SetFaultFilter(nullptr);
        const MessageResult r =
            CallGuarded(Owner(), []() -> int { throw std::logic_error("bad state"); });
        std::exit(r == 0 ? 7 : 8);
      },
      ::testing::ExitedWithCode(7), "exception \\(bad state\\)");
}

TEST(FaultGuardDeathTest, AFaultOutsideAnyGuardStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CallGuarded(Owner(), [] { return 0; });  // the guard's handlers are installed
  EXPECT_DEATH(ReadBadAddress(), "");
}

// A window whose handler faults: WindowProcedure guards it with the window as owner.
class FaultingWindow : public WindowBase {
 public:
  MessageResult WindowProc(std::uint32_t message, WParam wparam, LParam lparam) override {
    if (message == kWmUser) return ReadBadAddress();
    // Thrown before the base class sees the message, so the unbinding checked below cannot depend
    // on this handler finishing.
    if (message == kWmDestroy) throw std::runtime_error("destroy failed");
    return WindowBase::WindowProc(message, wparam, lparam);
  }
};

TEST_F(FaultGuardTest, WindowProcedureGuardsTheHandlerAndStillUnbindsAtDestroy) {
  FaultingWindow window;
  window.SetClassName(u"FaultingWindowClass");
  window.RegisterWindowClass();
  const WindowHandle handle = CreateHiddenWindow(u"FaultingWindowClass", &window);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(SendMessage(handle, kWmUser, 0, 0), 0);
  ASSERT_EQ(g_log.owners.size(), 1u);
  EXPECT_EQ(g_log.owners[0], handle);
  EXPECT_EQ(WindowMap().Find(handle), &window);  // the map is left as it was

  EXPECT_TRUE(DestroyWindow(handle));  // the WM_DESTROY handler throws
  // One fault from the kWmUser message and one from the destroy message.
  EXPECT_EQ(g_log.faults.size(), 2u);
  EXPECT_EQ(WindowMap().Find(handle), nullptr);
  window.Handle = nullptr;
}

}  // namespace
}  // namespace orvanta::platform
