#pragma once  // Packet capture: IP datagrams of a live interface or of a pcap/pcapng file.

// Both sources hand out whole IPv4 and IPv6 datagrams of at most kMaxDatagram bytes, and whole
// UDP ones of up to kMaxUdpDatagram when the reader's buffer has the room, one per Read, cut
// and split as platform/Datagrams.h describes. Live capture stands in for a raw
// socket bound to one local address (IPv4 or IPv6): the interface that holds the address, not
// promiscuous, non-blocking reads, a kernel filter for IPv4 and IPv6 (without the ICMPv6 and
// multicast of an IPv6 link, which no capture reads), both directions of the traffic
// of either family (on loopback, where the kernel shows every datagram twice, the copy as it
// is received). The kernel packs the frames into a
// ring of blocks and hands over a block when it is full or kReadTimeoutMs after it began, so a
// datagram can be read at most about twice that long after it arrived.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AddressText.h"
#include "platform/Datagrams.h"
#include "platform/Window.h"

namespace orvanta::platform {

/// The low half of a capture notification's lParam: datagrams can be read.
inline constexpr std::uint32_t kReadEvent = 1;

enum class [[nodiscard]] ReadResult{
    Datagram,        // one datagram was stored
    NothingPending,  // nothing to read now (live capture)
    EndOfFile,       // the capture file has no more packets
    Error,           // the source failed (a malformed file, a lost interface)
};

/// The smallest kernel ring of a live capture: room for a full-speed download on loopback
/// while the engine catches up. A larger buffer request makes the ring larger. 32 MiB held a
/// download of about 0.9 GB/s on loopback most of the time, but a pause of the capture's
/// thread of some 90 ms (its file writes waiting on the file system of a busy machine) lost
/// 801 datagrams of 64 KB in one of three runs; 128 MiB rides out about 140 ms at that rate.
inline constexpr std::int32_t kDefaultRingBytes = 128 * 1024 * 1024;
/// The kernel's read timeout of a live capture: how long a partly filled block waits.
inline constexpr std::uint32_t kReadTimeoutMs = 20;

/// The kernel's counters of an open live capture, since it was opened.
struct CaptureStatistics {
  std::uint64_t Received = 0;  // frames that passed the kernel filter, dropped ones included
  std::uint64_t Dropped = 0;   // frames lost because the ring was full
  std::uint64_t InterfaceDropped = 0;  // frames the interface dropped before capture saw them
  std::uint64_t Unread = 0;  // frames the kernel kept that were not read (yet): at the close, lost
};

/// The IPv6 frames a source met and those of them it handed nothing of (not splittable,
/// jumbograms, lengths beyond the captured bytes); see DatagramSplitter.
struct Ipv6FrameCounts {
  std::uint64_t Frames = 0;
  std::uint64_t Dropped = 0;
};

/// Why a capture could not start or a file could not be read.
struct CaptureError {
  enum class Kind { None, NoPermission, NoInterface, Unsupported, Malformed, Other };
  Kind What = Kind::None;
  std::string Text;  // one line, naming the cause
};

/// An open live capture: the raw-socket stand-in.
class CaptureSocket {
 public:
  virtual ~CaptureSocket() = default;
  /// Reads one datagram into `buffer` (room for at least kMaxDatagram bytes; UDP datagrams
  /// longer than the room are skipped), its length into `count`. Never blocks.
  virtual ReadResult Read(std::span<std::uint8_t> buffer, std::size_t& count) = 0;
  /// From now on, posts `message` (wParam: the capture's descriptor, lParam: kReadEvent) to
  /// `window` when datagrams are waiting: one message for a batch of them. After a message, the
  /// next one comes only once a Read has returned NothingPending, so the reader reads until then
  /// (a reader that stops earlier posts its own reminder). A Read that fails ends them. A null
  /// window stops the notifications. False when they cannot be set up.
  virtual bool SelectNotifications(WindowHandle window, std::uint32_t message) = 0;
  /// Waits at most `timeout_ms` until a datagram can be read; false when none came. For the
  /// stop, which reads what the kernel still holds back. The base waits for nothing.
  virtual bool WaitReadable(std::uint32_t timeout_ms) {
    (void)timeout_ms;
    return false;
  }
  /// The longest the kernel holds a captured datagram back before Read can have it, in
  /// milliseconds; 0 (the base) for a source that hands each one over at once.
  [[nodiscard]] virtual std::uint32_t MaxHoldBackMs() const { return 0; }
  /// The capture ends now: from here on Read hands out only datagrams captured before this
  /// moment (the first one captured later ends the reading with EndOfFile), and Statistics
  /// gives the counters of this moment, so traffic after the stop neither reaches the engine
  /// nor counts as unread. The base does nothing.
  virtual void MarkStop() {}
  /// The kernel's counters into `out`; false (the base, `out` untouched) when there are none.
  virtual bool Statistics(CaptureStatistics& out) {
    (void)out;
    return false;
  }
  /// The IPv6 frames read so far; none (the base) for a source that does not count them.
  [[nodiscard]] virtual Ipv6FrameCounts Ipv6Frames() const { return {}; }
};

/// Opens live captures. An interface so that tests can hand the sniffer scripted sources.
class CaptureOpener {
 public:
  /// Opens capture on the interface that holds `local_address` (IPv4, network byte order)
  /// with a kernel ring of `buffer_bytes`, or kDefaultRingBytes when that is larger. nullptr on
  /// failure, with the cause in `error`.
  virtual std::unique_ptr<CaptureSocket> Open(std::uint32_t local_address,
                                              std::int32_t buffer_bytes, CaptureError& error) = 0;
  /// The same for the interface that holds the IPv6 address `local_address`: the capture takes
  /// that interface's traffic of both families, as an IPv4 one does. The base opens nothing
  /// (Kind Unsupported).
  virtual std::unique_ptr<CaptureSocket> OpenIpv6(const Ipv6Address& local_address,
                                                  std::int32_t buffer_bytes, CaptureError& error) {
    (void)local_address;
    (void)buffer_bytes;
    error = {CaptureError::Kind::Unsupported, "this capture source takes no IPv6 address"};
    return nullptr;
  }
  /// Whether this process holds what opening a capture needs (for the libpcap opener: root or
  /// CAP_NET_RAW, effective or permitted), asked before a start makes anything. The base: yes.
  [[nodiscard]] virtual bool HoldsCaptureRight() const { return true; }

