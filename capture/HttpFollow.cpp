// The capture engine's reading of HTTP connections message by message: each response body is
// judged on its own, and a media body becomes a file of its own holding exactly that body.

#include <algorithm>
#include <cstring>

#include "capture/StreamCapturer.h"
#include "http/Chunks.h"
#include "http/ContentDecoder.h"

namespace orvanta::capture {
namespace {

/// Body bytes a later response of a connection is judged on first: what the classic tests read
/// (a "$"-framed ASF header: 12 framing bytes and a 16-byte GUID). Most bodies are decided on
/// them.
constexpr std::size_t kQuickJudgedBytes = 28;
/// Body bytes it is judged on while a test waits for more: what the ordered tests read of a body
/// start at most (the third MPEG-TS sync byte at 376, an XML declaration before a manifest's
/// root element), unless the body is shorter.
constexpr std::size_t kJudgedBodyBytes = 512;

using Event = http::ResponseFramer::Event;

std::uint8_t* HeldBytes(TcpStream& stream) {
  return stream.FirstData.HasStorage() ? stream.FirstData.data() : nullptr;
}

/// The held bytes, for reading (zeros when the entry holds none; nothing is allocated).
const std::uint8_t* Held(const TcpStream& stream) {
  return stream.FirstData.data();
}

std::string UrlOf(const http::RequestLine& request) {
  const std::string_view target = request.Target.View();
  if (target.starts_with("http://") || target.starts_with("https://")) return std::string(target);
  std::string url = "http://";
  url.append(request.Host.View());
  url.append(target);
  return url;
}

}  // namespace

void StreamCapturer::WriteFileBytes(TcpStream& stream, std::uint64_t at,
                                    std::span<const std::uint8_t> bytes) {
  const HttpTrack& t = *streams_.TrackOf(stream);
  if (stream.File == 0) return;
  const std::uint64_t start = std::max(at, t.FileStart);
  const std::uint64_t end = std::min(at + bytes.size(), t.FileLimit);
  if (start >= end) return;
  WriteCaptureData(
      stream, start - t.FileStart + t.FileBase,
      bytes.subspan(static_cast<std::size_t>(start - at), static_cast<std::size_t>(end - start)));
}

void StreamCapturer::WriteBody(TcpStream& stream, std::uint64_t at,
                               std::span<const std::uint8_t> bytes) {
  const HttpTrack& t = *streams_.TrackOf(stream);
  if (stream.File == 0) return;
  // The current body is known as far as the framing was read, or a run of body data reaches;
  // an earlier body up to its end.
  if (t.BodyCaptured) {
    const std::uint64_t known = t.ParseAt < t.WindowBase ? t.WindowBase : t.ParseAt;
    if (at >= known) return;
    bytes =
        bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), known - at)));
  }
  WriteFileBytes(stream, at, bytes);
}

void StreamCapturer::ConsumeWindow(TcpStream& stream, std::uint64_t n) {
  HttpTrack& t = *streams_.TrackOf(stream);
  t.ParseAt += n;
  t.WindowBase += n;
  if (n >= stream.ReceivedEnd) {
    stream.ReceivedEnd = 0;
    return;
  }
  std::uint8_t* window = HeldBytes(stream);
  const auto shift = static_cast<std::size_t>(n);
  std::memmove(window, window + shift, stream.ReceivedEnd - shift);
  stream.ReceivedEnd -= static_cast<std::uint32_t>(shift);
}

