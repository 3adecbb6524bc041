#pragma once  // The console of a command-line program: terminals and the stop signals.

#include <cstdint>
#include <memory>

namespace orvanta::platform {

enum class ConsoleStream { Output, Error };

/// True when the stream is a terminal (progress is shown only there).
[[nodiscard]] bool IsTerminal(ConsoleStream stream);

/// Raises the soft limit of open files to the hard limit (a capture that keeps its files
/// open holds one per stream). Returns the limit now in force.
std::uint64_t RaiseOpenFileLimit();

/// While it exists, SIGINT and SIGTERM ask the program to stop instead of ending it: each one
/// is counted, and from the second one on the repeat notice (if set) is written to stderr
/// from the signal handler. When a function is set, it runs on the event loop's thread after
/// each signal. One instance per process; the previous actions come back on destruction.
class StopSignals {
 public:
  using Callback = void (*)(void* context);
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  /// Signals received so far; cheap enough to poll for every packet.
  [[nodiscard]] int Count() const;
  /// Runs `on_signal(context)` on the event loop's thread after each signal (needs an
  /// EventLoop on this thread).
  void OnSignal(Callback on_signal, void* context);
  /// A static text written to stderr for the second and every later signal; nullptr: none.
  void SetRepeatNotice(const char* text);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvanta::platform
