#include "capture/StreamClassifier.h"

#include <algorithm>

#include "media/Probes.h"
#include "util/ByteReader.h"

namespace orvanta::capture {
namespace {

using Bytes = std::span<const std::uint8_t>;
using media::Format;
using util::ByteReader;

constexpr std::string_view kHttpStart = "HTTP/";
constexpr std::string_view kRtspStart = "RTSP/1.";
constexpr std::string_view kRtspSuccess = "200 ";
constexpr std::size_t kRtspStatusAt = 9;  // after "RTSP/1.x "
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::size_t kFramedAsfHeaderAt = 12;  // "$", type, length, eight framing bytes
constexpr std::string_view kMmsContentType = "Content-Type: application/vnd.ms.wms-hdr.asfv1";
constexpr std::size_t kNotFound = ByteReader::kNotFound;

using media::AsBytes;
using media::At;

/// FirstData read as NUL-terminated text: the bytes before the first zero.
Bytes AsText(Bytes gathered) {
  const auto nul = std::find(gathered.begin(), gathered.end(), std::uint8_t{0});
  return gathered.first(static_cast<std::size_t>(nul - gathered.begin()));
}

std::size_t Find(Bytes text, std::string_view needle) {
  return ByteReader(text).Find(0, AsBytes(needle));
}

Bytes Gathered(std::span<const std::uint8_t, kFirstDataSize> first_data,
               std::uint32_t received_end) {
  return Bytes(first_data).first(std::min<std::size_t>(received_end, kFirstDataLimit));
}

char Lower(std::uint8_t c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

constexpr std::string_view kContentLength = "\r\ncontent-length:";
constexpr int kMaxLengthDigits = 18;  // fits an int64 whatever the digits

/// The value of the first Content-Length field of `header` (the header block without its
/// closing empty line, after the status line), -1 when none or not a plain decimal number.
std::int64_t ContentLengthOf(Bytes header) {
  const auto* name = reinterpret_cast<const std::uint8_t*>(kContentLength.data());
  const auto hit = std::search(header.begin(), header.end(), name, name + kContentLength.size(),
                               [](std::uint8_t a, std::uint8_t b) { return Lower(a) == b; });
  if (hit == header.end()) return -1;
  std::size_t at = static_cast<std::size_t>(hit - header.begin()) + kContentLength.size();
  while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) ++at;
  std::int64_t value = 0;
  int digits = 0;
  for (; at < header.size() && header[at] >= '0' && header[at] <= '9'; ++at) {
    if (++digits > kMaxLengthDigits) return -1;
    value = value * 10 + (header[at] - '0');
  }
  while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) ++at;
  if (digits == 0 || (at < header.size() && header[at] != '\r')) return -1;
  return value;
}

/// The media type of the first Content-Type field of a header block (the field name in any
/// case), without blanks and parameters; empty when there is none.
Bytes ContentType(Bytes header) {
  constexpr std::string_view kName = "content-type:";
  std::size_t line = 0;
  while (line < header.size()) {
    const std::size_t cr = ByteReader(header).Find(line, AsBytes("\r\n"));
    const std::size_t end = cr == kNotFound ? header.size() : cr;
    const Bytes field = header.subspan(line, end - line);
    if (media::StartsWithIgnoringCase(field, kName)) {
      std::size_t v = kName.size();
      while (v < field.size() && (field[v] == ' ' || field[v] == '\t')) ++v;
      std::size_t e = v;
      while (e < field.size() && field[e] != ';' && field[e] != ' ' && field[e] != '\t') ++e;
      return field.subspan(v, e - v);
    }
    line = end + 2;
  }
  return {};
}

// ---- The ordered body tests ----

/// What a test sees of one response: its header block (status line to the blank line) and
/// what the media probes see of its body.
struct Response {
  Bytes header;
  media::Body body;
};

using Test = media::Answer (*)(const Response& response);

bool HasMmsContentType(Bytes text) {
  return Find(text, kMmsContentType) != kNotFound;
}

// The MMS content type anywhere in the response's text: the header block, or the body up to
// its first zero byte. The field never spans the two (it holds no line break).
media::Answer IsMms(const Response& r) {
  return HasMmsContentType(r.header) || HasMmsContentType(AsText(r.body.bytes))
             ? media::Mine(Format::Asf)
             : media::kNotMine;
}

// A "$"-framed stream: a "$" record whose payload starts with the ASF header object. A
// response whose header names the MMS content type is an MMS reply even when its body is a
// "$H" record: on such a keep-alive connection further HTTP replies follow, which the "$"
// framing cannot read. Only the header counts.
media::Answer IsFramedAsf(const Response& r) {
  if (HasMmsContentType(r.header)) return media::kNotMine;
  const media::Recognition dollar = media::Signature(r.body, 0, "$");
  if (dollar != media::Recognition::Mine) return media::As(dollar, Format::Asf);
  return media::As(media::AsfHeaderAt(r.body, kFramedAsfHeaderAt), Format::Asf);
}

template <Format F>
media::Answer RecordProbe(const Response& r) {
  return media::FormatRecord(F).Recognise(r.body);
}

// A body that does not start a file (a range piece from within it, a compressed body whose
// first bytes cannot be decoded) is judged by the media type its header names.
template <Format F>
media::Answer RecordMediaType(const Response& r) {
  return media::NamesFormat(r.body.content_type, F) ? media::Mine(F) : media::kNotMine;
}

media::Answer SwfVariants(const Response& r) {
  return media::ProbeSwfVariants(r.body);
}

/// One step of the order: a test, the switches that turn it on, and what a file it claims is.
struct Step {
  std::uint32_t CaptureOptions::*option;
  std::uint32_t CaptureOptions::*also;  // a second switch that must be on too, or nullptr
  StreamKind kind;
  bool file_from_status_line;
  Test test;
  bool within_file_only = false;  // judged only for a body that does not start a file
};

// A media step reads its format's record: the record's switch turns it on, the record's probe
// (or, for a body from within a file, its media types) judges, and the file is given the
// extension of the format the answer names.
template <Format F>
constexpr Step ByProbe() {
  return {WordOf(media::FormatRecord(F).On), nullptr, StreamKind::Plain, false, RecordProbe<F>};
}

template <Format F>
constexpr Step ByMediaType() {
  Step step = ByProbe<F>();
  step.test = RecordMediaType<F>;
  step.within_file_only = true;
  return step;
}

using O = CaptureOptions;
constexpr Step kOrder[] = {
    // The classic kinds; their order and tests decide as they always have.
    ByProbe<Format::Flv>(),
    ByProbe<Format::Swf>(),  // compressed, version 12 at most
    ByProbe<Format::Asf>(),
    // The whole-connection framings of ASF, under switches of their own.
    {&O::CaptureWMVStreams, nullptr, StreamKind::WmvStream, false, IsFramedAsf},
    {&O::CaptureMMS, nullptr, StreamKind::MmsHttp, true, IsMms},
    // A body from within a file: the classic kinds by the media types of their records.
    ByMediaType<Format::Flv>(),
    ByMediaType<Format::Swf>(),
    ByMediaType<Format::Asf>(),
    // The media families.
    ByProbe<Format::Mp4>(),  // and QuickTime, MP4 audio, 3GP
    ByProbe<Format::Mp4Segment>(),
    ByProbe<Format::WebM>(),  // and Matroska
    ByProbe<Format::MpegTs>(),
    ByProbe<Format::Mp3>(),  // an ID3 tag (AAC when ADTS frames follow it), or MPEG frames
    ByProbe<Format::Aac>(),
    ByProbe<Format::Ogg>(),  // and Opus
    ByProbe<Format::Flac>(),
    {WordOf(media::Switch::Swf), WordOf(media::Switch::SwfVariants), StreamKind::Plain, false,
     SwfVariants},
    // Playlists and manifests of segmented streams, kept for the join at the stop.
    ByProbe<Format::Hls>(),  // and DASH
};

std::u16string_view ExtensionOf(Format format) {
  return media::FormatRecord(format).Extensions.front();
}

}  // namespace

