/*
 * Checks the event loop from two sides: window messages posted to its queue, and a file descriptor
 * watched for readiness. The first test gives a window a reference to the loop so that its handler
 * can call Quit, then runs until that message arrives. The second drives single turns by hand and
 * lets a pipe decide when the callback may run.
 */
#include "platform/EventLoop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/Window.h"

namespace orvanta::platform {
namespace {

// Quits the loop with the message's wparam when it sees WM_USER; counts the others.
class QuittingWindow : public WindowBase {
 public:
  explicit QuittingWindow(EventLoop& loop) : loop_(loop) {}
  MessageResult WindowProc(std::uint32_t message, WParam wparam, LParam lparam) override {
    if (message == kWmUser) loop_.Quit(static_cast<int>(wparam));
    if (message == kWmUser + 1) ++others;
    return WindowBase::WindowProc(message, wparam, lparam);
  }
  int others = 0;

 private:
  EventLoop& loop_;
};

TEST(EventLoop, DeliversPostedMessagesAndRunsUntilQuit) {
  EventLoop loop;
  QuittingWindow window(loop);
  window.SetClassName(u"EventLoopTestClass");
  window.RegisterWindowClass();
  const WindowHandle handle = CreateHiddenWindow(u"EventLoopTestClass", &window);
  ASSERT_NE(handle, nullptr);

  // More than one turn's worth, then the quit message behind them.
  for (int i = 0; i < 1000; ++i) PostMessage(handle, kWmUser + 1, 0, 0);
  PostMessage(handle, kWmUser, 3, 0);
  EXPECT_EQ(loop.Run(), 3);
  EXPECT_EQ(window.others, 1000);

  // The loop still delivers messages after Run has returned, here 1000 + 1.
  PostMessage(handle, kWmUser + 1, 0, 0);
  loop.ProcessPending();
  EXPECT_EQ(window.others, 1001);
}

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
};

TEST(ReadinessWatch, CallsBackWhileReadableAndEnabled) {
  EventLoop loop;
  // Declared before the watch, so the watch is destroyed first, while its descriptor is still
  // open.
  Pipe p;
  struct Context {
    int fd;
    int calls = 0;
  } context{p.fds[0]};
  ReadinessWatch watch(
      p.fds[0],
      [](void* c) {
        auto* ctx = static_cast<Context*>(c);
        char byte = 0;
        // One byte per call, so the two bytes of "ab" take two calls to drain.
        if (read(ctx->fd, &byte, 1) == 1) ++ctx->calls;
      },
      &context);
  loop.ProcessPending();
  EXPECT_EQ(context.calls, 0);  // nothing to read yet

  ASSERT_EQ(write(p.fds[1], "ab", 2), 2);
  for (int turn = 0; turn < 10 && context.calls < 2; ++turn) loop.ProcessPending();
  EXPECT_EQ(context.calls, 2);

  watch.SetEnabled(false);
  ASSERT_EQ(write(p.fds[1], "c", 1), 1);
  // The byte stays in the pipe unread, and enabling the watch again finds it as the third call.
  for (int turn = 0; turn < 5; ++turn) loop.ProcessPending();
  EXPECT_EQ(context.calls, 2);
  watch.SetEnabled(true);
  for (int turn = 0; turn < 10 && context.calls < 3; ++turn) loop.ProcessPending();
  EXPECT_EQ(context.calls, 3);
}

}  // namespace
}  // namespace orvanta::platform
