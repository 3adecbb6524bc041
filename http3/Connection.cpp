#include "http3/Connection.h"

#include <algorithm>

#include "quic/Packet.h"
#include "util/ByteReader.h"

namespace orvanta::http3 {

namespace {

constexpr std::uint64_t kLargestSlotId = 0xffffffffu;
/// Control frames other than HEADERS are kept whole up to this size (SETTINGS with reserved
/// entries, GOAWAY); longer ones are passed over.
constexpr std::size_t kMaxControlFrame = 4096;
/// A finished section's buffer is given back when it grew past this.
constexpr std::size_t kKeptSection = 16 * 1024;

std::size_t Index(quic::Sender s) {
  return static_cast<std::size_t>(s);
}

http2::Side SideOf(quic::Sender s) {
  return s == quic::Sender::Client ? http2::Side::Client : http2::Side::Server;
}

}  // namespace

// --- One stream direction ---------------------------------------------------------------------

class Connection::Direction final : public util::ByteSink {
 public:
  enum class Kind : std::uint8_t { Request, Response, Unidirectional, Control, Encoder, Ignored };

  Direction(Connection& owner, std::uint64_t id, quic::Sender from, Kind kind, Exchange* exchange)
      : owner_(owner), id_(id), from_(from), kind_(kind), exchange_(exchange) {
    reader_.Reset(kind == Kind::Unidirectional ? 1 : 2);
  }

  [[nodiscard]] std::uint64_t Key() const { return id_ << 1 | Index(from_); }
  [[nodiscard]] Exchange* Owned() const { return exchange_; }
  [[nodiscard]] bool Waiting() const { return waiting_; }
  [[nodiscard]] std::size_t Footprint() const {
    return sizeof(*this) + section_.capacity() + kept_.capacity() +
           events_.capacity() * sizeof(Kept);
  }

  void OnBytes(std::uint64_t, std::span<const std::uint8_t> bytes) override {
    if (waiting_) {
      Keep(Kept::Bytes, bytes.size(), bytes);
      return;
    }
    Bytes(bytes);
  }
  void OnHole(std::uint64_t offset, std::uint64_t length) override {
    if (waiting_) {
      Keep(Kept::Hole, length, {});
      return;
    }
    offset_ = offset;
    Hole(length);
  }
  void OnEnd(std::uint64_t, util::StreamEnd how) override {
    if (waiting_) {
      Keep(how == util::StreamEnd::Fin     ? Kept::Fin
           : how == util::StreamEnd::Reset ? Kept::Reset
                                           : Kept::Stop,
           0, {});
      return;
    }
    EndOf(how);
  }

  /// The side's encoder stream went on: the waiting section is decoded again.
  void Resume() {
    if (!waiting_) return;
    // A section waits at its prefix, before any field: it is decoded into an empty block.
    owner_.block_.Reset(http2::BlockState::Decoded);
    const QpackDecoder::Result result =
        Decoder().Decode(section_state_, section_, owner_.block_, owner_.limits_.MaxHeaderList);
    if (result == QpackDecoder::Result::Blocked) return;
    if (result == QpackDecoder::Result::Failed) owner_.block_.Reset(http2::BlockState::Undecodable);
    StopWaiting();
    Deliver();
    Replay();
  }
  /// The section waited too long (or the connection is over): it is Undecodable.
  void GiveUp() {
    if (!waiting_) return;
    Decoder().Cancel(section_state_);
    owner_.block_.Reset(http2::BlockState::Undecodable);
    StopWaiting();
    Deliver();
    Replay();
  }

 private:
  enum class Phase : std::uint8_t { Header, Payload, Lost, Ended };
  struct Kept {
    enum What : std::uint8_t { Bytes, Hole, Fin, Reset, Stop } Kind;
    std::uint64_t Length;
  };

  QpackDecoder& Decoder() { return owner_.decoders_[Index(from_)]; }

