#include "media/MediaFormat.h"

#include <algorithm>

#include "media/Probes.h"

namespace orvanta::media {
namespace {

constexpr bool InFormatOrder() {
  if (kMediaFormatCount != static_cast<std::size_t>(Format::Dash) + 1) return false;
  for (std::size_t i = 0; i < kMediaFormatCount; ++i) {
    if (static_cast<std::size_t>(kMediaFormats[i].Id) != i) return false;
  }
  return true;
}
static_assert(InFormatOrder(), "FormatRecord indexes the table by Format");

}  // namespace

const MediaFormat* FormatOfPath(std::u16string_view path) {
  const std::size_t slash = path.rfind(u'/');
  const std::size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && slash > dot))
    return nullptr;
  const std::u16string_view extension = path.substr(dot);
  for (const MediaFormat& format : kMediaFormats) {
    if (std::find(format.Extensions.begin(), format.Extensions.end(), extension) !=
        format.Extensions.end())
      return &format;
  }
  return nullptr;
}

bool NamesFormat(std::span<const std::uint8_t> media_type, Format format) {
  const auto types = FormatRecord(format).MimeTypes;
  return std::any_of(types.begin(), types.end(), [media_type](std::string_view t) {
    return EqualsIgnoringCase(media_type, t);
  });
}

const MediaFormat* FormatOfMimeType(std::span<const std::uint8_t> media_type) {
  const auto it =
      std::find_if(kMediaFormats.begin(), kMediaFormats.end(),
                   [media_type](const MediaFormat& f) { return NamesFormat(media_type, f.Id); });
  return it == kMediaFormats.end() ? nullptr : &*it;
}

bool IsPlaylistPath(std::u16string_view path) {
  const MediaFormat* format = FormatOfPath(path);
  return format != nullptr && format->Playlist;
}

Format JoinedTrackFormat(std::span<const std::uint8_t> head, bool fragmented) {
  if (BeginsWithEbml(head)) return Format::WebM;
  if (fragmented || BeginsWithMp4Box(head)) return Format::Mp4;
  return Format::MpegTs;
}

}  // namespace orvanta::media
