/*
 * Splits both directions of an HTTP/1.x connection into messages and decodes the start of a
 * captured body. For responses, Next is a state machine reporting one item per call: a header
 * block makes it wait for StartBody, which picks the body's framing, and the message end leads
 * back to the next header unless the body ran to the close. Next and Skip share the remaining
 * count and raw offset, so either may pass body data. For requests, Byte gathers each header block
 * in fixed buffers. DechunkPrefix drives its own framer over a raw body, and InflatePrefix gives
 * compressed bytes to zlib.
 */
#include "capture/HttpMessages.h"

#include <algorithm>

#include "util/ByteReader.h"

namespace orvanta::capture {
namespace {

using util::ByteReader;

constexpr std::string_view kHttp = "HTTP/";
constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kBlockEnd = "\r\n\r\n";
constexpr int kMaxDecimalDigits = 18;  // fits an int64 whatever the digits
constexpr int kMaxHexDigits = 15;      // below 2^60

// The span points into `text` and copies nothing, so the text must outlive it.
std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Folds ASCII letters only, so matching field names does not depend on the locale.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Strips spaces and tabs only; a text made of nothing else comes back empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

/// A plain decimal number (the whole text), -1 when it is not one.
std::int64_t Decimal(std::string_view s) {
  // Signs, inner blanks and a 19th digit all fail, and leading zeros count as digits. A number
  // that passes is not negative, so -1 cannot be mistaken for a value.
  if (s.empty() || s.size() > kMaxDecimalDigits) return -1;
  std::int64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

/// The last comma-separated item of a field value, trimmed.
std::string_view LastItem(std::string_view value) {
  // "gzip, chunked" gives "chunked"; a value without a comma is its own last item.
  const std::size_t comma = value.rfind(',');
  return Trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
}

void ReadContentRange(std::string_view value, ResponseHeader& out) {
  // "bytes first-last/total" or "bytes first-last/*".
  constexpr std::string_view kBytes = "bytes ";
  if (value.size() <= kBytes.size() || !EqualsNoCase(value.substr(0, kBytes.size()), kBytes))
    return;
  value = Trim(value.substr(kBytes.size()));
  const std::size_t dash = value.find('-');
  const std::size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return;
  const std::int64_t first = Decimal(Trim(value.substr(0, dash)));
  const std::int64_t last = Decimal(Trim(value.substr(dash + 1, slash - dash - 1)));
  const std::string_view total_text = Trim(value.substr(slash + 1));
  const std::int64_t total = total_text == "*" ? -1 : Decimal(total_text);
  // Everything is checked before `out` is touched, so the three fields are set together or not at
  // all. `last` is inclusive: "bytes 0-499/500" passes, while 500 as last with the same total does
  // not.
  if (first < 0 || last < first || (total_text != "*" && (total < 0 || last >= total))) return;
  out.RangeFirst = first;
  out.RangeLast = last;
  out.RangeTotal = total;
}

void ReadField(std::string_view name, std::string_view value, ResponseHeader& out) {
  if (EqualsNoCase(name, "content-length")) {
    // The first one counts, as the classifier has always taken it.
    if (out.ContentLength < 0) out.ContentLength = Decimal(value);
  } else if (EqualsNoCase(name, "transfer-encoding")) {
    // Only the last coding decides, because chunked delimits the body only when it was applied
    // last: "chunked, gzip" leaves this false.
    out.Chunked = EqualsNoCase(LastItem(value), "chunked");
  } else if (EqualsNoCase(name, "content-encoding")) {
    const std::string_view coding = LastItem(value);
    out.Coding = coding.empty() || EqualsNoCase(coding, "identity") ? ContentCoding::Identity
                 : EqualsNoCase(coding, "gzip") || EqualsNoCase(coding, "x-gzip")
                     ? ContentCoding::Gzip
                 : EqualsNoCase(coding, "deflate") ? ContentCoding::Deflate
                                                   : ContentCoding::Other;
  } else if (EqualsNoCase(name, "content-type")) {
    // Without a ';', find returns npos and the minimum turns that into the full length, so the
    // whole value is the type.
    std::string_view type = value.substr(0, std::min(value.find(';'), value.size()));
    type = Trim(type);
    std::array<char, 64> lower{};
    const std::size_t n = std::min(type.size(), lower.size());
    for (std::size_t i = 0; i < n; ++i) lower[i] = Lower(type[i]);
    out.ContentType.Set({lower.data(), n});
  } else if (EqualsNoCase(name, "etag")) {
    out.ETag.Set(value);
  } else if (EqualsNoCase(name, "last-modified")) {
    out.LastModified.Set(value);
  } else if (EqualsNoCase(name, "content-range")) {
    ReadContentRange(value, out);
  }
}

}  // namespace

template <std::size_t N>
void FieldText<N>::Set(std::string_view text) {
  // A longer text is cut to N. Characters of an earlier, longer value may stay behind Length,
  // which is why View and the comparison go by Length alone.
  const std::size_t n = std::min(text.size(), N);
  std::copy_n(text.begin(), n, Chars.begin());
  Length = static_cast<std::uint16_t>(n);
}

// Set is defined in this source file, so each size used elsewhere needs an instantiation here, or
// its callers will not link.
template struct FieldText<64>;
template struct FieldText<96>;
template struct FieldText<128>;
template struct FieldText<256>;

HeaderParse ParseResponseHeader(std::span<const std::uint8_t> bytes, ResponseHeader& out) {
  ByteReader r(bytes.first(std::min(bytes.size(), kMaxHeaderBlock)));
  // The bytes so far must be a beginning of "HTTP/".
  const std::size_t start = std::min(bytes.size(), kHttp.size());
  // Only the bytes present are compared: an empty span or "HTT" passes and ends as NeedMore, while
  // "HTX" is refused at once.
  if (!std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(start), kHttp.begin()))
    return HeaderParse::Invalid;
  const std::size_t end = r.Find(0, AsBytes(kBlockEnd));
  if (end == ByteReader::kNotFound) {
    // With the full look-ahead searched and no empty line found, more bytes could not help.
    return bytes.size() >= kMaxHeaderBlock ? HeaderParse::Invalid : HeaderParse::NeedMore;
  }
  // Cleared only once the block is complete; NeedMore and the refusals above leave the caller's
  // `out` as it was.
  out = {};
  out.BlockLength = static_cast<std::uint32_t>(end + kBlockEnd.size());
  // Keeps the CRLF of the last line but drops the empty line, so every line in `text` has its own
  // line end and the searches below always find one.
  const std::span<const std::uint8_t> block = r.Bytes(0, end + kCrlf.size());
  const std::string_view text(reinterpret_cast<const char*>(block.data()), block.size());
  // Status line: "HTTP/x.y SP code ...".
  const std::size_t line_end = text.find(kCrlf);
  const std::string_view status_line = text.substr(0, line_end);
  const std::size_t space = status_line.find(' ');
  // Three characters must follow the space: in "HTTP/1.1 200" it is at 8 and the size is 12, just
  // enough.
  if (space == std::string_view::npos || status_line.size() < space + 4)
    return HeaderParse::Invalid;
  const std::int64_t status = Decimal(status_line.substr(space + 1, 3));
  if (status < 100 || status > 999) return HeaderParse::Invalid;
  out.Status = static_cast<int>(status);
  for (std::size_t at = line_end + kCrlf.size(); at < text.size();) {
    const std::size_t next = text.find(kCrlf, at);
    const std::string_view line = text.substr(at, next - at);
    at = next + kCrlf.size();
    const std::size_t colon = line.find(':');
    // A line without a colon is passed over and does not spoil the block.
    if (colon == std::string_view::npos) continue;
    ReadField(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)), out);
  }
  return HeaderParse::Complete;
}

