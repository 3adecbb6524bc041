#include "capture/PacketSniffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/FaultGuard.h"

namespace orvanta::capture {
namespace {

// Sniffers constructed that registered the window class: the class is registered by the
// first one only. Never lowered.
int g_registered_sniffers = 0;

}  // namespace

platform::MessageResult SnifferWindow::WindowProc(std::uint32_t message, platform::WParam wparam,
                                                  platform::LParam lparam) {
  if (Owner != nullptr) Owner->OnSocketMessage(message, wparam, lparam);
  return WindowBase::WindowProc(message, wparam, lparam);
}

PacketSniffer::PacketSniffer(platform::CaptureOpener& opener) : opener_(opener) {
  Window.Owner = this;
  if (g_registered_sniffers == 0) {
    Window.SetClassName(kSnifferClassName);
    Window.ClassIcon = nullptr;
    Window.RegisterWindowClass();
    ++g_registered_sniffers;
  }
  if (Window.Handle != nullptr) {
    platform::DestroyWindow(Window.Handle);
    Window.Handle = nullptr;
  }
  // WM_CREATE binds the window to Window; the returned handle is stored as well. A failed
  // creation shows at Start, which then cannot ask for notifications.
  Window.Handle = platform::CreateHiddenWindow(kSnifferClassName, &Window);
}

PacketSniffer::~PacketSniffer() {
  CloseSocket();
  if (Window.Handle != nullptr) {
    platform::DestroyWindow(Window.Handle);
    Window.Handle = nullptr;
  }
}

bool PacketSniffer::Start(const SnifferParams& params) {
  Running = 0;
  StartParams = params;
  start_error_ = {};
  statistics_ = {};
  ipv6_frames_ = {};
  if (params.Mode != kRawSocketMode) {
    start_error_ = {platform::CaptureError::Kind::Other, "no capture mode was chosen"};
    return false;
  }
  // Opening covers the socket, the bind to the address, the buffer size and the receive-all
  // mode: the capture library takes the buffer size before it starts capturing.
  Socket = params.Ipv6 != 0
               ? opener_.OpenIpv6(params.LocalAddress6, ReceiveBufferSize, start_error_)
               : opener_.Open(params.LocalAddress, ReceiveBufferSize, start_error_);
  if (!Socket) {
    CloseSocket();
    return false;
  }
  if (!Socket->SelectNotifications(Window.Handle, kSocketMessage)) {
    start_error_ = {platform::CaptureError::Kind::Other,
                    "the capture cannot report arriving packets (no event loop or window)"};
    CloseSocket();
    return false;
  }
  batch_cut_ = false;
  batch_open_ = false;
  timer_message_queued_ = false;
  if (platform::EventLoopAvailable()) {
    if (!batch_timer_) batch_timer_ = std::make_unique<platform::Timer>(&OnBatchTimer, this);
    batch_timer_->Start(kBatchTimerMs, true);
  }
  Running = 1;
  return true;
}

std::int32_t PacketSniffer::OnSocketMessage(std::uint32_t message, platform::WParam,
                                            platform::LParam lparam) {
  if (message == kSnifferTimerMessage) {
    timer_message_queued_ = false;
    if (Running == 1 && Socket) OnTimerMessage();
    return 0;
  }
  if (message != kSocketMessage || Running != 1 ||
      (static_cast<std::uint32_t>(lparam) & 0xFFFFu) != platform::kReadEvent || !Socket) {
    return 0;
  }
  RunBatch();
  return 0;
}

PacketSniffer::BatchEnd PacketSniffer::ReadBatch(int max_count, int max_ms, int& read) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(max_ms);
  read = 0;
  for (int n = 0; n < max_count; ++n) {
    if (n % 64 == 63 && Clock::now() >= deadline) return BatchEnd::Cut;
    std::size_t count = 0;
    const auto result =
        Socket->Read(std::span<std::uint8_t>(buffer_.data(), platform::kMaxUdpDatagram), count);
    if (result != platform::ReadResult::Datagram) {
      dirty_ = platform::kMaxUdpDatagram;  // a failed read may have left bytes behind
      return result == platform::ReadResult::NothingPending ? BatchEnd::Drained : BatchEnd::Stopped;
    }
    count = std::min(count, platform::kMaxUdpDatagram);
    if (count < dirty_) std::memset(buffer_.data() + count, 0, dirty_ - count);
    dirty_ = count;
    ++read;
    if (count > 0) OnPacket(buffer_.data(), static_cast<int>(count));
    // OnPacket may have stopped the capture.
    if (Running != 1 || !Socket) return BatchEnd::Stopped;
  }
  return BatchEnd::Cut;
}

