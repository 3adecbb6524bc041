#pragma once  // HTTP/1.x responses of one connection direction, message by message.

// ResponseFramer is handed the next bytes of the direction in order (from its parse point),
// and says what they are: a header block, raw body bytes (for a chunked body its framing too:
// the capture keeps the raw body and decodes it at the stop), the end of a message, the end of
// the direction, or lost framing. The body data that follows the parse point without a framing
// byte in between (the rest of a Content-Length body or of a chunk, or everything of a body
// that runs to the connection's end) can be passed over without its bytes (DirectRun, Skip).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "http/Chunks.h"
#include "http/HeaderFields.h"

namespace orvanta::http {

/// The response direction, message by message. Holds no bytes but those of a header block it
/// is given again: Next is given the bytes from the parse point on each time (those it did not
/// consume again, and more). Of a header block it keeps only what frames the body (a few dozen
/// bytes in all); its other fields are the caller's to read with ParseResponseHeader.
class ResponseFramer {
 public:
  enum class Event : std::uint8_t {
    NeedMore,    // the bytes end inside a header block: give more
    Header,      // a header block (Header()); the caller answers with StartBody
    Body,        // `consumed` raw body bytes at raw body offset `body_offset`
    MessageEnd,  // the message is over; a header block must start next
    End,         // the direction ended cleanly at a message boundary
    Lost,        // framing lost: nothing after it is followed
  };
  struct Step {
    Event event = Event::NeedMore;
    std::size_t consumed = 0;
    std::uint64_t body_offset = 0;
  };

  /// Reads the next item of `bytes` (the direction's bytes from the parse point); `ended` says
  /// the direction ends right after them. Consumes only what the step says.
  Step Next(std::span<const std::uint8_t> bytes, bool ended);
  /// As Next, at a message start whose header block the caller parsed already (`header`,
  /// Complete for these bytes): the Header step without reading the block again; NeedMore
  /// (nothing taken) when the framer is not at a message start.
  Step TakeHeader(const FramedHeader& header);
  /// After a Header step: the body's framing (FramingOf with the paired request's method).
  void StartBody(bool reply_to_head);
  /// Raw body bytes right after the parse point that are plain body data: the rest of a
  /// Content-Length body or of a chunk, kUntilClose for a body that runs to the end, 0 otherwise.
  [[nodiscard]] std::uint64_t DirectRun() const {
    switch (state_) {
      case State::Length:
        return LengthLeft();
      case State::Chunked:
        return chunks_.DataLeft();
      case State::UntilClose:
        return kUntilClose;
      default:
        return 0;
    }
  }
  /// Passes `n` (at most DirectRun) body bytes without reading them.
  void Skip(std::uint64_t n) {
    switch (state_) {
      case State::UntilClose:
        body_offset_ += n;
        return;
      case State::Length:
        body_offset_ += std::min(n, LengthLeft());
        return;
      case State::Chunked:
        n = std::min(n, chunks_.DataLeft());
        chunks_.SkipData(n);
        body_offset_ += n;
        return;
      default:
        return;
    }
  }
  static constexpr std::uint64_t kUntilClose = ~std::uint64_t{0};

  [[nodiscard]] const FramedHeader& Header() const { return header_; }
  [[nodiscard]] BodyFraming Framing() const { return framing_; }
  /// Raw body bytes of the current message passed so far.
  [[nodiscard]] std::uint64_t BodyOffset() const { return body_offset_; }
  [[nodiscard]] bool AtMessageStart() const { return state_ == State::Header; }
  [[nodiscard]] bool InBody() const {
    return state_ != State::Header && state_ != State::AwaitBody && state_ != State::Lost &&
           state_ != State::Ended;
  }
  [[nodiscard]] bool IsLost() const { return state_ == State::Lost; }

 private:
  enum class State : std::uint8_t {
    Header,
    AwaitBody,
    Length,
    Chunked,
    UntilClose,
    Done,  // a message end to report
    Lost,
    Ended,
  };
  Step Body(std::size_t n);
  Step LoseFraming() {
    state_ = State::Lost;
    return {Event::Lost, 0, body_offset_};
  }
  [[nodiscard]] std::uint64_t LengthLeft() const {
    return static_cast<std::uint64_t>(header_.ContentLength) - body_offset_;
  }

  // The fields read for every segment first, the header block's framing last.
  State state_ = State::Header;
  BodyFraming framing_ = BodyFraming::None;
  std::uint64_t body_offset_ = 0;
  FramedHeader header_;
  ChunkDecoder chunks_;
};

}  // namespace orvanta::http
