// HLS playlists, the recognition of playlists and manifests, and the parser entry point.

#include <cstring>
#include <unordered_map>

#include "convert/StreamManifest.h"
#include "convert/UrlReference.h"
#include "util/Ascii.h"

namespace orvanta::convert {
namespace {

// The result is still a view into the caller's text. ParseHlsPlaylist relies on that when it
// computes its start offset from the two data pointers.
std::string_view SkipBomAndSpace(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  return s;
}

std::string_view TrimLine(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A duration in seconds ("10", "9.97"); 0 for anything else.
double ParseSeconds(std::string_view s) {
  std::uint64_t whole = 0;
  if (!util::TakeDecimal(s, whole)) return 0;
  double value = static_cast<double>(whole);
  if (!s.empty() && s.front() == '.') {
    double scale = 0.1;
    for (std::size_t i = 1; i < s.size() && i < 12 && s[i] >= '0' && s[i] <= '9'; ++i) {
      value += scale * (s[i] - '0');
      scale /= 10;
    }
  }
  return value;
}

// "<n>[@<o>]" of EXT-X-BYTERANGE and of the BYTERANGE attribute.
bool ParseByteRange(std::string_view s, std::uint64_t& length, bool& has_offset,
                    std::uint64_t& offset) {
  s = TrimLine(s);
  if (!util::TakeDecimal(s, length)) return false;
  has_offset = false;
  if (s.empty()) return true;
  if (s.front() != '@') return false;
  s.remove_prefix(1);
  has_offset = util::TakeDecimal(s, offset) && s.empty();
  return has_offset;
}

// The value of one attribute of an attribute list (NAME=value,NAME="quoted value",...), empty
// when absent. Quotes are removed.
std::string_view Attribute(std::string_view list, std::string_view name) {
  // Each pass reads one NAME=value item and returns at the first exact, case-sensitive match. An
  // item without '=' has an empty value, which callers cannot tell from an absent one.
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == ',')) ++i;
    const std::size_t key_start = i;
    while (i < list.size() && list[i] != '=' && list[i] != ',') ++i;
    const std::string_view key = list.substr(key_start, i - key_start);
    std::string_view value;
    if (i < list.size() && list[i] == '=') {
      ++i;
      if (i < list.size() && list[i] == '"') {
        // A quoted value is taken up to its closing quote, so the comma in URI="a,b" does not
        // split it. Without a closing quote the value runs to the end of the list.
        const std::size_t close = list.find('"', i + 1);
        const std::size_t end = close == std::string_view::npos ? list.size() : close;
        value = list.substr(i + 1, end - i - 1);
        // The closing quote is stepped over, or it would become the first character of the next
        // name.
        i = end == list.size() ? end : end + 1;
      } else {
        const std::size_t start = i;
        while (i < list.size() && list[i] != ',') ++i;
        value = list.substr(start, i - start);
      }
    }
    if (key == name) return value;
  }
  return {};
}

// Holds the bounds shared by one parse.
class Budget {
 public:
  bool Take(std::size_t url_bytes) {
    // Subtracting from the limit avoids an overflow in the sum, and `url_bytes_` never exceeds the
    // limit. A refusal changes neither counter, so a shorter URL may still be accepted later. Init
    // sections and variants draw on the same bounds as segments.
    if (segments_ >= kMaxManifestSegments || url_bytes > kMaxManifestUrlBytes - url_bytes_) {
      return false;
    }
    ++segments_;
    url_bytes_ += url_bytes;
    return true;
  }

 private:
  std::size_t segments_ = 0;
  std::size_t url_bytes_ = 0;
};

}  // namespace

ManifestKind RecogniseManifest(std::span<const std::uint8_t> bytes, std::string_view content_type) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string_view head = SkipBomAndSpace(text.substr(0, 4096));
  if (head.starts_with("#EXTM3U")) {
    return head.find("#EXT-X-STREAM-INF") != std::string_view::npos ? ManifestKind::HlsMaster
                                                                    : ManifestKind::HlsMedia;
  }
  // An MPD root element: the first element that is not a declaration, comment or processing
  // instruction, with or without a namespace prefix.
  std::string_view rest = head;
  while (rest.starts_with("<?") || rest.starts_with("<!--")) {
    const std::size_t end = rest.find(rest.starts_with("<?") ? "?>" : "-->");
    if (end == std::string_view::npos) break;
    rest = SkipBomAndSpace(rest.substr(end + (rest.starts_with("<?") ? 2 : 3)));
  }
  if (rest.starts_with("<")) {
    std::string_view name = rest.substr(1, 64);
    const std::size_t colon = name.find(':');
    const std::size_t stop = name.find_first_of(" \t\r\n>/");
    if (colon != std::string_view::npos && colon < stop) name.remove_prefix(colon + 1);
    if (name.starts_with("MPD") &&
        (name.size() == 3 || std::strchr(" \t\r\n>/", name[3]) != nullptr)) {
      return ManifestKind::Dash;
    }
  }
  const std::string_view type = TrimLine(content_type.substr(0, content_type.find(';')));
  for (const char* hls : {"application/vnd.apple.mpegurl", "application/x-mpegurl", "audio/mpegurl",
                          "audio/x-mpegurl"}) {
    const std::string_view name(hls);
    if (type.size() == name.size() && util::StartsWithNoCase(type, name)) {
      return ManifestKind::HlsMedia;
    }
  }
  if (type.size() == 20 && util::StartsWithNoCase(type, "application/dash+xml")) {
    return ManifestKind::Dash;
  }
  return ManifestKind::None;
}