BodyFraming FramingOf(const FramedHeader& header, bool reply_to_head) {
  // Tested before the length fields, since a reply to HEAD or a 304 may carry a Content-Length for
  // a body that is not sent. Trusting it would swallow the next message as body.
  if (reply_to_head || header.Status < 200 || header.Status == 204 || header.Status == 304)
    return BodyFraming::None;
  if (header.Chunked) return BodyFraming::Chunked;
  if (header.ContentLength >= 0) return BodyFraming::Length;
  return BodyFraming::UntilClose;
}

ResponseFramer::Step ResponseFramer::Body(std::size_t n) {
  // The step carries the offset of its first byte, taken before the advance. Chunk-size lines,
  // chunk line ends and trailers come through here too, so offsets count raw bytes, not decoded
  // ones.
  const Step step{Event::Body, n, body_offset_};
  body_offset_ += n;
  return step;
}

// The caller drops `consumed` bytes after each step and calls again until NeedMore, End or Lost.
// For a five-byte Content-Length body the steps are Header, then after StartBody Body with 5, then
// MessageEnd consuming nothing.
ResponseFramer::Step ResponseFramer::Next(std::span<const std::uint8_t> bytes, bool ended) {
  ByteReader r(bytes);
  switch (state_) {
    case State::Header: {
      if (bytes.empty()) {
        if (!ended) return {};
        state_ = State::Ended;
        return {Event::End, 0, 0};
      }
      ResponseHeader header;
      const HeaderParse parse = ParseResponseHeader(bytes, header);
      // A direction that ends inside a header block has lost its framing; only an end with no
      // bytes left at a message start is clean.
      if (parse == HeaderParse::Invalid || (parse == HeaderParse::NeedMore && ended))
        return LoseFraming();
      if (parse == HeaderParse::NeedMore) return {};
      return TakeHeader(header);
    }
    case State::AwaitBody:
      return {};  // StartBody first
    case State::Done:
      state_ = State::Header;
      return {Event::MessageEnd, 0, body_offset_};
    case State::Length:
      // Checked before looking at the bytes, so an empty body, or one finished by Skip, is
      // reported as over without waiting for more input.
      if (remaining_ == 0) {
        state_ = State::Header;
        return {Event::MessageEnd, 0, body_offset_};
      }
      if (bytes.empty()) return ended ? LoseFraming() : Step{};
      {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
        remaining_ -= n;
        return Body(n);
      }
    case State::UntilClose:
      if (bytes.empty()) {
        if (!ended) return {};
        // Only the close ends this body, so MessageEnd comes first and the next call reports End.
        state_ = State::Ended;
        return {Event::MessageEnd, 0, body_offset_};
      }
      return Body(bytes.size());
    case State::ChunkData:
      if (bytes.empty()) return ended ? LoseFraming() : Step{};
      {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
        remaining_ -= n;
        // ChunkData is never left with nothing remaining; the CRLF after the data is a state of
        // its own. Skip keeps the same rule.
        if (remaining_ == 0) state_ = State::ChunkDataEnd;
        return Body(n);
      }
    case State::ChunkDataEnd:
      // A lone '\r' is not consumed; the caller gives it again together with the byte after it.
      if (bytes.size() < kCrlf.size()) return ended ? LoseFraming() : Step{};
      if (!r.StartsWith(0, AsBytes(kCrlf))) return LoseFraming();
      state_ = State::ChunkSize;
      return Body(kCrlf.size());
    case State::ChunkSize:
    case State::Trailer: {
      const std::size_t bound = std::min(bytes.size(), kMaxChunkLine);
      const std::size_t eol = ByteReader(bytes.first(bound)).Find(0, AsBytes(kCrlf));
      if (eol == ByteReader::kNotFound) {
        // The limit includes the CRLF, so 1024 bytes without one can no longer become an accepted
        // line.
        return bytes.size() >= kMaxChunkLine || ended ? LoseFraming() : Step{};
      }
      const std::size_t line_length = eol + kCrlf.size();
      if (state_ == State::Trailer) {
        if (eol == 0) state_ = State::Done;  // the empty line ends the trailers
        return Body(line_length);
      }
      // "size[;extensions]": hexadecimal digits, then optional white space or extensions.
      std::uint64_t size = 0;
      std::size_t digits = 0;
      for (; digits < eol; ++digits) {
        const std::uint8_t c = r.U8(digits);
        const int v = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (v < 0) break;
        // Stops at a 16th digit, leading zeros included, which keeps `size` from overflowing. "1A"
        // reads as 1 * 16 + 10 = 26.
        if (static_cast<int>(digits) >= kMaxHexDigits) return LoseFraming();
        size = size * 16 + static_cast<std::uint64_t>(v);
      }
      if (digits == 0) return LoseFraming();
      if (digits < eol) {
        const std::uint8_t c = r.U8(digits);
        // Anything else directly after the digits, as in "1G", means this is not a size line.
        if (c != ';' && c != ' ' && c != '\t') return LoseFraming();
      }
      remaining_ = size;
      // Size 0 is the last chunk and has no data or CRLF of its own: after "0\r\n" come the
      // trailer lines, and the empty line ends the message.
      state_ = size == 0 ? State::Trailer : State::ChunkData;
      return Body(line_length);
    }
    case State::Lost:
      return {Event::Lost, 0, body_offset_};
    case State::Ended:
      return {Event::End, 0, 0};
  }
  return {};
}

