#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdint>

#include "platform/EventLoop.h"
#include "platform/Window.h"

namespace orvanta::platform {
namespace {

// Messages delivered per turn of the loop before other events get their turn.
constexpr int kMessagesPerTurn = 256;

// A zero-interval timer drains the posted-message queue: Qt sends timer events without
// allocating, so a steady stream of posted messages costs no allocation per message.
QTimer* g_drain_timer = nullptr;

void WakeDrainTimer() {
  if (g_drain_timer != nullptr && !g_drain_timer->isActive()) g_drain_timer->start();
}

void DrainOnce() {
  DispatchPostedMessages(kMessagesPerTurn);
  if (PostedMessageCount() == 0 && g_drain_timer != nullptr) g_drain_timer->stop();
}

int g_argc = 1;
char g_arg0[] = "orvanta";
char* g_argv[] = {g_arg0, nullptr};

}  // namespace

struct EventLoop::State {
  std::unique_ptr<QCoreApplication> own_application;
  std::unique_ptr<QTimer> drain_timer;
};

EventLoop::EventLoop() : state_(std::make_unique<State>()) {
  if (QCoreApplication::instance() == nullptr) {
    state_->own_application = std::make_unique<QCoreApplication>(g_argc, g_argv);
  }
  state_->drain_timer = std::make_unique<QTimer>();
  state_->drain_timer->setInterval(0);
  QObject::connect(state_->drain_timer.get(), &QTimer::timeout, &DrainOnce);
  g_drain_timer = state_->drain_timer.get();
  SetPostedMessageWakeup(&WakeDrainTimer);
  if (PostedMessageCount() != 0) WakeDrainTimer();
}

EventLoop::~EventLoop() {
  SetPostedMessageWakeup(nullptr);
  g_drain_timer = nullptr;
  state_->drain_timer.reset();
  state_->own_application.reset();
}

int EventLoop::Run() {
  return QCoreApplication::exec();
}

void EventLoop::Quit(int exit_code) {
  QCoreApplication::exit(exit_code);
}

void EventLoop::ProcessPending() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // What is queued now; messages posted while these are handled wait for the next turn, so a
  // handler that keeps posting cannot hold this call forever.
  DispatchPostedMessages(static_cast<int>(PostedMessageCount()));
}

bool EventLoopAvailable() {
  return QCoreApplication::instance() != nullptr;
}

struct ReadinessWatch::State {
  std::unique_ptr<QSocketNotifier> notifier;
};

ReadinessWatch::ReadinessWatch(int descriptor, Callback on_ready, void* context)
    : state_(std::make_unique<State>()) {
  state_->notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
  QObject::connect(state_->notifier.get(), &QSocketNotifier::activated,
                   [on_ready, context] { on_ready(context); });
}

ReadinessWatch::~ReadinessWatch() = default;

void ReadinessWatch::SetEnabled(bool enabled) {
  state_->notifier->setEnabled(enabled);
}

struct Timer::State {
  QTimer timer;
};

Timer::Timer(Callback on_time, void* context) : state_(std::make_unique<State>()) {
  QObject::connect(&state_->timer, &QTimer::timeout, [on_time, context] { on_time(context); });
}

Timer::~Timer() = default;

void Timer::Start(std::uint32_t interval_ms, bool repeating) {
  state_->timer.setSingleShot(!repeating);
  state_->timer.start(static_cast<int>(std::min<std::uint32_t>(interval_ms, INT32_MAX)));
}

void Timer::Stop() {
  state_->timer.stop();
}

}  // namespace orvanta::platform
