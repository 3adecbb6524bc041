#include "capture/ExchangeCapture.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "http/Chunks.h"
#include "http/ContentDecoder.h"

namespace orvanta::capture {
namespace {

static_assert(kFirstDataSize == http::kLookAheadRoom, "the classifier reads the look-ahead");

std::string UrlOf(const http::RequestFacts& request) {
  const std::string_view target = request.Target;
  if (target.starts_with("http://") || target.starts_with("https://")) return std::string(target);
  std::string url(request.Scheme);
  url.append("://");
  url.append(request.Authority);
  url.append(target);
  return url;
}

bool Coded(const http::ResponseHeader& h) {
  return h.Coding == http::ContentCoding::Gzip || h.Coding == http::ContentCoding::Deflate;
}

}  // namespace

void WallClock::Restart() {
  packet_time_us_ = -1;
  wall_anchor_us_ = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  tick_anchor_ = ticks_.NowMs();
}

std::int64_t WallClock::NowUs(std::uint32_t now_ms) const {
  if (packet_time_us_ >= 0) return packet_time_us_;
  return wall_anchor_us_ + std::int64_t{static_cast<std::uint32_t>(now_ms - tick_anchor_)} * 1000;
}

CaptureKind KindOf(StreamKind kind, std::u16string_view extension) {
  return kind == StreamKind::Rtsp        ? CaptureKind::Rtsp
         : kind == StreamKind::MmsHttp   ? CaptureKind::MmsHttp
         : kind == StreamKind::WmvStream ? CaptureKind::WmvStream
         : extension == u".flv"          ? CaptureKind::Flv
         : extension == u".swf"          ? CaptureKind::Swf
         : extension == u".wmv"          ? CaptureKind::Wmv
                                         : CaptureKind::Media;
}

FileNumber StartFileOf(CaptureFiles& files, TcpStream& stream, std::u16string_view extension,
                       CaptureKind kind, ConnectionPrograms* programs) {
  NewFile file;
  file.Extension = extension;
  file.Kind = kind;
  // The entry follows the sender's direction: its destination is the client.
  const bool ipv6 = stream.Ipv6 != 0;
  file.Client = {ipv6 ? 0 : stream.DestAddress, stream.DestPort, ipv6, stream.DestAddress6};
  file.Server = {ipv6 ? 0 : stream.SourceAddress, stream.SourcePort, ipv6, stream.SourceAddress6};
  stream.Capturing = 1;
  stream.File = files.StartFile(file);
  if (programs != nullptr) programs->FileStarted(stream.Program, stream.File);
  return stream.File;
}

ExchangeCapture::ExchangeCapture(const CaptureOptions& options, CaptureFiles& files,
                                 const WallClock& clock, ConnectionPrograms* programs)
    : options_(options), files_(files), clock_(clock), programs_(programs) {}

void ExchangeCapture::Prepare() {
  framing_lost_ = 0;
  coded_bodies_.clear();
  range_resources_.clear();
}

struct ExchangeCapture::Judged {
  Classification c;
  bool coded = false;
  bool enough = false;  // the tests have read all they read (or all there is)
};

ExchangeCapture::BodyPrefix ExchangeCapture::FirstBodyBytes(
    const http::ResponseView& r, bool coded, std::span<std::uint8_t, kJudgedBodyBytes> plain,
    std::span<std::uint8_t, kJudgedBodyBytes> decoded) {
  const http::ResponseHeader& h = *r.Header;
  const std::span<const std::uint8_t> raw =
      std::span<const std::uint8_t>(r.Held, r.HeldLength)
          .subspan(std::min<std::size_t>(h.BlockLength, r.HeldLength));
  BodyPrefix p;
  switch (r.Framing) {
    case http::BodyFraming::None:
      p.whole = true;
      break;
    case http::BodyFraming::Length: {
      const auto length = static_cast<std::uint64_t>(h.ContentLength);
      p.bytes = raw.first(static_cast<std::size_t>(std::min<std::uint64_t>(raw.size(), length)));
      p.whole = p.bytes.size() == length;
      break;
    }
    case http::BodyFraming::UntilClose:
    case http::BodyFraming::UntilStreamEnd:
      p.bytes = raw;
      p.whole = r.Ended;
      break;
    case http::BodyFraming::Chunked: {
      // Compressed, as much of the first chunks' data as is held goes to the decoder.
      if (!dechunked_) dechunked_ = std::make_unique<std::array<std::uint8_t, kFirstDataSize>>();
      const std::span<std::uint8_t> to =
          coded ? std::span<std::uint8_t>(*dechunked_) : std::span<std::uint8_t>(plain);
      p.bytes = to.first(http::DechunkPrefix(raw, to, p.whole));
      break;
    }
  }
  if (coded && r.Framing != http::BodyFraming::None) {
    bool stream_end = false;
    const std::int64_t n = http::InflatePrefix(h.Coding, p.bytes, decoded, stream_end);
    if (n < 0) {
      p.undecodable = true;
      p.bytes = {};
    } else {
      p.bytes = std::span<const std::uint8_t>(decoded.data(), static_cast<std::size_t>(n));
      p.whole = p.whole || stream_end;
    }
  }
  return p;
}

ExchangeCapture::Judged ExchangeCapture::Recognise(const http::ResponseView& r) {
  const http::ResponseHeader& h = *r.Header;
  const std::span<const std::uint8_t, kFirstDataSize> held(r.Held, kFirstDataSize);
  Judged j;
  j.coded = Coded(h);
  // The body's first bytes as the tests read them: the chunk framing removed and the content
  // coding undone in memory.
  std::array<std::uint8_t, kJudgedBodyBytes> plain{};
  std::array<std::uint8_t, kJudgedBodyBytes> decoded{};
  const BodyPrefix body = FirstBodyBytes(r, j.coded, plain, decoded);
  const std::span<const std::uint8_t> prefix = body.bytes;
  const bool undecodable = body.undecodable;
  const bool whole = body.whole;  // the prefix is the whole body
  // The ordered tests, on the header block and the body's first bytes: a later response on
  // `body_limit` of them, the first one on the whole look-ahead, as a connection has always
  // been.
  const BodyStart start = (h.Status == 206 && h.RangeFirst > 0) || undecodable
                              ? BodyStart::WithinFile
                              : BodyStart::AtFileStart;
  auto classify = [&](std::size_t body_limit) {
    if (r.Framing == http::BodyFraming::None)
      return ClassifyStream(held, h.BlockLength, options_, start);
    if (!j.coded && r.Framing != http::BodyFraming::Chunked) {
      const std::size_t judged =
          r.First ? r.HeldLength : std::min<std::size_t>(r.HeldLength, h.BlockLength + body_limit);
      return ClassifyStream(held, static_cast<std::uint32_t>(judged), options_, start);
    }
    if (!judged_) judged_ = std::make_unique<std::array<std::uint8_t, kFirstDataSize>>();
    std::array<std::uint8_t, kFirstDataSize>& judged = *judged_;
    judged.fill(0);
    std::copy_n(held.begin(), h.BlockLength, judged.begin());
    std::size_t n = std::min<std::size_t>(prefix.size(), kFirstDataLimit - h.BlockLength);
    if (!r.First) n = std::min(n, body_limit);
    std::copy_n(prefix.begin(), n, judged.begin() + h.BlockLength);
    return ClassifyStream(judged, static_cast<std::uint32_t>(h.BlockLength + n), options_, start);
  };
  j.c = classify(kQuickJudgedBytes);
  if (!r.First && j.c.verdict != Verdict::Capture && j.c.Waiting &&
      prefix.size() > kQuickJudgedBytes)
    j.c = classify(kJudgedBodyBytes);
  // A test that matches decides at once; none matching decides once the tests have read all
  // they read (or all there is).
  j.enough = whole || undecodable || prefix.size() >= kJudgedBodyBytes ||
             (prefix.size() >= kQuickJudgedBytes && !j.c.Waiting);
  return j;
}

http::Judgement ExchangeCapture::Judge(ExchangeState& x, TcpStream& stream,
                                       const http::ResponseView& r) {
  const http::ResponseHeader& h = *r.Header;
  const Judged j = Recognise(r);
  const Classification& c = j.c;
  const bool open = !r.Ended && !r.Full;
  if (c.verdict != Verdict::Capture && !j.enough && open) return http::Judgement::Wait;
  // The connection's first response that is not media is judged on the whole look-ahead, as
  // a connection has always been: an MMS reply's content type anywhere in its first 8190 bytes
  // makes it an MMS capture from the first status line on.
  if (r.First && c.verdict != Verdict::Capture && options_.CaptureMMS != 0 && open)
    return http::Judgement::Wait;
  x = ExchangeState{};
  x.Id = r.Id;
  x.Framing = r.Framing;
  // The whole-connection kinds (an MMS reply, a "$"-framed stream) are captured from their
  // response's status line to the connection's end, as their converters walk the responses
  // themselves; a later response starts there as a first one would.
  if (c.verdict == Verdict::Capture && c.kind != StreamKind::Plain) {
    StartWholeFile(x, stream, c);
    NoteExchange(x, r);
    return http::Judgement::Whole;
  }
  const std::string url = r.Request != nullptr ? UrlOf(*r.Request) : std::string();
  if (r.Framing != http::BodyFraming::None && !j.coded && JoinRangePiece(x, stream, h, url))
    return http::Judgement::Capture;  // joined the file of the resource's earlier pieces
  if (c.verdict == Verdict::Capture && r.Framing != http::BodyFraming::None) {
    stream.HeaderLength = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(r.StreamOffset + h.BlockLength, UINT32_MAX));
    StartBodyFile(x, stream, c, h, url);
    NoteExchange(x, r);
    return http::Judgement::Capture;
  }
  // Nothing follows a body that runs to the connection's end: the direction is done with.
  if (r.Framing == http::BodyFraming::UntilClose && stream.File == 0) return http::Judgement::Drop;
  return http::Judgement::Pass;
}