StreamManifest ParseHlsPlaylist(std::string_view text, std::string_view url) {
  StreamManifest result;
  std::string_view rest = SkipBomAndSpace(text);
  if (!rest.starts_with("#EXTM3U")) return result;
  result.Kind = ManifestKind::HlsMedia;
  MediaTrack track;
  Budget budget;

  // State carried from tags to the next URI line.
  double duration = 0;
  bool discontinuity = false;
  bool range_pending = false;
  bool range_has_offset = false;
  std::uint64_t range_length = 0, range_offset = 0;
  bool variant_pending = false;
  std::int32_t current_init = -1;
  // Where the last range of each resource ended, for ranges without an offset.
  std::unordered_map<std::string, std::uint64_t> range_end;

  std::size_t pos = static_cast<std::size_t>(rest.data() - text.data());
  while (pos < text.size()) {
    // One line: up to LF, CR LF or CR, found with one scan.
    std::size_t end = pos;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (pos < text.size() && text[pos] == '\r') {
      ++pos;
      if (pos < text.size() && text[pos] == '\n') ++pos;
    } else if (pos < text.size()) {
      ++pos;  // the LF
    }
    if (line.size() > kMaxManifestLine) {
      result.Truncated = true;
      continue;
    }
    line = TrimLine(line);
    if (line.empty()) continue;
    if (line.front() == '#') {
      if (!line.starts_with("#EXT")) continue;  // a comment
      const std::size_t colon = line.find(':');
      const std::string_view tag = line.substr(0, colon);
      const std::string_view value =
          colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
      if (tag == "#EXTINF") {
        duration = ParseSeconds(value.substr(0, value.find(',')));
      } else if (tag == "#EXT-X-BYTERANGE") {
        range_pending = ParseByteRange(value, range_length, range_has_offset, range_offset);
        if (!range_pending) result.Truncated = true;
      } else if (tag == "#EXT-X-MAP") {
        SegmentRef init;
        init.Url = ResolveUrl(url, Attribute(value, "URI"));
        const std::string_view range = Attribute(value, "BYTERANGE");
        bool has_offset = false;
        if (!range.empty()) {
          init.HasRange = ParseByteRange(range, init.RangeLength, has_offset, init.RangeStart);
          if (!init.HasRange) result.Truncated = true;
        }
        if (init.Url.empty() || !budget.Take(init.Url.size())) {
          result.Truncated = true;
        } else {
          track.Fragmented = true;
          current_init = static_cast<std::int32_t>(track.Inits.size());
          track.Inits.push_back(std::move(init));
        }
      } else if (tag == "#EXT-X-MEDIA-SEQUENCE") {
        std::string_view digits = TrimLine(value);
        std::uint64_t n = 0;
        if (util::TakeDecimal(digits, n)) result.MediaSequence = n;
      } else if (tag == "#EXT-X-ENDLIST") {
        result.Ended = true;
      } else if (tag == "#EXT-X-DISCONTINUITY") {
        discontinuity = true;
      } else if (tag == "#EXT-X-STREAM-INF") {
        result.Kind = ManifestKind::HlsMaster;
        variant_pending = true;
      } else if (tag == "#EXT-X-I-FRAME-STREAM-INF" || tag == "#EXT-X-MEDIA") {
        const std::string_view uri = Attribute(value, "URI");
        if (!uri.empty()) {
          if (tag == "#EXT-X-I-FRAME-STREAM-INF") result.Kind = ManifestKind::HlsMaster;
          std::string resolved = ResolveUrl(url, uri);
          if (!resolved.empty() && budget.Take(resolved.size())) {
            result.VariantUrls.push_back(std::move(resolved));
          } else {
            result.Truncated = true;
          }
        }
      }
      continue;
    }
    // A URI line: a variant after EXT-X-STREAM-INF, otherwise a segment.
    std::string resolved = ResolveUrl(url, line);
    if (resolved.empty() || !budget.Take(resolved.size())) {
      result.Truncated = true;
      variant_pending = range_pending = discontinuity = false;
      duration = 0;
      continue;
    }
    if (variant_pending) {
      result.VariantUrls.push_back(std::move(resolved));
      variant_pending = false;
      continue;
    }
    MediaSegment segment;
    segment.Init = current_init;
    segment.Duration = duration;
    segment.Discontinuity = discontinuity;
    if (range_pending) {
      segment.Ref.HasRange = true;
      segment.Ref.RangeLength = range_length;
      auto [last, inserted] = range_end.try_emplace(resolved, 0);
      segment.Ref.RangeStart = range_has_offset ? range_offset : last->second;
      last->second = segment.Ref.RangeStart + range_length;
    }
    segment.Ref.Url = std::move(resolved);
    track.Segments.push_back(std::move(segment));
    duration = 0;
    discontinuity = range_pending = false;
  }
  if (result.Kind == ManifestKind::HlsMedia) {
    result.Tracks.push_back(std::move(track));
  }
  return result;
}

StreamManifest ParseManifest(std::span<const std::uint8_t> bytes, std::string_view content_type,
                             std::string_view url) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  switch (RecogniseManifest(bytes, content_type)) {
    case ManifestKind::HlsMedia:
    case ManifestKind::HlsMaster:
      return ParseHlsPlaylist(text, url);
    case ManifestKind::Dash:
      return ParseDashManifest(text, url);
    case ManifestKind::None:
      break;
  }
  return {};
}

}  // namespace orvanta::convert