  void Bytes(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty() && !waiting_) {
      switch (kind_) {
        case Kind::Unidirectional: {
          bytes = bytes.subspan(reader_.Feed(bytes));
          if (reader_.Done()) Typed(reader_.Value(0));
          break;
        }
        case Kind::Encoder:
          owner_.OnEncoderBytes(from_, bytes);
          return;
        case Kind::Ignored:
          return;
        default:
          bytes = Frames(bytes);
          break;
      }
    }
    if (waiting_ && !bytes.empty()) Keep(Kept::Bytes, bytes.size(), bytes);  // after the section
  }

  /// A unidirectional stream's type is known.
  void Typed(std::uint64_t type) {
    reader_.Reset(2);
    const std::size_t known = type <= stream_type::kDecoder ? static_cast<std::size_t>(type) : 4;
    if (known == 4 || type == stream_type::kPush || owner_.have_stream_[Index(from_)][known]) {
      if (type == stream_type::kPush) {
        ++owner_.stats_.PushesPassedOver;
      } else {
        ++owner_.stats_.OtherStreams;
      }
      kind_ = Kind::Ignored;
      return;
    }
    owner_.have_stream_[Index(from_)][known] = true;
    kind_ = type == stream_type::kControl   ? Kind::Control
            : type == stream_type::kEncoder ? Kind::Encoder
                                            : Kind::Ignored;  // the decoder stream
  }

  /// Frames of a request, response or control stream; returns what is left of `bytes`.
  std::span<const std::uint8_t> Frames(std::span<const std::uint8_t> bytes) {
    switch (phase_) {
      case Phase::Header:
        bytes = bytes.subspan(reader_.Feed(bytes));
        if (reader_.Done()) StartFrame();
        return bytes;
      case Phase::Payload: {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
        Payload(bytes.first(n));
        left_ -= n;
        if (left_ == 0) EndFrame();
        return bytes.subspan(n);
      }
      default:
        return {};
    }
  }

  void StartFrame() {
    type_ = reader_.Value(0);
    left_ = reader_.Value(1);
    reader_.Reset(2);
    phase_ = Phase::Payload;
    damaged_ = false;
    ++owner_.stats_.Frames[Index(from_)];
    const bool control = kind_ == Kind::Control;
    const bool message = type_ == frame_type::kData || type_ == frame_type::kHeaders;
    const bool control_only = type_ == frame_type::kSettings || type_ == frame_type::kGoAway ||
                              type_ == frame_type::kMaxPushId || type_ == frame_type::kCancelPush;
    skip_ = false;
    if ((control && message) || (!control && control_only)) {
      ++owner_.stats_.MalformedFrames;
      skip_ = true;
    } else if (type_ == frame_type::kPushPromise) {
      ++owner_.stats_.PushesPassedOver;
      skip_ = true;
    } else if (type_ == frame_type::kHeaders && left_ > owner_.limits_.MaxFieldSection) {
      ++owner_.stats_.OversizedBlocks;
      damaged_ = true;
    } else if (control && left_ > kMaxControlFrame) {
      skip_ = true;
    } else if (!message && !control_only) {
      skip_ = true;  // reserved and unknown types
    }
    section_.clear();
    if (left_ == 0) EndFrame();
  }

  void Payload(std::span<const std::uint8_t> piece) {
    if (skip_) return;
    if (type_ == frame_type::kData) {
      if (kind_ == Kind::Response) {
        owner_.Body(*exchange_, piece);
      } else {
        owner_.stats_.IgnoredDataBytes += piece.size();
      }
      return;
    }
    if (!damaged_) section_.insert(section_.end(), piece.begin(), piece.end());
  }

