// Flash movies. Byte 3 is the version: "CWS" (zlib) movies up to version 12 are the kind of
// old; the uncompressed ("FWS") and LZMA ("ZWS") movies, and every version under the Flash
// media type, are recognised beyond them.
#include "media/MediaFormat.h"
#include "media/Probes.h"

namespace orvanta::media {
namespace {

constexpr std::uint8_t kMaxSwfVersion = 12;
constexpr std::size_t kVersionAt = 3;

// The version byte of a signature that matched: at most kMaxSwfVersion.
Recognition VersionUpTo12(const Body& body) {
  if (body.bytes.size() <= kVersionAt) return Wait(body, kVersionAt + 1);
  return body.bytes[kVersionAt] <= kMaxSwfVersion ? Recognition::Mine : Recognition::NotMine;
}

}  // namespace

Answer ProbeSwf(const Body& body) {
  const Recognition r = Signature(body, 0, "CWS");
  return As(r == Recognition::Mine ? VersionUpTo12(body) : r, Format::Swf);
}

Answer ProbeSwfVariants(const Body& body) {
  Recognition r = Signature(body, 0, "FWS");
  if (r == Recognition::NotMine) r = Signature(body, 0, "ZWS");
  if (r == Recognition::NotMine) r = Signature(body, 0, "CWS");
  if (r != Recognition::Mine) return As(r, Format::Swf);
  if (NamesFormat(body.content_type, Format::Swf)) return Mine(Format::Swf);
  if (body.bytes[0] == 'C') return kNotMine;  // ProbeSwf has judged it
  return As(VersionUpTo12(body), Format::Swf);
}

}  // namespace orvanta::media
