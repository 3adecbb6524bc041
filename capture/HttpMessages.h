#pragma once  // HTTP/1.x message framing of one connection direction, without Qt and without I/O.

// The response side is read by ResponseFramer: it is handed the next bytes of the direction in
// order (from its parse point), and says what they are: a header block, raw body bytes (for a
// chunked body its framing too: the capture keeps the raw body and decodes it at the stop), the
// end of a message, the end of the direction, or lost framing. The body data that follows the
// parse point without a framing byte in between (the rest of a Content-Length body or of a
// chunk, or everything of a body that runs to the connection's end) can be passed over without
// its bytes (DirectRun, Skip), so a caller may write such bytes wherever they arrive.
//
// The request side is read by RequestScanner, one byte at a time and without buffering: it
// keeps the method, the request target and Host of each request, and passes over request
// bodies framed by Content-Length.
//
// Every read of the bytes goes through util::ByteReader with explicit bounds; no header block
// is read beyond kMaxHeaderBlock bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvanta::capture {

/// The longest header block followed (the look-ahead): a longer one is lost framing.
inline constexpr std::size_t kMaxHeaderBlock = 8190;
/// The longest chunk-size line (size, extensions, CRLF) and trailer line followed.
inline constexpr std::size_t kMaxChunkLine = 1024;

/// A header field's value kept as text (cut to its room, never more).
template <std::size_t N>
struct FieldText {
  std::array<char, N> Chars{};
  std::uint16_t Length = 0;
  [[nodiscard]] std::string_view View() const { return {Chars.data(), Length}; }
  void Set(std::string_view text);
  bool operator==(const FieldText& other) const { return View() == other.View(); }
};

enum class ContentCoding : std::uint8_t { Identity, Gzip, Deflate, Other };

/// What a response's header block says about the framing of its body: all that a framer keeps
/// of it while the body passes.
struct FramedHeader {
  std::uint32_t BlockLength = 0;  // the bytes of the block, its closing empty line included
  int Status = 0;
  std::int64_t ContentLength = -1;  // -1: none (or not a plain decimal number)
  bool Chunked = false;             // Transfer-Encoding names chunked last
};

/// What a response's header block says about its body.
struct ResponseHeader : FramedHeader {
  ContentCoding Coding = ContentCoding::Identity;
  FieldText<64> ContentType;  // lower case, parameters cut off
  FieldText<96> ETag;
  FieldText<64> LastModified;
  /// Content-Range "bytes first-last/total": RangeFirst -1 when absent or not of that form;
  /// RangeTotal -1 when "*".
  std::int64_t RangeFirst = -1;
  std::int64_t RangeLast = -1;
  std::int64_t RangeTotal = -1;
};

enum class HeaderParse : std::uint8_t { NeedMore, Complete, Invalid };

/// Reads a response header block at the start of `bytes`: Complete (with `out` filled) when
/// "\r\n\r\n" ends it within kMaxHeaderBlock bytes, NeedMore when the bytes so far could still
/// start one, Invalid when they cannot ("HTTP/" missing, no status code, too long).
[[nodiscard]] HeaderParse ParseResponseHeader(std::span<const std::uint8_t> bytes,
                                              ResponseHeader& out);

enum class BodyFraming : std::uint8_t { None, Length, Chunked, UntilClose };

/// How the body after `header` is framed: none for 1xx, 204, 304 and the reply to HEAD;
/// chunked when Transfer-Encoding says so (it wins over Content-Length); by Content-Length;
/// else it runs to the connection's end.
[[nodiscard]] BodyFraming FramingOf(const FramedHeader& header, bool reply_to_head);

