#include "convert/RtspStreamDecoder.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "convert/HeaderArea.h"
#include "util/Ascii.h"
#include "util/Base64.h"
#include "util/ByteReader.h"

namespace orvanta::convert {
namespace {

using util::ByteReader;

constexpr std::string_view kBase64Marker = ";base64,";
constexpr std::uint8_t kFrameStart = '$';
constexpr std::uint8_t kAsfPacketStart = 0x82;  // the first byte of an ASF data packet
// The RTP header and the 4 bytes after it: counted in L, not part of the packet.
constexpr std::uint32_t kFrameOverhead = 16;
// The frame length L is 16 bits, so no frame is longer than this whatever the block size.
constexpr std::uint32_t kLongestFrame = 65535;
// A packet slot is the block size less the 20 bytes of a frame's head.
constexpr std::int64_t kSlotOverhead = 20;

// Reads exactly n bytes; a short read (the end of the file) counts as a failure here.
bool ReadWhole(SourceFile& source, std::uint8_t* bytes, std::uint32_t n) {
  std::uint32_t got = 0;
  return ReadBlock(source, bytes, n, &got) && got == n;
}

// Writes the ASF header carried as ";base64,<text>CR" in the session description that starts at
// `position`. The header area is a zero-terminated byte string.
void WriteDescribedHeader(TargetFile& target, const HeaderBuffer& header, std::int32_t position) {
  ByteReader all(header);
  const auto at = static_cast<std::size_t>(position);
  const std::size_t zero = all.Find(at, std::uint8_t{0});  // the buffer always ends in zeros
  if (zero == ByteReader::kNotFound) return;
  ByteReader area = all.Sub(at, zero - at);
  const std::size_t marker = area.Find(0, util::AsBytes(kBase64Marker));
  if (marker == ByteReader::kNotFound) return;
  const std::size_t text_start = marker + kBase64Marker.size();
  const std::size_t cr = area.Find(text_start, std::uint8_t{'\r'});
  if (cr == ByteReader::kNotFound) return;
  const auto text = area.Bytes(text_start, cr - text_start);
  if (!area.ok()) return;
  std::vector<std::uint8_t> decoded(text.size() + 1);
  const std::int32_t count =
      util::DecodeBase64(text, decoded, static_cast<std::int32_t>(text.size()));
  WriteBlock(target, decoded.data(), static_cast<std::uint32_t>(count));
}

// Unpacks the "$" frames from `position` on into packet slots of blocksize - 20 bytes.
std::int32_t ConvertFrames(TargetFile& target, SourceFile& source, std::int32_t position,
                           std::int32_t block_size) {
  constexpr std::uint32_t kHeadSize = RtspStreamDecoder::kFrameHeadSize;
  if (position <= 0) return 0;
  if (!source.SetPosition(position)) return 0;
  const std::int64_t base = target.SeekToEnd();
  if (base < 0) return 0;
  // A slot of 0 bytes or fewer would put packets over each other or before the base; one
  // beyond the bound would only spread them over a huge sparse file.
  const std::int64_t slot = UsableAsfPacketSize(
      static_cast<std::int32_t>(std::max<std::int64_t>(block_size - kSlotOverhead, 0)));
  if (slot == 0) return 0;
  const std::uint32_t longest = std::min(static_cast<std::uint32_t>(block_size), kLongestFrame);
  std::vector<std::uint8_t> frame(longest + kHeadSize);
  std::vector<std::uint8_t> message(RtspStreamDecoder::kMessageRead + 1);
  const auto head_bytes = std::span<const std::uint8_t>(frame).first(kHeadSize);
  std::int64_t frame_count = 0;

  PumpPendingMessages();
  if (!ReadWhole(source, frame.data(), kHeadSize)) return 0;
  for (;;) {
    ByteReader head(head_bytes);
    if (head.U8(0) != kFrameStart) {
      // An RTSP message between frames: skip its header block.
      if (!head.StartsWith(0, util::AsBytes("RTSP/")) &&
          !head.StartsWith(0, util::AsBytes("SET_PARAM"))) {
        return 0;
      }
      const std::int64_t message_start = source.Position() - kHeadSize;
      if (!source.SetPosition(message_start)) return 0;
      std::fill(message.begin(), message.end(), 0);
      if (!ReadBlock(source, message.data(), RtspStreamDecoder::kMessageRead)) return 0;
      const std::size_t end = ByteReader(message).Find(0, util::AsBytes("\r\n\r\n"));
      if (end == ByteReader::kNotFound) return 0;
      if (!source.SetPosition(message_start + static_cast<std::int64_t>(end) + 4)) return 0;
      if (!ReadWhole(source, frame.data(), kHeadSize)) return 0;
      head = ByteReader(head_bytes);
      if (head.U8(0) != kFrameStart) return 0;
    }
    const std::uint32_t length = head.BE16(2);
    if (!head.ok() || length > static_cast<std::uint32_t>(block_size) || length <= kFrameOverhead) {
      return 0;
    }
    const std::uint32_t rest = length - kFrameOverhead;
    if (!ReadWhole(source, frame.data(), rest)) return 0;
    ByteReader body(std::span<const std::uint8_t>(frame).first(rest));
    std::size_t skipped = body.Find(0, kAsfPacketStart);
    if (skipped == ByteReader::kNotFound) skipped = rest;  // no packet: its slot stays empty
    const auto packet = body.Bytes(skipped, rest - skipped);
    WritePacketAt(target, base + frame_count * slot, packet.data(),
                  static_cast<std::uint32_t>(packet.size()));
    ++frame_count;
    PumpPendingMessages();
    if (!ReadWhole(source, frame.data(), kHeadSize)) return 0;
  }
}

// The header blocks of the conversation: a session description's ASF header is written at the
// end of its block; the data phase starts after the block that the first "$" frame follows.
class ConversationBlocks final : public HeaderBlockHandler {
 public:
  ConversationBlocks(TargetFile& target, const HeaderBuffer& header)
      : target_(target), header_(header) {}

