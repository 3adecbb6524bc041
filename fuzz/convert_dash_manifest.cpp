// ParseDashManifest and the Expat reading under it on arbitrary text.
//
// Input: the manifest text, fetched from http://h/d/manifest.mpd.
//
// Checked: the reading hands on balanced elements (each end names the innermost open start)
// never deeper than its bound, no empty names, no more attributes than the bound, no text or
// attribute value past the length bound and no blank text; a reading that ends Done has closed
// every element; the manifest's bounds hold (tracks, segments); every URL is absolute and
// non-empty and every init index valid.

#include <string>
#include <string_view>
#include <vector>

#include "convert/StreamManifest.h"
#include "convert/XmlReader.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace orvanta::convert;

class Checks final : public XmlHandler {
 public:
  explicit Checks(const XmlBounds& bounds) : bounds_(bounds) {}

  bool OnStart(std::string_view name, std::span<const XmlAttribute> attributes) override {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(attributes.size() <= bounds_.MaxAttributes);
    for (const XmlAttribute& a : attributes) {
      FUZZ_CHECK(!a.Name.empty());
      FUZZ_CHECK(a.Value.size() <= bounds_.MaxLength);
    }
    open_.emplace_back(name);
    FUZZ_CHECK(open_.size() <= bounds_.MaxDepth);
    return true;
  }
  bool OnEnd(std::string_view name) override {
    FUZZ_CHECK(!open_.empty() && open_.back() == name);
    open_.pop_back();
    return true;
  }
  bool OnText(std::string_view text) override {
    FUZZ_CHECK(!text.empty() && text.size() <= bounds_.MaxLength);
    FUZZ_CHECK(text.find_first_not_of(" \t\r\n") != std::string_view::npos);
    return true;
  }
  [[nodiscard]] std::size_t Open() const { return open_.size(); }

 private:
  const XmlBounds& bounds_;
  std::vector<std::string> open_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  XmlBounds bounds;
  bounds.MaxDepth = 8;
  bounds.MaxLength = 256;
  bounds.MaxAttributes = 4;
  Checks checks(bounds);
  if (ReadXml(text, bounds, checks) == XmlResult::Done) FUZZ_CHECK(checks.Open() == 0);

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