ResponseFramer::Step ResponseFramer::TakeHeader(const FramedHeader& header) {
  if (state_ != State::Header) return {};  // not at a message start: nothing taken
  header_ = header;
  state_ = State::AwaitBody;
  // Reset here and not at the message end, so BodyOffset still gives the finished body's raw
  // length until the next header is taken.
  body_offset_ = 0;
  ++messages_;
  return {Event::Header, header_.BlockLength, 0};
}

void ResponseFramer::StartBody(bool reply_to_head) {
  // Works once per header: a second call, or one at another time, changes nothing.
  if (state_ != State::AwaitBody) return;
  framing_ = FramingOf(header_, reply_to_head);
  switch (framing_) {
    case BodyFraming::None:
      state_ = State::Done;
      return;
    case BodyFraming::Length:
      state_ = State::Length;
      // FramingOf picks Length only for a value of 0 or more, so the cast cannot wrap.
      remaining_ = static_cast<std::uint64_t>(header_.ContentLength);
      return;
    case BodyFraming::Chunked:
      state_ = State::ChunkSize;
      return;
    case BodyFraming::UntilClose:
      state_ = State::UntilClose;
      return;
  }
}

std::uint64_t ResponseFramer::DirectRun() const {
  switch (state_) {
    case State::Length:
    case State::ChunkData:
      return remaining_;
    case State::UntilClose:
      return kUntilClose;
    default:
      // Header blocks, chunk-size lines, chunk line ends and trailers must be read by Next, so no
      // run is offered there.
      return 0;
  }
}

