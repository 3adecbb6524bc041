/*
 * Counts SIGINT and SIGTERM and carries them from the signal handler into the event loop, beside
 * small terminal and descriptor-limit helpers. The handler raises a counter and writes a byte to a
 * non-blocking pipe; a watch on the read end then runs the callback as ordinary code. Counter,
 * notice and pipe are process-wide, so two StopSignals must not overlap.
 */
#include "platform/Console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/EventLoop.h"

namespace orvanta::platform {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM};

// Written by the signal handler, read by the program.
volatile sig_atomic_t g_count = 0;
std::atomic<const char*> g_repeat_notice{nullptr};
int g_wake_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  // write() may change errno, which the interrupted code may be about to check.
  const int saved_errno = errno;
  g_count = g_count + 1;
  if (g_count > 1) {
    if (const char* notice = g_repeat_notice.load()) {
      (void)!write(STDERR_FILENO, notice, std::strlen(notice));
    }
  }
  if (g_wake_pipe[1] >= 0) {
    const char byte = 1;
    (void)!write(g_wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

bool IsTerminal(ConsoleStream stream) {
  return isatty(stream == ConsoleStream::Output ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

std::uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

struct StopSignals::State {
  struct sigaction previous[2] = {};
  std::unique_ptr<ReadinessWatch> watch;
  Callback callback = nullptr;
  void* context = nullptr;

  static void OnWake(void* self_pointer) {
    auto* self = static_cast<State*>(self_pointer);
    char bytes[64];
    // Emptying the pipe merges signals that arrived together into one callback; the non-blocking
    // read ends the loop.
    while (read(g_wake_pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (self->callback != nullptr) self->callback(self->context);
  }
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
  g_count = 0;
  if (pipe2(g_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
  for (int i = 0; i < 2; ++i) {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(kStopSignals[i], &action, &state_->previous[i]);
  }
}

StopSignals::~StopSignals() {
  // The old handlers return first, so ours cannot write to a closed pipe; the watch goes before
  // its descriptor is closed.
  for (int i = 0; i < 2; ++i) sigaction(kStopSignals[i], &state_->previous[i], nullptr);
  state_->watch.reset();
  for (int& fd : g_wake_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  g_repeat_notice = nullptr;
}

int StopSignals::Count() const {
  return g_count;
}

void StopSignals::OnSignal(Callback on_signal, void* context) {
  state_->callback = on_signal;
  state_->context = context;
  // Without a pipe or an event loop no watch is made, and signals show only in Count().
  if (!state_->watch && g_wake_pipe[0] >= 0 && EventLoopAvailable()) {
    state_->watch = std::make_unique<ReadinessWatch>(g_wake_pipe[0], &State::OnWake, state_.get());
  }
}

void StopSignals::SetRepeatNotice(const char* text) {
  // Only the pointer is kept: the text must stay valid while the handler may print it.
  g_repeat_notice = text;
}

}  // namespace orvanta::platform
