#pragma once  // The packet source of the capture engine: live capture read through a hidden window.

// The sniffer opens capture on one local IPv4 address and has its readability reported as
// message kSocketMessage to a hidden window it owns. Each such message reads one datagram
// and hands it to OnPacket. Everything runs on the thread of the event loop; there is no
// capture thread.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/PacketCapture.h"
#include "platform/Window.h"

namespace orvanta::capture {

/// The notification message: the first user message number plus 51.
inline constexpr std::uint32_t kSocketMessage = platform::kWmUser + 51;
/// The one capture mode that opens anything.
inline constexpr std::int32_t kRawSocketMode = 1;
/// The window class of every sniffer's hidden window.
inline constexpr char16_t kSnifferClassName[] = u"PacketSnifferClass1";
/// The read buffer: a datagram of at most 4095 bytes and zero bytes after it.
inline constexpr std::size_t kReadBufferSize = 4097;
inline constexpr std::int32_t kDefaultReceiveBufferSize = 65536;

/// Start parameters; the caller zero-fills the record and sets both fields.
struct SnifferParams {
  std::uint32_t LocalAddress;  // network byte order
  std::int32_t Mode;           // kRawSocketMode, or anything else to open nothing
};

class PacketSniffer;

/// The hidden notification window: every message goes to the owner's OnSocketMessage, and
/// the result is the base WindowProc's whatever that returned.
class SnifferWindow : public platform::WindowBase {
 public:
  platform::MessageResult WindowProc(std::uint32_t message, platform::WParam wparam,
                                     platform::LParam lparam) override;

  PacketSniffer* Owner = nullptr;
};

class PacketSniffer {
 public:
  /// Registers the window class (the first sniffer of the process only) and creates the
  /// hidden window. `opener` opens the live captures; it must outlive the sniffer.
  explicit PacketSniffer(platform::CaptureOpener& opener = platform::LiveCapture());
  /// Closes the capture, then destroys the hidden window.
  ~PacketSniffer();
  PacketSniffer(const PacketSniffer&) = delete;
  PacketSniffer& operator=(const PacketSniffer&) = delete;

  /// Opens capture on StartParams.LocalAddress with a buffer of ReceiveBufferSize bytes and
  /// asks for the read notifications. False (with nothing left open) when Mode is not
  /// kRawSocketMode or any step fails; LastStartError then says why.
  virtual bool Start(const SnifferParams& params);
  /// On kSocketMessage with the read event while Running: reads one datagram and hands it
  /// to OnPacket. Returns 0.
  virtual std::int32_t OnSocketMessage(std::uint32_t message, platform::WParam wparam,
                                       platform::LParam lparam);
  /// One datagram of `count` bytes (at most 4095); the bytes after it in the buffer are zero.
  /// The base does nothing.
  virtual void OnPacket(const std::uint8_t* datagram, int count);
  virtual void OnBatchDone() {}
  /// Stops reading: Running to 0, and the capture closed when it was started in raw mode.
  virtual void Stop();
  /// Closes the capture if one is open (Running to 0 first, then the notifications off).
  void CloseSocket();

  /// Why the last Start failed (Kind None after a successful one).
  [[nodiscard]] const platform::CaptureError& LastStartError() const { return start_error_; }

  /// The open capture, or none.
  std::unique_ptr<platform::CaptureSocket> Socket;
  SnifferWindow Window;
  /// 1 while a capture is started; notifications are acted on only then.
  std::uint32_t Running = 0;
  SnifferParams StartParams = {};
  /// Bytes of kernel buffer requested at the next Start.
  std::int32_t ReceiveBufferSize = kDefaultReceiveBufferSize;

 private:
  platform::CaptureOpener& opener_;
  platform::CaptureError start_error_;
};

}  // namespace orvanta::capture
