#pragma once  // Recognition of a stream by its first bytes: the order in which the media formats'
              // probes and the whole-connection framings (RTSP, MMS, "$"-framed) decide.

#include <cstdint>
#include <span>
#include <string_view>

#include "capture/CaptureOptions.h"
#include "capture/TcpStream.h"
#include "media/MediaFormat.h"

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
  std::u16string_view extension;  // the file's, from the media table (Capture only)
  /// The response's Content-Length for a plain body (the file is the body), -1 when the header
  /// names none or it is not a plain body.
  std::int64_t ContentLength = -1;
  /// Not Capture: a body test waits for more bytes, which the room still allows.
  bool Waiting = false;
};

/// Only the first `received_end` bytes of `first_data` (at most 8190) count as gathered: a
/// signature that does not lie wholly inside them does not match, so nothing past the buffer
/// is ever read.

/// The start test of the segment at offset 0: the stream must begin with "HTTP/" or "RTSP/1.".
[[nodiscard]] bool PassesStartTest(std::span<const std::uint8_t, kFirstDataSize> first_data,
                                   std::uint32_t received_end);

/// What one test of the ordered table says of a response body.
using Recognition = media::Recognition;

struct BodyRecognition {
  Recognition recognition = Recognition::NotMine;
  StreamKind kind = StreamKind::Plain;
  std::u16string_view extension;       // Mine only
  bool file_from_status_line = false;  // Mine only: the file holds the response from its start
};

/// Runs the ordered body tests over one response: `header` is its header block (status line to
/// the blank line, no NUL), `body` the body bytes gathered so far and `room` the number of body
/// bytes that can ever be gathered (at least body.size()); a signature reaching past the room
/// is never confirmed. The first test that says Mine decides; otherwise the answer is NeedMore
/// when any switched-on test waits for more bytes, else NotMine. Pure: reads only the spans.
///
/// The order: the probes of FLV, compressed SWF (version 12 at most) and ASF, the "$"-framed
/// ASF stream (never under the MMS content type), the MMS content type (file from the status
/// line); for a body WithinFile, FLV, SWF and ASF by the media types their records name; then
/// the probes of the media families: MP4 (and QuickTime, MP4 audio, 3GP), MP4 segments,
/// WebM (and Matroska), MPEG-TS, MP3 (an ID3 tag, or MPEG audio frames), AAC, Ogg (and Opus),
/// FLAC, the SWF variants (with CaptureSWFVariants) and, last, HLS playlists and DASH
/// manifests. Each media step is on when its format's switch is (see IsOn), and the file is
/// given the first extension of the format the probe names (media/MediaFormat.h).
[[nodiscard]] BodyRecognition RecogniseBody(std::span<const std::uint8_t> header,
                                            std::span<const std::uint8_t> body, std::size_t room,
                                            const CaptureOptions& options,
                                            BodyStart body_start = BodyStart::AtFileStart);

/// The first test that applies decides, in this order: RTSP reply (status "200 " captures,
/// any other status rejects), then for an HTTP response with a complete header block, the body
/// tests of RecogniseBody over the first response (bytes up to the first NUL count as header
/// text). Everything else stays undecided. An RTSP session is an ASF file once converted.
[[nodiscard]] Classification ClassifyStream(
    std::span<const std::uint8_t, kFirstDataSize> first_data, std::uint32_t received_end,
    const CaptureOptions& options, BodyStart body_start = BodyStart::AtFileStart);

}  // namespace orvanta::capture
