#pragma once  // The event loop of the thread that runs the windows: posted messages, readiness.

// The loop is Qt's (QtCore only): the GUI runs it inside its QApplication, the command-line
// front end and the tests inside a QCoreApplication that EventLoop creates when none exists.
// Posted window messages (platform/Window.h) are delivered by the loop in batches; a watched
// descriptor's readability calls a function on the loop's thread.

#include <cstdint>
#include <memory>

namespace orvanta::platform {

/// Joins the current Qt application, or creates a QCoreApplication when there is none (it is
/// then destroyed with this object). Create one per program, on the thread that runs windows,
/// before any ReadinessWatch. While it exists, posted messages are delivered by the loop.
class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  /// Runs until Quit; returns its exit code.
  int Run();
  /// Ends Run (once the current event has been handled).
  void Quit(int exit_code);
  /// Handles the pending events and the messages posted so far, without waiting for new ones.
  void ProcessPending();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// True when this thread has a Qt application, so that ReadinessWatch can work.
[[nodiscard]] bool EventLoopAvailable();

/// Calls `on_ready(context)` on the loop's thread whenever the descriptor can be read, while
/// enabled. Needs an EventLoop (or a Qt application) on this thread.
class ReadinessWatch {
 public:
  using Callback = void (*)(void* context);
  ReadinessWatch(int descriptor, Callback on_ready, void* context);
  ~ReadinessWatch();
  ReadinessWatch(const ReadinessWatch&) = delete;
  ReadinessWatch& operator=(const ReadinessWatch&) = delete;

  void SetEnabled(bool enabled);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Calls `on_time(context)` on the loop's thread every `interval_ms` milliseconds (once, when
/// not repeating) from Start until Stop or destruction. Needs an EventLoop on this thread.
class Timer {
 public:
  using Callback = void (*)(void* context);
  Timer(Callback on_time, void* context);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void Start(std::uint32_t interval_ms, bool repeating);
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvanta::platform
