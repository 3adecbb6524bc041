#include "capture/PacketSniffer.h"

#include <array>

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
  if (params.Mode != kRawSocketMode) {
    start_error_ = {platform::CaptureError::Kind::Other, "no capture mode was chosen"};
    return false;
  }
  // Opening covers the socket, the bind to the address, the buffer size and the receive-all
  // mode: the capture library takes the buffer size before it starts capturing.
  Socket = opener_.Open(params.LocalAddress, ReceiveBufferSize, start_error_);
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
  Running = 1;
  return true;
}

std::int32_t PacketSniffer::OnSocketMessage(std::uint32_t message, platform::WParam,
                                            platform::LParam lparam) {
  if (message != kSocketMessage || Running != 1 ||
      (static_cast<std::uint32_t>(lparam) & 0xFFFFu) != platform::kReadEvent || !Socket) {
    return 0;
  }
  std::array<std::uint8_t, kReadBufferSize> buffer{};
  std::size_t count = 0;
  const auto result =
      Socket->Read(std::span<std::uint8_t>(buffer.data(), platform::kMaxDatagram), count);
  if (result == platform::ReadResult::Datagram && count > 0) {
    OnPacket(buffer.data(), static_cast<int>(count));
  }
  return 0;
}

void PacketSniffer::OnPacket(const std::uint8_t*, int) {}

void PacketSniffer::Stop() {
  Running = 0;
  if (StartParams.Mode == kRawSocketMode) CloseSocket();
}

void PacketSniffer::CloseSocket() {
  if (!Socket) return;
  Running = 0;
  Socket->SelectNotifications(nullptr, 0);
  Socket.reset();
}

}  // namespace orvanta::capture
