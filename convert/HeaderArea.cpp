#include "convert/HeaderArea.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "util/Ascii.h"
#include "util/ByteReader.h"

namespace orvanta::convert {
namespace {

constexpr std::uint8_t kCr = '\r';
constexpr std::uint8_t kLf = '\n';

bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'z') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') value = c - 'A' + 10;
  // A letter beyond the base is refused here: 'g' gives 16, which is not below 16, so the result
  // is -1.
  return value < base ? value : -1;
}

// Leading white space, a sign, for base 16 an optional "0x", then digits; saturates at the
// 32-bit range like a 32-bit strtol.
std::int32_t ParseNumber(std::string_view text, int base) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The prefix is skipped only when a hexadecimal digit follows it. In "0xz" the 0 is the number
  // and parsing stops at the x.
  if (base == 16 && i + 2 < text.size() && text[i] == '0' &&
      (text[i + 1] == 'x' || text[i + 1] == 'X') && DigitValue(text[i + 2], 16) >= 0) {
    i += 2;
  }
  // One more than the largest positive value, so that -2147483648 can be reached. Clamping after
  // each digit keeps the product near 2^35 at most, far inside 64 bits.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) break;
    value = std::min(value * base + digit, kLimit);
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(std::min(value, kLimit - 1));
}

}  // namespace

std::unique_ptr<HeaderBuffer> ReadHeaderArea(SourceFile& source, std::int32_t& error) {
  auto header = std::make_unique<HeaderBuffer>();  // zeroed
  if (!ReadBlock(source, header->data(), kHeaderRead)) {
    error = source.LastError() != 0 ? source.LastError() : EIO;
    return nullptr;
  }
  return header;
}

bool ReadLine(std::span<const std::uint8_t> header, LineBuffer& line, std::int32_t& position) {
  util::ByteReader r(header);
  // The sign is tested before the cast, which would turn a negative position into a huge offset.
  if (position < 0 || !r.Fits(static_cast<std::size_t>(position), 1)) return false;
  const auto start = static_cast<std::size_t>(position);
  if (r.U8(start) == 0) return false;
  std::size_t end = start;
  std::uint8_t terminator = 0;  // none: the bytes end
  for (; r.Fits(end, 1); ++end) {
    const std::uint8_t c = r.U8(end);
    if (c == kCr || c == kLf || c == 0) {
      terminator = c;
      break;
    }
  }
  // Only the stored text is cut. The position is worked out from `end`, so the rest of a
  // 3,000-byte line is skipped and does not come back as a line of its own.
  const auto kept = r.Bytes(start, std::min<std::size_t>(end - start, kMaxLine));
  std::memcpy(line.data(), kept.data(), kept.size());
  line[kept.size()] = '\0';
  std::size_t next = end;
  if (terminator != 0) {
    next = end + 1;
    if (terminator == kCr && r.Fits(next, 1) && r.U8(next) == kLf) ++next;
  }
  position = static_cast<std::int32_t>(next);
  return true;
}

bool SplitHeaderLine(std::string_view line, std::string_view& name, std::string_view& value) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  name = line.substr(0, colon);
  // In "Host: a" the colon is at 4 and the value starts at 6. For "A:" the start would be 3 in a
  // text of 2 bytes, where substr would throw, so the value is empty.
  value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string_view();
  return true;
}

std::int32_t DecimalValue(std::string_view text) {
  return ParseNumber(text, 10);
}

std::int32_t HexValue(std::string_view text) {
  return ParseNumber(text, 16);
}

std::int32_t AdvancePosition(std::int32_t position, std::int64_t delta) {
  // The sum is made in 64 bits: position 100 and a delta of 2147483647 give kHeaderRead instead of
  // wrapping to a negative position.
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(position + std::max<std::int64_t>(delta, 0), kHeaderRead));
}

void WalkHeaderBlocks(std::span<const std::uint8_t> header, HeaderBlockHandler& handler) {
  LineBuffer line{};
  std::int32_t position = 0;
  HeaderBlock block;
  while (ReadLine(header, line, position)) {
    const std::string_view text(line.data());
    if (text.empty()) {
      if (!handler.OnBlockEnd(block, position)) return;
      block = HeaderBlock();
    }
    if (position >= kHeaderRead) return;
    std::string_view name, value;
    if (!SplitHeaderLine(text, name, value)) continue;
    if (util::EqualsNoCase(name, "Content-Length")) {
      block.ContentLength = std::max(DecimalValue(value), 0);  // a negative length is ignored
    } else if (util::EqualsNoCase(name, "Content-Type")) {
      block.ContentType = value;
    } else if (util::EqualsNoCase(name, "Transfer-Encoding")) {
      block.TransferEncoding = value;
    }
    handler.OnField(name, value);
  }
}

std::int32_t FindAsfPacketSize(std::span<const std::uint8_t> bytes, std::int64_t first,
                               std::int64_t limit) {
  constexpr std::size_t kToPacketSize =
      kFilePropertiesPacketSizeOffset - kFilePropertiesMarkerOffset;
  util::ByteReader r(bytes);
  const auto marker = util::AsBytes(kFilePropertiesMarker);
  // Only markers whose packet size lies inside the bytes count.
  const std::int64_t last_start =
      static_cast<std::int64_t>(bytes.size()) - static_cast<std::int64_t>(kToPacketSize + 4);
  limit = std::min(limit, last_start + 1);
  if (limit <= 0) return 0;
  std::int32_t packet_size = 0;
  for (std::size_t j = r.Find(static_cast<std::size_t>(std::max<std::int64_t>(first, 0)), marker);
       j != util::ByteReader::kNotFound && static_cast<std::int64_t>(j) < limit;
       j = r.Find(j + 1, marker)) {
    packet_size = static_cast<std::int32_t>(r.LE32(j + kToPacketSize));
  }
  return packet_size;
}

std::int32_t UsableAsfPacketSize(std::int32_t packet_size) {
  return packet_size > 0 && packet_size <= kMaxAsfPacketSize ? packet_size : 0;
}

}  // namespace orvanta::convert
