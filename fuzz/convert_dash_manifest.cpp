// ParseDashManifest and the XML tokenizer under it on arbitrary text.
//
// Input: the manifest text, fetched from http://h/d/manifest.mpd.
//
// Checked: the tokenizer ends (End or Error) within one token per input byte plus the empty
// elements' ends, never nests deeper than its bound, gives no empty names and no text or
// attribute value past the length bound; the manifest's bounds hold (tracks, segments); every
// URL is absolute and non-empty and every init index valid.

#include <string>
#include <string_view>

#include "convert/StreamManifest.h"
#include "convert/XmlTokenizer.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta::convert;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  constexpr std::size_t kDepth = 8, kLength = 256;
  XmlTokenizer tokenizer(text, kDepth, kLength);
  XmlToken token;
  std::size_t tokens = 0;
  for (;;) {
    const XmlTokenKind kind = tokenizer.Next(token);
    FUZZ_CHECK(tokenizer.Depth() <= kDepth);
    if (kind == XmlTokenKind::End || kind == XmlTokenKind::Error) {
      FUZZ_CHECK(tokenizer.Next(token) == kind);
      break;
    }
    FUZZ_CHECK(++tokens <= 2 * size);
    if (kind == XmlTokenKind::StartElement || kind == XmlTokenKind::EndElement) {
      FUZZ_CHECK(!token.Name.empty());
      FUZZ_CHECK(token.Attributes.size() <= XmlTokenizer::kMaxAttributes);
      for (const auto& a : token.Attributes) FUZZ_CHECK(a.Value.size() <= kLength);
    }
    if (kind == XmlTokenKind::Text) FUZZ_CHECK(!token.Text.empty() && token.Text.size() <= kLength);
  }

  const StreamManifest m = ParseDashManifest(text, "http://h/d/manifest.mpd");
  if (m.Kind == ManifestKind::None) FUZZ_CHECK(m.Tracks.empty());
  FUZZ_CHECK(m.Tracks.size() <= kMaxManifestTracks);
  std::size_t segments = 0;
  for (const MediaTrack& track : m.Tracks) {
    FUZZ_CHECK(track.Fragmented);
    segments += track.Segments.size() + track.Inits.size();
    for (const auto& init : track.Inits) FUZZ_CHECK(init.Url.find(':') != std::string::npos);
    for (const MediaSegment& s : track.Segments) {
      FUZZ_CHECK(s.Ref.Url.find(':') != std::string::npos);
      FUZZ_CHECK(s.Init >= -1 && s.Init < static_cast<std::int32_t>(track.Inits.size()));
    }
  }
  FUZZ_CHECK(segments <= kMaxManifestSegments);
  return 0;
}
