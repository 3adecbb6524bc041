#pragma once  // The probes of the media formats, one source file per family. Each is a pure test
              // of one body (see Probe.h); the record of a format names its probe.

#include <cstddef>
#include <cstdint>
#include <span>

#include "media/Probe.h"

namespace orvanta::media {

// FlvProbe.cpp: "FLV" and version 1.
[[nodiscard]] Answer ProbeFlv(const Body& body);

// SwfProbe.cpp: the compressed movies of old ("CWS", version 12 at most) ...
[[nodiscard]] Answer ProbeSwf(const Body& body);
// ... and beyond them: "FWS" and "ZWS" up to version 12 by their bytes, and all three
// signatures at any version under the Flash media type.
[[nodiscard]] Answer ProbeSwfVariants(const Body& body);

// AsfProbe.cpp: the ASF header object's GUID first.
[[nodiscard]] Answer ProbeAsf(const Body& body);
/// The ASF header object's GUID at body offset `pos` (as Signature judges it).
[[nodiscard]] Recognition AsfHeaderAt(const Body& body, std::size_t pos);

// Mp4Probe.cpp: an "ftyp" box first, whose major brand names MP4, QuickTime, MP4 audio or 3GP.
[[nodiscard]] Answer ProbeMp4(const Body& body);
// A media segment of a fragmented stream: "styp" first, or "moof" whose first child is "mfhd".
[[nodiscard]] Answer ProbeMp4Segment(const Body& body);
/// Whether `head` begins with the size and type of a box that an MP4 file or segment begins with.
[[nodiscard]] bool BeginsWithMp4Box(std::span<const std::uint8_t> head);

// MatroskaProbe.cpp: the EBML header, its DocType naming WebM or Matroska.
[[nodiscard]] Answer ProbeMatroska(const Body& body);
/// Whether `head` begins with the EBML magic.
[[nodiscard]] bool BeginsWithEbml(std::span<const std::uint8_t> head);

// TsProbe.cpp: the sync byte at 0, 188 and 376.
[[nodiscard]] Answer ProbeMpegTs(const Body& body);

// AudioProbe.cpp: an ID3v2 tag (MP3, or AAC when ADTS frames follow it), else MPEG audio
// frames ...
[[nodiscard]] Answer ProbeMp3(const Body& body);
// ... AAC ADTS frames ...
[[nodiscard]] Answer ProbeAac(const Body& body);
// ... the first page of an Ogg stream (Opus when its first packet is "OpusHead") ...
[[nodiscard]] Answer ProbeOgg(const Body& body);
// ... and "fLaC" with its stream information block.
[[nodiscard]] Answer ProbeFlac(const Body& body);

// PlaylistProbe.cpp: HLS playlists and DASH manifests by their media types, else "#EXTM3U" or
// an MPD root element first.
[[nodiscard]] Answer ProbePlaylist(const Body& body);

}  // namespace orvanta::media
