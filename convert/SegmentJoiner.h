#pragma once  // Joins the captured segments of HLS and DASH streams into one file per media
              // playlist or representation, in play order, at the end of a capture.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/File.h"
#include "util/MissingSegment.h"

namespace orvanta::convert {

/// One captured HTTP response saved as a file: a playlist, a manifest or a segment.
struct CapturedResource {
  /// The file holding the response body.
  std::u16string Path;
  /// The request URL (absolute: scheme, host and path, as the request line and Host gave it).
  std::string Url;
  /// The response's Content-Type (may be empty).
  std::string ContentType;
  /// For a piece of the resource (a 206 response): the resource offset of the file's first
  /// byte, from Content-Range. 0 for a whole response.
  std::uint64_t PieceOffset = 0;
  /// The connection the response came on: a number the same for all of its responses and
  /// different from every other connection's, 0 when unknown.
  std::uint64_t Connection = 0;
  /// The response's place among its connection's responses: larger for a later one.
  std::uint64_t Order = 0;
};

/// A part of a stream that is not in the joined file.
using util::MissingSegment;

/// The outcome for one media playlist or representation.
struct JoinResult {
  /// The playlist or manifest the track comes from (its request URL).
  std::string PlaylistUrl;
  /// The representation id (DASH), empty for HLS.
  std::string TrackId;
  /// What the DASH representation carries (MediaTrack::Content), empty when unsaid and for HLS.
  std::string TrackContent;
  /// The joined file; empty when none could be named or written.
  std::u16string Output;
  /// The name the join was written under when it failed (Error says why; the file is gone);
  /// empty when it did not fail or no name could be had.
  std::u16string FailedOutput;
  std::vector<MissingSegment> Missing;
  /// Bytes written to Output.
  std::uint64_t Bytes = 0;
  /// Entries of the track written (initialisation segments included).
  std::uint32_t SegmentsJoined = 0;
  /// Nothing missing and the file written without error.
  bool Complete = false;
  /// The system error of a failed create, read or write (the output is then removed), else 0.
  platform::ErrorCode Error = 0;
  /// The segment files whose bytes went into Output, in the order first used (empty when the
  /// join failed).
  std::vector<std::u16string> Used;
  /// Segment files removed after the join (none with keep_segments).
  std::vector<std::u16string> Removed;
};

/// Names a new output file: given the extension (a media format's, with its dot), returns
/// the full path of a free name (the capture's numbering: its prefix and the lowest free
/// number), or empty when no name is free. A name returned is not returned again.
using OutputNamer = std::function<std::u16string(std::u16string_view extension)>;

/// Buffer of the joiner's copies.
inline constexpr std::size_t kJoinBufferSize = 1u << 20;

/// The entry point run at the stop. Reads each playlist (HLS media and master playlists, DASH
/// manifests; other files are ignored, master playlists only list other playlists) and, for
/// each media playlist or DASH representation of which at least one entry was captured, writes
/// one file: the entries in playlist order, each initialisation segment before the segments
/// that follow it (again when a later one replaces it), each entry written once however often
/// it is listed. Segments are matched to entries by their normalised URLs (see NormaliseUrl);
/// an entry with a byte range takes those bytes of the matching resource, which may be a
/// whole response or a piece that covers them. A response whose request was not seen (empty
/// Url) is paired by its place: it is the entry after the one its connection's response
/// before it gave, when that entry has no byte range, no captured response of its own URL,
/// and the two responses begin as the same format. Entries never captured, and the parts of
/// entries a cut capture lacks, are gaps: skipped and listed in Missing. The file is of the
/// format media::JoinedTrackFormat names for the track's first captured bytes (WebM for EBML,
/// MP4 when fragmented, an EXT-X-MAP or DASH, or when its first segment starts with an MP4
/// box, else MPEG-TS), with that format's extension. Tracks
/// without any captured entry give no result. After all tracks are joined, unless
/// `keep_segments`, the segment files used by at least one written join and by no failed one
/// are removed (playlists are kept). Copies go through one buffer of kJoinBufferSize bytes;
/// the time is linear in the playlist entries and the bytes joined.
[[nodiscard]] std::vector<JoinResult> JoinSegmentedStreams(
    std::span<const CapturedResource> playlists, std::span<const CapturedResource> segments,
    const OutputNamer& name_output, bool keep_segments);

}  // namespace orvanta::convert