  void EndFrame() {
    phase_ = Phase::Header;
    if (skip_ || type_ == frame_type::kData) return;
    if (kind_ == Kind::Control) {
      if (type_ == frame_type::kGoAway && !damaged_) {
        util::ByteReader r(section_);
        const std::uint64_t id = quic::ReadVarint(r);
        if (r.ok()) owner_.OnGoAway(from_, id);
      }
      return;
    }
    // HEADERS of a request or a response.
    owner_.block_.Reset(http2::BlockState::Decoded);
    if (damaged_ || !section_state_.Begin(static_cast<std::int64_t>(id_))) {
      owner_.block_.Reset(http2::BlockState::Undecodable);
    } else {
      switch (
          Decoder().Decode(section_state_, section_, owner_.block_, owner_.limits_.MaxHeaderList)) {
        case QpackDecoder::Result::Done:
          break;
        case QpackDecoder::Result::Failed:
          owner_.block_.Reset(http2::BlockState::Undecodable);
          break;
        case QpackDecoder::Result::Blocked:
          waiting_ = true;
          ++owner_.stats_.BlockedBlocks;
          owner_.blocked_[Index(from_)].push_back(this);
          if (owner_.blocked_[Index(from_)].size() > owner_.limits_.MaxBlockedStreams) {
            owner_.blocked_[Index(from_)].front()->GiveUp();
          }
          return;
      }
    }
    Deliver();
  }

  /// The section in owner_.block_ is reported.
  void Deliver() {
    const http2::HeaderBlock& block = owner_.block_;
    ++owner_.stats_.HeaderBlocks;
    if (!block.Decoded()) ++owner_.stats_.UndecodableBlocks;
    if (block.Truncated()) ++owner_.stats_.TruncatedBlocks;
    if (section_.capacity() > kKeptSection) std::vector<std::uint8_t>().swap(section_);
    section_.clear();
    if (kind_ == Kind::Request) {
      owner_.Request(*exchange_, block);
    } else if (kind_ == Kind::Response) {
      owner_.Response(*exchange_, block);
    }
  }

  void Hole(std::uint64_t length) {
    switch (kind_) {
      case Kind::Unidirectional:
        kind_ = Kind::Ignored;  // its type is lost
        return;
      case Kind::Encoder:
        owner_.OnEncoderHole(from_, offset_);
        kind_ = Kind::Ignored;
        return;
      case Kind::Ignored:
        return;
      default:
        break;
    }
    while (length > 0 && phase_ != Phase::Lost && phase_ != Phase::Ended) {
      if (phase_ == Phase::Header) {
        LoseFraming();
        return;
      }
      const std::uint64_t n = std::min(left_, length);
      if (!skip_ && type_ == frame_type::kData && kind_ == Kind::Response) {
        owner_.BodyHole(*exchange_, n);
      } else if (!skip_) {
        damaged_ = true;
      }
      left_ -= n;
      length -= n;
      if (left_ == 0) EndFrame();
      if (waiting_) {
        if (length > 0) Keep(Kept::Hole, length, {});
        return;
      }
    }
  }

  void LoseFraming() {
    phase_ = Phase::Lost;
    if (kind_ == Kind::Response) {
      http2::StreamEnd end;
      end.Reason = http2::EndReason::FramingLost;
      owner_.End(*exchange_, end);
    }
  }

  void EndOf(util::StreamEnd how) {
    if (phase_ == Phase::Ended) return;
    const bool framed = phase_ != Phase::Lost;
    phase_ = Phase::Ended;
    if (kind_ == Kind::Response && framed) {
      http2::StreamEnd end;
      switch (how) {
        case util::StreamEnd::Fin:
          end.Reason = http2::EndReason::Complete;
          break;
        case util::StreamEnd::Reset:
          end.Reason = http2::EndReason::Reset;
          end.Code = http2::StreamEnd::kUnknownCode;
          end.By = http2::Side::Server;
          break;
        case util::StreamEnd::Stop:
          end.Reason = http2::EndReason::ConnectionEnd;
          end.How = how;
          break;
      }
      owner_.End(*exchange_, end);
    }
    owner_.DirectionGone(*this);
  }

