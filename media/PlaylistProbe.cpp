// HLS playlists and DASH manifests: the media type the header names, else "#EXTM3U" or an MPD
// root element (with or without a namespace prefix, after XML declarations, processing
// instructions and comments) first, after an optional UTF-8 byte-order mark and white space.
#include <array>

#include "media/MediaFormat.h"
#include "media/Probes.h"
#include "util/ByteReader.h"

namespace orvanta::media {
namespace {

constexpr std::size_t kNotFound = util::ByteReader::kNotFound;
constexpr std::size_t kMaxRootName = 64;  // "<" and a longer name is no MPD, whatever its prefix

bool IsSpace(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

Answer ProbePlaylist(const Body& body) {
  if (NamesFormat(body.content_type, Format::Hls)) return Mine(Format::Hls);
  if (NamesFormat(body.content_type, Format::Dash)) return Mine(Format::Dash);

  const std::span<const std::uint8_t> b = body.bytes;
  const auto wait = [&body](std::size_t end) { return As(Wait(body, end), Format::Hls); };
  std::size_t at = 0;
  if (!b.empty() && b[0] == 0xEF) {
    constexpr std::array<std::uint8_t, 3> kByteOrderMark = {0xEF, 0xBB, 0xBF};
    const Recognition a = Signature(body, 0, kByteOrderMark);
    if (a != Recognition::Mine) return As(a, Format::Hls);
    at = kByteOrderMark.size();
  }
  const auto skip_space = [&b](std::size_t pos) {
    while (pos < b.size() && IsSpace(b[pos])) ++pos;
    return pos;
  };
  at = skip_space(at);
  if (at >= b.size()) return wait(at + 1);
  if (b[at] == '#') return As(Signature(body, at, "#EXTM3U"), Format::Hls);
  if (b[at] != '<') return kNotMine;
  // Declarations, processing instructions and comments before the root element.
  for (;;) {
    const bool instruction = At(b, at, "<?");
    const bool comment = At(b, at, "<!--");
    if (!instruction && !comment) {
      // "<", "<!" or "<!-" at the end of what is there may still begin a comment.
      if (At(AsBytes("<!--"), 0, b.subspan(at))) return wait(b.size() + 1);
      break;
    }
    const std::size_t end = util::ByteReader(b).Find(at + 2, AsBytes(instruction ? "?>" : "-->"));
    if (end == kNotFound) return wait(b.size() + 1);
    at = skip_space(end + (instruction ? 2 : 3));
    if (at >= b.size()) return wait(at + 1);
    if (b[at] != '<') return kNotMine;
  }
  // The root element's name, up to white space, "/" or ">".
  std::size_t name = at + 1;
  std::size_t stop = name;
  while (stop < b.size() && !IsSpace(b[stop]) && b[stop] != '>' && b[stop] != '/') {
    if (b[stop] == ':') name = stop + 1;  // a namespace prefix
    ++stop;
  }
  if (stop >= b.size()) {
    // Nothing longer than "prefix:MPD" is the name sought; a short name may still grow.
    return stop - at <= kMaxRootName ? wait(b.size() + 1) : kNotMine;
  }
  // The same bound whether the name ended within the bytes or not: a prefix of a body must
  // never be refused where the whole body is taken.
  return stop - at <= kMaxRootName && stop - name == 3 && At(b, name, "MPD") ? Mine(Format::Dash)
                                                                             : kNotMine;
}

}  // namespace orvanta::media
