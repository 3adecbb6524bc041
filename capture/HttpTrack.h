#pragma once  // What the engine keeps of one followed HTTP connection direction.

#include <array>
#include <cstdint>
#include <utility>

#include "capture/CaptureReport.h"
#include "capture/HttpMessages.h"

namespace orvanta::capture {

/// The state of an entry whose direction is read as HTTP messages: responses (the framer, the
/// current message, where its file's bytes lie) or requests (the scanner and the requests not
/// yet answered). Lent from the connection table's pool while the entry lives; a few KB.
///
/// Offsets are stream offsets (0: the byte after the entry's creating segment). Bytes before
/// InOrderEnd were all seen (or lie in a body passed over). Bytes from ParseAt to WindowBase are
/// body data whose framing is known (written wherever they arrive); bytes from WindowBase on are
/// held in the entry's FirstData buffer at their offset minus WindowBase until the framer reads
/// them. Ahead lists the ranges beyond InOrderEnd that arrived.
struct HttpTrack {
  enum class Role : std::uint8_t { Unknown, Response, Request };
  static constexpr std::size_t kAheadRanges = 32;
  static constexpr std::size_t kPendingRequests = 4;
  static constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

  Role role = Role::Unknown;
  bool Lost = false;          // framing lost: only the current file's known body still written
  bool Decided = false;       // the current message's body was judged
  bool BodyCaptured = false;  // the current message's body goes to the entry's file
  bool FinSeen = false;
  std::uint64_t FinAt = 0;  // the stream offset after the sender's last byte
  std::uint64_t InOrderEnd = 0;
  /// One past the highest byte of the segments taken so far (those within the write window):
  /// offsets are taken relative to it, and the write window reaches from it.
  std::uint64_t StreamEnd = 0;
  std::uint64_t ParseAt = 0;
  std::uint64_t WindowBase = 0;
  std::uint64_t MessageStart = 0;
  std::uint64_t BodyStart = 0;
  /// The stream bytes [FileStart, FileLimit) belong to the entry's file, stream offset FileStart
  /// at file offset FileBase.
  std::uint64_t FileStart = 0;
  std::uint64_t FileLimit = 0;
  std::uint64_t FileBase = 0;
  /// Bytes from FileHeldFrom to FileHeldEnd that arrived beyond the buffer's reach while a
  /// chunked body was captured are held in its file only (kNoLimit: none).
  std::uint64_t FileHeldFrom = kNoLimit;
  std::uint64_t FileHeldEnd = 0;
  std::uint8_t AheadCount = 0;
  // Read for every segment: the scalars above, the framer's state (its first fields) and the
  // first arrived ranges; the request side's fields after them.
  ResponseFramer Framer;
  std::array<ByteRange, kAheadRanges> Ahead{};
  RequestScanner Scanner;
  std::array<RequestLine, kPendingRequests> Requests{};
  std::uint8_t RequestHead = 0;
  std::uint8_t RequestCount = 0;
  bool RequestsLost = false;  // a request was not seen whole: the pairing is unknown from then on

  /// Notes [start, end) as arrived (the part beyond InOrderEnd). False when the list is full and
  /// the range cannot join a neighbour; then nothing changed.
  bool AddAhead(std::uint64_t start, std::uint64_t end);
  /// Moves InOrderEnd over the arrived ranges that reach it.
  void AdvanceInOrder();
  /// Joins the two ranges with the smallest gap wholly below `below` (bytes known to be body
  /// data, whose late arrival needs no framing); false when there is none.
  bool JoinBelow(std::uint64_t below);

  /// Adds a request (the oldest unanswered first); when full, the pairing is lost.
  void PushRequest(const RequestLine& request);
  /// Takes the oldest unanswered request; false when none (or the pairing is lost).
  bool PopRequest(RequestLine& out);
};

/// A pointer to storage lent by an owner, that a move hands over (the moved-from one is empty).
template <typename T>
class LentPointer {
 public:
  LentPointer() = default;
  LentPointer(LentPointer&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  LentPointer& operator=(LentPointer&& other) noexcept {
    if (this != &other) p_ = std::exchange(other.p_, nullptr);
    return *this;
  }
  LentPointer(const LentPointer&) = delete;
  LentPointer& operator=(const LentPointer&) = delete;
  void Set(T* p) { p_ = p; }
  T* Take() { return std::exchange(p_, nullptr); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace orvanta::capture
