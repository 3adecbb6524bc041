#include "capture/StreamExchanges.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "http2/HeaderText.h"

namespace orvanta::capture {
namespace {

/// Records kept once no stream is open: a connection that had many at once keeps no more.
constexpr std::size_t kKeptRecords = 8;

/// How a stream's end ends its body for the receiver.
http::BodyEnd BodyEndOf(const http2::StreamEnd& end) {
  switch (end.Reason) {
    case http2::EndReason::Complete:
      return http::BodyEnd::Complete;
    case http2::EndReason::Reset:
    case http2::EndReason::GoAway:
      return http::BodyEnd::StreamReset;
    case http2::EndReason::ConnectionEnd:
      return end.How == util::StreamEnd::Fin ? http::BodyEnd::Short : http::BodyEnd::Reset;
    case http2::EndReason::FramingLost:
    case http2::EndReason::BodyLost:
      return http::BodyEnd::Lost;
  }
  return http::BodyEnd::Lost;
}

}  // namespace

StreamExchanges::StreamExchanges(http::ExchangeSink& out, http::LookAheadSource& buffers,
                                 std::string_view version)
    : out_(out), buffers_(buffers), version_(version) {}

StreamExchanges::~StreamExchanges() {
  for (Record& r : records_) ReturnHeld(r);
}

StreamExchanges::Record* StreamExchanges::RecordOf(const http2::StreamSlot& stream) {
  if (stream.User == 0 || stream.User > records_.size()) return nullptr;
  return &records_[static_cast<std::size_t>(stream.User - 1)];
}

void StreamExchanges::ReturnHeld(Record& r) {
  if (r.Held == nullptr) return;
  buffers_.Return(r.Held);
  r.Held = nullptr;
  r.HeldLength = 0;
  --judging_;
}

void StreamExchanges::Free(http2::StreamSlot& stream, Record& r) {
  ReturnHeld(r);
  r.State = Phase::Passed;
  free_.push_back(static_cast<std::uint32_t>(stream.User - 1));  // room reserved
  stream.User = 0;
  if (free_.size() == records_.size() && records_.size() > kKeptRecords) {
    std::vector<Record>().swap(records_);
    std::vector<std::uint32_t>().swap(free_);
  }
}

void StreamExchanges::OnRequest(http2::StreamSlot& stream, const http2::HeaderBlock& request,
                                const http2::RequestInfo&) {
  if (stopped_) return;
  std::uint32_t at = 0;
  if (!free_.empty()) {
    at = free_.back();
    free_.pop_back();
  } else {
    // A record more (and room to give it back): without one the stream is passed over.
    if (records_.size() >= UINT32_MAX - 1) return;
    try {
      free_.reserve(records_.size() + 1);
      records_.emplace_back();
    } catch (const std::bad_alloc&) {
      return;
    }
    at = static_cast<std::uint32_t>(records_.size() - 1);
  }
  stream.User = at + 1;
  Record& r = records_[at];
  r.State = Phase::Asked;
  r.Framing = http::BodyFraming::None;
  r.Held = nullptr;
  r.HeldLength = 0;
  r.HeaderLength = 0;
  r.Requested = request.Decoded();
  r.Head = false;
  r.Request.clear();
  r.SchemeLength = 0;
  r.AuthorityLength = 0;
  if (!r.Requested) return;  // Absent or Undecodable: the response answers no known request
  const http2::RequestFacts facts = http2::FactsOf(request);
  r.Head = facts.Method == "HEAD";
  const std::string_view scheme = facts.Scheme.substr(0, kMaxScheme);
  const std::string_view authority = facts.Authority.substr(0, kMaxAuthority);
  const std::string_view path = facts.Path.substr(0, kMaxPath);
  try {
    r.Request.reserve(scheme.size() + authority.size() + path.size());
  } catch (const std::bad_alloc&) {
    r.Requested = false;
    return;
  }
  r.Request.append(scheme).append(authority).append(path);
  r.SchemeLength = static_cast<std::uint16_t>(scheme.size());
  r.AuthorityLength = static_cast<std::uint16_t>(authority.size());
}

void StreamExchanges::OnResponse(http2::StreamSlot& stream, const http2::HeaderBlock& response) {
  Record* const r = RecordOf(stream);
  if (r == nullptr || r->State != Phase::Asked) return;
  r->State = Phase::Passed;
  // An undecodable block (a hole took part of it, or one before it) tells nothing to judge.
  if (!response.Decoded()) return;
  std::uint8_t* const held = buffers_.Lend();
  if (held == nullptr) return;
  ++judging_;
  r->Held = held;
  const std::size_t n = http2::WriteResponseHead(
      response, std::span<char>(reinterpret_cast<char*>(held), http::kLookAhead));
  http::ResponseHeader h;
  if (n == 0 || http::ParseResponseHeader(std::span<const std::uint8_t>(held, n), h) !=
                    http::HeaderParse::Complete) {
    ReturnHeld(*r);
    return;
  }
  r->HeldLength = static_cast<std::uint32_t>(n);
  r->HeaderLength = static_cast<std::uint32_t>(n);
  // No framing rule of HTTP/1.1 applies to the body, which the stream's DATA carries: a length
  // is what it should come to; none, and it runs to the stream's end.
  r->Framing = http::FramingOf(h, r->Head);
  if (r->Framing == http::BodyFraming::UntilClose || r->Framing == http::BodyFraming::Chunked)
    r->Framing = http::BodyFraming::UntilStreamEnd;
  r->State = Phase::Judging;
  Judge(stream, *r, false, false);
}

void StreamExchanges::Judge(const http2::StreamSlot& stream, Record& r, bool ended, bool full) {
  // The header text was read once at OnResponse; it is read again from the buffer for each
  // judging rather than kept beside every stream.
  http::ResponseHeader h;
  (void)http::ParseResponseHeader(std::span<const std::uint8_t>(r.Held, r.HeaderLength), h);
  http::RequestFacts request;
  if (r.Requested) {
    const std::string_view text = r.Request;
    request.Head = r.Head;
    request.Scheme = text.substr(0, r.SchemeLength);
    request.Authority = text.substr(r.SchemeLength, r.AuthorityLength);
    request.Target = text.substr(std::size_t{r.SchemeLength} + r.AuthorityLength);
  }
  http::ResponseView view;
  view.Id = stream.Id;
  view.Header = &h;
  view.Request = r.Requested ? &request : nullptr;
  view.Framing = r.Framing;
  view.Held = r.Held;
  view.HeldLength = r.HeldLength;
  view.Ended = ended;
  view.Full = full || r.HeldLength >= http::kLookAhead;
  view.Version = version_;
  view.StreamId = static_cast<std::int64_t>(stream.Id);
  http::Judgement j = out_.OnResponse(view);
  if (j == http::Judgement::Wait && (view.Ended || view.Full)) j = http::Judgement::Pass;
  if (j == http::Judgement::Wait) return;
  judged_ = true;
  const std::span<const std::uint8_t> held(r.Held, r.HeldLength);
  switch (j) {
    case http::Judgement::Capture:
      r.State = Phase::Captured;
      if (r.HeldLength > r.HeaderLength) out_.OnBody(stream.Id, 0, held.subspan(r.HeaderLength));
      break;
    case http::Judgement::Whole:
      r.State = Phase::Whole;
      out_.OnBody(stream.Id, 0, held);
      break;
    case http::Judgement::Drop:
      stopped_ = true;  // the receiver wants nothing more of the connection's responses
      r.State = Phase::Passed;
      break;
    case http::Judgement::Pass:
    case http::Judgement::Wait:
      r.State = Phase::Passed;
      break;
  }
  ReturnHeld(r);
}

void StreamExchanges::Deliver(const http2::StreamSlot& stream, const Record& r,
                              std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (r.State == Phase::Captured) {
    out_.OnBody(stream.Id, offset, bytes);
  } else if (r.State == Phase::Whole) {
    out_.OnBody(stream.Id, r.HeaderLength + offset, bytes);
  }
}

void StreamExchanges::OnBody(http2::StreamSlot& stream, std::uint64_t offset,
                             std::span<const std::uint8_t> bytes) {
  Record* const r = RecordOf(stream);
  if (r == nullptr || stopped_) return;
  if (r->State != Phase::Judging) {
    Deliver(stream, *r, offset, bytes);
    return;
  }
  // Held behind the header text (the body came without a gap so far: it is at HeldLength).
  const std::size_t n = std::min<std::size_t>(bytes.size(), http::kLookAhead - r->HeldLength);
  std::memcpy(r->Held + r->HeldLength, bytes.data(), n);
  r->HeldLength += static_cast<std::uint32_t>(n);
  Judge(stream, *r, false, n < bytes.size());
  if (n < bytes.size()) Deliver(stream, *r, offset + n, bytes.subspan(n));
}

void StreamExchanges::OnBodyHole(http2::StreamSlot& stream, std::uint64_t offset,
                                 std::uint64_t length) {
  Record* const r = RecordOf(stream);
  if (r == nullptr || stopped_) return;
  // No more of the body's first bytes can be held in order: judged on those there are.
  if (r->State == Phase::Judging) Judge(stream, *r, false, true);
  if (r->State == Phase::Captured) out_.OnBodyHole(stream.Id, offset, length);
  if (r->State == Phase::Whole) out_.OnBodyHole(stream.Id, r->HeaderLength + offset, length);
}

void StreamExchanges::OnTrailers(http2::StreamSlot&, const http2::HeaderBlock&) {
  // Trailers say nothing the capture keeps; the body ended before them.
}

void StreamExchanges::OnStreamEnd(http2::StreamSlot& stream, const http2::StreamEnd& end) {
  Record* const r = RecordOf(stream);
  if (r == nullptr) return;
  if (!stopped_) {
    if (r->State == Phase::Judging) Judge(stream, *r, true, true);
    const std::uint64_t base = r->State == Phase::Whole ? r->HeaderLength : 0;
    if (r->State == Phase::Captured || r->State == Phase::Whole)
      out_.OnBodyEnd(stream.Id, base + stream.BodyOffset, BodyEndOf(end));
  }
  Free(stream, *r);
}

void StreamExchanges::OnFault(http2::Side side, http2::DirectionFault fault, std::uint64_t) {
  // The server's frames cannot be followed any more: nothing after is. (A poisoned header
  // decoder leaves the streams already known going on; the client's lost framing only costs
  // later responses their requests.)
  if (side != http2::Side::Server || fault != http2::DirectionFault::FramingLost || stopped_)
    return;
  stopped_ = true;
  out_.OnFramingLost(!judged_);
}

std::size_t StreamExchanges::Footprint() const {
  std::size_t n = records_.capacity() * sizeof(Record) + free_.capacity() * sizeof(std::uint32_t);
  for (const Record& r : records_) {
    // The bytes of a string beyond its own small buffer.
    if (r.Request.capacity() > std::string().capacity()) n += r.Request.capacity() + 1;
  }
  return n;
}

}  // namespace orvanta::capture