  void OnField(std::string_view name, std::string_view value) override {
    if (util::EqualsNoCase(name, "blocksize")) {
      block_size_ = std::max(DecimalValue(value), 0);  // a negative size is taken as none
    }
  }
  bool OnBlockEnd(const HeaderBlock& block, std::int32_t& position) override {
    if (util::EqualsNoCase(block.ContentType, "application/sdp")) {
      WriteDescribedHeader(target_, header_, position);
      position = AdvancePosition(position, block.ContentLength);
    } else if (util::EqualsNoCase(block.ContentType, "application/x-rtsp-packetpair")) {
      position = AdvancePosition(position, block.ContentLength);
    } else {
      ByteReader r(header_);
      const auto at = static_cast<std::size_t>(position);
      if (r.U8(at) == kFrameStart && r.U8(at + 1) == 0 && r.ok() && block_size_ != 0) {
        frames_ = position;
        return false;
      }
    }
    return true;
  }

  /// Where the frames start, or -1 when they do not.
  [[nodiscard]] std::int32_t Frames() const { return frames_; }
  /// The last block size named, kept across blocks.
  [[nodiscard]] std::int32_t BlockSize() const { return block_size_; }

 private:
  TargetFile& target_;
  const HeaderBuffer& header_;
  std::int32_t block_size_ = 0;
  std::int32_t frames_ = -1;
};

}  // namespace

std::int32_t RtspStreamDecoder::Convert(TargetFile& target, SourceFile& source) {
  std::int32_t error = 0;
  const auto header = ReadHeaderArea(source, error);
  if (header == nullptr) return error;
  ConversationBlocks blocks(target, *header);
  WalkHeaderBlocks(*header, blocks);
  if (blocks.Frames() >= 0)
    return ConvertFrames(target, source, blocks.Frames(), blocks.BlockSize());
  return 0;
}

}  // namespace orvanta::convert