  void Keep(Kept::What what, std::uint64_t length, std::span<const std::uint8_t> bytes) {
    if (kept_.size() + bytes.size() > owner_.limits_.MaxWaitingBytes) {
      GiveUp();  // what was kept goes on now; this call's part after it
      if (what == Kept::Bytes) {
        OnBytes(0, bytes);
      } else if (what == Kept::Hole) {
        OnHole(0, length);
      }
      return;
    }
    kept_.insert(kept_.end(), bytes.begin(), bytes.end());
    events_.push_back({what, length});
  }

  void StopWaiting() {
    waiting_ = false;
    auto& list = owner_.blocked_[Index(from_)];
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }

  /// What came while the section waited goes on, in order, until a section waits again.
  void Replay() {
    std::vector<std::uint8_t> bytes;
    std::vector<Kept> events;
    bytes.swap(kept_);
    events.swap(events_);
    std::size_t at = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const Kept& e = events[i];
      if (waiting_) {
        // Waiting again: the rest is kept for the next time.
        const std::size_t n = e.Kind == Kept::Bytes ? static_cast<std::size_t>(e.Length) : 0;
        kept_.insert(kept_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        events_.push_back(e);
        at += n;
        continue;
      }
      switch (e.Kind) {
        case Kept::Bytes:
          Bytes(
              std::span<const std::uint8_t>(bytes).subspan(at, static_cast<std::size_t>(e.Length)));
          at += static_cast<std::size_t>(e.Length);
          break;
        case Kept::Hole:
          Hole(e.Length);
          break;
        case Kept::Fin:
          EndOf(util::StreamEnd::Fin);
          break;
        case Kept::Reset:
          EndOf(util::StreamEnd::Reset);
          break;
        case Kept::Stop:
          EndOf(util::StreamEnd::Stop);
          break;
      }
    }
  }

  Connection& owner_;
  std::uint64_t id_;
  quic::Sender from_;
  Kind kind_;
  Exchange* exchange_;
  Phase phase_ = Phase::Header;
  VarintReader reader_;
  std::uint64_t type_ = 0;
  std::uint64_t left_ = 0;
  std::uint64_t offset_ = 0;  // of the last hole: where an encoder stream lost its bytes
  bool skip_ = false;
  bool damaged_ = false;  // a hole took part of the frame, or it is too long to keep
  std::vector<std::uint8_t> section_;
  Section section_state_;
  bool waiting_ = false;
  std::vector<std::uint8_t> kept_;  // bytes that came while the section waited
  std::vector<Kept> events_;
};

// --- The connection ---------------------------------------------------------------------------

Connection::Connection(http2::StreamEvents& events, const Limits& limits)
    : events_(events),
      limits_(limits),
      decoders_{{limits.MaxTableCapacity, limits.MaxBlockedStreams},
                {limits.MaxTableCapacity, limits.MaxBlockedStreams}} {}

Connection::~Connection() = default;

void Connection::OnApplicationProtocol(quic::Connection& connection) {
  const std::string& alpn = connection.Facts().Alpn;
  // "h3", or a draft's "h3-29"; no ALPN at all (the EncryptedExtensions were lost) is taken
  // as HTTP/3, which the flow was given to this stage for.
  if (!alpn.empty() && alpn != "h3" && alpn.rfind("h3-", 0) != 0) {
    active_ = false;
    stats_.NotHttp3 = true;
  }
}

util::ByteSink* Connection::OnStream(std::uint64_t id, quic::Sender from) {
  Collect();
  if (!active_) return nullptr;
  Direction::Kind kind = Direction::Kind::Unidirectional;
  Exchange* exchange = nullptr;
  switch (id & 0x03) {
    case 0:
      exchange = FindExchange(id, true);
      if (exchange == nullptr || exchange->Ended) return nullptr;
      kind = from == quic::Sender::Client ? Direction::Kind::Request : Direction::Kind::Response;
      ++exchange->Directions;
      break;
    case 1:
      ++stats_.OtherStreams;
      return nullptr;
    default:
      break;  // unidirectional: the QUIC stage lets only the initiator send on them
  }
  auto direction = std::make_unique<Direction>(*this, id, from, kind, exchange);
  Direction* raw = direction.get();
  directions_[raw->Key()] = std::move(direction);
  return raw;
}