void ResponseFramer::Skip(std::uint64_t n) {
  // There is no remaining count for a body that runs to the close; only the offset moves.
  if (state_ == State::UntilClose) {
    body_offset_ += n;
    return;
  }
  if (state_ != State::Length && state_ != State::ChunkData) return;
  n = std::min(n, remaining_);
  remaining_ -= n;
  body_offset_ += n;
  // A finished Content-Length body needs no change of state, as Next reports its end from the zero
  // count.
  if (remaining_ == 0 && state_ == State::ChunkData) state_ = State::ChunkDataEnd;
}

// Request side.

namespace {

constexpr std::string_view kMethods[] = {"GET",    "HEAD",    "POST",  "PUT",
                                         "DELETE", "OPTIONS", "PATCH", "TRACE"};
constexpr std::uint64_t kMaxRequestBody = std::uint64_t{1} << 62;

}  // namespace

bool RequestScanner::LooksLikeRequest(std::span<const std::uint8_t> bytes) {
  ByteReader r(bytes);
  for (const std::string_view method : kMethods) {
    // The method must be complete and followed by a space: "GETX" and a bare "GET" both fail.
    if (r.StartsWith(0, AsBytes(method)) && r.Fits(method.size(), 1) && r.U8(method.size()) == ' ')
      return true;
  }
  return false;
}