bool PassesStartTest(std::span<const std::uint8_t, kFirstDataSize> first_data,
                     std::uint32_t received_end) {
  const Bytes gathered = Gathered(first_data, received_end);
  return At(gathered, 0, kHttpStart) || At(gathered, 0, kRtspStart);
}

BodyRecognition RecogniseBody(Bytes header, Bytes body, std::size_t room,
                              const CaptureOptions& options, BodyStart body_start) {
  const Response response{header, {ContentType(header), body, std::max(room, body.size())}};
  bool waiting = false;
  for (const Step& step : kOrder) {
    if (options.*step.option == 0 || (step.also != nullptr && options.*step.also == 0)) continue;
    if (step.within_file_only && body_start != BodyStart::WithinFile) continue;
    const media::Answer a = step.test(response);
    if (a.recognition == Recognition::NeedMore) waiting = true;
    if (a.recognition != Recognition::Mine) continue;
    return {Recognition::Mine, step.kind, ExtensionOf(a.format), step.file_from_status_line};
  }
  BodyRecognition none;
  none.recognition = waiting ? Recognition::NeedMore : Recognition::NotMine;
  return none;
}

Classification ClassifyStream(std::span<const std::uint8_t, kFirstDataSize> first_data,
                              std::uint32_t received_end, const CaptureOptions& options,
                              BodyStart body_start) {
  const Bytes gathered = Gathered(first_data, received_end);
  if (options.CaptureRTSP != 0 && At(gathered, 0, kRtspStart)) {
    if (!At(gathered, kRtspStatusAt, kRtspSuccess))
      return {Verdict::Reject, 0, StreamKind::Plain, {}};
    return {Verdict::Capture, 0, StreamKind::Rtsp, ExtensionOf(Format::Asf)};
  }
  if (!At(gathered, 0, kHttpStart)) return {};
  // Only the first header end counts: a keep-alive connection is judged by its first response.
  const Bytes text = AsText(gathered);
  const std::size_t header_end = Find(text, kHeaderEnd);
  if (header_end == kNotFound) return {};
  const std::size_t b = header_end + kHeaderEnd.size();
  const BodyRecognition r =
      RecogniseBody(text.first(b), gathered.subspan(b), kFirstDataLimit - b, options, body_start);
  // A body no test can claim stays undecided too: the look-ahead limit ends the entry.
  if (r.recognition != Recognition::Mine) {
    Classification undecided;
    undecided.Waiting = r.recognition == Recognition::NeedMore;
    return undecided;
  }
  const auto header_length = static_cast<std::uint32_t>(r.file_from_status_line ? 0 : b);
  // The header block up to its last line's end ("\r\n" of the empty line excluded).
  const std::int64_t length =
      r.kind == StreamKind::Plain ? ContentLengthOf(text.first(header_end + 2)) : -1;
  return {Verdict::Capture, header_length, r.kind, r.extension, length};
}

}  // namespace orvanta::capture
