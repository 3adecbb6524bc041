#pragma once  // One direction of one TCP connection followed by the capture engine.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "capture/PacketInfo.h"
#include "capture/Reassembly.h"
#include "capture/StreamStorage.h"
#include "capture/files/FileNumber.h"

namespace orvanta::capture {

/// The record is held by value in the connection table; it holds data only: where its stream
/// stands (Cursor), the number of the state it shares with the other direction of its
/// connection, and the number of the capture file it writes (the file layer's). SourceAddress
/// 0 marks a free slot. A blank record (default-constructed) is the template of a new entry:
/// every field 0, no connection, no file. Records start on a cache line, and the fields read
/// for every segment (key, Sequence, Closing, LastActivity, the numbers, the cursor) share it,
/// so that a table of 10,000 records stays near a megabyte.
struct alignas(64) TcpStream {
  std::uint32_t DestAddress = 0;
  std::uint32_t SourceAddress = 0;
  std::uint16_t DestPort = 0;
  std::uint16_t SourcePort = 0;
  /// Sequence number of the zero-length segment that created the entry; the byte after it is
  /// stream offset 0.
  std::uint32_t Sequence = 0;
  /// 1 once the direction writes a capture file (a stream or a body): it is then kept longer
  /// when idle.
  std::uint8_t Capturing = 0;
  /// kSenderFin, kPeerFin and kReset as the connection's segments showed them.
  std::uint8_t Closing = 0;
  static constexpr std::uint8_t kSenderFin = 1;  // this direction's FIN
  static constexpr std::uint8_t kPeerFin = 2;    // the other direction's FIN
  static constexpr std::uint8_t kReset = 4;      // an RST in either direction
  /// 1: an IPv6 connection; the address fields hold Ipv6Fold of DestAddress6/SourceAddress6.
  std::uint8_t Ipv6 = 0;
  /// The direction's side in its connection's state (0 or 1).
  std::uint8_t Side = 0;
  /// Tick (ms) of creation and of the latest accepted data segment.
  std::uint32_t LastActivity = 0;
  /// The state shared with the other direction (from the first bytes followed on); none before.
  ConnectionNumber Connection;
  /// The capture file the direction writes (its stream's, or its latest body's), 0 when none.
  FileNumber File = 0;
  /// Where the stream stands: offsets are taken relative to Cursor.End, so they are 64-bit and
  /// a stream may run past 4 GiB.
  StreamCursor Cursor;
  /// Stream offset of the capture file's first byte (a body's: where it starts).
  std::uint32_t HeaderLength = 0;
  /// The connection is over: closed in both directions, or reset.
  [[nodiscard]] bool Finished() const {
    return (Closing & kReset) != 0 ||
           (Closing & (kSenderFin | kPeerFin)) == (kSenderFin | kPeerFin);
  }
  /// An IPv6 entry's addresses (unused for IPv4); read only to confirm an IPv6 look-up whose
  /// stand-in key matched, and when a file is started.
  platform::Ipv6Address DestAddress6{};
  platform::Ipv6Address SourceAddress6{};
  /// The lookup of the connection's program (ConnectionPrograms) that the record holds, 0 when
  /// none: made at the connection's opening, or the state's once the record shares it.
  std::uint32_t Program = 0;

  TcpStream() = default;
  /// A blank template carrying the four-tuple and sequence number of `packet`.
  explicit TcpStream(const PacketInfo& packet)
      : DestAddress(packet.DestAddress),
        SourceAddress(packet.SourceAddress),
        DestPort(packet.DestPort),
        SourcePort(packet.SourcePort),
        Sequence(packet.Sequence),
        Ipv6(packet.Ipv6) {
    if (Ipv6 != 0) {
      DestAddress6 = packet.DestAddress6;
      SourceAddress6 = packet.SourceAddress6;
    }
  }
  TcpStream(TcpStream&&) = default;
  TcpStream& operator=(TcpStream&&) = default;
};

static_assert(offsetof(TcpStream, HeaderLength) + sizeof(std::uint32_t) <= 64,
              "the fields read for every segment fit in the record's first cache line");
static_assert(sizeof(TcpStream) <= 128, "a record spans at most two cache lines");

}  // namespace orvanta::capture