void StreamCapturer::EnterDirectRun(TcpStream& stream) {
  HttpTrack& t = *streams_.TrackOf(stream);
  const std::uint64_t run = t.Framer.DirectRun();
  const std::uint64_t end =
      run == http::ResponseFramer::kUntilClose ? HttpTrack::kNoLimit : t.ParseAt + run;
  // Bytes of the run that arrived ahead of the parse point lie in the window: they are the
  // body's, written now; the window then holds what comes after the run.
  if (std::uint8_t* window = HeldBytes(stream)) {
    for (std::size_t i = 0; i < t.AheadCount; ++i) {
      const std::uint64_t from = std::max(t.Ahead[i].Start, t.WindowBase);
      const std::uint64_t to = std::min({t.Ahead[i].End, end, t.WindowBase + stream.ReceivedEnd});
      if (from >= to) continue;
      if (t.BodyCaptured) {
        WriteFileBytes(stream, from,
                       std::span<const std::uint8_t>(window + (from - t.WindowBase),
                                                     static_cast<std::size_t>(to - from)));
      }
    }
  }
  const std::uint64_t shift = end - t.WindowBase;
  if (shift >= stream.ReceivedEnd) {
    stream.ReceivedEnd = 0;
  } else {
    std::uint8_t* window = HeldBytes(stream);
    std::memmove(window, window + shift, stream.ReceivedEnd - static_cast<std::size_t>(shift));
    stream.ReceivedEnd -= static_cast<std::uint32_t>(shift);
  }
  t.WindowBase = end;
}

void StreamCapturer::LoseFraming(std::int32_t index, TcpStream& stream) {
  HttpTrack& t = *streams_.TrackOf(stream);
  if (t.Lost) return;
  t.Lost = true;
  ++framing_lost_;
  if (t.BodyCaptured) {
    if (CaptureFileFacts* facts = files_.FactsOf(stream.File)) facts->FramingLost = true;
    // What is known to be the body stays the file's; nothing after it.
    const std::uint64_t known = t.ParseAt < t.WindowBase ? t.WindowBase : t.InOrderEnd;
    t.FileLimit = std::min(t.FileLimit, known);
  }
  stream.ReceivedEnd = 0;
  streams_.ReturnFirstData(index);
}

RequestTrack* StreamCapturer::RequestsOf(const TcpStream& stream) {
  PacketInfo reverse;
  reverse.SourceAddress = stream.DestAddress;
  reverse.DestAddress = stream.SourceAddress;
  reverse.SourcePort = stream.DestPort;
  reverse.DestPort = stream.SourcePort;
  reverse.Ipv6 = stream.Ipv6;
  reverse.SourceAddress6 = stream.DestAddress6;
  reverse.DestAddress6 = stream.SourceAddress6;
  TcpStream* peer = streams_.FindStream(reverse);
  const HttpTrack* track = peer != nullptr ? streams_.TrackOf(*peer) : nullptr;
  if (track == nullptr || track->role != HttpTrack::Role::Request) return nullptr;
  return track->Requests.get();
}

void StreamCapturer::StartBodyFile(TcpStream& stream, const Classification& c,
                                   const http::ResponseHeader& h, std::string url) {
  HttpTrack& t = *streams_.TrackOf(stream);
  // The file of an earlier body on this connection is done with.
  files_.Close(stream.File);
  stream.File = 0;
  // The gathered bytes are written by the framing, not by the file's start.
  const std::uint32_t received = stream.ReceivedEnd;
  stream.HeaderLength = 0;
  stream.ReceivedEnd = 0;
  files_.SetNow(WallNowUs(ticks_.NowMs()));
  StartCaptureFile(stream, c.extension);
  stream.ReceivedEnd = received;
  stream.HeaderLength =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(t.BodyStart, UINT32_MAX));
  t.FileStart = t.BodyStart;
  t.FileBase = 0;
  t.FileLimit = HttpTrack::kNoLimit;
  if (t.Framer.Framing() == http::BodyFraming::Length)
    t.FileLimit = t.BodyStart + static_cast<std::uint64_t>(h.ContentLength);
  t.BodyCaptured = true;
  const bool coded =
      h.Coding == http::ContentCoding::Gzip || h.Coding == http::ContentCoding::Deflate;
  CaptureFileFacts* const facts = files_.FactsOf(stream.File);
  if (facts != nullptr && (coded || t.Framer.Framing() == http::BodyFraming::Chunked)) {
    convert::HttpBodyFile body;
    body.Path = facts->Path;
    body.Chunked = t.Framer.Framing() == http::BodyFraming::Chunked;
    body.Coding = h.Coding == http::ContentCoding::Gzip      ? convert::ContentCoding::Gzip
                  : h.Coding == http::ContentCoding::Deflate ? convert::ContentCoding::Deflate
                                                             : convert::ContentCoding::None;
    http_bodies_.push_back(std::move(body));
  }
  if (facts != nullptr) {
    if (t.Framer.Framing() == http::BodyFraming::Length) {
      facts->ExpectedSize = h.ContentLength;
      facts->ExpectedSource = ExpectedFrom::ContentLength;
    }
    if (h.Status == 206 && h.RangeFirst >= 0) {
      // A range piece: placed at its offset in the resource, whose total length the file
      // should reach; later pieces of the same resource join it.
      t.FileBase = static_cast<std::uint64_t>(h.RangeFirst);
      facts->ExpectedSize = h.RangeTotal;
      facts->ExpectedSource =
          h.RangeTotal >= 0 ? ExpectedFrom::ContentLength : ExpectedFrom::Unknown;
      RangeResource& r = range_resources_.emplace_back();
      r.Url = url;
      r.Total = h.RangeTotal;
      r.ETag = h.ETag;
      r.LastModified = h.LastModified;
      r.File = stream.File;
    }
    facts->Url = std::move(url);
    facts->ContentType = std::string(h.ContentType.View());
  }
}