void RequestScanner::EndField() {
  const std::string_view line(field_.data(), field_length_);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = Trim(line.substr(0, colon));
  const std::string_view value = Trim(line.substr(colon + 1));
  if (EqualsNoCase(name, "host")) {
    request_.Host.Set(value);
  } else if (EqualsNoCase(name, "content-length")) {
    const std::int64_t length = Decimal(value);
    // No Content-Length leaves 0, meaning no body, so an unreadable one needs a negative mark. It
    // makes the scanner lost at the empty line, since the start of the next request is unknown.
    content_length_ = length < 0 ? -2 : length;
  } else if (EqualsNoCase(name, "transfer-encoding")) {
    chunked_ = EqualsNoCase(LastItem(value), "chunked");
  }
}

bool RequestScanner::Byte(std::uint8_t c) {
  // Counts the request line and fields of one request. Body bytes do not count, as Feed passes
  // them without calling Byte.
  if (++block_length_ > kMaxHeaderBlock) {
    state_ = State::Lost;
    return false;
  }
  switch (state_) {
    case State::Method:
      if (method_length_ == 0 && (c == '\r' || c == '\n')) {  // stray line ends between requests
        block_length_ = 0;
        return false;
      }
      if (c == ' ') {
        const std::string_view method(method_.data(), method_length_);
        // Clears the last request's Target and Host. The reference given to on_request therefore
        // shows that request only until the next method has been read.
        request_ = {};
        request_.Head = method == "HEAD";
        state_ = State::Target;
        return false;
      }
      if (method_length_ >= method_.size() || c < 'A' || c > 'Z') {
        state_ = State::Lost;
        return false;
      }
      method_[method_length_++] = static_cast<char>(c);
      return false;
    case State::Target:
      if (c == ' ') {
        state_ = State::Version;
      } else if (c == '\r' || c == '\n') {
        state_ = State::Lost;
      } else if (request_.Target.Length < request_.Target.Chars.size()) {
        // A target longer than the buffer is cut; its other bytes are passed over up to the space.
        request_.Target.Chars[request_.Target.Length++] = static_cast<char>(c);
      }
      return false;
    case State::Version:
      if (c == '\n') {
        state_ = State::LineStart;
        // Fields belong to one request, so a length or coding from the one before must not carry
        // over.
        content_length_ = 0;
        chunked_ = false;
      }
      return false;
    case State::LineStart:
      if (c == '\r') return false;
      if (c == '\n') {
        // The empty line: the request's header block is over.
        method_length_ = 0;
        block_length_ = 0;
        if (chunked_ || content_length_ < 0 ||
            static_cast<std::uint64_t>(content_length_) > kMaxRequestBody) {
          state_ = State::Lost;
        } else if (content_length_ > 0) {
          // Body is entered only with at least one byte left; Feed relies on this when it advances
          // its index by n - 1.
          body_left_ = static_cast<std::uint64_t>(content_length_);
          state_ = State::Body;
        } else {
          state_ = State::Method;
        }
        // The request is reported even when its body cannot be followed; Feed then stops and
        // returns false.
        return true;
      }
      // The byte just read is the first of a new field line, so it falls through to be stored.
      field_length_ = 0;
      line_length_ = 0;
      state_ = State::Field;
      [[fallthrough]];
    case State::Field:
      if (c == '\n') {
        if (field_length_ > 0 && field_[field_length_ - 1] == '\r') --field_length_;
        EndField();
        state_ = State::LineStart;
        return false;
      }
      ++line_length_;
      // Bytes beyond the buffer are dropped, so EndField sees only the first 160 characters of a
      // long line.
      if (field_length_ < field_.size()) field_[field_length_++] = static_cast<char>(c);
      return false;
    case State::Body:
    case State::Lost:
      return false;
  }
  return false;
}

}  // namespace orvanta::capture

