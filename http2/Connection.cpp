#include "http2/Connection.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "util/ByteReader.h"

namespace orvanta::http2 {

namespace {

// StreamSlot::Flags.
constexpr std::uint8_t kResponseSeen = 0x01;
constexpr std::uint8_t kTrailersSeen = 0x02;

constexpr std::uint32_t kStreamIdMask = 0x7fffffffu;

}  // namespace

// --- One direction's frames -------------------------------------------------------------------

Connection::Direction::Direction(Connection& owner, Side side)
    : owner_(owner),
      side_(side),
      phase_(side == Side::Client ? Phase::Preface : Phase::Header),
      need_(side == Side::Client ? 0 : kFrameHeaderSize),
      decoder_(owner.limits_.MaxHeaderList, owner.limits_.MaxHeaderTable) {}

bool Connection::Direction::Align(std::uint64_t& offset, std::uint64_t& length) {
  if (!started_) {
    started_ = true;
    offset_ = offset;
  }
  if (offset + length <= offset_) return false;  // nothing new
  if (offset < offset_) {
    length -= offset_ - offset;
    offset = offset_;
  }
  return true;
}

void Connection::Direction::OnBytes(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::uint64_t length = bytes.size();
  const std::uint64_t asked = offset;
  if (started_ && offset > offset_) OnHole(offset_, offset - offset_);  // a gap reads as a hole
  if (!Align(offset, length)) return;
  util::ByteReader r(bytes.subspan(static_cast<std::size_t>(offset - asked)));
  while (r.Remaining() > 0) {
    const std::size_t available = r.Remaining();
    switch (phase_) {
      case Phase::Preface: {
        const std::size_t n = std::min(kClientPreface.size() - have_, available);
        const std::span<const std::uint8_t> piece = r.Bytes(n);
        const auto [mismatch, expected] =
            std::mismatch(piece.begin(), piece.end(), kClientPreface.begin() + have_);
        (void)expected;
        const auto matched = static_cast<std::size_t>(mismatch - piece.begin());
        have_ = static_cast<std::uint8_t>(have_ + matched);
        offset_ += matched;
        if (matched < n) {
          LoseFraming();  // at the first byte that is not the preface's
          break;
        }
        if (have_ == kClientPreface.size()) {
          phase_ = Phase::Header;
          have_ = 0;
          need_ = kFrameHeaderSize;
        }
        break;
      }
      case Phase::Header:
      case Phase::Prefix: {
        const std::size_t n = std::min<std::size_t>(need_ - have_, available);
        const std::span<const std::uint8_t> piece = r.Bytes(n);
        std::memcpy(fixed_ + have_, piece.data(), n);
        have_ = static_cast<std::uint8_t>(have_ + n);
        offset_ += n;
        break;
      }
      case Phase::Body: {
        const std::size_t n = std::min<std::size_t>(left_, available);
        const std::span<const std::uint8_t> piece = r.Bytes(n);
        left_ -= static_cast<std::uint32_t>(n);
        BodyBytes(piece);
        offset_ += n;
        break;
      }
      case Phase::Padding: {
        const std::size_t n = std::min<std::size_t>(left_, available);
        (void)r.Skip(n);
        left_ -= static_cast<std::uint32_t>(n);
        offset_ += n;
        break;
      }
      case Phase::Lost:
      case Phase::Ended:
        offset_ += available;
        return;
    }
    Settle();
  }
}

void Connection::Direction::OnHole(std::uint64_t offset, std::uint64_t length) {
  if (!Align(offset, length)) return;
  while (length > 0) {
    switch (phase_) {
      case Phase::Preface:
      case Phase::Header:
        LoseFraming();
        break;
      case Phase::Prefix:
        PrefixHole();
        continue;  // the rest of the frame is passed over as padding
      case Phase::Body: {
        const std::uint64_t n = std::min<std::uint64_t>(left_, length);
        left_ -= static_cast<std::uint32_t>(n);
        BodyHole(n);
        offset_ += n;
        length -= n;
        break;
      }
      case Phase::Padding: {
        const std::uint64_t n = std::min<std::uint64_t>(left_, length);
        left_ -= static_cast<std::uint32_t>(n);
        offset_ += n;
        length -= n;
        break;
      }
      case Phase::Lost:
      case Phase::Ended:
        offset_ += length;
        return;
    }
    Settle();
  }
}

void Connection::Direction::OnEnd(std::uint64_t offset, util::StreamEnd how) {
  (void)offset;
  if (phase_ == Phase::Ended) return;
  const bool lost = phase_ == Phase::Lost;
  if (block_open_) BreakBlock();
  phase_ = Phase::Ended;
  if (side_ == Side::Server && !lost) {
    StreamEnd end;
    end.Reason = EndReason::ConnectionEnd;
    end.How = how;
    owner_.OnServerGone(end);
  }
}

void Connection::Direction::Settle() {
  for (;;) {
    if (phase_ == Phase::Header && have_ == need_) {
      StartFrame();
    } else if (phase_ == Phase::Prefix && have_ == need_) {
      StartBody();
    } else if (phase_ == Phase::Body && left_ == 0) {
      EndBody();
    } else if (phase_ == Phase::Padding && left_ == 0) {
      EndFrame();
    } else {
      return;
    }
  }
}

void Connection::Direction::StartFrame() {
  (void)ReadFrameHeader(std::span<const std::uint8_t>(fixed_, kFrameHeaderSize), frame_);
  frame_start_ = offset_ - kFrameHeaderSize;
  have_ = 0;
  ++owner_.stats_.Frames[static_cast<int>(side_)];
  if (frame_.Length > max_frame_) ++owner_.stats_.OversizedFrames;
  // A header block's CONTINUATION frames follow it with nothing in between.
  if (block_open_ && !(frame_.Is(FrameType::Continuation) && frame_.StreamId == block_stream_))
    BreakBlock();

  const bool padded = frame_.Has(flags::kPadded);
  std::uint32_t prefix = 0;
  bool well_formed = true;
  switch (static_cast<FrameType>(frame_.Type)) {
    case FrameType::Data:
      prefix = padded ? 1 : 0;
      break;
    case FrameType::Headers:
      prefix = (padded ? 1 : 0) + (frame_.Has(flags::kPriority) ? 5 : 0);
      break;
    case FrameType::PushPromise:
      prefix = (padded ? 1 : 0) + 4;
      break;
    case FrameType::RstStream:
      prefix = 4;
      well_formed = frame_.Length == 4;
      break;
    case FrameType::GoAway:
      prefix = 8;
      break;
    case FrameType::Settings:
      well_formed = frame_.Length % 6 == 0 && !(frame_.Has(flags::kAck) && frame_.Length != 0);
      break;
    case FrameType::Continuation:
      well_formed = block_open_;
      break;
    default:  // PRIORITY, PING, WINDOW_UPDATE and unknown types: passed over
      break;
  }
  if (!well_formed || prefix > frame_.Length) {
    ++owner_.stats_.MalformedFrames;
    if (frame_.Is(FrameType::Headers) || frame_.Is(FrameType::PushPromise)) {
      BeginBlock(0);
      FailBlock();
    }
    if (frame_.Is(FrameType::Data)) body_lost_ = true;
    phase_ = Phase::Padding;
    left_ = frame_.Length;
    return;
  }
  if (frame_.Is(FrameType::Settings) && !frame_.Has(flags::kAck)) ++settings_sent_;
  need_ = static_cast<std::uint8_t>(prefix);
  phase_ = Phase::Prefix;
}

void Connection::Direction::StartBody() {
  util::ByteReader r(std::span<const std::uint8_t>(fixed_, need_));
  const std::uint32_t prefix = need_;
  have_ = 0;
  pad_ = 0;
  std::uint32_t promised = 0;
  switch (static_cast<FrameType>(frame_.Type)) {
    case FrameType::Data:
    case FrameType::Headers:
      if (frame_.Has(flags::kPadded)) pad_ = r.U8(0);
      break;
    case FrameType::PushPromise: {
      const std::size_t at = frame_.Has(flags::kPadded) ? 1 : 0;
      if (at == 1) pad_ = r.U8(0);
      promised = r.BE32(at) & kStreamIdMask;
      break;
    }
    default:
      break;
  }
  if (prefix + pad_ > frame_.Length) {  // padding longer than the frame
    ++owner_.stats_.MalformedFrames;
    if (frame_.Is(FrameType::Headers) || frame_.Is(FrameType::PushPromise)) {
      BeginBlock(promised);
      FailBlock();
    }
    if (frame_.Is(FrameType::Data)) body_lost_ = true;
    phase_ = Phase::Padding;
    left_ = frame_.Length - prefix;
    return;
  }
  body_length_ = frame_.Length - prefix - pad_;
  switch (static_cast<FrameType>(frame_.Type)) {
    case FrameType::Headers:
    case FrameType::PushPromise:
      BeginBlock(promised);
      break;
    case FrameType::RstStream:
      owner_.OnReset(side_, frame_.StreamId, r.BE32(0));
      break;
    case FrameType::GoAway:
      owner_.OnGoAway(side_, r.BE32(0) & kStreamIdMask, r.BE32(4));
      break;
    default:
      break;
  }
  phase_ = Phase::Body;
  left_ = body_length_;
}

void Connection::Direction::PrefixHole() {
  // The fields before the streamed part are gone: the frame's length still holds, so the
  // rest of it is passed over and the frame is taken as damaged.
  switch (static_cast<FrameType>(frame_.Type)) {
    case FrameType::Data:
      body_lost_ = true;
      break;
    case FrameType::Headers:
    case FrameType::PushPromise:
      BeginBlock(0);
      FailBlock();
      break;
    case FrameType::RstStream:
      owner_.OnReset(side_, frame_.StreamId, StreamEnd::kUnknownCode);
      break;
    default:
      break;
  }
  phase_ = Phase::Padding;
  left_ = frame_.Length - have_;
  have_ = 0;
}

void Connection::Direction::BodyBytes(std::span<const std::uint8_t> piece) {
  switch (static_cast<FrameType>(frame_.Type)) {
    case FrameType::Data:
      if (side_ == Side::Server) owner_.OnData(frame_.StreamId, piece);
      break;
    case FrameType::Headers:
    case FrameType::PushPromise:
    case FrameType::Continuation:
      decoder_.Feed(piece);
      NotePoison();
      break;
    case FrameType::Settings: {
      util::ByteReader r(piece);
      while (r.Remaining() > 0 && !settings_damaged_) {
        const std::size_t n = std::min<std::size_t>(6 - have_, r.Remaining());
        const std::span<const std::uint8_t> part = r.Bytes(n);
        std::memcpy(fixed_ + have_, part.data(), n);
        have_ = static_cast<std::uint8_t>(have_ + n);
        if (have_ == 6) {
          have_ = 0;
          util::ByteReader entry(std::span<const std::uint8_t>(fixed_, 6));
          Setting(entry.BE16(0), entry.BE32(2));
        }
      }
      break;
    }
    default:
      break;
  }
}

void Connection::Direction::BodyHole(std::uint64_t n) {
  switch (static_cast<FrameType>(frame_.Type)) {
    case FrameType::Data:
      if (side_ == Side::Server) owner_.OnDataHole(frame_.StreamId, n);
      break;
    case FrameType::Headers:
    case FrameType::PushPromise:
    case FrameType::Continuation:
      FailBlock();
      break;
    case FrameType::Settings:
      settings_damaged_ = true;  // the entries after the hole are not in step any more
      break;
    default:
      break;
  }
}

void Connection::Direction::EndBody() {
  phase_ = Phase::Padding;
  left_ = pad_;
}

void Connection::Direction::EndFrame() {
  phase_ = Phase::Header;
  have_ = 0;
  need_ = kFrameHeaderSize;
  settings_damaged_ = false;
  switch (static_cast<FrameType>(frame_.Type)) {
    case FrameType::Data:
      if (side_ == Side::Server)
        owner_.OnDataEnd(frame_.StreamId, frame_.Has(flags::kEndStream), body_lost_);
      body_lost_ = false;
      break;
    case FrameType::Headers:
    case FrameType::PushPromise:
    case FrameType::Continuation:
      if (block_open_ && frame_.Has(flags::kEndHeaders)) {
        block_open_ = false;
        owner_.OnBlock(*this);
      }
      break;
    case FrameType::Settings:
      if (frame_.Has(flags::kAck)) owner_.OnSettingsAck(side_);
      break;
    default:
      break;
  }
}

void Connection::Direction::Setting(std::uint16_t id, std::uint32_t value) {
  if (id == settings::kHeaderTableSize) owner_.OnPeerTableSize(side_, settings_sent_, value);
  if (id == settings::kMaxFrameSize) owner_.OnPeerMaxFrame(side_, value);
}

void Connection::Direction::BeginBlock(std::uint32_t promised) {
  block_open_ = true;
  block_stream_ = frame_.StreamId;
  block_push_ = frame_.Is(FrameType::PushPromise);
  block_promised_ = promised;
  block_end_stream_ = frame_.Is(FrameType::Headers) && frame_.Has(flags::kEndStream);
  decoder_.Begin();
}

void Connection::Direction::FailBlock() {
  decoder_.Fail();
  NotePoison();
}

void Connection::Direction::BreakBlock() {
  FailBlock();
  block_open_ = false;
  owner_.OnBlock(*this);
}

void Connection::Direction::NotePoison() {
  if (decoder_.Poisoned() && owner_.stats_.PoisonedAt[static_cast<int>(side_)] < 0)
    owner_.OnFault(side_, DirectionFault::HeaderPoisoned, frame_start_);
}

void Connection::Direction::LoseFraming() {
  if (block_open_) BreakBlock();
  phase_ = Phase::Lost;
  owner_.OnFault(side_, DirectionFault::FramingLost, offset_);
  if (side_ == Side::Server) {
    StreamEnd end;
    end.Reason = EndReason::FramingLost;
    owner_.OnServerGone(end);
  }
}

// --- The connection ---------------------------------------------------------------------------

Connection::Connection(StreamEvents& events, const Limits& limits)
    : events_(events),
      limits_(limits),
      client_(*this, Side::Client),
      server_(*this, Side::Server) {}

void Connection::StartUpgraded(const UpgradeRequest& request) {
  absent_.Reset(BlockState::Decoded);
  absent_.Add(":method", request.Method, limits_.MaxHeaderList);
  absent_.Add(":scheme", request.Scheme, limits_.MaxHeaderList);
  absent_.Add(":authority", request.Authority, limits_.MaxHeaderList);
  absent_.Add(":path", request.Path, limits_.MaxHeaderList);
  // The settings ride in the request and are acknowledged by the 101 itself.
  std::array<std::uint8_t, 384> payload{};
  const std::ptrdiff_t n = DecodeBase64Url(request.Http2Settings, payload);
  if (n > 0) {
    util::ByteReader r(std::span<const std::uint8_t>(payload.data(), static_cast<std::size_t>(n)));
    for (std::size_t at = 0; r.Fits(at, 6); at += 6) {
      const std::uint16_t id = r.BE16(at);
      const std::uint32_t value = r.BE32(at + 2);
      if (id == settings::kHeaderTableSize) server_.decoder_.SetTableLimit(value);
      if (id == settings::kMaxFrameSize) OnPeerMaxFrame(Side::Client, value);
    }
  }
  highest_client_id_ = std::max(highest_client_id_, 1u);
  if (StreamSlot* slot = Open(1)) {
    RequestInfo info;
    info.Origin = RequestOrigin::Upgrade;
    events_.OnRequest(*slot, absent_, info);
  }
  absent_.Trim(0);
}

StreamSlot* Connection::Open(std::uint32_t id) {
  if (streams_.Size() >= limits_.MaxOpenStreams) {
    ++stats_.StreamsOverCap;
    return nullptr;
  }
  StreamSlot* slot = streams_.Insert(id);
  if (slot == nullptr) {
    ++stats_.StreamsOverCap;
    return nullptr;
  }
  ++stats_.Streams;
  stats_.PeakOpenStreams =
      std::max(stats_.PeakOpenStreams, static_cast<std::uint32_t>(streams_.Size()));
  return slot;
}

void Connection::End(StreamSlot& slot, const StreamEnd& end) {
  const std::uint32_t id = slot.Id;
  events_.OnStreamEnd(slot, end);
  streams_.Erase(id);
}

void Connection::OnBlock(Direction& d) {
  const HeaderBlock& block = d.decoder_.Finish();
  d.NotePoison();
  ++stats_.HeaderBlocks;
  if (!block.Decoded()) ++stats_.UndecodableBlocks;
  if (block.Truncated()) ++stats_.TruncatedBlocks;
  stats_.LargestHeaderBlock = std::max(stats_.LargestHeaderBlock, d.decoder_.BlockBytes());
  const std::uint32_t id = d.block_stream_;

  if (d.side_ == Side::Client) {
    // A request opens a stream of a new odd id; anything else of the client's (trailers of a
    // request, a block of a stream passed over or ended) was decoded only to keep the table.
    if (d.block_push_ || id % 2 == 0 || id <= highest_client_id_) return;
    highest_client_id_ = id;
    StreamSlot* slot = Open(id);
    if (slot == nullptr) return;
    events_.OnRequest(*slot, block, RequestInfo{});
    if (server_gone_) {
      End(*slot, server_end_);  // nothing more can answer it
    } else if (id > goaway_last_[static_cast<int>(Side::Server)]) {
      // The server said it will not process streams above its GOAWAY's last id.
      StreamEnd end;
      end.Reason = EndReason::GoAway;
      end.Code = goaway_code_[static_cast<int>(Side::Server)];
      end.By = Side::Server;
      End(*slot, end);
    }
    return;
  }

  if (d.block_push_) {
    const std::uint32_t promised = d.block_promised_;
    if (promised == 0 || promised % 2 != 0 || promised <= highest_push_id_) return;
    highest_push_id_ = promised;
    if (StreamSlot* slot = Open(promised)) {
      RequestInfo info;
      info.Origin = RequestOrigin::Push;
      info.Parent = id;
      events_.OnRequest(*slot, block, info);
    }
    return;
  }

  StreamSlot* slot = streams_.Find(id);
  if (slot == nullptr) {
    // A response whose request the capture did not see: a stream of a new id opens with its
    // request Absent; an id not above those seen was ended or passed over.
    std::uint32_t& highest = id % 2 == 1 ? highest_client_id_ : highest_push_id_;
    if (id == 0 || id <= highest) return;
    highest = id;
    slot = Open(id);
    if (slot == nullptr) return;
    RequestInfo info;
    info.Origin = id % 2 == 1 ? RequestOrigin::Client : RequestOrigin::Push;
    absent_.Reset(BlockState::Absent);
    events_.OnRequest(*slot, absent_, info);
  }
  if ((slot->Flags & kResponseSeen) == 0) {
    const int status = block.Status();
    if (block.Decoded() && status >= 100 && status < 200 && !d.block_end_stream_) return;
    slot->Flags |= kResponseSeen;
    events_.OnResponse(*slot, block);
  } else if ((slot->Flags & kTrailersSeen) == 0) {
    slot->Flags |= kTrailersSeen;
    events_.OnTrailers(*slot, block);
  }
  if (d.block_end_stream_) End(*slot, StreamEnd{});
}

void Connection::OnData(std::uint32_t stream, std::span<const std::uint8_t> bytes) {
  StreamSlot* slot = streams_.Find(stream);
  if (slot == nullptr || (slot->Flags & kResponseSeen) == 0) {
    stats_.IgnoredDataBytes += bytes.size();
    return;
  }
  events_.OnBody(*slot, slot->BodyOffset, bytes);
  slot->BodyOffset += bytes.size();
}

void Connection::OnDataHole(std::uint32_t stream, std::uint64_t length) {
  StreamSlot* slot = streams_.Find(stream);
  if (slot == nullptr || (slot->Flags & kResponseSeen) == 0) {
    stats_.IgnoredDataBytes += length;
    return;
  }
  events_.OnBodyHole(*slot, slot->BodyOffset, length);
  slot->BodyOffset += length;
}

void Connection::OnDataEnd(std::uint32_t stream, bool end_stream, bool body_lost) {
  StreamSlot* slot = streams_.Find(stream);
  if (slot == nullptr || (!end_stream && !body_lost)) return;
  StreamEnd end;
  end.Reason = body_lost ? EndReason::BodyLost : EndReason::Complete;
  End(*slot, end);
}

void Connection::OnReset(Side by, std::uint32_t stream, std::uint32_t code) {
  StreamSlot* slot = streams_.Find(stream);
  if (slot == nullptr) return;
  StreamEnd end;
  end.Reason = EndReason::Reset;
  end.Code = code;
  end.By = by;
  End(*slot, end);
}

void Connection::OnGoAway(Side by, std::uint32_t last_stream, std::uint32_t code) {
  const int who = static_cast<int>(by);
  // A later GOAWAY may only lower the last id; one that does not ends nothing new.
  if (last_stream >= goaway_last_[who]) return;
  goaway_last_[who] = last_stream;
  goaway_code_[who] = code;
  // The server's GOAWAY is about the client's (odd) streams, the client's about pushes.
  const std::uint32_t parity = by == Side::Server ? 1 : 0;
  ending_.clear();
  streams_.ForEach([&](StreamSlot& s) {
    if (s.Id % 2 == parity && s.Id > last_stream) ending_.push_back(s.Id);
  });
  StreamEnd end;
  end.Reason = EndReason::GoAway;
  end.Code = code;
  end.By = by;
  for (const std::uint32_t id : ending_) {
    if (StreamSlot* slot = streams_.Find(id)) End(*slot, end);
  }
  std::vector<std::uint32_t>().swap(ending_);
}

void Connection::OnServerGone(const StreamEnd& end) {
  server_gone_ = true;
  server_end_ = end;
  ending_.clear();
  streams_.ForEach([&](StreamSlot& s) { ending_.push_back(s.Id); });
  for (const std::uint32_t id : ending_) {
    if (StreamSlot* slot = streams_.Find(id)) End(*slot, end);
  }
  std::vector<std::uint32_t>().swap(ending_);
}

void Connection::OnPeerTableSize(Side from, std::uint64_t settings_index, std::uint32_t size) {
  // SETTINGS_HEADER_TABLE_SIZE of one side bounds the other side's encoder, so it is the
  // other direction's decoder that changes. A larger table can do no harm at once (the
  // encoder still says its own size in its blocks) and makes older smaller asks moot; a
  // smaller one binds the encoder only from its acknowledgement on.
  Direction& d = Other(from);
  if (size >= d.decoder_.TableLimit()) {
    d.pending_count_ = 0;
    d.decoder_.SetTableLimit(size);
    return;
  }
  if (d.acks_ >= settings_index) {
    d.decoder_.SetTableLimit(size);
    return;
  }
  if (d.pending_count_ == Direction::kPending) {
    // Too many asks in flight: the oldest is dropped (held larger, the table still decodes).
    std::move(d.pending_ + 1, d.pending_ + Direction::kPending, d.pending_);
    --d.pending_count_;
  }
  d.pending_[d.pending_count_++] = {settings_index, size};
}

void Connection::OnSettingsAck(Side side) {
  Direction& d = side == Side::Client ? client_ : server_;
  ++d.acks_;
  std::size_t applied = 0;
  while (applied < d.pending_count_ && d.pending_[applied].Settings <= d.acks_) {
    d.decoder_.SetTableLimit(d.pending_[applied].Size);
    ++applied;
  }
  std::move(d.pending_ + applied, d.pending_ + d.pending_count_, d.pending_);
  d.pending_count_ -= applied;
}

void Connection::OnPeerMaxFrame(Side from, std::uint32_t size) {
  Direction& d = Other(from);
  d.max_frame_ = std::max(d.max_frame_, std::min(size, kMaxFrameLength));
}

void Connection::OnFault(Side side, DirectionFault fault, std::uint64_t offset) {
  const int s = static_cast<int>(side);
  std::int64_t& at =
      fault == DirectionFault::FramingLost ? stats_.FramingLostAt[s] : stats_.PoisonedAt[s];
  if (at >= 0) return;
  at = static_cast<std::int64_t>(offset);
  events_.OnFault(side, fault, offset);
}

std::size_t Connection::Footprint() const {
  return streams_.Footprint() + client_.decoder_.Footprint() + server_.decoder_.Footprint() +
         absent_.Footprint() + ending_.capacity() * sizeof(std::uint32_t);
}

}  // namespace orvanta::http2
