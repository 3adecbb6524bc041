#include "capture/CaptureEngine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "capture/SequenceSpace.h"
#include "capture/StreamClassifier.h"
#include "http/RequestScanner.h"
#include "quic/Packet.h"

namespace orvanta::capture {
namespace {

PacketInfo Reversed(const PacketInfo& packet) {
  PacketInfo reverse;
  reverse.SourceAddress = packet.DestAddress;
  reverse.DestAddress = packet.SourceAddress;
  reverse.SourcePort = packet.DestPort;
  reverse.DestPort = packet.SourcePort;
  reverse.Ipv6 = packet.Ipv6;
  if (packet.Ipv6 != 0) {
    reverse.SourceAddress6 = packet.DestAddress6;
    reverse.DestAddress6 = packet.SourceAddress6;
  }
  return reverse;
}

/// The key of `stream`'s own direction.
PacketInfo KeyOf(const TcpStream& stream) {
  PacketInfo key;
  key.SourceAddress = stream.SourceAddress;
  key.DestAddress = stream.DestAddress;
  key.SourcePort = stream.SourcePort;
  key.DestPort = stream.DestPort;
  key.Ipv6 = stream.Ipv6;
  key.SourceAddress6 = stream.SourceAddress6;
  key.DestAddress6 = stream.DestAddress6;
  return key;
}

/// The key of the other direction of `stream`'s connection.
PacketInfo PeerKey(const TcpStream& stream) {
  return Reversed(KeyOf(stream));
}

Endpoint SourceOf(const TcpStream& r) {
  return {r.SourceAddress, r.SourcePort, r.Ipv6 != 0,
          r.Ipv6 != 0 ? r.SourceAddress6 : platform::Ipv6Address{}};
}

Endpoint DestOf(const TcpStream& r) {
  return {r.DestAddress, r.DestPort, r.Ipv6 != 0,
          r.Ipv6 != 0 ? r.DestAddress6 : platform::Ipv6Address{}};
}
platform::ConnectionEnds EndsOf(const PacketInfo& packet) {
  if (packet.Ipv6 != 0) {
    return platform::ConnectionEnds::Ipv6Ends(platform::Transport::Tcp, packet.SourceAddress6,
                                              packet.SourcePort, packet.DestAddress6,
                                              packet.DestPort);
  }
  return platform::ConnectionEnds::Ipv4(platform::Transport::Tcp, packet.SourceAddress,
                                        packet.SourcePort, packet.DestAddress, packet.DestPort);
}

/// Where an ignored connection's bytes go.
class Discard final : public util::ByteSink {
 public:
  void OnBytes(std::uint64_t, std::span<const std::uint8_t>) override {}
  void OnHole(std::uint64_t, std::uint64_t) override {}
  void OnEnd(std::uint64_t, util::StreamEnd) override {}
};
Discard discard;

}  // namespace

CaptureEngine::CaptureEngine(platform::TickSource& ticks, const CaptureOptions& options,
                             CaptureFiles& files)
    : ticks_(ticks),
      options_(options),
      files_(files),
      clock_(ticks),
      streams_(ticks, StreamTable::kGrowthStep, this),
      quic_flows_(static_cast<std::size_t>(udp_flows_.Capacity())),
      quic_shared_(std::make_unique<quic::Shared>(own_keys_, no_hold_, &quic_ids_)) {
  clock_.Restart();
}

CaptureEngine::~CaptureEngine() {
  EndQuicFlows();
  streams_.Clear();
}

void CaptureEngine::SetQuicKeys(const tls::KeyStore& keys, tls::HoldPool& pool) {
  EndQuicFlows();
  quic_shared_ = std::make_unique<quic::Shared>(keys, pool, &quic_ids_);
}

void CaptureEngine::TryQuicKeys() {
  for (const std::unique_ptr<QuicFlow>& flow : quic_flows_) {
    if (flow) flow->Quic.TryKeys();
  }
}

void CaptureEngine::Prepare(bool replay) {
  EndQuicFlows();
  quic_outcomes_ = {};
  streams_.Clear();
  reassembly_.Clear();
  connections_.Clear();
  buffers_.Clear();
  waiting_.Clear();
  programs_.Prepare(replay);
  buffers_.ResetRefused();
  holding_.clear();
  exchanges_.Prepare();
  datagrams_ = 0;
  ipv6_datagrams_ = 0;
  ipv6_ignored_ = 0;
  clock_.Restart();
}

void CaptureEngine::CloseStreams() {
  EndQuicFlows();
  streams_.Clear();
  reassembly_.Clear();
  connections_.Clear();
  buffers_.Clear();
  holding_.clear();
  files_.FinishWrites();
}

void CaptureEngine::OnPacket(const std::uint8_t* datagram, int count) {
  ++datagrams_;
  if (datagram == nullptr || count <= 0) return;
  const std::span<const std::uint8_t> bytes(datagram, static_cast<std::size_t>(count));
  PacketInfo packet;
  if (!DecodeDatagram(bytes, packet)) {
    UdpInfo udp;
    if (DecodeUdpDatagram(bytes, udp) && OnUdp(udp)) {
      if (udp.Ipv6) ++ipv6_datagrams_;
      return;
    }
    if ((bytes[0] >> 4) == 6) {
      ++ipv6_datagrams_;
      ++ipv6_ignored_;
    }
    return;
  }
  if (packet.Ipv6 != 0) ++ipv6_datagrams_;

  const bool closing = (packet.Flags & (kTcpFin | kTcpRst)) != 0;
  std::int32_t index = streams_.FindStreamIndex(packet);
  // A SYN with a new initial sequence number starts a new connection on the four-tuple: the
  // old entry (and its file) is done with, and the new one is followed afresh.
  if (index >= 0 && (packet.Flags & kTcpSyn) != 0 && packet.PayloadLength == 0 &&
      packet.Sequence != streams_.StreamAt(index)->Sequence) {
    streams_.FreeStream(index);
    index = -1;
  }
  if (index < 0) {
    // A direction that closes is not followed; its close may finish the other direction.
    if (closing) {
      NotePeerClosing(packet);
      return;
    }
    // Only a zero-length segment (SYN, SYN/ACK, ACK) starts following a direction.
    if (packet.PayloadLength != 0) return;
    TcpStream stream_template(packet);
    stream_template.LastActivity = ticks_.NowMs();
    stream_template.Program = LookUpOpening(packet);
    const std::uint32_t program = stream_template.Program;
    // -1: the table cannot grow and the datagram is dropped.
    if (streams_.AddStream(std::move(stream_template)) < 0) programs_.Let(program);
    return;
  }
  TcpStream& stream = *streams_.StreamAt(index);
  if (packet.PayloadLength <= 0 && !closing) return;
  const auto payload = packet.PayloadLength <= 0
                           ? bytes.first(0)
                           : bytes.subspan(static_cast<std::size_t>(packet.PayloadOffset),
                                           static_cast<std::size_t>(packet.PayloadLength));
  std::uint64_t end = 0;  // the stream offset after the segment
  switch (TakeSegment(index, stream, packet, payload, end)) {
    case Segment::Ignored:
      return;
    case Segment::Freed:
      if (closing) NotePeerClosing(packet);
      return;
    case Segment::Taken:
      break;
  }
  if (!closing) {
    if (stream.Finished()) ReleaseIfFinished(index, stream);  // a late segment came
    return;
  }
  if ((packet.Flags & kTcpFin) != 0 && stream.Connection) {
    // The sender's last byte: handed on as the direction's end once every byte before it was.
    ConnectionState& c = connections_.At(stream.Connection.get());
    reassembly_.Fin(stream.Cursor, end, *c.Sides[stream.Side].Head);
    if (!FreeDropped(c, stream)) {
      NotePeerClosing(packet);
      return;
    }
  }
  NoteClosing(stream, packet.Flags, end);
  NotePeerClosing(packet);
  ReleaseIfFinished(index, stream);
}

CaptureEngine::Segment CaptureEngine::TakeSegment(std::int32_t index, TcpStream& stream,
                                                  PacketInfo& packet,
                                                  std::span<const std::uint8_t> payload,
                                                  std::uint64_t& end) {
  // Sequence numbers are compared in sequence space, taken relative to the highest end so far
  // (which goes on past a hole never filled: a datagram the kernel dropped). The byte after the
  // creating segment is offset 0; a segment at or before it, or further behind than any window
  // reaches, is ignored.
  const std::int64_t offset = StreamOffset(stream.Sequence, packet.Sequence, stream.Cursor.End);
  ConnectionState* c = stream.Connection ? &connections_.At(stream.Connection.get()) : nullptr;
  // A direction with a transform is recognised by it: its own first bytes are the transform's
  // input (a TLS handshake), and recognition reads the transform's output. One waiting for its
  // program's answer is judged once it has it, on every byte.
  const bool recognised = c != nullptr && (c->Sides[stream.Side].Kind != Protocol::Unknown ||
                                           c->Transform || c->WaitingLog != 0);
  if (offset < 0 || offset + kMaxReceiveWindow < static_cast<std::int64_t>(stream.Cursor.End)) {
    // A FIN or RST of a direction not yet recognised counts whatever its sequence number: an
    // entry that an acknowledgement created sees its direction's FIN at the very sequence
    // number it was created with.
    const bool closing = (packet.Flags & (kTcpFin | kTcpRst)) != 0;
    if (recognised || !closing) return Segment::Ignored;
    end = 0;
    return Segment::Taken;
  }
  const std::uint32_t now = ticks_.NowMs();
  streams_.TouchStream(index, now);
  files_.SetNowMs(now);
  const auto at = static_cast<std::uint64_t>(offset);
  end = at + payload.size();
  // A FIN beyond the window is as wild as data there.
  if (at > stream.Cursor.End + kMaxWriteAhead) packet.Flags &= ~kTcpFin;
  if (CaptureFileFacts* facts = files_.FactsOf(stream.File)) facts->LastSeenUs = clock_.NowUs(now);
  if (payload.empty()) return Segment::Taken;
  if (c != nullptr && c->Sides[stream.Side].Kind == Protocol::Ignored) return Segment::Taken;
  // A stream is recognised by its first bytes: one that reaches past them first is not one to
  // capture.
  if (c == nullptr && end <= kFirstDataLimit) c = ConnectionOf(index, stream);
  if (c == nullptr || (!recognised && end > kFirstDataLimit)) {
    streams_.FreeStream(index);
    return Segment::Freed;
  }
  if (reassembly_.Take(stream.Cursor, at, payload, *c->Sides[stream.Side].Head) ==
      Reassembly::Taken::BeyondWindow) {
    files_.NoteDropped(stream.File, payload.size());  // as wild as a segment of a file beyond it
  }
  if (c->Transform) NoteHolding(*c, stream.Connection.get());
  return FreeDropped(*c, stream) ? Segment::Taken : Segment::Freed;
}

ConnectionState* CaptureEngine::ConnectionOf(std::int32_t index, TcpStream& stream) {
  // The other direction's state, when it has one and this side of it is free.
  if (const std::int32_t peer_index = streams_.FindStreamIndex(PeerKey(stream)); peer_index >= 0) {
    const TcpStream& peer = *streams_.StreamAt(peer_index);
    if (peer.Connection) {
      ConnectionState& c = connections_.At(peer.Connection.get());
      const auto side = static_cast<std::uint8_t>(1 - peer.Side);
      if (!c.Sides[side].Taken) {
        stream.Connection.Set(peer.Connection.get());
        stream.Side = side;
        c.Sides[side].Index = index;
        c.Sides[side].Taken = true;
        ++c.Users;
        streams_.SetHint(index, &c);
        return &c;
      }
    }
  }
  const std::uint32_t number = connections_.Lend();
  if (number == 0) return nullptr;
  ConnectionState& c = connections_.At(number);
  stream.Connection.Set(number);
  stream.Side = 0;
  c.Sides[0].Index = index;
  c.Sides[0].Taken = true;
  c.Users = 1;
  streams_.SetHint(index, &c);
  // Met in its middle: the sender of its first bytes is taken for its maker (the resolver
  // looks at the other end when that one is not this computer's).
  if (stream.Program == 0 && programs_.LooksUp())
    stream.Program = programs_.Start(EndsOf(KeyOf(stream)), ticks_.NowMs());
  c.Program = stream.Program;
  programs_.Hold(c.Program);
  ApplyProgram(number, c);
  return &c;
}

bool CaptureEngine::FreeDropped(ConnectionState& c, const TcpStream& stream) {
  if (!c.Dropping) return true;
  c.Dropping = false;
  bool alive = true;
  for (ConnectionState::Direction& d : c.Sides) {
    if (!d.Drop || d.Index < 0) continue;
    if (streams_.StreamAt(d.Index) == &stream) alive = false;
    streams_.FreeStream(d.Index);  // may return the state: `c` is not read after
  }
  return alive;
}

void CaptureEngine::OnEntryEnds(TcpStream& entry) {
  if (entry.Connection) {
    const std::uint32_t number = entry.Connection.get();
    ConnectionState& c = connections_.At(number);
    // Its program's answer cannot be waited for any longer (its slot taken over, the table
    // cleared): not recorded, as a program unknown.
    if (c.WaitingLog != 0) {
      waiting_.Drop(std::exchange(c.WaitingLog, 0));
      programs_.SetWaiting(c.Program, 0);
      Ignore(c);
      programs_.CountNotRecorded(c.Program, ProgramVerdict::Unknown);
    }
    ConnectionState::Direction& d = c.Sides[entry.Side];
    // Nothing more can be waited for: the gaps are holes, the held bytes and the end go on.
    if (!d.Drop) {
      const util::StreamEnd how =
          (entry.Closing & TcpStream::kReset) != 0 ? util::StreamEnd::Reset : util::StreamEnd::Stop;
      reassembly_.Finish(entry.Cursor, how, *d.Head);
    }
    // A transform ends with the first of its records: it hands on what it holds while both
    // directions can still take it.
    if (c.Transform && !c.TransformFinished) FinishTransform(c, entry);
    reassembly_.Forget(entry.Cursor);
    files_.Close(entry.File);
    // The files of exchanges read beside the latest one (a plugged stage's) close with it.
    if (c.ResponseSide == static_cast<std::int8_t>(entry.Side)) {
      if (c.Exchange.File != entry.File) files_.Close(c.Exchange.File);
      for (const ExchangeState& x : c.MoreExchanges) files_.Close(x.File);
    }
    ConnectionState::Recognition& r = c.Recognitions[entry.Side];
    buffers_.Return(r.First);
    r.First = nullptr;
    r.Gathered = 0;
    r.StageUndecided = false;
    d.Index = -1;
    d.Drop = false;
    programs_.Let(std::exchange(entry.Program, 0));
    if (--c.Users == 0) {
      Unhold(c);
      programs_.Let(c.Program);
      connections_.Return(number, buffers_);
    }
    return;
  }
  reassembly_.Forget(entry.Cursor);
  files_.Close(entry.File);
  programs_.Let(std::exchange(entry.Program, 0));
}

void CaptureEngine::GiveUp(ConnectionState& c, std::size_t side) {
  c.Sides[side].Drop = true;
  c.Dropping = true;
}

// The chain.

void CaptureEngine::Deliver(ConnectionState& c, std::size_t side, std::uint64_t offset,
                            std::span<const std::uint8_t> bytes) {
  ConnectionState::Direction& d = c.Sides[side];
  if (d.Drop || d.Index < 0) return;
  switch (d.Kind) {
    case Protocol::Unknown:
      Recognise(c, side, offset, bytes);
      return;
    case Protocol::Responses:
    case Protocol::Requests:
      c.Recognitions[side].Target->OnBytes(offset, bytes);
      return;
    case Protocol::Raw: {
      const TcpStream& stream = *streams_.StreamAt(d.Index);
      if (offset >= stream.HeaderLength)
        files_.Write(stream.File, offset - stream.HeaderLength, bytes);
      return;
    }
    case Protocol::Ignored:
      return;
  }
}

void CaptureEngine::DeliverHole(ConnectionState& c, std::size_t side, std::uint64_t offset,
                                std::uint64_t length) {
  ConnectionState::Direction& d = c.Sides[side];
  if (d.Drop || d.Index < 0) return;
  switch (d.Kind) {
    case Protocol::Unknown:
      GiveUp(c, side);  // its first bytes cannot be judged
      return;
    case Protocol::Responses:
    case Protocol::Requests:
      c.Recognitions[side].Target->OnHole(offset, length);
      return;
    case Protocol::Raw:
      return;  // the next bytes are written at their place: the file's hole reads as zeros
    case Protocol::Ignored:
      return;
  }
}

void CaptureEngine::DeliverEnd(ConnectionState& c, std::size_t side, std::uint64_t offset,
                               util::StreamEnd how) {
  ConnectionState::Direction& d = c.Sides[side];
  if (d.Index < 0) return;
  if (d.Kind == Protocol::Responses || d.Kind == Protocol::Requests)
    c.Recognitions[side].Target->OnEnd(offset, how);
}

// Recognition.

bool CaptureEngine::AskTransform(ConnectionState& c, std::size_t side, std::uint64_t offset,
                                 std::span<const std::uint8_t> bytes) {
  c.TransformAsked = true;
  if (transforms_ == nullptr || offset != 0) return false;
  c.Transform =
      transforms_->Make(bytes, side, {&c.Recognitions[0].Entry, &c.Recognitions[1].Entry});
  if (!c.Transform) return false;
  c.ClientSide = static_cast<std::int8_t>(side);
  for (std::size_t s = 0; s < c.Sides.size(); ++s) c.Sides[s].Head = &c.Transform->Input(s);
  c.Sides[side].Head->OnBytes(offset, bytes);
  return true;
}

void CaptureEngine::Recognise(ConnectionState& c, std::size_t side, std::uint64_t offset,
                              std::span<const std::uint8_t> bytes) {
  if (!c.TransformAsked && AskTransform(c, side, offset, bytes)) return;
  // A transform hands on pieces longer than a datagram (a TLS record's 16 KiB): the first bytes
  // are judged on what the look-ahead holds, the rest goes where they were recognised to go.
  if (offset < kFirstDataLimit && offset + bytes.size() > kFirstDataLimit) {
    const auto head = static_cast<std::size_t>(kFirstDataLimit - offset);
    RecogniseFirst(c, side, offset, bytes.first(head));
    Deliver(c, side, kFirstDataLimit, bytes.subspan(head));
    return;
  }
  RecogniseFirst(c, side, offset, bytes);
}

void CaptureEngine::RecogniseFirst(ConnectionState& c, std::size_t side, std::uint64_t offset,
                                   std::span<const std::uint8_t> bytes) {
  ConnectionState::Direction& d = c.Sides[side];
  ConnectionState::Recognition& r = c.Recognitions[side];
  // The other side started a plugged message stage: this side is its other direction.
  if (c.Plugged && c.Sides[1 - side].Kind != Protocol::Unknown) {
    StartProtocol(
        c, side,
        c.Sides[1 - side].Kind == Protocol::Requests ? Protocol::Responses : Protocol::Requests);
    Deliver(c, side, offset, bytes);
    return;
  }
  const std::uint64_t end = offset + bytes.size();
  if (end > kFirstDataLimit || (r.First == nullptr && (r.First = buffers_.Lend()) == nullptr)) {
    GiveUp(c, side);
    return;
  }
  std::memcpy(r.First + offset, bytes.data(), bytes.size());
  r.Gathered = static_cast<std::uint32_t>(end);
  const std::span<const std::uint8_t> first(r.First, r.Gathered);
  const std::span<const std::uint8_t, kFirstDataSize> gathered(r.First, kFirstDataSize);
  if (offset == 0 || r.StageUndecided) {
    // The protocol the transform's handshake named decides, whichever side speaks first.
    if (offset == 0 && c.Transform && StartNamedProtocol(c, side)) return;
    // Else the direction's first bytes say what it is.
    r.StageUndecided = false;
    if (message_stages_ != nullptr && c.Messages == nullptr) {
      MessageStageFactory::Made made = message_stages_->Make(first, c.Exchanges, buffers_);
      if (made.Stage) {
        c.Plugged = std::move(made.Stage);
        c.Messages = c.Plugged.get();
        StartProtocol(c, side, made.FromClient ? Protocol::Requests : Protocol::Responses);
        return;
      }
      if (made.NeedMore) {
        r.StageUndecided = true;  // asked again with the next bytes
        return;
      }
    }
    if (first.size() >= 5 && std::equal(first.begin(), first.begin() + 5, "HTTP/")) {
      StartProtocol(c, side, Protocol::Responses);  // read message by message
      return;
    }
    if (http::RequestScanner::LooksLikeRequest(first)) {
      StartProtocol(c, side, Protocol::Requests);  // read for the pairing of its responses
      return;
    }
    if (!PassesStartTest(gathered, r.Gathered)) {
      GiveUp(c, side);
      return;
    }
  }
  const Classification k = ClassifyStream(gathered, r.Gathered, options_);
  if (k.verdict == Verdict::Undecided) return;
  if (k.verdict == Verdict::Reject) {
    GiveUp(c, side);
    return;
  }
  // Captured whole as it stands (an RTSP session), from the signature's offset on.
  TcpStream& stream = *streams_.StreamAt(d.Index);
  stream.HeaderLength = k.HeaderLength;
  files_.SetNow(clock_.NowUs());
  (void)StartFileOf(files_, stream, k.extension, KindOf(k.kind, k.extension), &programs_);
  if (CaptureFileFacts* facts = files_.FactsOf(stream.File); facts && k.ContentLength >= 0) {
    facts->ExpectedSize = k.ContentLength;
    facts->ExpectedSource = ExpectedFrom::ContentLength;
  }
  StartProtocol(c, side, Protocol::Raw);
}

bool CaptureEngine::StartNamedProtocol(ConnectionState& c, std::size_t side) {
  if (message_stages_ == nullptr || c.Messages != nullptr) return false;
  const std::string_view alpn = c.Transform->ApplicationProtocol();
  if (alpn.empty() || alpn == "http/1.1") return false;
  std::unique_ptr<http::MessageStage> stage =
      message_stages_->MakeForProtocol(alpn, c.Exchanges, buffers_);
  if (!stage) return false;
  c.Plugged = std::move(stage);
  c.Messages = c.Plugged.get();
  StartProtocol(
      c, side,
      static_cast<std::int8_t>(side) == c.ClientSide ? Protocol::Requests : Protocol::Responses);
  return true;
}

void CaptureEngine::StartProtocol(ConnectionState& c, std::size_t side, Protocol kind) {
  ConnectionState::Direction& d = c.Sides[side];
  ConnectionState::Recognition& r = c.Recognitions[side];
  d.Kind = kind;
  if (kind == Protocol::Responses || kind == Protocol::Requests) {
    if (c.Messages == nullptr) {
      c.Http1.Start(c.Exchanges, buffers_);
      c.Messages = &c.Http1;
    }
    r.Target = kind == Protocol::Responses ? &c.Messages->Responses() : &c.Messages->Requests();
    if (kind == Protocol::Responses) c.ResponseSide = static_cast<std::int8_t>(side);
    // Without a transform, reassembly hands the direction's bytes to the stage itself.
    if (!c.Transform) d.Head = r.Target;
  }
  // The gathered bytes go to the stage; the look-ahead goes back.
  std::uint8_t* const first = r.First;
  const std::uint32_t gathered = r.Gathered;
  r.First = nullptr;
  r.Gathered = 0;
  if (gathered > 0) Deliver(c, side, 0, std::span<const std::uint8_t>(first, gathered));
  buffers_.Return(first);
}

// The exchanges.

TcpStream* CaptureEngine::ResponseRecord(ConnectionState& c) {
  return c.ResponseSide < 0 ? nullptr : RecordOf(c, static_cast<std::size_t>(c.ResponseSide));
}

ExchangeState* CaptureEngine::ExchangeOf(ConnectionState& c, http::ExchangeId id) {
  if (c.Exchange.Id == id) return &c.Exchange;
  const std::int64_t at = c.MoreIndex.Find(id);
  return at < 0 ? nullptr : &c.MoreExchanges[static_cast<std::size_t>(at)];
}

ExchangeState* CaptureEngine::NewExchange(ConnectionState& c, http::ExchangeId id) {
  if (!c.Exchange.Captured || c.Exchange.Id == id) return &c.Exchange;
  if (!c.FreeExchanges.empty()) {
    const std::uint32_t at = c.FreeExchanges.back();
    c.FreeExchanges.pop_back();
    return &c.MoreExchanges[at];
  }
  if (c.MoreExchanges.size() >= UINT32_MAX) return nullptr;
  try {
    c.FreeExchanges.reserve(c.MoreExchanges.size() + 1);  // room to give every slot back
    return &c.MoreExchanges.emplace_back();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void CaptureEngine::Release(ConnectionState& c, ExchangeState& x) {
  const auto at = static_cast<std::uint32_t>(&x - c.MoreExchanges.data());
  c.MoreIndex.Erase(x.Id);
  files_.Close(x.File);
  x = {};
  c.FreeExchanges.push_back(at);  // room reserved
  // Every slot free: a connection that read many exchanges at once keeps nothing of them.
  if (c.FreeExchanges.size() == c.MoreExchanges.size() && c.MoreExchanges.size() > 8) {
    std::vector<ExchangeState>().swap(c.MoreExchanges);
    std::vector<std::uint32_t>().swap(c.FreeExchanges);
    c.MoreIndex.Clear();
  }
}

http::Judgement CaptureEngine::Judge(ConnectionState& c, const http::ResponseView& response) {
  TcpStream* const stream = ResponseRecord(c);
  if (stream == nullptr) return http::Judgement::Drop;
  ExchangeState* const x = NewExchange(c, response.Id);
  if (x == nullptr) return http::Judgement::Pass;
  // Through a transform: the request's URL takes its scheme, the file its facts.
  http::ResponseView view = response;
  http::RequestFacts request;
  if (c.Transform && response.Request != nullptr && response.Request->Scheme == "http") {
    request = *response.Request;
    request.Scheme = c.Transform->Scheme();
    view.Request = &request;
  }
  http::Judgement j = exchanges_.Judge(*x, *stream, view);
  if (c.Transform && (j == http::Judgement::Capture || j == http::Judgement::Whole)) {
    if (CaptureFileFacts* facts = files_.FactsOf(x->File)) c.Transform->DescribeFile(*facts);
  }
  if (c.Quic != nullptr && x->Captured) {
    if (CaptureFileFacts* facts = files_.FactsOf(x->File)) {
      facts->Quic.Version = c.Quic->Quic.Facts().Version;
      facts->Quic.Cipher = c.Quic->Quic.Facts().Cipher;
    }
  }
  if (x != &c.Exchange) {
    // A slot of MoreExchanges: found by its id while captured, else free again.
    if (x->Captured &&
        !c.MoreIndex.Insert(response.Id, static_cast<std::uint32_t>(x - c.MoreExchanges.data()))) {
      exchanges_.FramingLost(*x, false);  // its body cannot be followed
      j = http::Judgement::Pass;
    }
    if (!x->Captured) {
      files_.Close(x->File);
      *x = {};
      c.FreeExchanges.push_back(static_cast<std::uint32_t>(x - c.MoreExchanges.data()));
    }
  }
  if (j == http::Judgement::Drop) GiveUp(c, stream->Side);
  return j;
}

void CaptureEngine::Body(ConnectionState& c, http::ExchangeId id, std::uint64_t offset,
                         std::span<const std::uint8_t> bytes) {
  if (ExchangeState* x = ExchangeOf(c, id)) exchanges_.Body(*x, offset, bytes);
}

void CaptureEngine::BodyHole(ConnectionState&, http::ExchangeId, std::uint64_t, std::uint64_t) {
  // The body's next bytes are written at their place: the file's hole reads as zeros.
}

void CaptureEngine::BodyEnd(ConnectionState& c, http::ExchangeId id, std::uint64_t offset,
                            http::BodyEnd how) {
  ExchangeState* const x = ExchangeOf(c, id);
  if (x == nullptr) return;
  exchanges_.BodyEnd(*x, offset, how);
  if (x != &c.Exchange) Release(c, *x);
}

void CaptureEngine::FramingLost(ConnectionState& c, bool first) {
  TcpStream* const stream = ResponseRecord(c);
  if (stream == nullptr) return;
  // Before any response was judged the direction is no HTTP to follow: as a stream that fails
  // the start test.
  if (first) {
    GiveUp(c, stream->Side);
    return;
  }
  exchanges_.FramingLost(c.Exchange);
  // Nothing more of the exchanges read beside it is followed: their slots go.
  for (ExchangeState& x : c.MoreExchanges) {
    if (x.Captured) exchanges_.FramingLost(x, false);
    files_.Close(x.File);
  }
  std::vector<ExchangeState>().swap(c.MoreExchanges);
  std::vector<std::uint32_t>().swap(c.FreeExchanges);
  c.MoreIndex.Clear();
}

http::MessageStage* CaptureEngine::Upgrade(ConnectionState& c, const http::UpgradeView& upgrade) {
  if (message_stages_ == nullptr || c.Plugged) return nullptr;
  std::unique_ptr<http::MessageStage> stage =
      message_stages_->MakeUpgraded(upgrade, c.Exchanges, buffers_);
  if (!stage) return nullptr;
  // The new stage reads both directions from here on: reassembly hands their bytes to it.
  c.Plugged = std::move(stage);
  c.Messages = c.Plugged.get();
  for (std::size_t side = 0; side < c.Sides.size(); ++side) {
    ConnectionState::Direction& d = c.Sides[side];
    if (d.Kind != Protocol::Responses && d.Kind != Protocol::Requests) continue;
    ConnectionState::Recognition& r = c.Recognitions[side];
    r.Target = d.Kind == Protocol::Responses ? &c.Messages->Responses() : &c.Messages->Requests();
    if (!c.Transform) d.Head = r.Target;
  }
  return c.Messages;
}

// Closings and lifetimes.

void CaptureEngine::NotePeerClosing(const PacketInfo& packet) {
  const std::int32_t index = streams_.FindStreamIndex(Reversed(packet));
  if (index < 0) return;
  TcpStream& peer = *streams_.StreamAt(index);
  if ((packet.Flags & kTcpRst) != 0) {
    peer.Closing |= TcpStream::kReset;
    if (CaptureFileFacts* facts = files_.FactsOf(peer.File)) facts->Reset = true;
  } else if ((packet.Flags & kTcpFin) != 0) {
    peer.Closing |= TcpStream::kPeerFin;
  }
  ReleaseIfFinished(index, peer);
}

void CaptureEngine::ReleaseIfFinished(std::int32_t index, TcpStream& stream) {
  if (!stream.Finished()) return;
  // A connection waiting for its program's answer keeps its records (its stages have seen
  // nothing yet): Decide releases them.
  if (stream.Connection && connections_.At(stream.Connection.get()).WaitingLog != 0) return;
  if (stream.Connection) {
    // Bytes a transform holds may still come out (a TLS key that comes late): the records stay
    // for them, under the idle time (ServiceTransforms).
    ConnectionState& c = connections_.At(stream.Connection.get());
    if (TransformHolds(c)) {
      NoteHolding(c, stream.Connection.get());
      return;
    }
  }
  if (stream.Capturing != 0) {
    // Closed in both directions, the stream may still wait for a late segment that fills a
    // hole: it stays, but for the shorter idle time only. A reset connection sends nothing more.
    if ((stream.Closing & TcpStream::kReset) == 0) {
      files_.Flush(stream.File);
      if (reassembly_.Waiting(stream.Cursor) || !WrittenUpToTheEnd(stream)) {
        streams_.ReleaseHold(index);
        return;
      }
    }
  }
  streams_.FreeStream(index);  // ends it: its file closed
}

bool CaptureEngine::WrittenUpToTheEnd(const TcpStream& stream) const {
  const CaptureFileFacts* facts = files_.FactsOf(stream.File);
  if (facts == nullptr) return true;  // no file: nothing to wait for
  // Bytes with a writer thread count as written: should their write fail, no late segment
  // could bring them back, and the report names the failure.
  const ByteRange queued = files_.QueuedRange(stream.File);
  const std::uint64_t end = std::max<std::uint64_t>(
      std::max(facts->Size(), queued.End),
      facts->ExpectedSize > 0 ? static_cast<std::uint64_t>(facts->ExpectedSize) : 0);
  if (end == 0) return true;
  const auto& ranges = facts->Written.Ranges();
  if (queued.End == 0)
    return ranges.size() == 1 && ranges.front().Start == 0 && ranges.front().End >= end;
  if (ranges.empty()) return queued.Start == 0 && queued.End >= end;
  return ranges.size() == 1 && ranges.front().Start == 0 && queued.Start <= ranges.front().End &&
         std::max(ranges.front().End, queued.End) >= end;
}

void CaptureEngine::NoteClosing(TcpStream& stream, std::uint8_t flags, std::uint64_t end) {
  CaptureFileFacts* facts = files_.FactsOf(stream.File);
  if ((flags & kTcpRst) != 0) {
    stream.Closing |= TcpStream::kReset;
    if (facts != nullptr) facts->Reset = true;
    return;
  }
  if ((flags & kTcpFin) == 0) return;
  stream.Closing |= TcpStream::kSenderFin;
  if (facts == nullptr) return;
  facts->SenderFinished = true;
  // A stream captured whole ends where its FIN stands: the file's part of it is its expected
  // size, unless the stream named its length. (An HTTP body's end is its framing's.)
  const bool raw =
      stream.Connection &&
      connections_.At(stream.Connection.get()).Sides[stream.Side].Kind == Protocol::Raw;
  if (raw && facts->ExpectedSource != ExpectedFrom::ContentLength && end >= stream.HeaderLength) {
    facts->ExpectedSize = static_cast<std::int64_t>(end - stream.HeaderLength);
    facts->ExpectedSource = ExpectedFrom::Fin;
  }
}

// Programs.

std::uint32_t CaptureEngine::LookUpOpening(const PacketInfo& packet) {
  if (!programs_.LooksUp()) return 0;
  const PacketInfo reverse = Reversed(packet);
  const bool syn = (packet.Flags & kTcpSyn) != 0;
  const bool ack = (packet.Flags & kTcpAck) != 0;
  // The other direction, followed already, made the lookup of the connection (a SYN/ACK after
  // its SYN, an acknowledgement after the other side's). A SYN of its own opens a connection
  // afresh.
  if (!syn || ack) {
    if (const std::int32_t peer = streams_.FindStreamIndex(reverse); peer >= 0) {
      const std::uint32_t lookup = streams_.StreamAt(peer)->Program;
      if (lookup != 0) {
        programs_.Hold(lookup);
        return lookup;
      }
    }
  }
  // A bare acknowledgement (a connection met in its middle, or the last of one closed) looks
  // up once its connection carries bytes (ConnectionOf): most of them never do.
  if (!syn) return 0;
  // A SYN's sender made the connection, a SYN/ACK's receiver.
  return programs_.Start(EndsOf(ack ? reverse : packet), ticks_.NowMs());
}

void CaptureEngine::ApplyProgram(std::uint32_t number, ConnectionState& c) {
  if (!programs_.Filters()) return;
  switch (const ProgramVerdict verdict = programs_.VerdictOf(c.Program)) {
    case ProgramVerdict::Record:
      return;
    case ProgramVerdict::Waiting:
      c.WaitingLog = waiting_.Open();
      if (c.WaitingLog != 0) {
        for (std::size_t side = 0; side < c.Sides.size(); ++side)
          c.Sides[side].Head = &c.Waiting[side];
        programs_.SetWaiting(c.Program, number);
        return;
      }
      Ignore(c);
      programs_.CountNotRecorded(c.Program, ProgramVerdict::Unknown);
      return;
    case ProgramVerdict::OtherProgram:
    case ProgramVerdict::Unknown:
      Ignore(c);
      programs_.CountNotRecorded(c.Program, verdict);
      return;
  }
}

void CaptureEngine::Ignore(ConnectionState& c) {
  for (ConnectionState::Direction& d : c.Sides) {
    d.Kind = Protocol::Ignored;
    d.Head = &discard;
  }
}

void CaptureEngine::TakeProgramAnswers() {
  if (!programs_.LooksUp()) return;
  programs_.TakeAnswers(decided_);
  for (const ConnectionPrograms::Decided& d : decided_) Decide(d.State, d.Verdict);
}

void CaptureEngine::GiveUpWaiting() {
  programs_.GiveUpWaiting(decided_);
  for (const ConnectionPrograms::Decided& d : decided_) Decide(d.State, d.Verdict);
}

void CaptureEngine::Decide(std::uint32_t number, ProgramVerdict verdict) {
  ConnectionState& c = connections_.At(number);
  if (c.WaitingLog == 0) return;
  const std::uint32_t log = std::exchange(c.WaitingLog, 0);
  if (verdict != ProgramVerdict::Record) {
    waiting_.Drop(log);
    Ignore(c);
    programs_.CountNotRecorded(c.Program, verdict);
    ReleaseRecords(c);
    return;
  }
  for (std::size_t side = 0; side < c.Sides.size(); ++side)
    c.Sides[side].Head = &c.Recognitions[side].Entry;
  // The stages see the bytes at the times they came.
  const std::int64_t packet_time = clock_.PacketTime();
  handing_on_ = &c;
  waiting_.HandOn(log, *this);
  handing_on_ = nullptr;
  clock_.SetPacketTime(packet_time);
  // Closings noted while the connection had no file go on the files started since.
  for (const ConnectionState::Direction& d : c.Sides) {
    if (d.Index < 0 || d.Drop) continue;
    TcpStream& stream = *streams_.StreamAt(d.Index);
    const std::uint8_t flags = ((stream.Closing & TcpStream::kReset) != 0 ? kTcpRst : 0) |
                               ((stream.Closing & TcpStream::kSenderFin) != 0 ? kTcpFin : 0);
    if (flags != 0) NoteClosing(stream, flags, stream.Cursor.End);
  }
  ReleaseRecords(c);
}

void CaptureEngine::ReleaseRecords(ConnectionState& c) {
  // Freeing a record may return the state: the indexes are read first.
  std::array<std::int32_t, 2> index{c.Sides[0].Index, c.Sides[1].Index};
  std::array<bool, 2> drop{c.Sides[0].Drop, c.Sides[1].Drop};
  c.Dropping = false;
  for (std::size_t side = 0; side < index.size(); ++side) {
    if (index[side] < 0) continue;
    TcpStream& stream = *streams_.StreamAt(index[side]);
    if (drop[side]) {
      streams_.FreeStream(index[side]);
    } else {
      ReleaseIfFinished(index[side], stream);
    }
  }
}

// Transforms that hold bytes.

void CaptureEngine::FinishTransform(ConnectionState& c, const TcpStream& entry) {
  c.TransformFinished = true;
  // The other direction's held bytes and end go in first: nothing is taken after the finish.
  const std::size_t other = 1 - static_cast<std::size_t>(entry.Side);
  if (TcpStream* peer = RecordOf(c, other); peer != nullptr && !c.Sides[other].Drop) {
    const util::StreamEnd how =
        (peer->Closing & TcpStream::kReset) != 0 ? util::StreamEnd::Reset : util::StreamEnd::Stop;
    reassembly_.Finish(peer->Cursor, how, *c.Sides[other].Head);
  }
  // The entry follows its sender's direction: the client is the sender of the client's side.
  const bool ipv6 = entry.Ipv6 != 0;
  const Endpoint sender{ipv6 ? 0 : entry.SourceAddress, entry.SourcePort, ipv6,
                        entry.SourceAddress6};
  const Endpoint receiver{ipv6 ? 0 : entry.DestAddress, entry.DestPort, ipv6, entry.DestAddress6};
  const bool from_client = static_cast<std::int8_t>(entry.Side) == c.ClientSide;
  c.Transform->Finish(from_client ? sender : receiver, from_client ? receiver : sender);
  Unhold(c);
}

void CaptureEngine::NoteHolding(ConnectionState& c, std::uint32_t number) {
  if (c.HoldingAt >= 0 || !TransformHolds(c)) return;
  try {
    holding_.push_back(number);
  } catch (const std::bad_alloc&) {
    return;  // not served before its records end: it finishes with them
  }
  c.HoldingAt = static_cast<std::int32_t>(holding_.size() - 1);
}

void CaptureEngine::Unhold(ConnectionState& c) {
  if (c.HoldingAt < 0) return;
  const auto at = static_cast<std::size_t>(c.HoldingAt);
  const std::uint32_t last = holding_.back();
  holding_[at] = last;
  connections_.At(last).HoldingAt = c.HoldingAt;
  holding_.pop_back();
  c.HoldingAt = -1;
}

void CaptureEngine::ServiceTransforms(bool advance) {
  const std::uint32_t now = ticks_.NowMs();
  // From the back: what a turn removes from the list is its own connection only, and the
  // entry moved into its place was served already.
  for (std::size_t i = holding_.size(); i-- > 0;) {
    if (i >= holding_.size()) continue;
    const std::uint32_t number = holding_[i];
    ConnectionState& c = connections_.At(number);
    if (advance) c.Transform->Advance();
    const std::array<std::int32_t, 2> records{c.Sides[0].Index, c.Sides[1].Index};
    // Each record of the connection, while it is still the connection's.
    const auto record = [&](std::size_t side) -> TcpStream* {
      TcpStream* r = records[side] < 0 ? nullptr : streams_.StreamAt(records[side]);
      return r != nullptr && r->SourceAddress != 0 && r->Connection.get() == number ? r : nullptr;
    };
    // What a stage gave up while the bytes went on.
    if (c.Dropping) {
      c.Dropping = false;
      for (std::size_t side = 0; side < 2; ++side) {
        if (record(side) != nullptr && c.Sides[side].Drop) streams_.FreeStream(records[side]);
      }
      if (record(0) == nullptr && record(1) == nullptr) continue;  // the state went back
    }
    if (TransformHolds(c)) {
      // Closed both ways and silent for the idle time: its bytes are waited for no more.
      bool finished = true;
      std::uint32_t idle = UINT32_MAX;
      for (std::size_t side = 0; side < 2; ++side) {
        if (const TcpStream* r = record(side)) {
          finished = finished && r->Finished();
          idle = std::min(idle, now - r->LastActivity);
        }
      }
      if (!finished || idle <= StreamTable::kIdleMs) continue;
      for (std::size_t side = 0; side < 2; ++side) {
        if (record(side) != nullptr) streams_.FreeStream(records[side]);
      }
      continue;
    }
    Unhold(c);
    // Released as at its close, now that nothing is held for it.
    for (std::size_t side = 0; side < 2; ++side) {
      if (TcpStream* r = record(side)) ReleaseIfFinished(records[side], *r);
    }
  }
}

bool CaptureEngine::OnWaitingBytes(std::size_t side, std::uint64_t offset,
                                   std::span<const std::uint8_t> bytes, std::int64_t time_us) {
  clock_.SetPacketTime(time_us);
  // A direction not yet recognised is judged on its first bytes only, as the segments that
  // brought them would have been: the log's longer runs are cut at the end of those.
  while (!bytes.empty()) {
    std::size_t n = bytes.size();
    if (handing_on_->Sides[side].Kind == Protocol::Unknown && offset < kFirstDataLimit)
      n = std::min<std::size_t>(n, kFirstDataLimit - offset);
    // Through the direction's head, not to the stages directly: a transform the first bytes
    // start (TLS) takes the rest of them too.
    handing_on_->Sides[side].Head->OnBytes(offset, bytes.first(n));
    offset += n;
    bytes = bytes.subspan(n);
  }
  return true;
}

bool CaptureEngine::OnWaitingHole(std::size_t side, std::uint64_t offset, std::uint64_t length,
                                  std::int64_t time_us) {
  clock_.SetPacketTime(time_us);
  handing_on_->Sides[side].Head->OnHole(offset, length);
  return true;
}

bool CaptureEngine::OnWaitingEnd(std::size_t side, std::uint64_t offset, util::StreamEnd how,
                                 std::int64_t time_us) {
  clock_.SetPacketTime(time_us);
  handing_on_->Sides[side].Head->OnEnd(offset, how);
  return true;
}

void CaptureEngine::Wait(ConnectionState& c, std::size_t side, std::uint64_t offset,
                         std::span<const std::uint8_t> bytes) {
  waiting_.Bytes(c.WaitingLog, side, offset, bytes, clock_.NowUs());
}

void CaptureEngine::WaitHole(ConnectionState& c, std::size_t side, std::uint64_t offset,
                             std::uint64_t length) {
  waiting_.Hole(c.WaitingLog, side, offset, length, clock_.NowUs());
}

void CaptureEngine::WaitEnd(ConnectionState& c, std::size_t side, std::uint64_t offset,
                            util::StreamEnd how) {
  waiting_.End(c.WaitingLog, side, offset, how, clock_.NowUs());
}

// QUIC over UDP.

bool CaptureEngine::OnUdp(const UdpInfo& datagram) {
  const std::uint32_t now = ticks_.NowMs();
  for (std::int32_t idle; (idle = udp_flows_.TakeIdle(now)) >= 0;) EndQuicFlow(idle);
  UdpFlowTable::Found found = udp_flows_.Find(datagram);
  if (found.Index < 0 && !quic::StartsConnection(datagram.Payload)) {
    // Another path of a flow, or other UDP: that costs the look-ups and the test.
    found = OtherPath(datagram);
    if (found.Index < 0) return false;
    udp_flows_.Touch(found.Index, now);
  } else if (found.Index < 0) {
    std::int32_t ended = -1;
    const std::int32_t index = udp_flows_.Add(datagram, now, ended);
    if (ended >= 0) EndQuicFlow(ended);
    if (index < 0) {
      ++quic_outcomes_.OverCapacity;
      return false;
    }
    if (!StartQuicFlow(index, datagram)) {
      udp_flows_.Free(index);
      return false;
    }
    found = {index, 0};
  } else {
    udp_flows_.Touch(found.Index, now);
  }
  QuicFlow* const flow = quic_flows_[static_cast<std::size_t>(found.Index)].get();
  if (flow == nullptr) return true;  // followed no further: passed over
  flow->Bytes += datagram.Payload.size();
  flow->Quic.OnDatagram(found.Side == 0 ? quic::Sender::Client : quic::Sender::Server, now,
                        datagram.Payload);
  // A closed connection sends nothing more worth reading; a dropped one is not followed.
  if (flow->Quic.Facts().Closed || connections_.At(flow->Connection).Dropping) {
    EndQuicFlow(found.Index);
  }
  return true;
}

UdpFlowTable::Found CaptureEngine::OtherPath(const UdpInfo& datagram) const {
  const std::span<const std::uint8_t> payload = datagram.Payload;
  if (payload.empty()) return {};
  const quic::ConnectionIdIndex::Entry* entry = nullptr;
  if (quic::IsLongHeader(payload[0])) {
    quic::PacketHeader header;
    if (quic::ParseLongHeader(payload, header) == quic::HeaderResult::Ok) {
      entry = quic_ids_.Find(header.Dcid);
    }
  } else {
    quic::ConnectionId id;
    entry = quic_ids_.FindShort(payload, id);
  }
  // The owner is the flow's slot; a flow followed no further has taken its IDs out.
  if (entry == nullptr || entry->Owner >= quic_flows_.size() || !quic_flows_[entry->Owner]) {
    return {};
  }
  const quic::Sender sender = quic::Peer(entry->Receiver);
  return {static_cast<std::int32_t>(entry->Owner),
          static_cast<std::uint8_t>(sender == quic::Sender::Client ? 0 : 1)};
}

bool CaptureEngine::StartQuicFlow(std::int32_t index, const UdpInfo& first) {
  const std::uint32_t number = connections_.Lend();
  if (number == 0) return false;
  ConnectionState& c = connections_.At(number);
  std::unique_ptr<QuicFlow> flow(new (std::nothrow) QuicFlow(
      first, *quic_shared_, c.Exchanges, buffers_, static_cast<std::uint64_t>(index)));
  if (!flow) {
    connections_.Return(number, buffers_);
    return false;
  }
  flow->Connection = number;
  // Side 0 sends the requests, side 1 the responses; both read by the flow's HTTP/3 stage.
  for (std::size_t side = 0; side < c.Sides.size(); ++side) {
    c.Sides[side].Outside = &flow->Records[side];
    c.Sides[side].Taken = true;
    c.Sides[side].Kind = side == 0 ? Protocol::Requests : Protocol::Responses;
  }
  c.ResponseSide = 1;
  c.Users = 1;
  c.Quic = flow.get();
  quic_flows_[static_cast<std::size_t>(index)] = std::move(flow);
  ++quic_outcomes_.Flows;
  return true;
}

void CaptureEngine::EndQuicFlow(std::int32_t index) {
  std::unique_ptr<QuicFlow> flow = std::move(quic_flows_[static_cast<std::size_t>(index)]);
  if (!flow) return;
  flow->Quic.Finish();
  flow->Http3.Finish();
  ConnectionState& c = connections_.At(flow->Connection);
  for (const TcpStream& record : flow->Records) files_.Close(record.File);
  files_.Close(c.Exchange.File);
  for (const ExchangeState& x : c.MoreExchanges) files_.Close(x.File);

  QuicOutcomes& out = quic_outcomes_;
  out.PacketsFailed += flow->Quic.Counts().PacketsFailed;
  const tls::TlsState state = flow->Quic.State();
  const std::string_view reason = quic::ReasonOf(state);
  if (!reason.empty()) {
    if (state == tls::TlsState::NoKey) {
      ++out.WithoutKey;
    } else {
      ++out.Unreadable;
    }
    if (out.Encrypted.size() < CaptureReport::kMaxEncryptedListed) {
      const TcpStream& to_server = flow->Records[0];
      EncryptedConnection e;
      e.Client = SourceOf(to_server);
      e.Server = DestOf(to_server);
      e.ServerName = flow->Quic.Facts().ServerName;
      e.Bytes = flow->Bytes;
      e.Reason = std::string(reason);
      out.Encrypted.push_back(std::move(e));
    }
  }
  const std::uint32_t number = flow->Connection;
  flow.reset();  // the stages go before the state they report to
  connections_.Return(number, buffers_);
}

void CaptureEngine::EndQuicFlows() {
  for (std::size_t i = 0; i < quic_flows_.size(); ++i) EndQuicFlow(static_cast<std::int32_t>(i));
  udp_flows_.Clear();
}

}  // namespace orvanta::capture
