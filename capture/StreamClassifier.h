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
  std::u16string_view extension;  // ".flv", ".mp4", ... (Capture only)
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
enum class Recognition {
  NotMine,   // no further byte can make the body this test's kind
  NeedMore,  // the bytes so far fit the kind; more bytes (within the room) decide
  Mine,      // the body is this test's kind
};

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
/// The order: FLV, compressed SWF (version 12 at most), ASF file, "$"-framed ASF stream (never
/// under the MMS content type), MMS content type (file from the status line), then the media
/// families: MP4 ("ftyp" box; the major brand names .mp4, .mov, .m4a or .3gp), fragmented MP4
/// segments ("styp" or "moof" first: .m4s), WebM and Matroska (the EBML header's DocType:
/// .webm, .mkv), MPEG-TS (sync bytes at 0, 188 and 376), ID3-tagged audio (.mp3, or .aac for
/// ADTS frames after the tag), MPEG audio frames (.mp3) and AAC ADTS frames (.aac) — these two
/// only with an audio/ content type or a second frame header where the first one's length
/// says —, Ogg (.ogg, .opus for an Opus stream), FLAC (.flac), and other SWF movies (.swf:
/// "FWS" and "ZWS" up to version 12, any of the three signatures and versions under the Flash
/// content type), and last, with CaptureSegments, HLS playlists (.m3u8) and DASH manifests (.mpd):
/// by the content types application/vnd.apple.mpegurl, application/x-mpegurl, audio/mpegurl,
/// audio/x-mpegurl or application/dash+xml, else by "#EXTM3U" or an MPD root element first (after
/// a byte-order mark, white space, XML declarations and comments). For a body WithinFile, after the
/// classic tests, the media type the header names: video/x-flv, application/x-shockwave-flash,
/// video/x-ms-asf or video/x-ms-wmv.
[[nodiscard]] BodyRecognition RecogniseBody(std::span<const std::uint8_t> header,
                                            std::span<const std::uint8_t> body, std::size_t room,
                                            const CaptureOptions& options,
                                            BodyStart body_start = BodyStart::AtFileStart);

/// The first test that applies decides, in this order: RTSP reply (status "200 " captures,
/// any other status rejects), then for an HTTP response with a complete header block, the body
/// tests of RecogniseBody over the first response (bytes up to the first NUL count as header
/// text). Then, for a body WithinFile only, the media type the header names: video/x-flv,
/// application/x-shockwave-flash, video/x-ms-asf or video/x-ms-wmv (a plain file of the kind).
/// Everything else stays undecided.
[[nodiscard]] Classification ClassifyStream(
    std::span<const std::uint8_t, kFirstDataSize> first_data, std::uint32_t received_end,
    const CaptureOptions& options, BodyStart body_start = BodyStart::AtFileStart);

}  // namespace orvanta::capture
