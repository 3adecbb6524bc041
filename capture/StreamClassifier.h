#pragma once  // Recognition of a stream by its first bytes: the ordered tests of the classifier.

#include <cstdint>
#include <span>
#include <string_view>

#include "capture/CaptureOptions.h"
#include "capture/TcpStream.h"

namespace orvanta::capture {

enum class StreamKind { Plain, Rtsp, MmsHttp, WmvStream };
enum class Verdict { Undecided, Reject, Capture };
/// Whether the body after the header block begins a file (the first bytes of a resource) or
/// lies within one (a range piece from further on, a body whose first bytes are not readable).
enum class BodyStart { AtFileStart, WithinFile };

struct Classification {
  Verdict verdict = Verdict::Undecided;
  std::uint32_t HeaderLength = 0;  // stream offset of the file's first byte (Capture only)
  StreamKind kind = StreamKind::Plain;
  std::u16string_view extension;  // ".flv", ".swf" or ".wmv" (Capture only)
  /// The response's Content-Length for a plain body (the file is the body), -1 when the header
  /// names none or it is not a plain body.
  std::int64_t ContentLength = -1;
};

/// Only the first `received_end` bytes of `first_data` (at most 8190) count as gathered: a
/// signature that does not lie wholly inside them does not match, so nothing past the buffer
/// is ever read.

/// The start test of the segment at offset 0: the stream must begin with "HTTP/" or "RTSP/1.".
[[nodiscard]] bool PassesStartTest(std::span<const std::uint8_t, kFirstDataSize> first_data,
                                   std::uint32_t received_end);

/// The first test that applies decides, in this order: RTSP reply (status "200 " captures,
/// any other status rejects), then for an HTTP response with a complete header block: FLV,
/// SWF, ASF file, "$"-framed ASF stream (each at the first body byte; never a response whose
/// header carries the MMS content type), MMS content type (file from the status line).
/// Then, for a body WithinFile only, the media type the header names: video/x-flv,
/// application/x-shockwave-flash, video/x-ms-asf or video/x-ms-wmv (a plain file of the kind).
/// Everything else stays undecided.
[[nodiscard]] Classification ClassifyStream(
    std::span<const std::uint8_t, kFirstDataSize> first_data, std::uint32_t received_end,
    const CaptureOptions& options, BodyStart body_start = BodyStart::AtFileStart);

}  // namespace orvanta::capture
