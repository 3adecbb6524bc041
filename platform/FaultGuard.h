#pragma once  // The guard around a message handler call: faults are caught, recorded and filtered.

// A guarded call catches what escapes the handler: a C++ exception, or one of the synchronous
// signals SIGSEGV, SIGBUS, SIGFPE and SIGILL raised on this thread while the call runs. The
// signal handler (on an alternate stack, so a stack overflow is caught too) only copies the
// signal's details into a FaultInfo record and jumps back to the guard; the filter then runs
// outside the signal handler, with the faulting window as owner, and decides whether the
// program goes on (the call's result is 0) or ends at once with exit code 1.
//
// A signal raised outside any guarded call gets the action that was installed before the guard
// (normally the default: the process dies). Jumping out of a faulting handler skips the
// destructors of its locals, as the abandoned message is never finished.

#include <cstdint>
#include <type_traits>
#include <utility>

#include "platform/Window.h"

namespace orvanta::platform {

/// The main x86-64 registers at the fault; all 0 when there is no machine context.
struct FaultRegisters {
  std::uint64_t Rax, Rbx, Rcx, Rdx, Rsi, Rdi, Rbp, Rsp, Rip;
};

enum class FaultKind : std::uint32_t { Signal, CppException };

/// The exception code of a C++ exception (no signal); a signal's code is its number.
inline constexpr std::uint32_t kCppExceptionCode = 0xE06D7363;

/// What the guard knows of a caught fault.
struct FaultInfo {
  FaultKind Kind;
  /// The signal number for a signal, kCppExceptionCode for a C++ exception.
  std::uint32_t ExceptionCode;
  int SignalNumber;  // 0 for a C++ exception
  int SignalCode;    // si_code of the signal
  /// Where it happened: the instruction pointer of the machine context (0 without one).
  std::uint64_t ExceptionAddress;
  /// The faulting memory address (si_addr) of SIGSEGV/SIGBUS, the faulting instruction of
  /// SIGFPE/SIGILL; 0 for a C++ exception.
  std::uint64_t FaultAddress;
  bool HasContext;  // registers below come from the signal's machine context
  FaultRegisters Registers;
  /// what() of a std::exception, or a short description; always NUL-terminated.
  char Description[256];
};

enum class FaultDecision { Continue, Terminate };

/// The filter runs on the faulting thread after the fault was caught, outside the signal
/// handler. `owner` is the window whose handler faulted. Terminate ends the process with exit
/// code 1 without any clean-up.
using FaultFilter = FaultDecision (*)(const FaultInfo& fault, WindowHandle owner);

/// Replaces the filter; nullptr restores the default (a line on stderr, Continue).
void SetFaultFilter(FaultFilter filter);
/// The default filter: reports the fault on stderr and returns Continue.
FaultDecision ReportFaultOnStderr(const FaultInfo& fault, WindowHandle owner);
/// The fault most recently caught on this thread (zero before the first).
[[nodiscard]] const FaultInfo& LastFault();

using GuardedHandler = MessageResult (*)(void* context);

/// Runs `handler(context)` inside the guard and returns its result. On a caught fault the
/// filter runs with `owner`; then the result is 0, or the process ends (exit code 1) when the
/// filter says Terminate. Guarded calls nest (a handler may run a modal loop that runs other
/// guarded handlers); a fault is caught by the innermost one.
MessageResult CallGuarded(WindowHandle owner, GuardedHandler handler, void* context);

/// The same for any callable returning something convertible to MessageResult.
template <typename Callable>
MessageResult CallGuarded(WindowHandle owner, Callable&& callable) {
  using Plain = std::remove_reference_t<Callable>;
  return CallGuarded(
      owner,
      [](void* context) -> MessageResult {
        return static_cast<MessageResult>((*static_cast<Plain*>(context))());
      },
      const_cast<void*>(static_cast<const void*>(&callable)));
}

}  // namespace orvanta::platform
