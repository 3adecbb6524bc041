#pragma once  // The HTTP/1.1 message stage: one connection's responses paired with its requests.

// The response direction is read message by message (ResponseFramer): a header block is held
// in a look-ahead buffer until it is whole and the receiver has judged the response (on the
// header and as many of the body's first bytes as it asks for), then the body goes on as it
// arrives, without a copy. A header block that fills the look-ahead moves to a large one (up to
// kMaxHeaderBlock bytes); one longer than that is told (OnHeaderTooLarge) and ends the
// following. The request direction is scanned byte by byte (RequestScanner) for
// the requests the responses answer, in order: the method (a HEAD reply has no body), the
// target and Host (the resource's URL). HTTP/1-only ways stay here: pipelining, HEAD, 1xx
// replies, and the whole-connection kinds (a response the receiver takes, with everything
// after it on the connection, as it stands).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "http/Exchange.h"
#include "http/RequestScanner.h"
#include "http/ResponseFramer.h"

namespace orvanta::http {

/// The requests of a connection not yet answered, oldest first, held compactly: each as its
/// method flag, the lengths of its target and Host, then their characters, in a buffer sized to
/// what is pending. Any number may be pending as long as they take at most kMaxBytes together
/// (a RequestLine keeps at most 256 target and 128 Host characters, so that is over 160 of the
/// longest kind and thousands of a typical segment request). The oldest is read at a moving
/// head and the buffer is compacted once the head passes its middle, so each request costs a
/// constant amount of work however many are pending; the buffer keeps its room once grown, so
/// a connection's later requests allocate nothing.
class PendingRequests {
 public:
  static constexpr std::size_t kMaxBytes = 64 * 1024;

  /// Adds `request` after the others; false (nothing changed) when it would take the pending
  /// requests past kMaxBytes or no room can be had.
  bool Push(const RequestLine& request);
  /// The oldest request, copied to `out`; false when none is pending.
  bool Front(RequestLine& out) const;
  /// Drops the oldest request (none: nothing).
  void Pop();
  /// Drops every pending request.
  void Clear();
  [[nodiscard]] std::size_t Count() const { return count_; }
  /// The bytes the pending requests take.
  [[nodiscard]] std::size_t HeldBytes() const { return bytes_.size() - head_; }

 private:
  static constexpr std::size_t kEntryHead = 4;  // flag, target length (2 bytes), Host length
  std::vector<char> bytes_;
  std::size_t head_ = 0;  // where the oldest request's entry starts in bytes_
  std::uint32_t count_ = 0;
};

/// One HTTP/1.1 connection. Lent with its connection's state and given its receiver and the
/// look-ahead pool by Start; holds a look-ahead buffer only while a header block is read or a
/// response judged.
class Http1Connection final : public MessageStage {
 public:
  Http1Connection() = default;
  ~Http1Connection() override;
  Http1Connection(const Http1Connection&) = delete;
  Http1Connection& operator=(const Http1Connection&) = delete;

  /// Starts afresh, handing exchanges to `out` and lending buffers from `buffers` (both must
  /// outlive the stage's use).
  void Start(ExchangeSink& out, LookAheadSource& buffers);
  /// Gives the look-ahead buffer back and forgets everything: nothing is handed on any more.
  void Stop();

  util::ByteSink& Responses() override { return responses_; }
  util::ByteSink& Requests() override { return requests_; }

  /// A look-ahead buffer is held.
  [[nodiscard]] bool HoldsLookAhead() const { return held_ != nullptr; }
  /// The response direction is no longer read (framing lost, dropped, or ended).
  [[nodiscard]] bool Stopped() const { return mode_ == Mode::Stopped; }

 private:
  enum class Mode : std::uint8_t { Framing, Whole, Stopped };

  class ResponseInput final : public util::ByteSink {
   public:
    explicit ResponseInput(Http1Connection& owner) : owner_(owner) {}
    void OnBytes(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    void OnHole(std::uint64_t offset, std::uint64_t length) override;
    void OnEnd(std::uint64_t offset, util::StreamEnd how) override;

   private:
    Http1Connection& owner_;
  };
  class RequestInput final : public util::ByteSink {
   public:
    explicit RequestInput(Http1Connection& owner) : owner_(owner) {}
    void OnBytes(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    void OnHole(std::uint64_t offset, std::uint64_t length) override;
    void OnEnd(std::uint64_t offset, util::StreamEnd how) override;

   private:
    Http1Connection& owner_;
  };

  /// Response bytes in order: held while a header block is read or judged, else read in place.
  void Feed(std::span<const std::uint8_t> bytes);
  /// Reads body bytes in place until they are used up or a header block must start.
  std::span<const std::uint8_t> ReadBody(std::span<const std::uint8_t> bytes);
  /// Reads what is held: judges a whole header block, then passes the body bytes held on.
  void Settle();
  /// Judges the response whose header block the held bytes begin with (on what is held when
  /// the look-ahead is full); false when reading stops here (waiting for more, lost, dropped
  /// or taken whole).
  bool Judge();
  void EndMessage(std::uint64_t body_end);
  void LoseFraming();
  void ConsumeHeld(std::size_t n);
  bool HoldMore(std::span<const std::uint8_t>& bytes);
  /// Moves what is held into a large buffer; false (framing lost) when none can be had.
  bool HoldLarger();
  [[nodiscard]] std::size_t Capacity() const { return large_ ? kLargeLookAhead : kLookAhead; }
  void ReturnBuffer();

  // The response direction; the fields a segment of a body reads first.
  ResponseInput responses_{*this};
  Mode mode_ = Mode::Framing;
  bool deliver_ = false;  // the current body goes to the receiver
  bool ended_ = false;    // the direction ended at next_
  bool judged_ = false;   // a response of the connection was judged
  bool large_ = false;    // held_ is a large buffer (kLargeLookAhead)
  std::uint32_t held_length_ = 0;
  std::uint8_t* held_ = nullptr;  // the look-ahead: bytes from parse_at_ on
  std::uint64_t parse_at_ = 0;    // stream offset of the framer's next byte (held_[0])
  std::uint64_t next_ = 0;        // stream offset after the last byte or hole handed in
  ExchangeId id_ = 0;
  ExchangeSink* out_ = nullptr;
  ResponseFramer framer_;
  std::uint64_t whole_base_ = 0;  // Whole: stream offset of the status line taken
  LookAheadSource* buffers_ = nullptr;

  // The request direction.
  RequestInput requests_{*this};
  RequestScanner scanner_;
  PendingRequests pending_;
  bool requests_lost_ = false;  // a request was not seen whole: the pairing is unknown from then
};

}  // namespace orvanta::http