bool StreamCapturer::JoinRangePiece(TcpStream& stream, const http::ResponseHeader& h,
                                    const std::string& url) {
  HttpTrack& t = *streams_.TrackOf(stream);
  if (h.Status != 206 || h.RangeFirst < 0) return false;
  const RangeResource* match = nullptr;
  for (const RangeResource& r : range_resources_) {
    const bool same_url = !url.empty() && r.Url == url;
    const bool same_version = h.RangeTotal >= 0 && r.Total == h.RangeTotal &&
                              ((h.ETag.Length > 0 && r.ETag == h.ETag) ||
                               (h.LastModified.Length > 0 && r.LastModified == h.LastModified));
    if (same_url || same_version) match = &r;  // the latest such resource
  }
  if (match == nullptr) return false;
  if (stream.File != match->File) {
    files_.Close(stream.File);  // an earlier body's file is done with
    stream.File = match->File;
  }
  stream.Capturing = 1;
  t.FileStart = t.BodyStart;
  t.FileBase = static_cast<std::uint64_t>(h.RangeFirst);
  t.FileLimit = t.Framer.Framing() == http::BodyFraming::Length
                    ? t.BodyStart + static_cast<std::uint64_t>(h.ContentLength)
                    : HttpTrack::kNoLimit;
  t.BodyCaptured = true;
  return true;
}

void StreamCapturer::EndMessage(TcpStream& stream, bool ended) {
  HttpTrack& t = *streams_.TrackOf(stream);
  if (t.BodyCaptured) {
    t.FileLimit = std::min(t.FileLimit, t.ParseAt);
    if (CaptureFileFacts* facts = files_.FactsOf(stream.File)) {
      if (t.Framer.Framing() == http::BodyFraming::Chunked) {
        facts->ExpectedSize = static_cast<std::int64_t>(t.ParseAt - t.BodyStart);
        facts->ExpectedSource = ExpectedFrom::Framing;
      } else if (t.Framer.Framing() == http::BodyFraming::UntilClose && ended) {
        facts->ExpectedSize = static_cast<std::int64_t>(t.FinAt - t.BodyStart);
        facts->ExpectedSource = ExpectedFrom::Fin;
      }
    }
  }
  t.Decided = false;
  t.BodyCaptured = false;
  t.MessageStart = t.ParseAt;
}

