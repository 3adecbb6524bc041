// MPEG transport streams: 188-byte packets, each starting with the sync byte.
#include "media/Probes.h"

namespace orvanta::media {

Answer ProbeMpegTs(const Body& body) {
  constexpr std::uint8_t kSync = 0x47;
  constexpr std::size_t kPacket = 188;
  for (std::size_t pos = 0; pos <= 2 * kPacket; pos += kPacket) {
    if (pos >= body.bytes.size()) return As(Wait(body, 2 * kPacket + 1), Format::MpegTs);
    if (body.bytes[pos] != kSync) return kNotMine;
  }
  return Mine(Format::MpegTs);
}

}  // namespace orvanta::media
