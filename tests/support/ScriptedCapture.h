#pragma once  // A live capture that hands out scripted datagrams, for the sniffer's tests.

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "platform/PacketCapture.h"
#include "platform/Window.h"

namespace orvanta::test {

/// What a scripted capture did, kept by the opener so that a test can look after the socket
/// is gone.
struct ScriptedCaptureState {
  std::deque<std::vector<std::uint8_t>> pending;  // datagrams still to be read
  // Datagrams the "kernel" holds back, as in a block not yet handed over: readable after the
  // next WaitReadable. MaxHoldBackMs is hold_back_ms.
  std::deque<std::vector<std::uint8_t>> held;
  std::uint32_t hold_back_ms = 0;
  // The kernel's counters, when the scripted source has any.
  bool has_statistics = false;
  platform::CaptureStatistics statistics;
  bool open = false;
  int opens = 0;
  std::uint32_t address = 0;
  std::int32_t buffer_bytes = 0;
  platform::WindowHandle window = nullptr;
  std::uint32_t message = 0;
  // Waiting for datagrams, like the live capture's watch of its descriptor: one notification
  // is posted, then none until a Read finds nothing pending.
  bool armed = false;
  int notifications = 0;
  std::vector<platform::WindowHandle> selected;  // every SelectNotifications window, in order
  int reads = 0;
  int waits = 0;

  void Notify() {
    if (window == nullptr || !armed || pending.empty()) return;
    armed = !platform::PostMessage(window, message, 7,
                                   static_cast<platform::LParam>(platform::kReadEvent));
    notifications += armed ? 0 : 1;
  }
  /// Adds a datagram to read; notifies when notifications are on.
  void Push(std::vector<std::uint8_t> datagram) {
    pending.push_back(std::move(datagram));
    Notify();
  }
};

class ScriptedSocket final : public platform::CaptureSocket {
 public:
  explicit ScriptedSocket(ScriptedCaptureState& state) : state_(state) { state_.open = true; }
  ~ScriptedSocket() override { state_.open = false; }

  platform::ReadResult Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    ++state_.reads;
    count = 0;
    if (state_.pending.empty()) {
      state_.armed = state_.window != nullptr;
      return platform::ReadResult::NothingPending;
    }
    const auto datagram = std::move(state_.pending.front());
    state_.pending.pop_front();
    // Like a datagram socket: a datagram larger than the buffer is a failed read, and the
    // notifications end.
    if (datagram.size() > buffer.size()) return platform::ReadResult::Error;
    std::memcpy(buffer.data(), datagram.data(), datagram.size());
    count = datagram.size();
    return platform::ReadResult::Datagram;
  }
  bool SelectNotifications(platform::WindowHandle window, std::uint32_t message) override {
    state_.selected.push_back(window);
    state_.window = window;
    state_.message = message;
    state_.armed = window != nullptr;
    if (window != nullptr && !platform::IsWindow(window)) return false;
    state_.Notify();
    return true;
  }
  bool WaitReadable(std::uint32_t) override {
    ++state_.waits;
    if (state_.held.empty()) return false;
    while (!state_.held.empty()) {
      state_.pending.push_back(std::move(state_.held.front()));
      state_.held.pop_front();
    }
    state_.Notify();
    return true;
  }
  [[nodiscard]] std::uint32_t MaxHoldBackMs() const override { return state_.hold_back_ms; }
  bool Statistics(platform::CaptureStatistics& out) override {
    if (state_.has_statistics) out = state_.statistics;
    return state_.has_statistics;
  }

 private:
  ScriptedCaptureState& state_;
};

class ScriptedOpener final : public platform::CaptureOpener {
 public:
  std::unique_ptr<platform::CaptureSocket> Open(std::uint32_t local_address,
                                                std::int32_t buffer_bytes,
                                                platform::CaptureError& error) override {
    ++state.opens;
    state.address = local_address;
    state.buffer_bytes = buffer_bytes;
    if (fail) {
      error = {fail_kind, "scripted failure"};
      return nullptr;
    }
    return std::make_unique<ScriptedSocket>(state);
  }
  bool HoldsCaptureRight() const override { return holds_right; }

  ScriptedCaptureState state;
  bool holds_right = true;  // false: as a program without the capture right
  bool fail = false;
  platform::CaptureError::Kind fail_kind = platform::CaptureError::Kind::NoPermission;
};

}  // namespace orvanta::test