StreamCapturer::Decision StreamCapturer::DecideMessage(std::int32_t index, TcpStream& stream,
                                                       bool ended, bool force) {
  HttpTrack& t = *streams_.TrackOf(stream);
  const bool first = t.MessageStart == 0;
  const auto held = static_cast<std::size_t>(std::min(t.InOrderEnd, t.FileHeldFrom) - t.ParseAt);
  const std::span<const std::uint8_t> window(Held(stream), held);
  http::ResponseHeader h;
  const http::HeaderParse parse = http::ParseResponseHeader(window, h);
  const bool full = held >= kFirstDataLimit || force;
  if (parse == http::HeaderParse::Invalid ||
      (parse == http::HeaderParse::NeedMore && (ended || full))) {
    if (first) {  // not a response to follow: as a stream that fails the start test
      streams_.FreeStream(index);
      return Decision::Freed;
    }
    LoseFraming(index, stream);
    return Decision::Lost;
  }
  if (parse == http::HeaderParse::NeedMore) return Decision::Wait;

  // The request answered (1xx replies answer none), for HEAD and the file's URL.
  RequestTrack* requests = h.Status >= 200 ? RequestsOf(stream) : nullptr;
  http::RequestLine request;
  const bool paired = requests != nullptr && requests->Front(request);
  const http::BodyFraming framing = http::FramingOf(h, paired && request.Head);

  // The body's first bytes as the tests read them: the chunk framing removed and the content
  // coding undone in memory.
  const std::span<const std::uint8_t> raw = window.subspan(h.BlockLength);
  const bool coded =
      h.Coding == http::ContentCoding::Gzip || h.Coding == http::ContentCoding::Deflate;
  std::array<std::uint8_t, kJudgedBodyBytes> data{};
  std::span<const std::uint8_t> prefix;
  bool whole = false;  // the prefix is the whole body
  switch (framing) {
    case http::BodyFraming::None:
      whole = true;
      break;
    case http::BodyFraming::Length: {
      const auto length = static_cast<std::uint64_t>(h.ContentLength);
      prefix = raw.first(static_cast<std::size_t>(std::min<std::uint64_t>(raw.size(), length)));
      whole = prefix.size() == length;
      break;
    }
    case http::BodyFraming::UntilClose:
      prefix = raw;
      whole = ended;
      break;
    case http::BodyFraming::Chunked: {
      // Compressed, as much of the first chunks' data as is held goes to the decoder.
      if (!dechunked_) dechunked_ = std::make_unique<std::array<std::uint8_t, kFirstDataSize>>();
      const std::span<std::uint8_t> to =
          coded ? std::span<std::uint8_t>(*dechunked_) : std::span<std::uint8_t>(data);
      const std::size_t n = http::DechunkPrefix(raw, to, whole);
      prefix = to.first(n);
      break;
    }
  }
  std::array<std::uint8_t, kJudgedBodyBytes> decoded{};
  bool undecodable = false;
  if (coded && framing != http::BodyFraming::None) {
    bool stream_end = false;
    const std::int64_t n = http::InflatePrefix(h.Coding, prefix, decoded, stream_end);
    if (n < 0) {
      undecodable = true;
      prefix = {};
    } else {
      prefix = std::span<const std::uint8_t>(decoded.data(), static_cast<std::size_t>(n));
      whole = whole || stream_end;
    }
  }
  // The ordered tests, on the header block and the body's first bytes: a later response on
  // `body_limit` of them, the first one on the whole look-ahead, as a connection has always
  // been.
  const BodyStart start = (h.Status == 206 && h.RangeFirst > 0) || undecodable
                              ? BodyStart::WithinFile
                              : BodyStart::AtFileStart;
  auto classify = [&](std::size_t body_limit) {
    if (framing == http::BodyFraming::None)
      return ClassifyStream(stream.FirstData, h.BlockLength, options_, start);
    if (!coded && framing != http::BodyFraming::Chunked) {
      const std::size_t judged = first ? held : std::min(held, h.BlockLength + body_limit);
      return ClassifyStream(stream.FirstData, static_cast<std::uint32_t>(judged), options_, start);
    }
    if (!judged_) judged_ = std::make_unique<std::array<std::uint8_t, kFirstDataSize>>();
    std::array<std::uint8_t, kFirstDataSize>& judged = *judged_;
    judged.fill(0);
    std::copy_n(window.begin(), h.BlockLength, judged.begin());
    std::size_t n = std::min<std::size_t>(prefix.size(), kFirstDataLimit - h.BlockLength);
    if (!first) n = std::min(n, body_limit);
    std::copy_n(prefix.begin(), n, judged.begin() + h.BlockLength);
    return ClassifyStream(judged, static_cast<std::uint32_t>(h.BlockLength + n), options_, start);
  };
  Classification c = classify(kQuickJudgedBytes);
  if (!first && c.verdict != Verdict::Capture && c.Waiting && prefix.size() > kQuickJudgedBytes)
    c = classify(kJudgedBodyBytes);
  // A test that matches decides at once; none matching decides once the tests have read all
  // they read (or all there is).
  const bool enough = whole || undecodable || prefix.size() >= kJudgedBodyBytes ||
                      (prefix.size() >= kQuickJudgedBytes && !c.Waiting);
  if (c.verdict != Verdict::Capture && !enough && !ended && !full) return Decision::Wait;
  // The connection's first response that is not media is judged on the whole look-ahead, as
  // a connection has always been: an MMS reply's content type anywhere in its first 8190 bytes
  // makes it an MMS capture from the first status line on.
  if (first && c.verdict != Verdict::Capture && options_.CaptureMMS != 0 && !ended && !full)
    return Decision::Wait;
  // The whole-connection kinds (an MMS reply, a "$"-framed stream) are captured from their
  // response's status line to the connection's end, as their converters walk the responses
  // themselves. A later response starts there as a first one would: the stream's offsets are
  // rebased onto its first byte, which the window holds at its start.
  if (c.verdict == Verdict::Capture && c.kind != StreamKind::Plain) {
    if (!first && (t.WindowBase != t.ParseAt || t.FileHeldFrom != HttpTrack::kNoLimit)) {
      c = {};
    } else {
      if (!first) {
        files_.Close(stream.File);  // an earlier body's file is done with
        stream.File = 0;
        stream.Sequence += static_cast<std::uint32_t>(t.ParseAt);
      }
      stream.IsMmsHttp = c.kind == StreamKind::MmsHttp ? 1 : 0;
      stream.IsWmvStream = c.kind == StreamKind::WmvStream ? 1 : 0;
      stream.HeaderLength = c.HeaderLength;
      files_.SetNow(WallNowUs(ticks_.NowMs()));
      StartCaptureFile(stream, c.extension);
      streams_.ReturnFirstData(index);
      streams_.ReturnTrack(index);
      return Decision::Whole;
    }
  }

  const http::ResponseFramer::Step step = t.Framer.TakeHeader(h);
  if (step.event != Event::Header) {  // cannot be: the framer waits for a header block
    LoseFraming(index, stream);
    return Decision::Lost;
  }
  t.Framer.StartBody(paired && request.Head);
  if (paired) requests->Pop();
  ConsumeWindow(stream, step.consumed);
  t.Decided = true;
  t.BodyStart = t.ParseAt;
  const std::string url = paired ? UrlOf(request) : std::string();
  if (t.FileHeldFrom != HttpTrack::kNoLimit && framing != http::BodyFraming::None &&
      c.verdict == Verdict::Capture) {
    // Bytes further on are held in the file this body would leave: they cannot be read.
    LoseFraming(index, stream);
    return Decision::Lost;
  }
  if (framing != http::BodyFraming::None && !coded && JoinRangePiece(stream, h, url)) {
    // joined the file of the resource's earlier pieces
  } else if (c.verdict == Verdict::Capture && framing != http::BodyFraming::None) {
    StartBodyFile(stream, c, h, url);
  } else if (framing == http::BodyFraming::UntilClose && stream.File == 0) {
    // Nothing follows a body that runs to the connection's end: the entry is done with.
    streams_.FreeStream(index);
    return Decision::Freed;
  }
  return Decision::Decided;
}

