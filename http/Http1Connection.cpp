#include "http/Http1Connection.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

namespace orvanta::http {

using Event = ResponseFramer::Event;

// The pending requests.

bool PendingRequests::Push(const RequestLine& request) {
  const std::string_view target = request.Target.View();
  const std::string_view host = request.Host.View();
  const std::size_t length = kEntryHead + target.size() + host.size();
  if (HeldBytes() + length > kMaxBytes) return false;
  const std::size_t at = bytes_.size();
  try {
    bytes_.resize(at + length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  char* entry = bytes_.data() + at;
  entry[0] = request.Head ? 1 : 0;
  entry[1] = static_cast<char>(target.size() & 0xFF);
  entry[2] = static_cast<char>(target.size() >> 8);
  entry[3] = static_cast<char>(host.size());
  std::copy(target.begin(), target.end(), entry + kEntryHead);
  std::copy(host.begin(), host.end(), entry + kEntryHead + target.size());
  ++count_;
  return true;
}

namespace {

static_assert(sizeof(RequestLine{}.Host.Chars) <= 0xFF &&
                  sizeof(RequestLine{}.Target.Chars) <= 0xFFFF,
              "an entry's lengths fit in its head");

std::size_t TargetLength(const char* entry) {
  return static_cast<std::uint8_t>(entry[1]) | std::size_t{static_cast<std::uint8_t>(entry[2])}
                                                   << 8;
}

}  // namespace

bool PendingRequests::Front(RequestLine& out) const {
  if (count_ == 0) return false;
  const char* entry = bytes_.data() + head_;
  const std::size_t target = TargetLength(entry);
  const std::size_t host = static_cast<std::uint8_t>(entry[3]);
  out.Head = entry[0] != 0;
  out.Target.Set({entry + kEntryHead, target});
  out.Host.Set({entry + kEntryHead + target, host});
  return true;
}

void PendingRequests::Pop() {
  if (count_ == 0) return;
  const char* entry = bytes_.data() + head_;
  head_ += kEntryHead + TargetLength(entry) + static_cast<std::uint8_t>(entry[3]);
  if (--count_ == 0) {
    Clear();
    return;
  }
  // Past the middle: the rest moves to the front, at most once per half of what was pushed.
  if (head_ > bytes_.size() / 2) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

void PendingRequests::Clear() {
  bytes_.clear();
  head_ = 0;
  count_ = 0;
}

// The connection.

Http1Connection::~Http1Connection() {
  ReturnBuffer();
}

void Http1Connection::Start(ExchangeSink& out, LookAheadSource& buffers) {
  Stop();
  out_ = &out;
  buffers_ = &buffers;
  mode_ = Mode::Framing;
}

void Http1Connection::Stop() {
  ReturnBuffer();
  mode_ = Mode::Stopped;
  deliver_ = false;
  ended_ = false;
  judged_ = false;
  held_length_ = 0;
  parse_at_ = 0;
  next_ = 0;
  whole_base_ = 0;
  id_ = 0;
  framer_ = ResponseFramer();
  scanner_ = RequestScanner();
  pending_.Clear();
  requests_lost_ = false;
}

void Http1Connection::ReturnBuffer() {
  if (held_ != nullptr) large_ ? buffers_->ReturnLarge(held_) : buffers_->Return(held_);
  held_ = nullptr;
  held_length_ = 0;
  large_ = false;
}

bool Http1Connection::HoldLarger() {
  std::uint8_t* const large = buffers_->LendLarge();
  if (large == nullptr) {
    LoseFraming();
    return false;
  }
  std::memcpy(large, held_, held_length_);
  buffers_->Return(held_);
  held_ = large;
  large_ = true;
  return true;
}

void Http1Connection::ConsumeHeld(std::size_t n) {
  parse_at_ += n;
  if (n >= held_length_) {
    ReturnBuffer();  // nothing held: the buffer goes back while the body's bytes come
    return;
  }
  std::memmove(held_, held_ + n, held_length_ - n);
  held_length_ -= static_cast<std::uint32_t>(n);
}

void Http1Connection::LoseFraming() {
  if (mode_ == Mode::Stopped) return;
  mode_ = Mode::Stopped;
  ReturnBuffer();
  out_->OnFramingLost(!judged_);
}

bool Http1Connection::HoldMore(std::span<const std::uint8_t>& bytes) {
  if (held_ == nullptr) {
    held_ = buffers_->Lend();
    if (held_ == nullptr) {
      LoseFraming();
      return false;
    }
  }
  const std::size_t n = std::min<std::size_t>(bytes.size(), Capacity() - held_length_);
  std::memcpy(held_ + held_length_, bytes.data(), n);
  held_length_ += static_cast<std::uint32_t>(n);
  bytes = bytes.subspan(n);
  return true;
}

void Http1Connection::Feed(std::span<const std::uint8_t> bytes) {
  while (mode_ == Mode::Framing) {
    if (held_length_ > 0 || framer_.AtMessageStart()) {
      if (bytes.empty()) return;
      // A header block (and the body's first bytes while the response is judged): held.
      if (!HoldMore(bytes)) return;
      Settle();
      continue;
    }
    bytes = ReadBody(bytes);
    if (bytes.empty() && !framer_.AtMessageStart()) return;
  }
  // Taken whole meanwhile: the rest of these bytes as they stand.
  if (mode_ == Mode::Whole && !bytes.empty())
    out_->OnBody(id_, next_ - bytes.size() - whole_base_, bytes);
}

std::span<const std::uint8_t> Http1Connection::ReadBody(std::span<const std::uint8_t> bytes) {
  // In place: the body's bytes are handed on as they arrived.
  while (mode_ == Mode::Framing && !framer_.AtMessageStart()) {
    // Plain body data (the rest of a Content-Length body or of a chunk, a body to the end):
    // handed on as it stands, without a framing step.
    if (const std::uint64_t run = framer_.DirectRun(); run > 0 && !bytes.empty()) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(run, bytes.size()));
      const std::uint64_t body_offset = framer_.BodyOffset();
      framer_.Skip(n);
      parse_at_ += n;
      if (deliver_) out_->OnBody(id_, body_offset, bytes.first(n));
      bytes = bytes.subspan(n);
      if (bytes.empty() && framer_.DirectRun() > 0) return bytes;  // the body goes on
      continue;
    }
    const ResponseFramer::Step step = framer_.Next(bytes, ended_ && bytes.empty());
    switch (step.event) {
      case Event::NeedMore:
        return bytes;
      case Event::Body:
        if (deliver_) out_->OnBody(id_, step.body_offset, bytes.first(step.consumed));
        parse_at_ += step.consumed;
        bytes = bytes.subspan(step.consumed);
        continue;
      case Event::MessageEnd:
        EndMessage(step.body_offset);
        continue;
      case Event::End:
        mode_ = Mode::Stopped;
        return {};
      case Event::Header:  // read by Judge only
      case Event::Lost:
        LoseFraming();
        return {};
    }
  }
  return bytes;
}

void Http1Connection::Settle() {
  while (mode_ == Mode::Framing) {
    if (framer_.AtMessageStart()) {
      if (held_length_ == 0) {
        if (ended_) mode_ = Mode::Stopped;  // ended cleanly between messages
        ReturnBuffer();
        return;
      }
      if (!Judge()) return;
      continue;
    }
    const std::span<const std::uint8_t> held(held_, held_length_);
    const ResponseFramer::Step step = framer_.Next(held, ended_);
    switch (step.event) {
      case Event::NeedMore:
        return;
      case Event::Body:
        if (deliver_) out_->OnBody(id_, step.body_offset, held.first(step.consumed));
        ConsumeHeld(step.consumed);
        continue;
      case Event::MessageEnd:
        EndMessage(step.body_offset);
        continue;
      case Event::End:
        mode_ = Mode::Stopped;
        return;
      case Event::Header:
      case Event::Lost:
        LoseFraming();
        return;
    }
  }
}

bool Http1Connection::Judge() {
  // The look-ahead holds no more: the response is judged on what it holds.
  const bool full = held_length_ >= Capacity();
  const std::span<const std::uint8_t> held(held_, held_length_);
  ResponseHeader h;
  const HeaderParse parse = ParseResponseHeader(held, h);
  if (parse == HeaderParse::NeedMore && full && !ended_ && !large_) {
    // A header block longer than the look-ahead: held on in a large buffer, up to the longest
    // block followed.
    (void)HoldLarger();
    return false;
  }
  if (parse == HeaderParse::TooLong) out_->OnHeaderTooLarge();
  if (parse == HeaderParse::Invalid || parse == HeaderParse::TooLong ||
      (parse == HeaderParse::NeedMore && (ended_ || full))) {
    LoseFraming();
    return false;
  }
  if (parse == HeaderParse::NeedMore) return false;
  // The request answered (1xx replies answer none), for HEAD and the resource's URL.
  RequestLine request;
  const bool paired = h.Status >= 200 && !requests_lost_ && pending_.Front(request);
  RequestFacts facts;
  if (paired) {
    facts.Head = request.Head;
    facts.Authority = request.Host.View();
    facts.Target = request.Target.View();
  }
  ResponseView view;
  view.Id = id_;
  view.Header = &h;
  view.Request = paired ? &facts : nullptr;
  view.Framing = FramingOf(h, paired && request.Head);
  view.Held = held_;
  view.HeldLength = held_length_;
  view.StreamOffset = parse_at_;
  view.First = parse_at_ == 0;
  view.Ended = ended_;
  view.Full = full;
  Judgement judgement = out_->OnResponse(view);
  if (judgement == Judgement::Wait && (ended_ || full)) judgement = Judgement::Pass;
  switch (judgement) {
    case Judgement::Wait:
      return false;
    case Judgement::Drop:
      mode_ = Mode::Stopped;
      ReturnBuffer();
      return false;
    case Judgement::Whole:
      // From this status line to the connection's end, as it stands.
      judged_ = true;
      mode_ = Mode::Whole;
      whole_base_ = parse_at_;
      out_->OnBody(id_, 0, held);
      ReturnBuffer();
      if (ended_) out_->OnBodyEnd(id_, next_ - whole_base_, BodyEnd::Complete);
      return false;
    case Judgement::Capture:
    case Judgement::Pass:
      break;
  }
  judged_ = true;
  (void)framer_.TakeHeader(h);
  framer_.StartBody(paired && request.Head);
  if (paired) pending_.Pop();
  deliver_ = judgement == Judgement::Capture;
  ConsumeHeld(h.BlockLength);
  return true;
}

void Http1Connection::EndMessage(std::uint64_t body_end) {
  if (deliver_) out_->OnBodyEnd(id_, body_end, BodyEnd::Complete);
  deliver_ = false;
  ++id_;
}

// The response direction's input.

void Http1Connection::ResponseInput::OnBytes(std::uint64_t offset,
                                             std::span<const std::uint8_t> bytes) {
  Http1Connection& c = owner_;
  if (c.mode_ == Mode::Stopped || c.ended_) return;
  c.next_ = offset + bytes.size();
  if (c.mode_ == Mode::Whole) {
    c.out_->OnBody(c.id_, offset - c.whole_base_, bytes);
    return;
  }
  // Inside a body (the common case): read in place at once.
  if (c.held_length_ == 0 && !c.framer_.AtMessageStart()) {
    bytes = c.ReadBody(bytes);
    if (bytes.empty()) return;
  }
  c.Feed(bytes);
}

void Http1Connection::ResponseInput::OnHole(std::uint64_t offset, std::uint64_t length) {
  Http1Connection& c = owner_;
  if (c.mode_ == Mode::Stopped || c.ended_) return;
  c.next_ = offset + length;
  if (c.mode_ == Mode::Whole) {
    c.out_->OnBodyHole(c.id_, offset - c.whole_base_, length);
    return;
  }
  // Only body data whose framing is known can be missing: the framing reads on after it.
  const std::uint64_t run = c.framer_.DirectRun();
  if (c.held_length_ > 0 || c.framer_.AtMessageStart() || run < length) {
    c.LoseFraming();
    return;
  }
  const std::uint64_t body_offset = c.framer_.BodyOffset();
  c.framer_.Skip(length);
  c.parse_at_ += length;
  if (c.deliver_) c.out_->OnBodyHole(c.id_, body_offset, length);
  (void)c.ReadBody({});  // a body that ends with the hole ends now
}

void Http1Connection::ResponseInput::OnEnd(std::uint64_t offset, util::StreamEnd how) {
  Http1Connection& c = owner_;
  if (c.mode_ == Mode::Stopped || c.ended_) return;
  c.next_ = offset;
  if (how != util::StreamEnd::Fin) {
    // Reset, or given up: what was held stays unread, and the body ends where it stands.
    if (c.deliver_ || c.mode_ == Mode::Whole) {
      const std::uint64_t end =
          c.mode_ == Mode::Whole ? offset - c.whole_base_ : c.framer_.BodyOffset();
      c.out_->OnBodyEnd(c.id_, end, BodyEnd::Reset);
    }
    c.mode_ = Mode::Stopped;
    c.ReturnBuffer();
    return;
  }
  c.ended_ = true;
  if (c.mode_ == Mode::Whole) {
    c.out_->OnBodyEnd(c.id_, offset - c.whole_base_, BodyEnd::Complete);
    c.mode_ = Mode::Stopped;
    return;
  }
  // The sender's last byte: the framing is read to there.
  if (c.held_length_ > 0 || c.framer_.AtMessageStart()) {
    c.Settle();
  } else {
    (void)c.ReadBody({});
  }
  if (c.mode_ == Mode::Framing && c.framer_.AtMessageStart() && c.held_length_ == 0)
    c.mode_ = Mode::Stopped;
  c.ReturnBuffer();
}

// The request direction's input.

void Http1Connection::RequestInput::OnBytes(std::uint64_t, std::span<const std::uint8_t> bytes) {
  Http1Connection& c = owner_;
  if (c.requests_lost_) return;
  if (c.mode_ != Mode::Framing) {
    // No response is read as a message any more: none will be paired, so none is kept.
    c.requests_lost_ = true;
    c.pending_.Clear();
    return;
  }
  const bool ok = c.scanner_.Feed(bytes, [&c](const RequestLine& request) {
    // More pending than are kept: the pairing is unknown from then on.
    if (!c.requests_lost_ && !c.pending_.Push(request)) c.requests_lost_ = true;
  });
  if (!ok) c.requests_lost_ = true;
}

void Http1Connection::RequestInput::OnHole(std::uint64_t, std::uint64_t) {
  owner_.requests_lost_ = true;  // a request not seen whole
}

void Http1Connection::RequestInput::OnEnd(std::uint64_t, util::StreamEnd) {}

}  // namespace orvanta::http
