// Advanced Systems Format (Windows Media): the header object's GUID first.
#include <array>

#include "media/Probes.h"

namespace orvanta::media {
namespace {

constexpr std::array<std::uint8_t, 16> kAsfHeaderGuid = {
    0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

}  // namespace

Recognition AsfHeaderAt(const Body& body, std::size_t pos) {
  return Signature(body, pos, kAsfHeaderGuid);
}

Answer ProbeAsf(const Body& body) {
  return As(AsfHeaderAt(body, 0), Format::Asf);
}

}  // namespace orvanta::media