 protected:
  ~CaptureOpener() = default;
};

/// The libpcap opener; needs CAP_NET_RAW (root, or the capability on the executable). Its first
/// use lowers the capture right (LowerCaptureRight); each Open puts it in effect while it opens
/// the capture socket.
CaptureOpener& LiveCapture();
/// For a program given CAP_NET_RAW as a file capability and run by an ordinary user: takes the
/// right out of the effective set (it stays permitted), so that it is in effect only while
/// LiveCapture opens a capture. Nothing for root.
void LowerCaptureRight();

/// Frames of a capture file stored shorter than they were on the wire: the capture was taken
/// with a snap length (the file's header names it), and their bytes beyond it are missing.
struct CutFrames {
  std::uint64_t Frames = 0;
  std::uint32_t SnapLength = 0;  // the file's (its first interface's, for pcapng); 0: unknown
};

/// Reads the packets of a pcap or pcapng file in file order.
class CaptureFileReader {
 public:
  CaptureFileReader();
  ~CaptureFileReader();
  CaptureFileReader(const CaptureFileReader&) = delete;
  CaptureFileReader& operator=(const CaptureFileReader&) = delete;

  /// Opens the file. False with the cause in `error` when it cannot be read, is no pcap or
  /// pcapng file, or has a link layer other than those of LinkLayer.
  bool Open(std::u16string_view path, CaptureError& error);
  /// Reads one datagram; `timestamp_ms` gets its packet's capture time in milliseconds since
  /// 1970, truncated to 32 bits. On Error the cause is in `error`.
  ReadResult Read(std::span<std::uint8_t> buffer, std::size_t& count, std::uint32_t& timestamp_ms,
                  CaptureError& error);
  /// The capture time of the datagram last read, in microseconds since 1970 (UTC); 0 before
  /// the first.
  [[nodiscard]] std::int64_t LastTimestampUs() const;
  /// How far the reading has come, for progress: bytes of the file consumed and its size.
  [[nodiscard]] std::uint64_t BytesConsumed() const;
  [[nodiscard]] std::uint64_t FileSize() const { return file_size_; }
  /// The IPv6 frames read so far.
  [[nodiscard]] Ipv6FrameCounts Ipv6Frames() const;
  /// The frames read so far that were cut short by the snap length.
  [[nodiscard]] CutFrames FramesCut() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint64_t file_size_ = 0;
};

/// The IPv4 addresses (network byte order) of the interfaces that are up, in the system's
/// order, loopback included.
[[nodiscard]] std::vector<std::uint32_t> LocalIpv4Addresses();
/// The IPv6 addresses of the interfaces that are up, in the system's order, loopback and
/// link-local ones included (a link-local one is named without its zone).
[[nodiscard]] std::vector<Ipv6Address> LocalIpv6Addresses();

}  // namespace orvanta::platform