void ExchangeCapture::NoteExchange(const ExchangeState& x, const http::ResponseView& r) {
  CaptureFileFacts* const facts = files_.FactsOf(x.File);
  if (facts == nullptr) return;
  facts->HttpVersion = std::string(r.Version);
  facts->StreamId = r.StreamId;
}

void ExchangeCapture::StartWholeFile(ExchangeState& x, TcpStream& stream, const Classification& c) {
  files_.Close(stream.File);  // an earlier body's file is done with
  stream.File = 0;
  x.Whole = true;
  x.Captured = true;
  x.HeaderLength = c.HeaderLength;
  stream.HeaderLength = c.HeaderLength;
  files_.SetNow(clock_.NowUs());
  x.File = StartFileOf(files_, stream, c.extension, KindOf(c.kind, c.extension), programs_);
}

void ExchangeCapture::StartBodyFile(ExchangeState& x, TcpStream& stream, const Classification& c,
                                    const http::ResponseHeader& h, std::string url) {
  // The file of an earlier body on this connection is done with.
  files_.Close(stream.File);
  stream.File = 0;
  files_.SetNow(clock_.NowUs());
  x.File = StartFileOf(files_, stream, c.extension, KindOf(c.kind, c.extension), programs_);
  x.Captured = true;
  x.FileBase = 0;
  CaptureFileFacts* const facts = files_.FactsOf(x.File);
  if (facts == nullptr) return;
  const bool chunked = x.Framing == http::BodyFraming::Chunked;
  if (Coded(h) || chunked) coded_bodies_.push_back({facts->Path, chunked, h.Coding});
  if (x.Framing == http::BodyFraming::Length) {
    facts->ExpectedSize = h.ContentLength;
    facts->ExpectedSource = ExpectedFrom::ContentLength;
  }
  if (h.Status == 206 && h.RangeFirst >= 0) {
    // A range piece: placed at its offset in the resource, whose total length the file should
    // reach; later pieces of the same resource join it.
    x.FileBase = static_cast<std::uint64_t>(h.RangeFirst);
    facts->ExpectedSize = h.RangeTotal;
    facts->ExpectedSource = h.RangeTotal >= 0 ? ExpectedFrom::ContentLength : ExpectedFrom::Unknown;
    RangeResource& r = range_resources_.emplace_back();
    r.Url = url;
    r.Total = h.RangeTotal;
    r.ETag = h.ETag;
    r.LastModified = h.LastModified;
    r.File = x.File;
  }
  facts->Url = std::move(url);
  facts->ContentType = std::string(h.ContentType.View());
}