Connection::Exchange* Connection::FindExchange(std::uint64_t id, bool open) {
  const auto found = exchanges_.find(id);
  if (found != exchanges_.end()) return found->second.get();
  if (!open) return nullptr;
  if (id > kLargestSlotId) {
    ++stats_.StreamsBeyondIds;
    return nullptr;
  }
  const std::uint64_t n = id >> 2;
  if (made_any_ && n <= made_highest_) {
    const std::uint64_t back = made_highest_ - n;
    if (back >= made_.size()) {
      ++stats_.StreamsTooOld;
      return nullptr;
    }
    if (made_.test(static_cast<std::size_t>(back))) return nullptr;  // ended before
  }
  if (open_exchanges_ >= limits_.MaxExchanges) {
    ++stats_.ExchangesOverCap;
    return nullptr;
  }
  if (!made_any_ || n > made_highest_) {
    const std::uint64_t shift = made_any_ ? n - made_highest_ : 0;
    if (shift >= made_.size()) {
      made_.reset();
    } else {
      made_ <<= static_cast<std::size_t>(shift);
    }
    made_any_ = true;
    made_highest_ = n;
  }
  made_.set(static_cast<std::size_t>(made_highest_ - n));
  auto exchange = std::make_unique<Exchange>();
  exchange->Slot.Id = static_cast<std::uint32_t>(id);
  Exchange* raw = exchange.get();
  exchanges_.emplace(id, std::move(exchange));
  ++open_exchanges_;
  return raw;
}

void Connection::Request(Exchange& exchange, const http2::HeaderBlock& block) {
  if (exchange.Requested || exchange.Ended) return;  // the request's trailers: passed over
  exchange.Requested = true;
  ++stats_.Exchanges;
  events_.OnRequest(exchange.Slot, block, http2::RequestInfo{});
  if (exchange.Slot.Id >= goaway_) {
    http2::StreamEnd end;
    end.Reason = http2::EndReason::GoAway;
    End(exchange, end);
  }
}

void Connection::Response(Exchange& exchange, const http2::HeaderBlock& block) {
  if (exchange.Ended) return;
  if (!exchange.Requested) {
    // The request's section was not seen (lost, or not decoded yet): Absent, as HTTP/2 says.
    absent_.Reset(http2::BlockState::Absent);
    Request(exchange, absent_);
    if (exchange.Ended) return;
  }
  if (!exchange.ResponseSeen) {
    const int status = block.Status();
    if (block.Decoded() && status >= 100 && status < 200) return;  // interim
    exchange.ResponseSeen = true;
    events_.OnResponse(exchange.Slot, block);
  } else if (!exchange.TrailersSeen) {
    exchange.TrailersSeen = true;
    events_.OnTrailers(exchange.Slot, block);
  }
}

void Connection::Body(Exchange& exchange, std::span<const std::uint8_t> bytes) {
  if (!exchange.ResponseSeen || exchange.Ended || bytes.empty()) {
    stats_.IgnoredDataBytes += bytes.size();
    return;
  }
  events_.OnBody(exchange.Slot, exchange.Slot.BodyOffset, bytes);
  exchange.Slot.BodyOffset += bytes.size();
}

void Connection::BodyHole(Exchange& exchange, std::uint64_t length) {
  if (!exchange.ResponseSeen || exchange.Ended || length == 0) {
    stats_.IgnoredDataBytes += length;
    return;
  }
  events_.OnBodyHole(exchange.Slot, exchange.Slot.BodyOffset, length);
  exchange.Slot.BodyOffset += length;
}

void Connection::End(Exchange& exchange, const http2::StreamEnd& end) {
  if (exchange.Ended) return;
  if (!exchange.Requested) {
    absent_.Reset(http2::BlockState::Absent);
    exchange.Requested = true;
    ++stats_.Exchanges;
    events_.OnRequest(exchange.Slot, absent_, http2::RequestInfo{});
  }
  exchange.Ended = true;
  --open_exchanges_;
  events_.OnStreamEnd(exchange.Slot, end);
  if (exchange.Directions == 0) exchanges_.erase(exchange.Slot.Id);
}

