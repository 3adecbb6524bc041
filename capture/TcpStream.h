#pragma once  // One direction of one TCP connection followed by the capture engine.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "capture/HttpTrack.h"
#include "capture/PacketInfo.h"
#include "capture/StreamStorage.h"
#include "capture/files/FileNumber.h"

namespace orvanta::capture {

/// The record is held by value in the connection table; it holds data only (its capture file is
/// the file layer's, named here by its number). SourceAddress 0 marks a free slot. A blank
/// record (default-constructed) is the template of a new entry: every field 0, no file,
/// FirstData reading as zeros; it allocates nothing until FirstData is written.
/// Records start on a cache line, and FirstData keeps its elements apart (in the table, in a
/// buffer lent from the table's pool while the stream is being recognised only), so the fields
/// read for every segment (key, Sequence, Capturing, Closing, LastActivity, HeaderLength, the
/// numbers of the HTTP state and of the file, StreamEnd) share one line and a table of 10,000
/// records stays near a megabyte.
struct alignas(64) TcpStream {
  std::uint32_t DestAddress = 0;
  std::uint32_t SourceAddress = 0;
  std::uint16_t DestPort = 0;
  std::uint16_t SourcePort = 0;
  /// Sequence number of the zero-length segment that created the entry; the byte after it is
  /// stream offset 0.
  std::uint32_t Sequence = 0;
  /// One past the highest stream offset stored in FirstData.
  std::uint32_t ReceivedEnd = 0;
  /// 1 once the stream is recognised and written to its file; the kind of stream it is.
  std::uint8_t Capturing = 0;
  std::uint8_t IsRtsp = 0;
  std::uint8_t IsMmsHttp = 0;
  std::uint8_t IsWmvStream = 0;
  /// kSenderFin, kPeerFin and kReset as the connection's segments showed them.
  std::uint8_t Closing = 0;
  static constexpr std::uint8_t kSenderFin = 1;  // this direction's FIN
  static constexpr std::uint8_t kPeerFin = 2;    // the other direction's FIN
  static constexpr std::uint8_t kReset = 4;      // an RST in either direction
  /// 1: an IPv6 connection; the address fields hold Ipv6Fold of DestAddress6/SourceAddress6.
  std::uint8_t Ipv6 = 0;
  /// Tick (ms) of creation and of the latest accepted data segment.
  std::uint32_t LastActivity = 0;
  /// Stream offset of the capture file's first byte.
  std::uint32_t HeaderLength = 0;
  /// The HTTP state of the direction (lent by the table from the first data on, while the
  /// direction is recognised or read as HTTP messages; StreamTable::TrackOf); none otherwise.
  TrackNumber Http;
  /// The capture file the direction writes (the file layer's number), 0 when none.
  FileNumber File = 0;
  /// While capturing: one past the highest stream offset of the segments accepted so far (those
  /// starting at most kMaxWriteAhead past it), from ReceivedEnd at the start. A segment's
  /// offset is taken relative to it, so offsets are 64-bit and a stream may run past 4 GiB.
  std::uint64_t StreamEnd = 0;
  DetachedArray<std::uint8_t, kFirstDataSize> FirstData;
  /// The connection is over: closed in both directions, or reset.
  [[nodiscard]] bool Finished() const {
    return (Closing & kReset) != 0 ||
           (Closing & (kSenderFin | kPeerFin)) == (kSenderFin | kPeerFin);
  }
  /// An IPv6 entry's addresses (unused for IPv4); read only to confirm an IPv6 look-up whose
  /// stand-in key matched, and when a file is started.
  platform::Ipv6Address DestAddress6{};
  platform::Ipv6Address SourceAddress6{};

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

static_assert(offsetof(TcpStream, StreamEnd) + sizeof(std::uint64_t) <= 64 &&
                  offsetof(TcpStream, Http) < 64,
              "the fields read for every segment fit in the record's first cache line");
static_assert(sizeof(TcpStream) <= 128, "a record spans at most two cache lines");

}  // namespace orvanta::capture