#include <zlib.h>

namespace orvanta::capture {

std::size_t DechunkPrefix(std::span<const std::uint8_t> raw, std::span<std::uint8_t> out,
                          bool& whole) {
  whole = false;
  ResponseFramer framer;
  // A framer placed in a chunked body: a minimal header that says so.
  static constexpr std::string_view kChunkedHeader =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  (void)framer.Next(AsBytes(kChunkedHeader), false);
  framer.StartBody(false);
  std::size_t copied = 0;
  std::size_t at = 0;
  // A full `out` ends the loop before the last chunk is read, so `whole` stays false then.
  while (copied < out.size()) {
    // Asked before Next, which may change the state: a nonzero run marks the coming step as chunk
    // data, and zero marks framing bytes to leave out. For "3\r\nabc\r\n0\r\n\r\n" the steps take
    // 3, 3, 2, 3 and 2 bytes, and only the second is copied.
    const std::uint64_t run = framer.DirectRun();
    const ResponseFramer::Step step = framer.Next(raw.subspan(at), false);
    if (step.event == ResponseFramer::Event::MessageEnd) {
      whole = true;
      break;
    }
    // Running out of `raw` and losing the framing both end here, keeping what was copied.
    if (step.event != ResponseFramer::Event::Body) break;
    if (run > 0) {  // chunk data
      const std::size_t n = std::min(step.consumed, out.size() - copied);
      std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(at), n,
                  out.begin() + static_cast<std::ptrdiff_t>(copied));
      copied += n;
    }
    at += step.consumed;
  }
  return copied;
}

std::int64_t InflatePrefix(ContentCoding coding, std::span<const std::uint8_t> compressed,
                           std::span<std::uint8_t> out, bool& whole) {
  whole = false;
  if (coding != ContentCoding::Gzip && coding != ContentCoding::Deflate) return -1;
  // gzip: 16 + 15 window bits; deflate: a zlib stream, or (as some servers send it) raw deflate.
  const bool zlib_header = compressed.size() >= 2 && (compressed[0] & 0x0F) == 8 &&
                           ((std::uint32_t{compressed[0]} << 8) | compressed[1]) % 31 == 0;
  // Adding 16 makes zlib expect a gzip wrapper; a negative value makes it expect raw deflate
  // without one.
  const int bits = coding == ContentCoding::Gzip ? 16 + MAX_WBITS
                   : zlib_header                 ? MAX_WBITS
                                                 : -MAX_WBITS;
  z_stream z{};
  if (inflateInit2(&z, bits) != Z_OK) return -1;
  z.next_in = const_cast<Bytef*>(compressed.data());
  // Capped at 2^30 to fit zlib's counter; input past that is not read.
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(compressed.size(), 1u << 30));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // One call is enough, as it gets all the input and room there is.
  const int result = inflate(&z, Z_SYNC_FLUSH);
  const std::size_t produced = out.size() - z.avail_out;
  // Frees zlib's state before the result is judged, so the failing return releases it too.
  inflateEnd(&z);
  if (result == Z_STREAM_END) whole = true;
  // Z_OK and Z_BUF_ERROR mean that input or room ran out first, which is normal for a prefix. Any
  // other result discards the output, even if some bytes were decoded before the error.
  if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return -1;
  return static_cast<std::int64_t>(produced);
}

}  // namespace orvanta::capture