void PacketSniffer::RunBatch() {
  // Open until it ends normally: one that a fault ended is taken up again by the next timer
  // message, posted at once for an exception (a signal skips this guard; the timer's tick
  // then notices the batch left open).
  struct OpenBatch {
    PacketSniffer& sniffer;
    bool ended = false;
    ~OpenBatch() {
      if (ended) return;
      sniffer.batch_cut_ = true;
      sniffer.PostTimerMessage();
    }
  } open{*this};
  batch_open_ = true;
  batch_cut_ = false;
  int read = 0;
  const BatchEnd end = ReadBatch(kBatchDatagrams, BatchMilliseconds, read);
  batch_open_ = false;
  open.ended = true;
  if (end == BatchEnd::Cut) {
    batch_cut_ = true;
    PostTimerMessage();
  }
  if (Running == 1 && read > 0) OnBatchDone();
}

void PacketSniffer::OnTimerMessage() {
  if (batch_open_) {  // a fault left the last batch open
    batch_open_ = false;
    batch_cut_ = true;
  }
  if (batch_cut_) {
    RunBatch();
    return;
  }
  OnBatchDone();
}

void PacketSniffer::PostTimerMessage() {
  if (timer_message_queued_ || Window.Handle == nullptr) return;
  timer_message_queued_ = platform::PostMessage(Window.Handle, kSnifferTimerMessage, 0, 0);
}

void PacketSniffer::OnBatchTimer(void* context) {
  auto* self = static_cast<PacketSniffer*>(context);
  if (self->Running == 1) self->PostTimerMessage();
}

void PacketSniffer::DrainHeldBack() {
  // The kernel hands datagrams over in blocks: the last one may still be held back. Read
  // until nothing is pending, then wait for the next block, up to the longest hold-back.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(Socket->MaxHoldBackMs());
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    int read = 0;
    const BatchEnd end =
        ReadBatch(kBatchDatagrams, static_cast<int>(std::max<std::int64_t>(left.count(), 1)), read);
    if (end == BatchEnd::Stopped) break;
    const auto now = Clock::now();
    if (now >= deadline) break;
    if (end == BatchEnd::Drained) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      if (!Socket->WaitReadable(static_cast<std::uint32_t>(wait.count()) + 1)) break;
    }
  }
  if (Running == 1) OnBatchDone();
}

void PacketSniffer::OnPacket(const std::uint8_t*, int) {}

void PacketSniffer::Stop() {
  if (Running == 1 && Socket) Socket->MarkStop();
  if (Running == 1 && Socket && Socket->MaxHoldBackMs() > 0) {
    platform::CallGuarded(Window.Handle, [this] {
      DrainHeldBack();
      return 0;
    });
  }
  Running = 0;
  if (StartParams.Mode == kRawSocketMode) CloseSocket();
}

void PacketSniffer::CloseSocket() {
  if (batch_timer_) batch_timer_->Stop();
  batch_cut_ = false;
  batch_open_ = false;
  if (!Socket) return;
  Running = 0;
  Socket->SelectNotifications(nullptr, 0);
  platform::CaptureStatistics counters;
  if (Socket->Statistics(counters)) statistics_ = counters;
  ipv6_frames_ = Socket->Ipv6Frames();
  Socket.reset();
}

}  // namespace orvanta::capture
