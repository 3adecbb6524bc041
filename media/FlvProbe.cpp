// Flash video: "FLV" and version 1.
#include "media/Probes.h"

namespace orvanta::media {

Answer ProbeFlv(const Body& body) {
  return As(Signature(body, 0, "FLV\x01"), Format::Flv);
}

}  // namespace orvanta::media