bool StreamCapturer::SettleHttp(std::int32_t index, TcpStream& stream) {
  HttpTrack& t = *streams_.TrackOf(stream);
  http::ResponseFramer& framer = t.Framer;
  for (;;) {
    t.AdvanceInOrder();
    if (t.Lost) return true;
    const bool ended = t.FinSeen && t.InOrderEnd >= t.FinAt;
    if (t.ParseAt < t.WindowBase) {
      // A run of body data: passed by as far as it arrived.
      if (t.WindowBase == HttpTrack::kNoLimit) {  // to the connection's end
        if (!t.FinSeen) return true;
        framer.Skip(t.FinAt - std::min(t.FinAt, t.ParseAt));
        t.ParseAt = t.FinAt;
        t.InOrderEnd = std::max(t.InOrderEnd, t.FinAt);
        (void)framer.Next({}, true);
        EndMessage(stream, true);
        return true;
      }
      const std::uint64_t n = std::min(t.WindowBase, t.InOrderEnd) - t.ParseAt;
      if (n > 0) {
        framer.Skip(n);
        t.ParseAt += n;
        continue;
      }
      if (!ended) return true;
      LoseFraming(index, stream);  // the connection ended inside the body
      return true;
    }
    if (t.FileHeldFrom < t.ParseAt) {  // passed as body data meanwhile
      t.FileHeldFrom = t.ParseAt < t.FileHeldEnd ? t.ParseAt : HttpTrack::kNoLimit;
    }
    if (t.FileHeldFrom < t.InOrderEnd && !ReadBackHeld(index, stream)) return true;
    const std::uint64_t held = std::min(t.InOrderEnd, t.FileHeldFrom) - t.ParseAt;
    if (held == 0 && framer.InBody() && framer.DirectRun() > 0) {
      EnterDirectRun(stream);
      // Nothing held beyond the run: the buffer goes back while the body's bytes come.
      if (stream.ReceivedEnd == 0) streams_.ReturnFirstData(index);
      continue;
    }
    if (framer.AtMessageStart() && !t.Decided) {
      if (held == 0 && !ended) {
        if (t.AheadCount == 0) {
          stream.ReceivedEnd = 0;
          streams_.ReturnFirstData(index);  // nothing held: the buffer goes back
        }
        return true;
      }
      if (held == 0) return true;  // ended cleanly between messages
      switch (DecideMessage(index, stream, ended, false)) {
        case Decision::Wait:
        case Decision::Lost:
        case Decision::Whole:
          return true;
        case Decision::Freed:
          return false;
        case Decision::Decided:
          continue;
      }
    }
    const std::span<const std::uint8_t> window(Held(stream), static_cast<std::size_t>(held));
    const http::ResponseFramer::Step step = framer.Next(window, ended);
    switch (step.event) {
      case Event::NeedMore:
        if (held >= kFirstDataLimit) LoseFraming(index, stream);
        return true;
      case Event::Body:
        if (t.BodyCaptured) WriteFileBytes(stream, t.ParseAt, window.first(step.consumed));
        ConsumeWindow(stream, step.consumed);
        continue;
      case Event::MessageEnd:
        EndMessage(stream, ended);
        continue;
      case Event::End:
        return true;
      case Event::Header:  // read by DecideMessage only
      case Event::Lost:
        LoseFraming(index, stream);
        return true;
    }
  }
}

