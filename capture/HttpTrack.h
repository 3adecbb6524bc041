#pragma once  // What the engine keeps of one followed HTTP connection direction.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "capture/CaptureReport.h"
#include "http/RequestScanner.h"
#include "http/ResponseFramer.h"

namespace orvanta::capture {

/// The requests of a connection not yet answered, oldest first, held compactly: each as its
/// method flag, the lengths of its target and Host, then their characters, in a buffer sized to
/// what is pending (at most kMaxRequests requests, each of at most the 256 target and 128 Host
/// characters a http::RequestLine keeps, so the buffer stays under 1.6 KB). The buffer keeps its
/// room once grown, so a connection's later requests allocate nothing.
class PendingRequests {
 public:
  static constexpr std::size_t kMaxRequests = 4;

  /// Adds `request` after the others; false (nothing changed) when kMaxRequests are pending or
  /// no room can be had.
  bool Push(const http::RequestLine& request);
  /// The oldest request, copied to `out`; false when none is pending.
  bool Front(http::RequestLine& out) const;
  /// Drops the oldest request (none: nothing).
  void Pop();
  [[nodiscard]] std::size_t Count() const { return count_; }
  /// The bytes the pending requests take.
  [[nodiscard]] std::size_t HeldBytes() const { return bytes_.size(); }

 private:
  static constexpr std::size_t kEntryHead = 4;  // flag, target length (2 bytes), Host length
  std::vector<char> bytes_;
  std::uint8_t count_ = 0;
};

/// What the request direction of a connection keeps for the pairing of its responses: the
/// scanner's place in the requests, and the requests not yet answered. Lent to the direction's
/// HttpTrack once the direction is seen to be one of requests (response directions have none).
struct RequestTrack {
  http::RequestScanner Scanner;
  PendingRequests Pending;
  bool Lost = false;  // a request was not seen whole: the pairing is unknown from then on

  /// Adds a request (the oldest unanswered first); when full, the pairing is lost.
  void Push(const http::RequestLine& request);
  /// The oldest unanswered request into `out`; false when none (or the pairing is lost).
  [[nodiscard]] bool Front(http::RequestLine& out) const;
  /// The oldest unanswered request is answered.
  void Pop() { Pending.Pop(); }
};

/// The state of an entry whose direction is read as HTTP messages: responses (the framer, the
/// current message, where its file's bytes lie) or requests (the arrived ranges, and a
/// RequestTrack). Lent from the connection table's pool while the entry lives; under 720 bytes,
/// of which a segment in order reads the first two cache lines.
///
/// Offsets are stream offsets (0: the byte after the entry's creating segment). Bytes before
/// InOrderEnd were all seen (or lie in a body passed over). Bytes from ParseAt to WindowBase are
/// body data whose framing is known (written wherever they arrive); bytes from WindowBase on are
/// held in the entry's FirstData buffer at their offset minus WindowBase until the framer reads
/// them. Ahead lists the ranges beyond InOrderEnd that arrived.
struct alignas(64) HttpTrack {
  enum class Role : std::uint8_t { Unknown, Response, Request };
  static constexpr std::size_t kAheadRanges = 32;
  static constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

  Role role = Role::Unknown;
  bool Lost = false;          // framing lost: only the current file's known body still written
  bool Decided = false;       // the current message's body was judged
  bool BodyCaptured = false;  // the current message's body goes to the entry's file
  bool FinSeen = false;
  std::uint8_t AheadCount = 0;
  // Read for every segment: the fields up to the framer's and the framer's state (the first two
  // cache lines); the arrived ranges only when segments come out of order.
  std::uint64_t InOrderEnd = 0;
  /// One past the highest byte of the segments taken so far (those within the write window):
  /// offsets are taken relative to it, and the write window reaches from it.
  std::uint64_t StreamEnd = 0;
  std::uint64_t ParseAt = 0;
  std::uint64_t WindowBase = 0;
  /// The stream bytes [FileStart, FileLimit) belong to the entry's file, stream offset FileStart
  /// at file offset FileBase.
  std::uint64_t FileStart = 0;
  std::uint64_t FileLimit = 0;
  std::uint64_t FileBase = 0;
  /// Bytes from FileHeldFrom to FileHeldEnd that arrived beyond the buffer's reach while a
  /// chunked body was captured are held in its file only (kNoLimit: none).
  std::uint64_t FileHeldFrom = kNoLimit;
  http::ResponseFramer Framer;
  std::uint64_t FileHeldEnd = 0;
  std::uint64_t FinAt = 0;  // the stream offset after the sender's last byte
  std::uint64_t MessageStart = 0;
  std::uint64_t BodyStart = 0;
  std::array<ByteRange, kAheadRanges> Ahead{};
  /// A request direction's own state (nullptr for any other).
  std::unique_ptr<RequestTrack> Requests;

  /// Notes [start, end) as arrived (the part beyond InOrderEnd); a range that reaches
  /// InOrderEnd while none is listed moves InOrderEnd at once, as AdvanceInOrder would. False
  /// when the list is full and the range cannot join a neighbour; then nothing changed.
  bool AddAhead(std::uint64_t start, std::uint64_t end);
  /// Moves InOrderEnd over the arrived ranges that reach it.
  void AdvanceInOrder();
  /// Joins the two ranges with the smallest gap wholly below `below` (bytes known to be body
  /// data, whose late arrival needs no framing); false when there is none.
  bool JoinBelow(std::uint64_t below);
};

static_assert(offsetof(HttpTrack, Framer) + sizeof(http::ResponseFramer) <= 128,
              "the fields a segment in order reads fit in a track's first two cache lines");

/// The number of an HttpTrack lent by the connection table (0: none), that a move hands over
/// (the moved-from one is empty). Four bytes, so that it fits in a record's first cache line
/// beside the fields every segment reads.
class TrackNumber {
 public:
  TrackNumber() = default;
  TrackNumber(TrackNumber&& other) noexcept : n_(std::exchange(other.n_, 0)) {}
  TrackNumber& operator=(TrackNumber&& other) noexcept {
    if (this != &other) n_ = std::exchange(other.n_, 0);
    return *this;
  }
  TrackNumber(const TrackNumber&) = delete;
  TrackNumber& operator=(const TrackNumber&) = delete;
  void Set(std::uint32_t n) { n_ = n; }
  std::uint32_t Take() { return std::exchange(n_, 0); }
  [[nodiscard]] std::uint32_t get() const { return n_; }
  explicit operator bool() const { return n_ != 0; }

 private:
  std::uint32_t n_ = 0;
};

}  // namespace orvanta::capture
