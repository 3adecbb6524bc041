#include "convert/HttpResponseDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

namespace orvanta::convert {
namespace {

constexpr std::uint8_t kCr = '\r';
constexpr std::uint8_t kLf = '\n';
constexpr std::int32_t kFramingHeaderSize = 12;

bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'z') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') value = c - 'A' + 10;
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
  if (base == 16 && i + 2 < text.size() && text[i] == '0' &&
      (text[i + 1] == 'x' || text[i + 1] == 'X') && DigitValue(text[i + 2], 16) >= 0) {
    i += 2;
  }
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

std::string_view LineText(const LineBuffer& line) {
  return std::string_view(line.data());
}

std::int32_t ReadLE32(const std::uint8_t* p) {
  const std::uint32_t v = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                          (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
  return static_cast<std::int32_t>(v);
}

// Reads the chunked records of the framed body from `position` on and writes the ASF file.
std::int32_t ConvertFramedBody(TargetFile& target, SourceFile& source, std::int32_t position) {
  if (position <= 0) return 0;
  if (!source.SetPosition(position)) return 0;
  ScratchBuffer record;
  std::int32_t length = 0;
  std::int64_t header_length = 0;  // d
  std::int32_t packet_size = 0;    // P
  for (std::int64_t k = 1; ReadChunkRecord(source, record, length); ++k) {
    PumpPendingMessages();
    if (k == 1) continue;  // the record before the header is not part of the file
    if (length <= kFramingHeaderSize) {
      continue;
    }
    const std::uint8_t* payload = record.Data() + kFramingHeaderSize;
    const auto payload_length = static_cast<std::uint32_t>(length - kFramingHeaderSize);
    if (k == 2) {
      header_length = payload_length;
      WriteBlock(target, payload, payload_length);
      packet_size = FindAsfPacketSize(std::span(record.Data(), static_cast<std::size_t>(length)),
                                      kFramingHeaderSize, header_length - 96);
      if (packet_size <= 0 || packet_size > HttpResponseDecoder::kMaxPacketSize) packet_size = 0;
      continue;
    }
    if (header_length > 0 && packet_size > 0) {
      WriteBlockAt(target, header_length + (k - 3) * packet_size, payload, payload_length);
    }
  }
  return 0;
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
  if (position < 0 || static_cast<std::size_t>(position) >= header.size()) return false;
  auto start = static_cast<std::size_t>(position);
  if (header[start] == 0) return false;
  std::size_t end = start;
  while (end < header.size() && header[end] != kCr && header[end] != kLf && header[end] != 0) {
    ++end;
  }
  const std::size_t length = std::min<std::size_t>(end - start, kMaxLine);
  std::memcpy(line.data(), header.data() + start, length);
  line[length] = '\0';
  std::size_t next = end;
  if (end < header.size() && header[end] != 0) {
    next = end + 1;
    if (header[end] == kCr && next < header.size() && header[next] == kLf) ++next;
  }
  position = static_cast<std::int32_t>(next);
  return true;
}

bool SplitHeaderLine(std::string_view line, std::string_view& name, std::string_view& value) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  name = line.substr(0, colon);
  value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string_view();
  return true;
}

std::int32_t DecimalValue(std::string_view text) {
  return ParseNumber(text, 10);
}

std::int32_t HexValue(std::string_view text) {
  return ParseNumber(text, 16);
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::int32_t AdvancePosition(std::int32_t position, std::int64_t delta) {
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(position + std::max<std::int64_t>(delta, 0), kHeaderRead));
}

std::int32_t FindAsfPacketSize(std::span<const std::uint8_t> bytes, std::int64_t first,
                               std::int64_t limit) {
  std::int32_t packet_size = 0;
  // The value read lies at j + 79 .. j + 82; never look past the bytes given.
  const std::int64_t last_start = static_cast<std::int64_t>(bytes.size()) - 83;
  limit = std::min(limit, last_start + 1);
  for (std::int64_t j = std::max<std::int64_t>(first, 0); j < limit; ++j) {
    const std::uint8_t* p = bytes.data() + j;
    if (p[0] == ' ' && p[1] == 'S' && p[2] == 'e' && p[3] == 'h') packet_size = ReadLE32(p + 79);
  }
  return packet_size;
}

bool ReadChunkRecord(SourceFile& source, ScratchBuffer& record, std::int32_t& record_length) {
  // Work area:  [CR LF] size-text CR LF ...  (10 bytes read, two zero bytes behind them)
  std::uint8_t area[12] = {};
  const std::int64_t area_start = source.Position();
  if (!ReadBlock(source, area, 10)) return false;
  const int start = area[0] == kCr && area[1] == kLf ? 2 : 0;
  int cr = -1;
  for (int i = start; i < 12 && area[i] != 0; ++i) {
    if (area[i] == kCr) {
      cr = i;
      break;
    }
  }
  if (cr < 0) return false;
  const int n = cr - start;
  const std::int32_t size =
      HexValue(std::string_view(reinterpret_cast<const char*>(area + start), n));
  if (size <= 0) return false;  // the last chunk, no digits, or a negative size
  // The byte after the LF that ends the size line, counted from where the work area was read:
  // near the end of the file the read fills less than 10 bytes, and a step back from the
  // position after it could land before the size line and read the same record forever.
  if (!source.SetPosition(area_start + start + n + 2)) return false;
  if (n > 5) return false;
  const auto wanted = static_cast<std::uint32_t>(size);
  if (!record.Reserve(wanted)) return false;
  record_length = size;
  return ReadZeroFilled(source, record, wanted);
}

std::int32_t HttpResponseDecoder::Convert(TargetFile& target, SourceFile& source) {
  std::int32_t error = 0;
  const auto header = ReadHeaderArea(source, error);
  if (header == nullptr) return error;
  LineBuffer line{};
  std::int32_t position = 0;
  std::string content_type;
  std::string transfer_encoding;
  std::int32_t content_length = 0;
  while (ReadLine(*header, line, position)) {
    const std::string_view text = LineText(line);
    if (text.empty()) {
      if (SameTextIgnoringCase(content_type, "application/x-mms-framed")) {
        return ConvertFramedBody(target, source, position);
      }
      if (SameTextIgnoringCase(transfer_encoding, "chunked")) {
        // The chunked body lies in the header area: step over its chunks.
        while (ReadLine(*header, line, position)) {
          const std::int32_t size = HexValue(LineText(line));
          if (size == 0) {
            position = AdvancePosition(position, 2);
            break;
          }
          if (size < 0) break;
          position = AdvancePosition(position, std::int64_t{size} + 2);
          if (position >= kChunkWalkStop) break;
        }
      } else if (content_length != 0) {
        position = AdvancePosition(position, content_length);
      }
      content_type.clear();
      transfer_encoding.clear();
      content_length = 0;
    }
    if (position >= kHeaderRead) return 0;
    std::string_view name, value;
    if (SplitHeaderLine(text, name, value)) {
      if (SameTextIgnoringCase(name, "Content-Length")) {
        content_length = std::max(DecimalValue(value), 0);  // a negative length is ignored
      } else if (SameTextIgnoringCase(name, "Content-Type")) {
        content_type = value;
      } else if (SameTextIgnoringCase(name, "Transfer-Encoding")) {
        transfer_encoding = value;
      }
    }
  }
  return 0;
}

}  // namespace orvanta::convert