bool StreamCapturer::ReadBackHeld(std::int32_t index, TcpStream& stream) {
  HttpTrack& t = *streams_.TrackOf(stream);
  // The bytes from FileHeldFrom that are in order and within the buffer's reach come back
  // from the file into the buffer.
  const std::uint64_t from = t.FileHeldFrom;
  const std::uint64_t to = std::min(t.InOrderEnd, t.WindowBase + kFirstDataLimit);
  if (to <= from) return true;
  if (from < t.FileStart || !streams_.LendFirstData(index)) {
    LoseFraming(index, stream);
    return false;
  }
  const std::int64_t got =
      files_.ReadAt(stream.File, from - t.FileStart + t.FileBase,
                    std::span<std::uint8_t>(stream.FirstData.data() + (from - t.WindowBase),
                                            static_cast<std::size_t>(to - from)));
  if (got !=
      static_cast<std::int64_t>(to - from)) {  // the file does not hold them (a failed write)
    LoseFraming(index, stream);
    return false;
  }
  stream.ReceivedEnd = std::max(stream.ReceivedEnd, static_cast<std::uint32_t>(to - t.WindowBase));
  t.FileHeldFrom = to >= t.FileHeldEnd ? HttpTrack::kNoLimit : to;
  if (t.FileHeldFrom == HttpTrack::kNoLimit) t.FileHeldEnd = 0;
  return true;
}

