#pragma once  // One record per media format: the name the user reads, the extensions, the media
              // types, the switch that turns it on and the probe that recognises it.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "media/Probe.h"
#include "media/Probes.h"
#include "resources/ResourceIds.h"

namespace orvanta::media {

/// The capture switch that turns a format's recognition on. capture/ maps each to a word of
/// its options; the switches of whole-connection framings (RTSP, MMS, "$"-framed streams) are
/// capture's own.
enum class Switch : std::uint8_t {
  Flv,
  Swf,
  SwfVariants,  // with Swf: uncompressed and LZMA movies, any version under the Flash type
  Asf,
  Mp4,
  WebM,
  Ts,
  Audio,
  Segments,
};

struct MediaFormat {
  Format Id;
  /// The name as the user reads it ("MP4 video"); orvanta-cli prints it.
  const char* Name;
  /// The GUI's text of the name: a string number, filled in with Brand for its "%1".
  std::uint32_t NameText;
  std::string_view Brand;
  /// With their dots; the first is the one a capture file of the format is given.
  std::span<const std::u16string_view> Extensions;
  /// The media types (lower case) a Content-Type field names the format by.
  std::span<const std::string_view> MimeTypes;
  Switch On;
  /// The probe that recognises the format; the members of a family share one (the MP4
  /// probe says which of MP4, QuickTime, MP4 audio and 3GP a body is).
  Probe Recognise;
  /// A playlist or manifest that lists the segments of a stream: kept for the join at the stop.
  bool Playlist;
};

/// The records and what they point to: the only place that spells the formats' extensions and
/// media types. Read them through kMediaFormats.
namespace table {

inline constexpr std::u16string_view kFlvExtensions[] = {u".flv"};
inline constexpr std::u16string_view kSwfExtensions[] = {u".swf"};
inline constexpr std::u16string_view kAsfExtensions[] = {u".wmv", u".asf"};
inline constexpr std::u16string_view kMp4Extensions[] = {u".mp4"};
inline constexpr std::u16string_view kQuickTimeExtensions[] = {u".mov"};
inline constexpr std::u16string_view kMp4AudioExtensions[] = {u".m4a"};
inline constexpr std::u16string_view k3gpExtensions[] = {u".3gp"};
inline constexpr std::u16string_view kSegmentExtensions[] = {u".m4s"};
inline constexpr std::u16string_view kWebmExtensions[] = {u".webm"};
inline constexpr std::u16string_view kMatroskaExtensions[] = {u".mkv"};
inline constexpr std::u16string_view kTsExtensions[] = {u".ts"};
inline constexpr std::u16string_view kMp3Extensions[] = {u".mp3"};
inline constexpr std::u16string_view kAacExtensions[] = {u".aac"};
inline constexpr std::u16string_view kOggExtensions[] = {u".ogg"};
inline constexpr std::u16string_view kOpusExtensions[] = {u".opus"};
inline constexpr std::u16string_view kFlacExtensions[] = {u".flac"};
inline constexpr std::u16string_view kHlsExtensions[] = {u".m3u8"};
inline constexpr std::u16string_view kDashExtensions[] = {u".mpd"};

// The media types of FLV, SWF and ASF are also what a body from within a file is judged by,
// and those of HLS and DASH claim a playlist whatever its bytes: a type added here widens
// what is captured.
inline constexpr std::string_view kFlvTypes[] = {"video/x-flv"};
inline constexpr std::string_view kSwfTypes[] = {"application/x-shockwave-flash"};
inline constexpr std::string_view kAsfTypes[] = {"video/x-ms-asf", "video/x-ms-wmv"};
inline constexpr std::string_view kMp4Types[] = {"video/mp4"};
inline constexpr std::string_view kQuickTimeTypes[] = {"video/quicktime"};
inline constexpr std::string_view kMp4AudioTypes[] = {"audio/mp4"};
inline constexpr std::string_view k3gpTypes[] = {"video/3gpp"};
inline constexpr std::string_view kSegmentTypes[] = {"video/iso.segment"};
inline constexpr std::string_view kWebmTypes[] = {"video/webm"};
inline constexpr std::string_view kMatroskaTypes[] = {"video/x-matroska"};
inline constexpr std::string_view kTsTypes[] = {"video/mp2t"};
inline constexpr std::string_view kMp3Types[] = {"audio/mpeg"};
inline constexpr std::string_view kAacTypes[] = {"audio/aac"};
inline constexpr std::string_view kOggTypes[] = {"audio/ogg"};
inline constexpr std::string_view kOpusTypes[] = {"audio/ogg"};
inline constexpr std::string_view kFlacTypes[] = {"audio/flac"};
inline constexpr std::string_view kHlsTypes[] = {
    "application/vnd.apple.mpegurl", "application/x-mpegurl", "audio/mpegurl", "audio/x-mpegurl"};
inline constexpr std::string_view kDashTypes[] = {"application/dash+xml"};

namespace gui = resources::feedback_string;  // the GUI's texts of the classic kinds
namespace text = resources::format_string;

// Each: id, name, the GUI's text and brand, extensions, media types, switch, probe, playlist.
inline constexpr MediaFormat kRecords[] = {
    {Format::Flv, "FLV video", gui::kKindFlv, "", kFlvExtensions, kFlvTypes, Switch::Flv, ProbeFlv,
     false},
    {Format::Swf, "SWF movie", gui::kKindSwf, "", kSwfExtensions, kSwfTypes, Switch::Swf, ProbeSwf,
     false},
    {Format::Asf, "ASF file", gui::kKindWmv, "", kAsfExtensions, kAsfTypes, Switch::Asf, ProbeAsf,
     false},
    {Format::Mp4, "MP4 video", text::kVideo, "MP4", kMp4Extensions, kMp4Types, Switch::Mp4,
     ProbeMp4, false},
    {Format::QuickTime, "QuickTime movie", text::kMovie, "QuickTime", kQuickTimeExtensions,
     kQuickTimeTypes, Switch::Mp4, ProbeMp4, false},
    {Format::Mp4Audio, "MP4 audio", text::kAudio, "MP4", kMp4AudioExtensions, kMp4AudioTypes,
     Switch::Mp4, ProbeMp4, false},
    {Format::ThreeGp, "3GP video", text::kVideo, "3GP", k3gpExtensions, k3gpTypes, Switch::Mp4,
     ProbeMp4, false},
    {Format::Mp4Segment, "MP4 segment", text::kSegment, "MP4", kSegmentExtensions, kSegmentTypes,
     Switch::Mp4, ProbeMp4Segment, false},
    {Format::WebM, "WebM video", text::kVideo, "WebM", kWebmExtensions, kWebmTypes, Switch::WebM,
     ProbeMatroska, false},
    {Format::Matroska, "Matroska video", text::kVideo, "Matroska", kMatroskaExtensions,
     kMatroskaTypes, Switch::WebM, ProbeMatroska, false},
    {Format::MpegTs, "MPEG transport stream", text::kTransportStream, "MPEG", kTsExtensions,
     kTsTypes, Switch::Ts, ProbeMpegTs, false},
    {Format::Mp3, "MP3 audio", text::kAudio, "MP3", kMp3Extensions, kMp3Types, Switch::Audio,
     ProbeMp3, false},
    {Format::Aac, "AAC audio", text::kAudio, "AAC", kAacExtensions, kAacTypes, Switch::Audio,
     ProbeAac, false},
    {Format::Ogg, "Ogg audio", text::kAudio, "Ogg", kOggExtensions, kOggTypes, Switch::Audio,
     ProbeOgg, false},
    {Format::Opus, "Opus audio", text::kAudio, "Opus", kOpusExtensions, kOpusTypes, Switch::Audio,
     ProbeOgg, false},
    {Format::Flac, "FLAC audio", text::kAudio, "FLAC", kFlacExtensions, kFlacTypes, Switch::Audio,
     ProbeFlac, false},
    {Format::Hls, "HLS playlist", text::kPlaylist, "HLS", kHlsExtensions, kHlsTypes,
     Switch::Segments, ProbePlaylist, true},
    {Format::Dash, "DASH manifest", text::kManifest, "DASH", kDashExtensions, kDashTypes,
     Switch::Segments, ProbePlaylist, true},
};

}  // namespace table

/// The table, one record per Format in its order.
inline constexpr std::span<const MediaFormat> kMediaFormats = table::kRecords;
inline constexpr std::size_t kMediaFormatCount = kMediaFormats.size();

/// Every format, in the order of Format.
[[nodiscard]] constexpr std::span<const MediaFormat> AllFormats() {
  return kMediaFormats;
}
[[nodiscard]] constexpr const MediaFormat& FormatRecord(Format format) {
  return kMediaFormats[static_cast<std::size_t>(format)];
}
/// The format whose extensions hold the one `path` ends with (from the last "." of its last
/// name, the letter case as written); nullptr when none does.
[[nodiscard]] const MediaFormat* FormatOfPath(std::u16string_view path);
/// The first format that names `media_type` (any letter case, no parameters); nullptr when
/// none does.
[[nodiscard]] const MediaFormat* FormatOfMimeType(std::span<const std::uint8_t> media_type);
/// Whether `media_type` (as FormatOfMimeType takes it) is one of `format`'s media types.
[[nodiscard]] bool NamesFormat(std::span<const std::uint8_t> media_type, Format format);
/// Whether the file at `path` is a playlist or manifest of a segmented stream.
[[nodiscard]] bool IsPlaylistPath(std::u16string_view path);

/// The format of a joined track from the first bytes of its first captured entry (as many of
/// its first 12 as there are): WebM after the EBML magic, else MP4 when the track is
/// fragmented (an initialisation map, or DASH) or its first box is one an MP4 file begins
/// with, else MPEG-TS.
[[nodiscard]] Format JoinedTrackFormat(std::span<const std::uint8_t> head, bool fragmented);

}  // namespace orvanta::media
