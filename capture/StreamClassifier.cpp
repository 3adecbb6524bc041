#include "capture/StreamClassifier.h"

#include <algorithm>
#include <array>

namespace orvanta::capture {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::string_view kHttpStart = "HTTP/";
constexpr std::string_view kRtspStart = "RTSP/1.";
constexpr std::string_view kRtspSuccess = "200 ";
constexpr std::size_t kRtspStatusAt = 9;  // after "RTSP/1.x "
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kFlv = "FLV\x01";
constexpr std::string_view kSwf = "CWS";
constexpr std::uint8_t kMaxSwfVersion = 12;
constexpr std::size_t kFramedAsfHeaderAt = 12;  // "$", type, length, eight framing bytes
constexpr std::array<std::uint8_t, 16> kAsfHeaderGuid = {
    0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr std::string_view kMmsContentType = "Content-Type: application/vnd.ms.wms-hdr.asfv1";

constexpr std::u16string_view kFlvExtension = u".flv";
constexpr std::u16string_view kSwfExtension = u".swf";
constexpr std::u16string_view kWmvExtension = u".wmv";

bool At(Bytes gathered, std::size_t pos, Bytes signature) {
  if (pos > gathered.size() || signature.size() > gathered.size() - pos) return false;
  return std::equal(signature.begin(), signature.end(),
                    gathered.begin() + static_cast<std::ptrdiff_t>(pos));
}

bool At(Bytes gathered, std::size_t pos, std::string_view signature) {
  return At(gathered, pos,
            Bytes(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()));
}

/// FirstData read as NUL-terminated text: the bytes before the first zero.
Bytes AsText(Bytes gathered) {
  const auto nul = std::find(gathered.begin(), gathered.end(), std::uint8_t{0});
  return gathered.first(static_cast<std::size_t>(nul - gathered.begin()));
}

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

std::size_t Find(Bytes text, std::string_view needle) {
  const auto* n = reinterpret_cast<const std::uint8_t*>(needle.data());
  const auto hit = std::search(text.begin(), text.end(), n, n + needle.size());
  return hit == text.end() ? kNotFound : static_cast<std::size_t>(hit - text.begin());
}

Bytes Gathered(std::span<const std::uint8_t, kFirstDataSize> first_data,
               std::uint32_t received_end) {
  return Bytes(first_data).first(std::min<std::size_t>(received_end, kFirstDataLimit));
}

constexpr std::string_view kContentLength = "\r\ncontent-length:";
constexpr int kMaxLengthDigits = 18;  // fits an int64 whatever the digits

std::uint8_t Lower(std::uint8_t c) {
  return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + ('a' - 'A')) : c;
}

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

// The body tests, in the order in which they decide. b is the first body byte.
struct BodyTest {
  std::uint32_t CaptureOptions::*option;
  StreamKind kind;
  std::u16string_view extension;
  bool file_from_status_line;
  bool within_file_only;  // judged only for a body that does not start a file
  bool (*matches)(Bytes gathered, Bytes text, std::size_t b);
};

bool IsFlv(Bytes gathered, Bytes, std::size_t b) {
  return At(gathered, b, kFlv);
}
bool IsSwf(Bytes gathered, Bytes, std::size_t b) {
  return At(gathered, b, kSwf) && b + 3 < gathered.size() && gathered[b + 3] <= kMaxSwfVersion;
}
bool IsAsf(Bytes gathered, Bytes, std::size_t b) {
  return At(gathered, b, kAsfHeaderGuid);
}
bool HasMmsContentType(Bytes, Bytes text, std::size_t) {
  return Find(text, kMmsContentType) != kNotFound;
}
// A response whose header names the MMS content type is an MMS reply even when its body is a
// "$H" record: on such a keep-alive connection further HTTP replies follow, which the "$"
// framing cannot read. Only the header counts (text before b; text holds the header end).
bool IsFramedAsf(Bytes gathered, Bytes text, std::size_t b) {
  if (HasMmsContentType(gathered, text.first(b), b)) return false;
  return At(gathered, b, "$") && At(gathered, b + kFramedAsfHeaderAt, kAsfHeaderGuid);
}

// A body that does not start a file (a range piece from within it, a compressed body whose
// first bytes cannot be decoded) is judged by the media type its header names.
constexpr std::string_view kContentType = "\r\ncontent-type:";
bool HasContentType(Bytes text, std::string_view type) {
  const auto* name = reinterpret_cast<const std::uint8_t*>(kContentType.data());
  const auto hit = std::search(text.begin(), text.end(), name, name + kContentType.size(),
                               [](std::uint8_t a, std::uint8_t b) { return Lower(a) == b; });
  if (hit == text.end()) return false;
  std::size_t at = static_cast<std::size_t>(hit - text.begin()) + kContentType.size();
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  for (const char c : type) {
    if (at >= text.size() || Lower(text[at]) != static_cast<std::uint8_t>(c)) return false;
    ++at;
  }
  return at >= text.size() || text[at] == '\r' || text[at] == ';' || text[at] == ' ' ||
         text[at] == '\t';
}
bool IsFlvType(Bytes, Bytes text, std::size_t b) {
  return HasContentType(text.first(b), "video/x-flv");
}
bool IsSwfType(Bytes, Bytes text, std::size_t b) {
  return HasContentType(text.first(b), "application/x-shockwave-flash");
}
bool IsAsfType(Bytes, Bytes text, std::size_t b) {
  return HasContentType(text.first(b), "video/x-ms-asf") ||
         HasContentType(text.first(b), "video/x-ms-wmv");
}

constexpr BodyTest kBodyTests[] = {
    {&CaptureOptions::CaptureFLV, StreamKind::Plain, kFlvExtension, false, false, IsFlv},
    {&CaptureOptions::CaptureSWF, StreamKind::Plain, kSwfExtension, false, false, IsSwf},
    {&CaptureOptions::CaptureWMV, StreamKind::Plain, kWmvExtension, false, false, IsAsf},
    {&CaptureOptions::CaptureWMVStreams, StreamKind::WmvStream, kWmvExtension, false, false,
     IsFramedAsf},
    {&CaptureOptions::CaptureMMS, StreamKind::MmsHttp, kWmvExtension, true, false,
     HasMmsContentType},
    {&CaptureOptions::CaptureFLV, StreamKind::Plain, kFlvExtension, false, true, IsFlvType},
    {&CaptureOptions::CaptureSWF, StreamKind::Plain, kSwfExtension, false, true, IsSwfType},
    {&CaptureOptions::CaptureWMV, StreamKind::Plain, kWmvExtension, false, true, IsAsfType},
};

}  // namespace