/// The response direction, message by message. Holds no bytes: Next is given the bytes from
/// the parse point on each time (those it did not consume again, and more). Of a header block
/// it keeps only what frames the body (a few dozen bytes in all); its other fields are the
/// caller's to read with ParseResponseHeader.
class ResponseFramer {
 public:
  enum class Event : std::uint8_t {
    NeedMore,    // the bytes end inside a header block or framing line: give more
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
  [[nodiscard]] std::uint64_t DirectRun() const;
  /// Passes `n` (at most DirectRun) body bytes without reading them.
  void Skip(std::uint64_t n);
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
  /// Messages whose header block was read.
  [[nodiscard]] std::uint64_t Messages() const { return messages_; }

 private:
  enum class State : std::uint8_t {
    Header,
    AwaitBody,
    Length,
    ChunkSize,
    ChunkData,
    ChunkDataEnd,
    Trailer,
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

  // The fields read for every segment first, the header block's framing last.
  State state_ = State::Header;
  BodyFraming framing_ = BodyFraming::None;
  std::uint64_t remaining_ = 0;  // of the Content-Length body or of the chunk
  std::uint64_t body_offset_ = 0;
  std::uint64_t messages_ = 0;
  FramedHeader header_;
};

/// One request as the response pairing needs it.
struct RequestLine {
  bool Head = false;
  FieldText<256> Target;  // the request target as sent
  FieldText<128> Host;
};

/// The request direction read one byte at a time. Requests whose body is chunked (or has a
/// length beyond 2^62) cannot be followed: the scanner is lost from then on.
class RequestScanner {
 public:
  /// Reads `bytes`, the next bytes of the direction in order; calls `on_request(const
  /// RequestLine&)` at the end of each request's header block. False once lost.
  template <typename OnRequest>
  bool Feed(std::span<const std::uint8_t> bytes, OnRequest&& on_request) {
    for (std::size_t i = 0; i < bytes.size() && state_ != State::Lost; ++i) {
      if (state_ == State::Body) {
        const std::uint64_t n = std::min<std::uint64_t>(body_left_, bytes.size() - i);
        body_left_ -= n;
        i += static_cast<std::size_t>(n) - 1;
        if (body_left_ == 0) state_ = State::Method;
        continue;
      }
      if (Byte(bytes[i])) on_request(request_);
    }
    return state_ != State::Lost;
  }
  [[nodiscard]] bool IsLost() const { return state_ == State::Lost; }

  /// True when `bytes` begin like a request line (a known method and a space), so a direction
  /// that starts so is a request direction.
  [[nodiscard]] static bool LooksLikeRequest(std::span<const std::uint8_t> bytes);

 private:
  enum class State : std::uint8_t { Method, Target, Version, LineStart, Field, Body, Lost };
  /// One byte of a request line or header; true at the end of a request's header block.
  bool Byte(std::uint8_t c);
  void EndField();

  State state_ = State::Method;
  RequestLine request_;
  std::array<char, 8> method_{};
  std::uint8_t method_length_ = 0;
  std::array<char, 160> field_{};  // the current header line, cut to its room
  std::uint16_t field_length_ = 0;
  std::uint16_t line_length_ = 0;  // of the whole line, to bound the header block
  std::uint32_t block_length_ = 0;
  std::int64_t content_length_ = 0;
  bool chunked_ = false;
  std::uint64_t body_left_ = 0;
};

}  // namespace orvanta::capture

namespace orvanta::capture {

/// The data of a chunked body's first chunks as far as `raw` (the raw body from its first
/// byte) holds them, copied to `out` (at most its size); `whole` says the body's last chunk was
/// reached. Returns the count copied; framing that does not read as chunks ends the copy.
std::size_t DechunkPrefix(std::span<const std::uint8_t> raw, std::span<std::uint8_t> out,
                          bool& whole);

/// The first bytes of a gzip (`coding` Gzip) or zlib/raw deflate (Deflate) stream `compressed`,
/// decoded to `out` (at most its size). Returns the count decoded, or -1 when the bytes do not
/// decode; `whole` says the compressed stream ended within `compressed`.
std::int64_t InflatePrefix(ContentCoding coding, std::span<const std::uint8_t> compressed,
                           std::span<std::uint8_t> out, bool& whole);

}  // namespace orvanta::capture