void Connection::DirectionGone(Direction& direction) {
  const auto found = directions_.find(direction.Key());
  if (found == directions_.end()) return;
  if (direction.Waiting()) direction.GiveUp();
  std::unique_ptr<Direction> owned = std::move(found->second);
  directions_.erase(found);
  if (Exchange* exchange = owned->Owned()) {
    if (--exchange->Directions == 0 && exchange->Ended) exchanges_.erase(exchange->Slot.Id);
  }
  gone_.push_back(std::move(owned));  // it is still running: deleted at the next Collect
}

void Connection::Collect() {
  gone_.clear();
}

void Connection::OnGoAway(quic::Sender from, std::uint64_t id) {
  // The client's GOAWAY is about pushes, which are not followed.
  if (from != quic::Sender::Server || id >= goaway_) return;
  goaway_ = id;
  std::vector<std::uint64_t> ending;
  for (const auto& [key, exchange] : exchanges_) {
    if (!exchange->Ended && key >= id) ending.push_back(key);
  }
  std::sort(ending.begin(), ending.end());
  for (const std::uint64_t key : ending) {
    const auto found = exchanges_.find(key);
    if (found == exchanges_.end()) continue;
    http2::StreamEnd end;
    end.Reason = http2::EndReason::GoAway;
    End(*found->second, end);
  }
}

void Connection::OnEncoderBytes(quic::Sender from, std::span<const std::uint8_t> bytes) {
  QpackDecoder& decoder = decoders_[Index(from)];
  const bool was_poisoned = decoder.Poisoned();
  decoder.Encoder(bytes);
  if (!was_poisoned && decoder.Poisoned()) {
    events_.OnFault(SideOf(from), http2::DirectionFault::HeaderPoisoned, 0);
  }
  const std::vector<Direction*> waiting = blocked_[Index(from)];
  for (Direction* d : waiting) {
    // A direction resumed before may have ended another's wait (nothing here frees one).
    if (std::find(blocked_[Index(from)].begin(), blocked_[Index(from)].end(), d) !=
        blocked_[Index(from)].end()) {
      d->Resume();
    }
  }
}

void Connection::OnEncoderHole(quic::Sender from, std::uint64_t offset) {
  QpackDecoder& decoder = decoders_[Index(from)];
  if (!decoder.Poisoned()) {
    decoder.Poison();
    events_.OnFault(SideOf(from), http2::DirectionFault::HeaderPoisoned, offset);
  }
  OnEncoderBytes(from, {});  // the sections waiting for what was lost fail now
}

void Connection::Finish() {
  for (std::vector<Direction*>& list : blocked_) {
    while (!list.empty()) list.front()->GiveUp();
  }
  std::vector<std::uint64_t> open;
  for (const auto& [key, exchange] : exchanges_) {
    if (!exchange->Ended) open.push_back(key);
  }
  std::sort(open.begin(), open.end());
  for (const std::uint64_t key : open) {
    const auto found = exchanges_.find(key);
    if (found == exchanges_.end()) continue;
    http2::StreamEnd end;
    end.Reason = http2::EndReason::ConnectionEnd;
    end.How = util::StreamEnd::Stop;
    End(*found->second, end);
  }
  Collect();
}

std::size_t Connection::Footprint() const {
  std::size_t bytes = exchanges_.size() * (sizeof(Exchange) + 2 * sizeof(void*)) +
                      exchanges_.bucket_count() * sizeof(void*) +
                      directions_.bucket_count() * sizeof(void*) + block_.Footprint() +
                      absent_.Footprint();
  for (const auto& [key, d] : directions_) bytes += d->Footprint() + 2 * sizeof(void*);
  return bytes;
}

}  // namespace orvanta::http3