bool StreamCapturer::FollowHttp(std::int32_t index, TcpStream& stream, std::uint64_t at,
                                std::span<const std::uint8_t> payload) {
  HttpTrack& t = *streams_.TrackOf(stream);
  if (t.FinSeen) {  // nothing comes after the sender's FIN
    if (at >= t.FinAt) return true;
    payload = payload.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(payload.size(), t.FinAt - at)));
  }
  if (t.role == HttpTrack::Role::Request) {
    FollowRequests(index, stream, at, payload);
    return true;
  }
  // Further ahead than the write window: as wild as a segment of a file beyond it (dropped and
  // counted), and the framing goes on as if it had never come.
  const std::uint64_t reference = std::max(t.InOrderEnd, t.StreamEnd);
  if (at > reference + kMaxWriteAhead) {
    files_.NoteDropped(stream.File, payload.size());
    return true;
  }
  t.StreamEnd = std::max(reference, at + payload.size());
  // Bytes of the file's body go to it wherever they arrive.
  WriteBody(stream, at, payload);
  if (t.Lost) return true;
  std::uint64_t end = at + payload.size();
  if (end <= t.InOrderEnd) return true;
  if (at < t.InOrderEnd) {
    payload = payload.subspan(static_cast<std::size_t>(t.InOrderEnd - at));
    at = t.InOrderEnd;
  }
  // Body data of the run: noted as arrived. A run to the connection's end needs no note: the
  // end of what arrived (within the write window) is where offsets are taken from.
  if (t.WindowBase == HttpTrack::kNoLimit) {
    if (at <= t.InOrderEnd + kMaxWriteAhead) t.InOrderEnd = std::max(t.InOrderEnd, end);
  } else if (at < t.WindowBase) {
    const std::uint64_t run_end = std::min(end, t.WindowBase);
    if (!t.AddAhead(at, run_end) && !(t.JoinBelow(t.WindowBase) && t.AddAhead(at, run_end))) {
      LoseFraming(index, stream);
      return true;
    }
  }
  if (end > t.WindowBase) {
    const std::uint64_t from = std::max(at, t.WindowBase);
    const std::uint64_t to = end - t.WindowBase;
    if (to > kFirstDataLimit && t.MessageStart == 0 && !t.Decided && t.ParseAt == 0) {
      // The first response's look-ahead is full: it is judged on what it holds (with the
      // part of this segment that fits), and the segment is taken afresh after that.
      if (from < t.WindowBase + kFirstDataLimit && streams_.LendFirstData(index)) {
        const auto fits = static_cast<std::size_t>(t.WindowBase + kFirstDataLimit - from);
        const std::span<const std::uint8_t> part =
            payload.subspan(static_cast<std::size_t>(from - at), fits);
        std::copy(part.begin(), part.end(), stream.FirstData.begin() + (from - t.WindowBase));
        stream.ReceivedEnd = static_cast<std::uint32_t>(kFirstDataLimit);
        if (t.AddAhead(from, from + fits)) t.AdvanceInOrder();
      }
      switch (DecideMessage(index, stream, false, true)) {
        case Decision::Freed:
          return false;
        case Decision::Lost:
          return true;
        case Decision::Whole:
          if (at >= stream.HeaderLength) {
            stream.StreamEnd = std::max<std::uint64_t>(stream.StreamEnd, end);
            WriteCaptureData(stream, at - stream.HeaderLength, payload);
          }
          return true;
        case Decision::Wait:  // cannot be: a full look-ahead decides
          LoseFraming(index, stream);
          return true;
        case Decision::Decided:
          if (!SettleHttp(index, stream)) return false;
          return FollowHttp(index, stream, at, payload);
      }
    }
    // A captured chunked body's raw bytes further ahead than the buffer reaches (or from where
    // bytes were first held so) go to its file at their place; the framing reads them back
    // from there once they are in order (ReadBackHeld).
    const bool spill = t.BodyCaptured && t.Framer.Framing() == http::BodyFraming::Chunked &&
                       stream.File != 0 && (to > kFirstDataLimit || end > t.FileHeldFrom);
    if (spill) {
      const std::uint64_t file_from =
          std::max(from, std::min(t.FileHeldFrom, t.WindowBase + kFirstDataLimit));
      const std::uint64_t window_to = file_from;  // bytes below it still go to the buffer
      if (window_to > from) {
        if (!streams_.LendFirstData(index)) {
          LoseFraming(index, stream);
          return true;
        }
        const std::span<const std::uint8_t> part = payload.subspan(
            static_cast<std::size_t>(from - at), static_cast<std::size_t>(window_to - from));
        std::copy(part.begin(), part.end(), stream.FirstData.begin() + (from - t.WindowBase));
        stream.ReceivedEnd =
            std::max(stream.ReceivedEnd, static_cast<std::uint32_t>(window_to - t.WindowBase));
      }
      t.FileHeldFrom = std::min(t.FileHeldFrom, file_from);
      t.FileHeldEnd = std::max(t.FileHeldEnd, end);
      WriteFileBytes(stream, file_from, payload.subspan(static_cast<std::size_t>(file_from - at)));
      if (!t.AddAhead(from, end)) {
        LoseFraming(index, stream);
        return true;
      }
      return SettleHttp(index, stream);
    }
    if (to > kFirstDataLimit || !streams_.LendFirstData(index)) {
      LoseFraming(index, stream);
      return true;
    }
    const std::span<const std::uint8_t> part = payload.subspan(static_cast<std::size_t>(from - at));
    std::copy(part.begin(), part.end(), stream.FirstData.begin() + (from - t.WindowBase));
    stream.ReceivedEnd = std::max(stream.ReceivedEnd, static_cast<std::uint32_t>(to));
    if (!t.AddAhead(from, end)) {
      LoseFraming(index, stream);
      return true;
    }
  }
  return SettleHttp(index, stream);
}

