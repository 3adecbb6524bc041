#pragma once  // The packet source of the capture engine: live capture read through a hidden window.

// The sniffer opens capture on one local IPv4 or IPv6 address and has its readability reported as
// message kSocketMessage to a hidden window it owns. Each such message reads a batch of
// datagrams, hands each to OnPacket and ends with OnBatchDone; a timer calls OnBatchDone in
// quiet times too. Everything runs on the thread of the event loop; there is no capture
// thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/EventLoop.h"
#include "platform/PacketCapture.h"
#include "platform/Window.h"

namespace orvanta::capture {

/// The notification message: the first user message number plus 51.
inline constexpr std::uint32_t kSocketMessage = platform::kWmUser + 51;
/// The one capture mode that opens anything.
inline constexpr std::int32_t kRawSocketMode = 1;
/// The window class of every sniffer's hidden window.
inline constexpr char16_t kSnifferClassName[] = u"PacketSnifferClass1";
/// The read buffer: a datagram (a whole UDP one of up to 65,575 bytes) and zero bytes after it.
inline constexpr std::size_t kReadBufferSize = platform::kMaxUdpDatagram + 2;
inline constexpr std::int32_t kDefaultReceiveBufferSize = 65536;
/// A batch ends after this many datagrams or this many milliseconds, so that the other
/// events of the loop get their turn.
inline constexpr int kBatchDatagrams = 1024;
inline constexpr int kBatchMilliseconds = 5;
/// While running, OnBatchDone is called at least this often, datagrams or not.
inline constexpr std::uint32_t kBatchTimerMs = 50;
/// The sniffer's own message: the batch timer's tick, or a batch cut short that goes on.
inline constexpr std::uint32_t kSnifferTimerMessage = platform::kWmUser + 52;

/// Start parameters; the caller zero-fills the record and sets the address and the mode.
struct SnifferParams {
  std::uint32_t LocalAddress;  // network byte order
  std::int32_t Mode;           // kRawSocketMode, or anything else to open nothing
  /// 1: capture on the interface of LocalAddress6 instead (LocalAddress unused).
  std::uint8_t Ipv6;
  platform::Ipv6Address LocalAddress6;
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

  /// Opens capture on StartParams.LocalAddress (or LocalAddress6) with a buffer of
  /// ReceiveBufferSize bytes (the opener makes the ring at least platform::kDefaultRingBytes) and
  /// asks for the read notifications; the batch timer starts when the thread has an event loop.
  /// False (with nothing left open) when Mode is not kRawSocketMode or any step fails;
  /// LastStartError then says why.
  virtual bool Start(const SnifferParams& params);
  /// On kSocketMessage with the read event while Running: reads the datagrams waiting, up to
  /// kBatchDatagrams or kBatchMilliseconds, hands each to OnPacket, then calls OnBatchDone;
  /// a batch cut short goes on with the next kSnifferTimerMessage, posted at once. On
  /// kSnifferTimerMessage while Running: OnBatchDone (and the rest of a cut batch). Returns 0.
  virtual std::int32_t OnSocketMessage(std::uint32_t message, platform::WParam wparam,
                                       platform::LParam lparam);
  /// One datagram of `count` bytes (at most 4095); the bytes after it in the buffer are zero.
  /// The base does nothing.
  virtual void OnPacket(const std::uint8_t* datagram, int count);
  /// After each batch that read datagrams, and at least every kBatchTimerMs while running
  /// (from the timer, also when nothing came), and at the stop after the last datagram.
  virtual void OnBatchDone() {}
  /// Stops reading: when running on a source that holds datagrams back (MaxHoldBackMs above
  /// 0), first reads what is pending and what the kernel still holds back, within that time,
  /// and calls OnBatchDone (a fault in it is caught as in a message handler); then Running to
  /// 0, and the capture closed when it was started in raw mode.
  virtual void Stop();
  /// Closes the capture if one is open (Running to 0 first, then the notifications off, the
  /// kernel's counters kept in LastCaptureStatistics, the capture closed).
  void CloseSocket();

  /// Why the last Start failed (Kind None after a successful one).
  [[nodiscard]] const platform::CaptureError& LastStartError() const { return start_error_; }
  /// The kernel's counters of the capture last closed (all zero from Start on, and when the
  /// source has none).
  [[nodiscard]] const platform::CaptureStatistics& LastCaptureStatistics() const {
    return statistics_;
  }
  /// The datagrams lost in the capture last closed: dropped by the kernel (ring full, or by
  /// the interface) or left unread in the ring at the close.
  [[nodiscard]] std::uint64_t LastKernelDrops() const {
    return statistics_.Dropped + statistics_.InterfaceDropped + statistics_.Unread;
  }
  /// The IPv6 frames the capture last closed met and dropped before OnPacket (zero from Start
  /// on, and when the source does not count them).
  [[nodiscard]] const platform::Ipv6FrameCounts& LastIpv6Frames() const { return ipv6_frames_; }

  /// The open capture, or none.
  std::unique_ptr<platform::CaptureSocket> Socket;
  SnifferWindow Window;
  /// 1 while a capture is started; notifications are acted on only then.
  std::uint32_t Running = 0;
  SnifferParams StartParams = {};
  /// Bytes of kernel buffer requested at the next Start.
  std::int32_t ReceiveBufferSize = kDefaultReceiveBufferSize;
  /// The time bound of a batch, in milliseconds (kBatchMilliseconds; a test that counts the
  /// datagrams of each batch sets it out of reach).
  int BatchMilliseconds = kBatchMilliseconds;

 private:
  enum class BatchEnd { Drained, Cut, Stopped };
  // Reads and hands over datagrams until nothing is pending, the socket fails or is closed, or
  // `max_count` datagrams or `max_ms` milliseconds have passed; `read` gets the datagrams read.
  BatchEnd ReadBatch(int max_count, int max_ms, int& read);
  void RunBatch();
  void OnTimerMessage();
  void PostTimerMessage();
  void DrainHeldBack();
  static void OnBatchTimer(void* context);

  platform::CaptureOpener& opener_;
  platform::CaptureError start_error_;
  platform::CaptureStatistics statistics_;
  platform::Ipv6FrameCounts ipv6_frames_;
  std::unique_ptr<platform::Timer> batch_timer_;
  // The datagram read, then zeros: [0, dirty_) may hold bytes of an earlier datagram.
  std::array<std::uint8_t, kReadBufferSize> buffer_{};
  std::size_t dirty_ = 0;
  bool timer_message_queued_ = false;
  // A batch cut short waits for the next timer message; a batch is open while it runs (one
  // left open was ended by a fault, and the timer goes on with it).
  bool batch_cut_ = false;
  bool batch_open_ = false;
};

}  // namespace orvanta::capture
