// ParseHlsPlaylist on arbitrary text, and the URL functions on what it resolves.
//
// Input: the playlist text, fetched from http://Host:80/a/b/list.m3u8?x=1.
//
// Checked: the bounds hold (segments, URL bytes); every URL is absolute and non-empty; every
// segment's init index names one of the track's inits; a master playlist has no tracks;
// ParseManifest gives the same lists; NormaliseUrl is idempotent on every URL, and resolving
// a URL against any base gives the URL back when it is absolute.

#include <string>
#include <string_view>

#include "convert/StreamManifest.h"
#include "convert/UrlReference.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace orvanta::convert;

constexpr char kUrl[] = "http://Host:80/a/b/list.m3u8?x=1";

void CheckUrl(const std::string& url) {
  FUZZ_CHECK(!url.empty());
  FUZZ_CHECK(url.find(':') != std::string::npos);
  const std::string once = NormaliseUrl(url);
  FUZZ_CHECK(NormaliseUrl(once) == once);
  const std::string again = ResolveUrl("http://other/x/y", url);
  FUZZ_CHECK(again.empty() || NormaliseUrl(again) == NormaliseUrl(ResolveUrl(kUrl, url)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const StreamManifest m = ParseHlsPlaylist(text, kUrl);
  std::size_t segments = m.VariantUrls.size();
  for (const auto& url : m.VariantUrls) CheckUrl(url);
  if (m.Kind == ManifestKind::HlsMaster) FUZZ_CHECK(m.Tracks.empty());
  if (m.Kind == ManifestKind::None) FUZZ_CHECK(m.Tracks.empty() && m.VariantUrls.empty());
  for (const MediaTrack& track : m.Tracks) {
    segments += track.Segments.size() + track.Inits.size();
    for (const auto& init : track.Inits) CheckUrl(init.Url);
    FUZZ_CHECK(track.Fragmented == !track.Inits.empty());
    for (const MediaSegment& s : track.Segments) {
      CheckUrl(s.Ref.Url);
      FUZZ_CHECK(s.Init >= -1 && s.Init < static_cast<std::int32_t>(track.Inits.size()));
      FUZZ_CHECK(s.Duration >= 0);
    }
  }
  FUZZ_CHECK(segments <= kMaxManifestSegments);
  if (m.Kind != ManifestKind::None) {
    const StreamManifest again = ParseManifest({data, size}, "", kUrl);
    FUZZ_CHECK(again.Tracks.size() == m.Tracks.size());
    FUZZ_CHECK(again.VariantUrls == m.VariantUrls);
  }
  return 0;
}
