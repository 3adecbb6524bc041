#include "http/ResponseFramer.h"

#include <algorithm>

namespace orvanta::http {

ResponseFramer::Step ResponseFramer::Body(std::size_t n) {
  const Step step{Event::Body, n, body_offset_};
  body_offset_ += n;
  return step;
}

ResponseFramer::Step ResponseFramer::Next(std::span<const std::uint8_t> bytes, bool ended) {
  switch (state_) {
    case State::Header: {
      if (bytes.empty()) {
        if (!ended) return {};
        state_ = State::Ended;
        return {Event::End, 0, 0};
      }
      ResponseHeader header;
      const HeaderParse parse = ParseResponseHeader(bytes, header);
      if (parse == HeaderParse::Invalid || parse == HeaderParse::TooLong ||
          (parse == HeaderParse::NeedMore && ended))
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
      if (LengthLeft() == 0) {
        state_ = State::Header;
        return {Event::MessageEnd, 0, body_offset_};
      }
      if (bytes.empty()) return ended ? LoseFraming() : Step{};
      return Body(static_cast<std::size_t>(std::min<std::uint64_t>(LengthLeft(), bytes.size())));
    case State::UntilClose:
      if (bytes.empty()) {
        if (!ended) return {};
        state_ = State::Ended;
        return {Event::MessageEnd, 0, body_offset_};
      }
      return Body(bytes.size());
    case State::Chunked: {
      if (chunks_.Done()) {
        state_ = State::Header;
        return {Event::MessageEnd, 0, body_offset_};
      }
      if (bytes.empty()) return ended ? LoseFraming() : Step{};
      const ChunkDecoder::Run run = chunks_.Next(bytes);
      if (run.consumed == 0) return LoseFraming();  // damaged framing
      return Body(run.consumed);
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
  body_offset_ = 0;
  return {Event::Header, header_.BlockLength, 0};
}

void ResponseFramer::StartBody(bool reply_to_head) {
  if (state_ != State::AwaitBody) return;
  framing_ = FramingOf(header_, reply_to_head);
  switch (framing_) {
    case BodyFraming::None:
      state_ = State::Done;
      return;
    case BodyFraming::Length:
      state_ = State::Length;
      return;
    case BodyFraming::Chunked:
      state_ = State::Chunked;
      chunks_ = ChunkDecoder();
      return;
    case BodyFraming::UntilClose:
    case BodyFraming::UntilStreamEnd:  // never given by FramingOf
      state_ = State::UntilClose;
      return;
  }
}

}  // namespace orvanta::http