bool PassesStartTest(std::span<const std::uint8_t, kFirstDataSize> first_data,
                     std::uint32_t received_end) {
  const Bytes gathered = Gathered(first_data, received_end);
  return At(gathered, 0, kHttpStart) || At(gathered, 0, kRtspStart);
}

Classification ClassifyStream(std::span<const std::uint8_t, kFirstDataSize> first_data,
                              std::uint32_t received_end, const CaptureOptions& options,
                              BodyStart body_start) {
  const Bytes gathered = Gathered(first_data, received_end);
  if (options.CaptureRTSP != 0 && At(gathered, 0, kRtspStart)) {
    if (!At(gathered, kRtspStatusAt, kRtspSuccess))
      return {Verdict::Reject, 0, StreamKind::Plain, {}};
    return {Verdict::Capture, 0, StreamKind::Rtsp, kWmvExtension};
  }
  if (!At(gathered, 0, kHttpStart)) return {};
  // Only the first header end counts: a keep-alive connection is judged by its first response.
  const Bytes text = AsText(gathered);
  const std::size_t header_end = Find(text, kHeaderEnd);
  if (header_end == kNotFound) return {};
  const std::size_t b = header_end + kHeaderEnd.size();
  const auto decide = [&](const BodyTest& test) -> Classification {
    const auto header_length = static_cast<std::uint32_t>(test.file_from_status_line ? 0 : b);
    // The header block up to its last line's end ("\r\n" of the empty line excluded).
    const std::int64_t length =
        test.kind == StreamKind::Plain ? ContentLengthOf(text.first(header_end + 2)) : -1;
    return {Verdict::Capture, header_length, test.kind, test.extension, length};
  };
  for (const BodyTest& test : kBodyTests) {
    if (test.within_file_only && body_start != BodyStart::WithinFile) continue;
    if (options.*test.option != 0 && test.matches(gathered, text, b)) return decide(test);
  }
  return {};
}

}  // namespace orvanta::capture
