#pragma once  // The IPv4 datagram inside a captured frame, handed out in pieces the engine can
              // hold.

// A captured frame holds a link-layer header, then an IPv4 datagram, then perhaps padding or a
// trailer. The engine takes whole datagrams of at most kMaxDatagram bytes, but Linux hands over
// TCP segments of up to 64 KiB (loopback, receive offload, send offload before segmentation).
// A longer IPv4/TCP datagram is therefore split into consecutive datagrams of at most
// kMaxDatagram bytes, each with the original IPv4 and TCP headers, its total length, header
// checksum and sequence number adjusted: the byte stream stays exactly what was sent. Longer
// datagrams of other protocols (and IPv4 fragments) are dropped.

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvanta::platform {

/// The largest datagram handed to the engine, in bytes.
inline constexpr std::size_t kMaxDatagram = 4095;

/// The link layers whose frames carry IPv4 datagrams we can find.
enum class LinkLayer {
  Ethernet,      // 14-byte header; 802.1Q / 802.1ad / QinQ tags are skipped
  BsdLoopback,   // 4-byte address family (2) in either byte order
  LinuxCooked,   // 16-byte header, protocol at byte 14
  LinuxCooked2,  // 20-byte header, protocol at byte 0
  RawIpv4,       // the datagram itself
};

/// Cuts one frame at a time. Holds a view of the frame: the frame must stay valid (and
/// unchanged) until the last piece has been taken.
class DatagramSplitter {
 public:
  /// Starts on a frame. False (nothing to hand out) when the frame holds no IPv4 datagram,
  /// when the datagram's total length is below 20 or beyond the captured bytes, or when it is
  /// longer than kMaxDatagram and cannot be split.
  bool Begin(LinkLayer link, std::span<const std::uint8_t> frame);
  /// Copies the next piece into `out`, which must have room for kMaxDatagram bytes, and
  /// returns its length; 0 when the frame has no more pieces (or `out` is too small).
  std::size_t Next(std::span<std::uint8_t> out);
  /// True while Next has pieces left.
  [[nodiscard]] bool HasMore() const { return left_ > 0; }

 private:
  std::span<const std::uint8_t> datagram_;
  std::size_t header_length_ = 0;  // IPv4 + TCP headers copied into every piece (split only)
  std::size_t chunk_ = 0;          // payload bytes per piece (split only)
  std::size_t next_payload_ = 0;   // offset of the next piece's payload after the headers
  std::size_t left_ = 0;           // pieces left
  bool split_ = false;
};

}  // namespace orvanta::platform
