#include "convert/RtspStreamDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert/HttpResponseDecoder.h"

namespace orvanta::convert {
namespace {

int Base64Value(std::uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

bool StartsWith(const std::uint8_t* bytes, std::string_view text) {
  return std::memcmp(bytes, text.data(), text.size()) == 0;
}

// Reads exactly n bytes; a short read (the end of the file) counts as a failure here.
bool ReadWhole(SourceFile& source, std::uint8_t* bytes, std::uint32_t n) {
  std::uint32_t got = 0;
  return ReadBlock(source, bytes, n, &got) && got == n;
}

// Writes the ASF header carried as ";base64,<text>CR" in the session description that starts at
// `position`. The header area is a zero-terminated byte string.
void WriteDescribedHeader(TargetFile& target, const HeaderBuffer& header, std::int32_t position) {
  const auto* data = reinterpret_cast<const char*>(header.data());
  const std::string_view area(data + position);  // up to the zero byte after the data
  constexpr std::string_view kMarker = ";base64,";
  const auto marker = area.find(kMarker);
  if (marker == std::string_view::npos) return;
  const auto text_start = marker + kMarker.size();
  const auto cr = area.find('\r', text_start);
  if (cr == std::string_view::npos) return;
  const std::size_t n = cr - text_start;
  std::vector<std::uint8_t> decoded(n + 1);
  const auto text = std::span(header.data() + position + text_start, n);
  const std::int32_t count = DecodeBase64(text, decoded, static_cast<std::int32_t>(n));
  WriteBlock(target, decoded.data(), static_cast<std::uint32_t>(count));
}

// Unpacks the "$" frames from `position` on into packet slots of blocksize - 20 bytes.
std::int32_t ConvertFrames(TargetFile& target, SourceFile& source, std::int32_t position,
                           std::int32_t block_size) {
  if (position <= 0) return 0;
  if (!source.SetPosition(position)) return 0;
  const std::int64_t base = target.SeekToEnd();
  if (base < 0) return 0;
  const std::int64_t slot = std::int64_t{block_size} - 20;
  if (slot <= 0) return 0;  // packets would be written over each other or before the base
  // L is 16 bits, so no frame is longer than 65,535 bytes whatever the block size.
  const std::uint32_t longest = static_cast<std::uint32_t>(std::min(block_size, 65535));
  std::vector<std::uint8_t> frame(longest + RtspStreamDecoder::kFrameHeadSize);
  std::vector<std::uint8_t> message(RtspStreamDecoder::kMessageRead + 1);
  std::int64_t frame_count = 0;

  PumpPendingMessages();
  if (!ReadWhole(source, frame.data(), RtspStreamDecoder::kFrameHeadSize)) return 0;
  for (;;) {
    if (frame[0] != '$') {
      // An RTSP message between frames: skip its header block.
      if (!StartsWith(frame.data(), "RTSP/") && !StartsWith(frame.data(), "SET_PARAM")) return 0;
      const std::int64_t message_start = source.Position() - RtspStreamDecoder::kFrameHeadSize;
      if (!source.SetPosition(message_start)) return 0;
      std::fill(message.begin(), message.end(), 0);
      if (!ReadBlock(source, message.data(), RtspStreamDecoder::kMessageRead)) return 0;
      constexpr std::uint8_t kBlockEnd[] = {'\r', '\n', '\r', '\n'};
      const auto end =
          std::search(message.begin(), message.end(), std::begin(kBlockEnd), std::end(kBlockEnd));
      if (end == message.end()) return 0;
      if (!source.SetPosition(message_start + (end - message.begin()) + 4)) return 0;
      if (!ReadWhole(source, frame.data(), RtspStreamDecoder::kFrameHeadSize)) return 0;
      if (frame[0] != '$') return 0;
    }
    const std::uint32_t length = (std::uint32_t{frame[2]} << 8) | frame[3];
    if (length > static_cast<std::uint32_t>(block_size) || length <= 16) return 0;
    const std::uint32_t rest = length - 16;
    if (!ReadWhole(source, frame.data(), rest)) return 0;
    const auto packet = std::find(frame.begin(), frame.begin() + rest, 0x82);
    const auto skipped = static_cast<std::uint32_t>(packet - frame.begin());
    WriteBlockAt(target, base + frame_count * slot, frame.data() + skipped, rest - skipped);
    ++frame_count;
    PumpPendingMessages();
    if (!ReadWhole(source, frame.data(), RtspStreamDecoder::kFrameHeadSize)) return 0;
  }
}

}  // namespace

std::int32_t DecodeBase64(std::span<const std::uint8_t> text, std::span<std::uint8_t> out,
                          std::int32_t limit) {
  const std::size_t n = text.size();
  std::size_t count = 0;
  auto at = [&](std::size_t i) -> std::uint8_t { return i < n ? text[i] : 0; };
  if (n >= 3 && out.size() >= n + 1) {
    for (std::size_t start = 0; start + 3 <= n; start += 4) {
      const int c0 = Base64Value(at(start));
      const int c1 = Base64Value(at(start + 1));
      out[count++] = static_cast<std::uint8_t>(c0 * 4 + c1 / 16);
      if (at(start + 2) == '=') break;
      const int c2 = Base64Value(at(start + 2));
      out[count++] = static_cast<std::uint8_t>((c1 * 16 + c2 / 4) % 256);
      if (at(start + 3) == '=') break;
      const int c3 = Base64Value(at(start + 3));
      out[count++] = static_cast<std::uint8_t>((c2 * 64 + c3) % 256);
      if (static_cast<std::int64_t>(count) + 5 >= limit) break;
    }
  }
  if (count < out.size()) out[count] = 0;
  return static_cast<std::int32_t>(count);
}

std::int32_t RtspStreamDecoder::Convert(TargetFile& target, SourceFile& source) {
  std::int32_t error = 0;
  const auto header = ReadHeaderArea(source, error);
  if (header == nullptr) return error;
  LineBuffer line{};
  std::int32_t position = 0;
  std::string content_type;
  std::int32_t content_length = 0;
  std::int32_t block_size = 0;  // kept across header blocks
  while (ReadLine(*header, line, position)) {
    const std::string_view text(line.data());
    if (text.empty()) {
      if (SameTextIgnoringCase(content_type, "application/sdp")) {
        WriteDescribedHeader(target, *header, position);
        position = AdvancePosition(position, content_length);
        content_length = 0;
      } else if (SameTextIgnoringCase(content_type, "application/x-rtsp-packetpair")) {
        position = AdvancePosition(position, content_length);
        content_length = 0;
      } else {
        const auto at = static_cast<std::size_t>(position);
        if ((*header)[at] == '$' && (*header)[at + 1] == 0 && block_size != 0) {
          return ConvertFrames(target, source, position, block_size);
        }
        content_length = 0;
      }
      content_type.clear();
    }
    if (position >= kHeaderRead) return 0;
    std::string_view name, value;
    if (SplitHeaderLine(text, name, value)) {
      if (SameTextIgnoringCase(name, "Content-Length")) {
        content_length = std::max(DecimalValue(value), 0);  // a negative length is ignored
      } else if (SameTextIgnoringCase(name, "blocksize")) {
        block_size = std::max(DecimalValue(value), 0);  // a negative size is taken as none
      } else if (SameTextIgnoringCase(name, "Content-Type")) {
        content_type = value;
      }
    }
  }
  return 0;
}

}  // namespace orvanta::convert
