#pragma once  // One direction of one TCP connection followed by the capture engine.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "capture/HttpTrack.h"
#include "capture/PacketInfo.h"
#include "capture/StreamStorage.h"
#include "platform/File.h"

namespace orvanta::capture {

struct CaptureFileFacts;
struct PendingWrite;

/// The record is held by value in the connection table and owns its open capture file.
/// SourceAddress 0 marks a free slot. A blank record (default-constructed) is the template of
/// a new entry: every field 0, no file, FirstData reading as zeros; it allocates nothing until
/// FirstData or FilePath is written.
/// Records start on a cache line, and FirstData and FilePath keep their elements apart (in
/// the table, FirstData in a buffer lent from the table's pool while the stream is being
/// recognised only, FilePath in a block of its own while the entry has a file), so the fields
/// read for every segment (key, Sequence, Capturing, Closing, LastActivity, HeaderLength, the
/// number of the HTTP state, the path's length, StreamEnd) share one line and a table of 10,000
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
  /// kBehind once a writer thread took a buffer of the entry's current file (CaptureFiles::
  /// SetWriterThreads), kBehindClosed once that file was closed: using the file directly waits
  /// for its queued writes first, and the test that the file is still there is left to
  /// CaptureFiles::FinishWrites. 0 again when the entry starts a file.
  std::uint8_t WrittenBehind = 0;
  static constexpr std::uint8_t kBehind = 1;
  static constexpr std::uint8_t kBehindClosed = 2;
  /// Tick (ms) of creation and of the latest accepted data segment.
  std::uint32_t LastActivity = 0;
  /// Stream offset of the capture file's first byte.
  std::uint32_t HeaderLength = 0;
  /// The HTTP state of the direction (lent by the table from the first data on, while the
  /// direction is recognised or read as HTTP messages; StreamTable::TrackOf); none otherwise.
  TrackNumber Http;
  FilePathField FilePath;  // NUL-terminated; empty until named
  /// While capturing: one past the highest stream offset of the segments accepted so far (those
  /// starting at most kMaxWriteAhead past it), from ReceivedEnd at the start. A segment's
  /// offset is taken relative to it, so offsets are 64-bit and a stream may run past 4 GiB.
  std::uint64_t StreamEnd = 0;
  platform::FileHandle FileHandle;
  DetachedArray<std::uint8_t, kFirstDataSize> FirstData;
  /// The end of the capture file as this entry's writes (and held-back appends) left it, -1
  /// when unknown. While the entry holds the file open nothing else writes it, so this is its
  /// size; every open asks the file again. A segment starting here is an append that may be
  /// held back.
  std::int64_t AppendEnd = -1;
  /// The facts of the entry's capture file (owned by CaptureFiles until the next capture is
  /// prepared), nullptr when it has none; never set without FilePath, so an entry with an
  /// empty path needs not read it.
  CaptureFileFacts* Facts = nullptr;
  /// The connection is over: closed in both directions, or reset.
  [[nodiscard]] bool Finished() const {
    return (Closing & kReset) != 0 ||
           (Closing & (kSenderFin | kPeerFin)) == (kSenderFin | kPeerFin);
  }
  /// Disk space is reserved in the file up to here for appends to be held back; -1 = none.
  std::int64_t ReservedEnd = -1;
  /// Appends held back, nullptr when none. A record holding some is never moved: the table
  /// closes an entry's file (CloseFile) before its slot is overwritten or freed.
  PendingWrite* Pending = nullptr;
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

  /// FilePath up to its terminator.
  [[nodiscard]] std::u16string_view FilePathText() const { return FilePath.Text(); }
  /// Stores `path` (at most 259 characters kept) with its terminator.
  void SetFilePath(std::u16string_view path) { FilePath.Set(path); }

  /// Opens the capture file unless it is open; false when it is not open afterwards. A failed
  /// open is noted in Facts, and so is a file opened afresh that is shorter than the bytes
  /// written to it (removed, or cut short, by someone else). `size`, when given, receives the
  /// file's size (-1 when it cannot be read).
  bool OpenFile(std::int64_t* size = nullptr);
  /// Notes in Facts the outcome of writing `count` bytes at `offset`: the `written` bytes (a
  /// count or -1) as written, and a failure when short.
  void NoteWrite(std::uint64_t offset, std::size_t count, std::int64_t written);
  /// Writes the appends held back, if any, at their place (opening the file when it is not
  /// open, closing it afterwards when files are closed between writes) and frees the buffer.
  /// An open that fails loses them, as it loses a segment written directly.
  void FlushPending();
  /// FlushPending, then closes the file if it is open.
  void CloseFile();
};

static_assert(offsetof(TcpStream, StreamEnd) + sizeof(std::uint64_t) <= 64 &&
                  offsetof(TcpStream, Http) < 64,
              "the fields read for every segment fit in the record's first cache line");
// The IPv6 addresses take a third line: an IPv4 segment never reads it, and an IPv6 one only
// to confirm its look-up. A table of 10,000 records takes under 2 MB.
static_assert(sizeof(TcpStream) <= 192, "a record spans at most three cache lines");

}  // namespace orvanta::capture
