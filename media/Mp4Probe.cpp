// ISO base media files (MP4, QuickTime, MP4 audio, 3GP) and the media segments of fragmented
// streams. A box starts with its 32-bit size and its four-character type:
//   0 size (BE32) | 4 type | 8 contents; "ftyp" and "styp": 8 major brand | 12 minor version
#include <algorithm>
#include <string_view>

#include "media/Probes.h"
#include "util/ByteReader.h"

namespace orvanta::media {
namespace {

using util::ByteReader;

constexpr std::uint32_t kMinFtypSize = 16;  // size, type, major brand, minor version
constexpr std::uint32_t kMinMoofSize = 24;  // its header and a 16-byte fragment header box
constexpr std::uint32_t kMaxLeadBoxSize = 4096;

bool PrintableFourCc(std::span<const std::uint8_t> b) {
  return b.size() == 4 &&
         std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

/// A leading box of `type`, its size in [min_size, kMaxLeadBoxSize] and a whole number of
/// words, with a printable brand at 8 when `brand` is set. The size and type are judged as
/// soon as their bytes are there.
Recognition LeadBox(const Body& body, std::string_view type, std::uint32_t min_size, bool brand) {
  ByteReader r(body.bytes);
  if (r.Fits(0, 4)) {
    const std::uint32_t size = r.BE32(0);
    if (size < min_size || size > kMaxLeadBoxSize || size % 4 != 0) return Recognition::NotMine;
  } else if (!body.bytes.empty() && body.bytes[0] != 0) {
    return Recognition::NotMine;  // a size of 4096 at most starts with a zero byte
  }
  const Recognition a = Signature(body, 4, type);
  if (a != Recognition::Mine || !brand) return a;
  if (!r.Fits(8, 4)) return Wait(body, 12);
  return PrintableFourCc(r.Bytes(8, 4)) ? Recognition::Mine : Recognition::NotMine;
}

}  // namespace

Answer ProbeMp4(const Body& body) {
  const Recognition a = LeadBox(body, "ftyp", kMinFtypSize, true);
  if (a != Recognition::Mine) return As(a, Format::Mp4);
  const std::span<const std::uint8_t> brand = body.bytes.subspan(8, 4);
  if (At(brand, 0, "qt  ")) return Mine(Format::QuickTime);
  if (At(brand, 0, "M4A ")) return Mine(Format::Mp4Audio);
  if (At(brand, 0, "3gp")) return Mine(Format::ThreeGp);
  return Mine(Format::Mp4);
}

Answer ProbeMp4Segment(const Body& body) {
  const Recognition styp = LeadBox(body, "styp", kMinFtypSize, true);
  if (styp != Recognition::NotMine) return As(styp, Format::Mp4Segment);
  const Recognition moof = LeadBox(body, "moof", kMinMoofSize, false);
  if (moof != Recognition::Mine) return As(moof, Format::Mp4Segment);
  return As(Signature(body, 12, "mfhd"), Format::Mp4Segment);
}

bool BeginsWithMp4Box(std::span<const std::uint8_t> head) {
  for (const std::string_view type : {"ftyp", "styp", "moof", "moov", "sidx"}) {
    if (At(head, 4, type)) return true;
  }
  return false;
}

}  // namespace orvanta::media
