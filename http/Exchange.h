#pragma once  // What a message stage makes of a connection: exchanges, request and response.

// A message stage (HTTP/1.1 here; HTTP/2 and HTTP/3 beside it) reads both directions of one
// connection, each as in-order bytes with holes and an end (util::ByteSink), and hands on one
// exchange at a time per stream: the request's facts and the response's header, which the
// receiver judges, then the body as it comes, at body offsets, with its holes and its end.
//
//   OnResponse(0, ...) -> Capture   OnBody(0, 0, ...) OnBody(0, 1460, ...) OnBodyEnd(0, ...)
//   OnResponse(1, ...) -> Pass ...
//
// HTTP/1.1 hands on the raw body (a chunked body with its framing: the capture keeps it as it
// came and decodes it at the stop); HTTP/2 and HTTP/3 hand on bodies already unframed, and
// give their header fields as HTTP/1.1 header block text, so the same header rules apply.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "http/HeaderFields.h"
#include "util/ByteSink.h"

namespace orvanta::http {

/// The bytes of a message held while its header block is read and its body judged: at most
/// this many from its status line.
inline constexpr std::size_t kLookAhead = 8190;
/// The room of a look-ahead buffer: kLookAhead bytes and three that are never written, so that
/// a signature test may read a few bytes past what is held and find zeros.
inline constexpr std::size_t kLookAheadRoom = kLookAhead + 3;
/// A header block longer than kLookAhead is held in a large buffer instead: the longest block
/// followed, and as many bytes after it as a look-ahead holds.
inline constexpr std::size_t kLargeLookAhead = kMaxHeaderBlock + kLookAhead;
inline constexpr std::size_t kLargeLookAheadRoom = kLargeLookAhead + 3;

/// Lends the look-ahead buffers (a pool of the engine's): a stage holds one only while it
/// needs it.
class LookAheadSource {
 public:
  /// A zero-filled buffer of kLookAheadRoom bytes, nullptr when none can be had.
  virtual std::uint8_t* Lend() = 0;
  /// Takes a buffer back (its bytes need not be zero).
  virtual void Return(std::uint8_t* buffer) = 0;
  /// A zero-filled buffer of kLargeLookAheadRoom bytes, nullptr when none can be had.
  virtual std::uint8_t* LendLarge() = 0;
  /// Takes a large buffer back.
  virtual void ReturnLarge(std::uint8_t* buffer) = 0;

 protected:
  ~LookAheadSource() = default;
};

/// The number of an exchange on its connection: HTTP/1.1 counts its responses from 0; HTTP/2
/// and HTTP/3 use the stream id.
using ExchangeId = std::uint64_t;

/// What the request of an exchange said that the capture uses (views valid during the call).
struct RequestFacts {
  bool Head = false;
  std::string_view Scheme = "http";
  std::string_view Authority;  // the Host field (HTTP/1.1), :authority (HTTP/2, HTTP/3)
  std::string_view Target;     // the request target as sent
};

/// A response whose header block was read, to be judged.
struct ResponseView {
  ExchangeId Id = 0;
  const ResponseHeader* Header = nullptr;
  /// The request it answers; nullptr when none was seen (or the pairing was lost).
  const RequestFacts* Request = nullptr;
  BodyFraming Framing = BodyFraming::None;
  /// The held bytes from the status line on, kLookAheadRoom of them (kLargeLookAheadRoom when
  /// the header block is longer than kLookAhead): the header block (Header->BlockLength bytes),
  /// then what followed it so far, HeldLength in all (HTTP/1.1: for the connection's first
  /// response as much of the connection as the look-ahead reaches, whatever messages those
  /// bytes belong to), then zeros to the end of the room.
  const std::uint8_t* Held = nullptr;
  std::size_t HeldLength = 0;
  /// HTTP/1.1: the offset of the status line in the direction's stream (0 for the others).
  std::uint64_t StreamOffset = 0;
  /// HTTP/1.1: the connection's first response, judged on all that is held, as a connection's
  /// first bytes always were (the other stages leave it false).
  bool First = false;
  /// Nothing follows the held bytes (the direction ended); no more can be held.
  bool Ended = false;
  bool Full = false;
};

/// The receiver's answer to a response.
enum class [[nodiscard]] Judgement : std::uint8_t{
    Wait,     // more bytes of the body first (only while neither Ended nor Full)
    Capture,  // its body goes to the receiver: OnBody, OnBodyHole, OnBodyEnd
    Pass,     // its body is passed over; the connection is followed on
    Whole,    // HTTP/1.1 only: the connection from this response's status line to its end goes to
              // the receiver as it stands (OnBody at offsets from that status line), unframed
    Drop,     // nothing more of this direction is wanted: the stage stops reading it
};

/// How a body ended.
enum class BodyEnd : std::uint8_t {
  Complete,  // its framing ended it (for a body that runs to the connection's end, the FIN)
  Short,     // the direction ended (or its framing was lost) before the body's framing did
  Reset,     // the connection was reset, or the capture gave it up
};

/// Receives the exchanges of one connection.
class ExchangeSink {
 public:
  virtual Judgement OnResponse(const ResponseView& response) = 0;
  /// Body bytes of a captured exchange at `offset` (of the body; for Whole, of the connection
  /// from the response's status line); valid during the call.
  virtual void OnBody(ExchangeId id, std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
  /// The `length` body bytes at `offset` will never arrive.
  virtual void OnBodyHole(ExchangeId id, std::uint64_t offset, std::uint64_t length) = 0;
  /// The body is over at `offset` (one past its last byte or hole).
  virtual void OnBodyEnd(ExchangeId id, std::uint64_t offset, BodyEnd how) = 0;
  /// The direction's framing was lost (bytes where a header block must start that are not
  /// one, a hole in framing, a body cut short): nothing after it is followed. `first`: before
  /// the connection's first response was judged, that is the direction is no HTTP to follow.
  virtual void OnFramingLost(bool first) = 0;
  /// Told before OnFramingLost when a response's header block runs on past kMaxHeaderBlock
  /// bytes: the response could not be judged.
  virtual void OnHeaderTooLarge() {}

 protected:
  ~ExchangeSink() = default;
};

/// The message stage of one connection: its two directions in, exchanges out.
class MessageStage {
 public:
  virtual ~MessageStage() = default;
  /// The direction from the server (responses) and the one from the client (requests), each
  /// from its first byte.
  virtual util::ByteSink& Responses() = 0;
  virtual util::ByteSink& Requests() = 0;
};

}  // namespace orvanta::http
