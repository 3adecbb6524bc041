#pragma once  // The capture switches copied whole into the capture engine at each start.

#include <cstdint>

#include "media/MediaFormat.h"

namespace orvanta::capture {

/// 32-bit words in this order: the nine first words keep their places, the media families
/// follow. The switches hold 0 or 1.
struct CaptureOptions {
  std::uint32_t CaptureFLV;
  std::uint32_t CaptureWMV;
  std::uint32_t CaptureWMVStreams;
  std::uint32_t CaptureRTSP;
  std::uint32_t CaptureMMS;
  std::uint32_t CaptureSWF;
  std::uint32_t AutoDeleteSmallFiles;
  std::uint32_t AutoDeleteFileSize;  // kilobytes
  std::uint32_t KeepFilesOpened;
  /// MP4, MOV, M4A and 3GP files and fragmented MP4 segments.
  std::uint32_t CaptureMP4;
  /// WebM and Matroska files.
  std::uint32_t CaptureWebM;
  /// MPEG transport streams.
  std::uint32_t CaptureTS;
  /// MP3, AAC (ADTS), Ogg and FLAC audio.
  std::uint32_t CaptureAudio;
  /// HLS playlists and DASH manifests, and the joining of their segments at the stop.
  std::uint32_t CaptureSegments;
  /// With CaptureSWF: uncompressed ("FWS") and LZMA ("ZWS") movies and any version byte when
  /// the response names the Flash content type. Off, SWF is the compressed-only test of old.
  std::uint32_t CaptureSWFVariants;
  /// With CaptureSegments: the single segments stay on disk after they were joined.
  std::uint32_t KeepSegments;
};

/// The engine's own switches, the settings' and the command line's defaults: every kind but SWF
/// (and with it every SWF variant once SWF is on), no clean-up (100 KB when it is turned on),
/// files closed between writes, every media family on, joined segments removed.
inline constexpr CaptureOptions kDefaultCaptureOptions = {
    .CaptureFLV = 1,
    .CaptureWMV = 1,
    .CaptureWMVStreams = 1,
    .CaptureRTSP = 1,
    .CaptureMMS = 1,
    .CaptureSWF = 0,
    .AutoDeleteSmallFiles = 0,
    .AutoDeleteFileSize = 100,
    .KeepFilesOpened = 0,
    .CaptureMP4 = 1,
    .CaptureWebM = 1,
    .CaptureTS = 1,
    .CaptureAudio = 1,
    .CaptureSegments = 1,
    .CaptureSWFVariants = 1,
    .KeepSegments = 0,
};

/// Turns every switch of the media families off, leaving the nine first words (and KeepSegments,
/// which only matters with CaptureSegments) alone: what is
/// captured is exactly the classic kinds (FLV, WMV, WMV streams, RTSP, MMS, compressed SWF).
constexpr void OnlyClassicKinds(CaptureOptions& options) {
  options.CaptureMP4 = 0;
  options.CaptureWebM = 0;
  options.CaptureTS = 0;
  options.CaptureAudio = 0;
  options.CaptureSegments = 0;
  options.CaptureSWFVariants = 0;
}

/// The word of the options that a media format's switch is: the one map of the switches
/// onto the words.
[[nodiscard]] constexpr std::uint32_t CaptureOptions::*WordOf(media::Switch on) {
  switch (on) {
    case media::Switch::Flv:
      return &CaptureOptions::CaptureFLV;
    case media::Switch::Swf:
      return &CaptureOptions::CaptureSWF;
    case media::Switch::SwfVariants:
      return &CaptureOptions::CaptureSWFVariants;
    case media::Switch::Asf:
      return &CaptureOptions::CaptureWMV;
    case media::Switch::Mp4:
      return &CaptureOptions::CaptureMP4;
    case media::Switch::WebM:
      return &CaptureOptions::CaptureWebM;
    case media::Switch::Ts:
      return &CaptureOptions::CaptureTS;
    case media::Switch::Audio:
      return &CaptureOptions::CaptureAudio;
    case media::Switch::Segments:
      return &CaptureOptions::CaptureSegments;
  }
  return nullptr;
}

}  // namespace orvanta::capture