void StreamCapturer::FollowRequests(std::int32_t index, TcpStream& stream, std::uint64_t at,
                                    std::span<const std::uint8_t> payload) {
  HttpTrack& t = *streams_.TrackOf(stream);
  if (t.Lost) return;
  RequestTrack& requests = *t.Requests;
  const auto on_request = [&requests](const http::RequestLine& request) { requests.Push(request); };
  const std::uint64_t end = at + payload.size();
  if (end <= t.InOrderEnd) return;
  if (at > t.InOrderEnd) {
    // Ahead of the bytes read: held until the gap is filled.
    if (t.AheadCount == 0) {
      t.WindowBase = t.InOrderEnd;
      stream.ReceivedEnd = 0;
    }
    const std::uint64_t to = end - t.WindowBase;
    if (to > kFirstDataLimit || !streams_.LendFirstData(index) || !t.AddAhead(at, end)) {
      t.Lost = true;
      requests.Lost = true;
      streams_.ReturnFirstData(index);
      return;
    }
    std::copy(payload.begin(), payload.end(), stream.FirstData.begin() + (at - t.WindowBase));
    stream.ReceivedEnd = std::max(stream.ReceivedEnd, static_cast<std::uint32_t>(to));
    return;
  }
  bool ok = requests.Scanner.Feed(payload.subspan(static_cast<std::size_t>(t.InOrderEnd - at)),
                                  on_request);
  t.InOrderEnd = end;
  // Held bytes that the gap's filling brought in order.
  while (ok && t.AheadCount > 0 && t.Ahead[0].Start <= t.InOrderEnd) {
    const ByteRange r = t.Ahead[0];
    if (r.End > t.InOrderEnd) {
      const std::uint8_t* window = Held(stream);
      ok = requests.Scanner.Feed(
          std::span<const std::uint8_t>(window + (t.InOrderEnd - t.WindowBase),
                                        static_cast<std::size_t>(r.End - t.InOrderEnd)),
          on_request);
      t.InOrderEnd = r.End;
    }
    std::copy(t.Ahead.begin() + 1, t.Ahead.begin() + t.AheadCount, t.Ahead.begin());
    --t.AheadCount;
  }
  if (!ok) {
    t.Lost = true;
    requests.Lost = true;
  }
  if (t.AheadCount == 0 || !ok) {
    stream.ReceivedEnd = 0;
    streams_.ReturnFirstData(index);
  }
}

}  // namespace orvanta::capture
