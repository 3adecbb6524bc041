#pragma once  // Playlists of segmented streams, HLS playlists and DASH manifests, read into the
              // list of tracks (media playlists, representations) and their segments in play order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::convert {

// Bounds on what one playlist or manifest may make the parsers hold. Past a bound the rest is
// ignored and the result is marked Truncated; the cost of a parse is linear in its input.
/// Longest playlist line (and longest XML name, attribute value or text run) read.
inline constexpr std::size_t kMaxManifestLine = 8192;
/// Most segments (across all tracks) one playlist or manifest lists.
inline constexpr std::size_t kMaxManifestSegments = 1u << 20;
/// Most bytes of segment URLs one playlist or manifest holds.
inline constexpr std::size_t kMaxManifestUrlBytes = 64u << 20;
/// Deepest XML element nesting followed in a manifest.
inline constexpr std::size_t kMaxXmlDepth = 32;
/// Most tracks (representations, variants) one manifest lists.
inline constexpr std::size_t kMaxManifestTracks = 4096;

enum class ManifestKind {
  None,       // neither an HLS playlist nor a DASH manifest
  HlsMedia,   // an HLS playlist of segments
  HlsMaster,  // an HLS playlist of variants (other playlists): no segments of its own
  Dash,       // a DASH manifest
};

/// How a segment is chosen: its URL (absolute, resolved against the playlist's URL) and, when
/// the playlist gives one, the byte range of that resource.
struct SegmentRef {
  std::string Url;
  bool HasRange = false;
  std::uint64_t RangeStart = 0;
  std::uint64_t RangeLength = 0;
};

/// One entry of a track, in play order.
struct MediaSegment {
  SegmentRef Ref;
  /// Index into MediaTrack::Inits of the initialisation segment that must precede this one,
  /// -1 when none.
  std::int32_t Init = -1;
  /// Seconds, as the playlist states (0 when it does not).
  double Duration = 0;
  /// HLS: a discontinuity tag stands before this segment.
  bool Discontinuity = false;
};

/// A media playlist or a DASH representation.
struct MediaTrack {
  /// The representation's id (DASH), empty for an HLS playlist.
  std::string Id;
  /// What a DASH representation carries: the contentType of it or its adaptation set, else
  /// the type part of its mimeType ("video", "audio", "text", ...; lower case). Empty when the
  /// manifest does not say, and for HLS.
  std::string Content;
  /// Initialisation segments (EXT-X-MAP, DASH Initialization) referred to by the segments.
  std::vector<SegmentRef> Inits;
  std::vector<MediaSegment> Segments;
  /// The segments are fragmented MP4 (a map or a DASH representation) rather than MPEG-TS.
  bool Fragmented = false;
};

struct StreamManifest {
  ManifestKind Kind = ManifestKind::None;
  std::vector<MediaTrack> Tracks;
  /// HLS master playlists: the URLs of the playlists they list (variants and renditions).
  std::vector<std::string> VariantUrls;
  /// HLS: the media sequence number of the first segment.
  std::uint64_t MediaSequence = 0;
  /// HLS: EXT-X-ENDLIST was seen (the list is final); DASH: the manifest is static.
  bool Ended = false;
  /// A bound was reached or a line or element was malformed; what was read is kept.
  bool Truncated = false;
};

/// True when the bytes look like an HLS playlist ("#EXTM3U" first, after an optional UTF-8
/// byte-order mark and white space) or a DASH manifest (an "MPD" root element), or when the
/// content type names one (application/vnd.apple.mpegurl, application/x-mpegurl,
/// audio/mpegurl, audio/x-mpegurl, application/dash+xml; case and parameters ignored).
[[nodiscard]] ManifestKind RecogniseManifest(std::span<const std::uint8_t> bytes,
                                             std::string_view content_type);

/// Reads an HLS playlist fetched from `url` (the base of its relative URIs). Tags read:
/// EXTINF, EXT-X-BYTERANGE (length[@offset]; without the offset the range follows the previous
/// one of the same resource), EXT-X-MAP (URI, BYTERANGE), EXT-X-MEDIA-SEQUENCE, EXT-X-ENDLIST,
/// EXT-X-DISCONTINUITY, and for master playlists EXT-X-STREAM-INF, EXT-X-I-FRAME-STREAM-INF and
/// EXT-X-MEDIA (their URIs go to VariantUrls). Lines end in LF, CR LF or CR. Kind is None when
/// the text does not start with #EXTM3U.
[[nodiscard]] StreamManifest ParseHlsPlaylist(std::string_view text, std::string_view url);

/// Reads a DASH manifest fetched from `url`. Each Representation of each Period's
/// AdaptationSets becomes a track; Periods follow one another in the same track when their
/// representations share an id. Segments come from SegmentTemplate (initialization and media
/// with $RepresentationID$, $Number$, $Bandwidth$, $Time$, $$ and %0Nd widths; SegmentTimeline
/// with S t/d/r, or a fixed duration over the Period's or the presentation's duration;
/// startNumber), from SegmentList (Initialization, SegmentURL media/mediaRange) or from a lone
/// BaseURL; templates and lists of the AdaptationSet apply to its representations, whose own
/// attributes win. BaseURL elements at every level resolve against the one above. Kind is None
/// when there is no MPD root element.
[[nodiscard]] StreamManifest ParseDashManifest(std::string_view text, std::string_view url);

/// RecogniseManifest, then the matching parser (None: an empty manifest).
[[nodiscard]] StreamManifest ParseManifest(std::span<const std::uint8_t> bytes,
                                           std::string_view content_type, std::string_view url);

}  // namespace orvanta::convert
