#pragma once  // The IP datagram inside a captured frame, handed out in pieces the engine can
              // hold.

// A captured frame holds a link-layer header, then an IPv4 or IPv6 datagram, then perhaps
// padding or a trailer. The engine takes whole datagrams of at most kMaxDatagram bytes, but
// Linux hands over TCP segments of up to 64 KiB (loopback, receive offload, send offload before
// segmentation). A longer TCP datagram is therefore split into consecutive datagrams of at
// most kMaxDatagram bytes, each with the original IP and TCP headers (an IPv6 datagram's
// extension headers too), its total length (IPv4: and header checksum) or payload length
// (IPv6) and its sequence number adjusted: the byte stream stays exactly what was sent.
// A longer UDP datagram is handed on whole, up to kMaxUdpDatagram bytes: a UDP payload is one
// message (a QUIC datagram, or many of them joined by the sender's segmentation offload or the
// receiver's receive offload, which the QUIC stage cuts apart) and cannot be split here. Longer
// datagrams of other protocols, fragments and IPv6 jumbograms (payload length 0) are dropped.

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/ByteReader.h"

namespace orvanta::platform {

/// The largest datagram handed to the engine but for whole UDP ones, in bytes: TCP pieces.
inline constexpr std::size_t kMaxDatagram = 4095;
/// The largest UDP datagram handed on whole: an IPv6 header and the largest payload length
/// (an IPv4 datagram's total length is at most 65,535).
inline constexpr std::size_t kMaxUdpDatagram = 40 + 65535;

/// The link layers whose frames carry IP datagrams we can find.
enum class LinkLayer {
  Ethernet,      // 14-byte header, type 0x0800 or 0x86DD; 802.1Q / 802.1ad / QinQ tags skipped
  BsdLoopback,   // 4-byte address family in either byte order: 2, or 24, 28 or 30 for IPv6
  LinuxCooked,   // 16-byte header, protocol at byte 14
  LinuxCooked2,  // 20-byte header, protocol at byte 0
  RawIp,         // the datagram itself, IPv4 or IPv6 by its version
};

/// Cuts one frame at a time. Holds a view of the frame: the frame must stay valid (and
/// unchanged) until the last piece has been taken.
class DatagramSplitter {
 public:
  /// Starts on a frame. False (nothing to hand out) when the frame holds no IP datagram, when
  /// the datagram's length (IPv4: total length, at least 20; IPv6: 40 + payload length, which
  /// must not be 0) is beyond the captured bytes, or when it is longer than kMaxDatagram and
  /// can neither be split nor handed on whole (not TCP or UDP, a fragment, an extension header
  /// reaching past the end).
  bool Begin(LinkLayer link, std::span<const std::uint8_t> frame);
  /// Copies the next piece into `out`, which must have room for kMaxDatagram bytes, and
  /// returns its length; 0 when the frame has no more pieces or `out` is too small. A whole
  /// UDP datagram longer than `out` is dropped (0, and no piece is left): a reader that takes
  /// them gives room for kMaxUdpDatagram bytes.
  std::size_t Next(std::span<std::uint8_t> out);
  /// The length of the piece Next hands out next; 0 when none is left.
  [[nodiscard]] std::size_t NextLength() const;
  /// Frames whose UDP datagram was longer than the room Next was given, and dropped.
  [[nodiscard]] std::uint64_t TooLongForRoom() const { return too_long_for_room_; }
  /// True while Next has pieces left.
  [[nodiscard]] bool HasMore() const { return left_ > 0; }
  /// Frames Begin found an IPv6 datagram in (or an IPv6 link type for), and those of them it
  /// handed nothing of.
  [[nodiscard]] std::uint64_t Ipv6Frames() const { return ipv6_frames_; }
  [[nodiscard]] std::uint64_t Ipv6Dropped() const { return ipv6_dropped_; }

 private:
  bool BeginIpv4(std::span<const std::uint8_t> ip);
  bool BeginIpv6(std::span<const std::uint8_t> ip);
  bool BeginSplit(util::ByteReader datagram);  // tcp_offset_ set
  /// A datagram longer than kMaxDatagram whose transport is `protocol` (at `offset`): split
  /// (TCP), handed on whole (UDP) or dropped.
  bool BeginLong(std::uint8_t protocol, std::size_t offset);

  std::span<const std::uint8_t> datagram_;
  std::size_t header_length_ = 0;  // IP + TCP headers copied into every piece (split only)
  std::size_t tcp_offset_ = 0;     // where the TCP header starts (split only)
  std::size_t chunk_ = 0;          // payload bytes per piece (split only)
  std::size_t next_payload_ = 0;   // offset of the next piece's payload after the headers
  std::size_t left_ = 0;           // pieces left
  bool split_ = false;
  bool ipv6_ = false;
  std::uint64_t ipv6_frames_ = 0;
  std::uint64_t ipv6_dropped_ = 0;
  std::uint64_t too_long_for_room_ = 0;
};

}  // namespace orvanta::platform