bool ExchangeCapture::JoinRangePiece(ExchangeState& x, TcpStream& stream,
                                     const http::ResponseHeader& h, const std::string& url) {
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
  x.File = stream.File;
  x.FileBase = static_cast<std::uint64_t>(h.RangeFirst);
  x.Captured = true;
  return true;
}

void ExchangeCapture::Body(const ExchangeState& x, std::uint64_t offset,
                           std::span<const std::uint8_t> bytes) {
  if (!x.Captured || x.File == 0) return;
  if (!x.Whole) {
    files_.Write(x.File, x.FileBase + offset, bytes);
    return;
  }
  // A whole connection: its first HeaderLength bytes are not the file's.
  if (offset + bytes.size() <= x.HeaderLength) return;
  if (offset < x.HeaderLength) {
    bytes = bytes.subspan(static_cast<std::size_t>(x.HeaderLength - offset));
    offset = x.HeaderLength;
  }
  files_.Write(x.File, offset - x.HeaderLength, bytes);
}

void ExchangeCapture::BodyEnd(ExchangeState& x, std::uint64_t offset, http::BodyEnd how) {
  CaptureFileFacts* const facts = x.Captured ? files_.FactsOf(x.File) : nullptr;
  // A stream reset by a peer is reported as a reset connection is; a body whose framing went
  // is as a connection's whose framing was lost, but the connection goes on and is not counted.
  if (facts != nullptr && how == http::BodyEnd::StreamReset) facts->Reset = true;
  if (facts != nullptr && how == http::BodyEnd::Lost) facts->FramingLost = true;
  if (facts != nullptr && how == http::BodyEnd::Complete) {
    if (x.Whole) {
      // The sender's data ends where its FIN stands: the file's part of it is its size.
      if (facts->ExpectedSource != ExpectedFrom::ContentLength && offset >= x.HeaderLength) {
        facts->ExpectedSize = static_cast<std::int64_t>(offset - x.HeaderLength);
        facts->ExpectedSource = ExpectedFrom::Fin;
      }
    } else if (x.Framing == http::BodyFraming::Chunked ||
               x.Framing == http::BodyFraming::UntilStreamEnd) {
      facts->ExpectedSize = static_cast<std::int64_t>(offset);
      facts->ExpectedSource = ExpectedFrom::Framing;
    } else if (x.Framing == http::BodyFraming::UntilClose) {
      facts->ExpectedSize = static_cast<std::int64_t>(offset);
      facts->ExpectedSource = ExpectedFrom::Fin;
    }
  }
  x.Captured = false;
}

void ExchangeCapture::FramingLost(ExchangeState& x, bool count) {
  if (count) ++framing_lost_;
  if (x.Captured) {
    if (CaptureFileFacts* facts = files_.FactsOf(x.File)) facts->FramingLost = true;
  }
  x.Captured = false;
}

}  // namespace orvanta::capture
