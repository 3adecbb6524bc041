// Matroska and WebM: the EBML header element, then its children, walked one after another
// within its size up to the DocType that names the format. Each element is an ID and a size,
// both variable-length numbers whose first byte's leading zeros give their length:
//   1A 45 DF A3 | header size | children: ID (1-4 bytes) | size (1-8 bytes) | data ...
#include <array>

#include "media/Probes.h"
#include "util/ByteReader.h"

namespace orvanta::media {
namespace {

using util::ByteReader;

constexpr std::array<std::uint8_t, 4> kEbmlMagic = {0x1A, 0x45, 0xDF, 0xA3};
constexpr std::uint32_t kDocTypeId = 0x4282;
constexpr std::uint64_t kMaxEbmlHeaderSize = 4096;
constexpr std::uint64_t kMaxDocTypeSize = 32;

/// The length of an EBML variable-length number from its first byte: 1 to `max_length`, 0
/// when the byte does not start one.
std::size_t VarIntLength(std::uint8_t first, std::size_t max_length) {
  std::size_t length = 1;
  while (length <= 8 && (first & (0x80u >> (length - 1))) == 0) ++length;
  return length > max_length ? 0 : length;
}

/// An EBML variable-length number of `length` bytes at `pos`, which the caller has seen fit.
struct VarInt {
  std::uint64_t value = 0;
  bool all_ones = false;  // the reserved "unknown size"
};

VarInt ReadVarInt(ByteReader& r, std::size_t pos, std::size_t length, bool keep_marker) {
  const std::uint8_t first = r.U8(pos);
  const auto marker = static_cast<std::uint8_t>(0x80u >> (length - 1));
  const auto low = static_cast<std::uint8_t>(marker - 1u);
  VarInt v{keep_marker ? first : static_cast<std::uint64_t>(first & low), (first & low) == low};
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t b = r.U8(pos + i);
    v.value = v.value << 8 | b;
    v.all_ones = v.all_ones && b == 0xFF;
  }
  return v;
}

std::span<const std::uint8_t> WithoutTrailingZeros(std::span<const std::uint8_t> b) {
  while (!b.empty() && b.back() == 0) b = b.first(b.size() - 1);
  return b;
}

}  // namespace

bool BeginsWithEbml(std::span<const std::uint8_t> head) {
  return At(head, 0, kEbmlMagic);
}

Answer ProbeMatroska(const Body& body) {
  const Recognition magic = Signature(body, 0, kEbmlMagic);
  if (magic != Recognition::Mine) return As(magic, Format::Matroska);
  ByteReader r(body.bytes);
  // The number of `max_length` bytes at most at `pos`: its length, or 0 with `answer` set to
  // what the bytes there allow.
  Recognition answer = Recognition::NotMine;
  const auto number_at = [&](std::size_t pos, std::size_t max_length) -> std::size_t {
    if (!r.Fits(pos, 1)) {
      answer = Wait(body, pos + 1);
      return 0;
    }
    const std::size_t length = VarIntLength(r.U8(pos), max_length);
    if (length == 0) {
      answer = Recognition::NotMine;
      return 0;
    }
    if (!r.Fits(pos, length)) {
      answer = Wait(body, pos + length);
      return 0;
    }
    return length;
  };
  std::size_t pos = kEbmlMagic.size();
  const std::size_t size_length = number_at(pos, 8);
  if (size_length == 0) return As(answer, Format::Matroska);
  const VarInt header_size = ReadVarInt(r, pos, size_length, false);
  if (header_size.all_ones || header_size.value > kMaxEbmlHeaderSize) return kNotMine;
  pos += size_length;
  const std::size_t header_end = pos + static_cast<std::size_t>(header_size.value);
  // Each child takes at least two bytes, so the walk ends within the header's size.
  while (pos < header_end) {
    const std::size_t id_length = number_at(pos, 4);
    if (id_length == 0) return As(answer, Format::Matroska);
    const VarInt id = ReadVarInt(r, pos, id_length, true);
    const std::size_t at_size = pos + id_length;
    const std::size_t size_bytes = number_at(at_size, 8);
    if (size_bytes == 0) return As(answer, Format::Matroska);
    const VarInt data_size = ReadVarInt(r, at_size, size_bytes, false);
    const std::size_t data = at_size + size_bytes;
    if (data > header_end || data_size.all_ones || data_size.value > header_end - data)
      return kNotMine;
    const std::size_t data_end = data + static_cast<std::size_t>(data_size.value);
    if (id.value == kDocTypeId) {
      if (data_size.value > kMaxDocTypeSize) return kNotMine;
      if (!r.Fits(data, data_end - data)) return As(Wait(body, data_end), Format::Matroska);
      const auto doc_type = WithoutTrailingZeros(r.Bytes(data, data_end - data));
      const auto is = [&](std::string_view name) {
        return doc_type.size() == name.size() && At(doc_type, 0, name);
      };
      if (is("webm")) return Mine(Format::WebM);
      if (is("matroska")) return Mine(Format::Matroska);
      return kNotMine;
    }
    pos = data_end;
  }
  // No DocType: EBML's default is "matroska".
  return Mine(Format::Matroska);
}

}  // namespace orvanta::media
