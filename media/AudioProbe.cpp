// Audio files: MP3 (an ID3v2 tag, or MPEG audio frames), AAC (ADTS frames), Ogg (Opus or any
// other codec) and FLAC.
#include <array>

#include "media/Probes.h"
#include "util/ByteReader.h"

namespace orvanta::media {
namespace {

using Bytes = std::span<const std::uint8_t>;
using util::ByteReader;

constexpr std::string_view kAudioType = "audio/";
constexpr std::size_t kMpegAudioHeader = 4;
constexpr std::size_t kAdtsHeader = 7;

struct AudioFrame {
  bool valid = false;
  std::uint32_t length = 0;  // bytes of the whole frame, header included
};

constexpr std::uint16_t kBitrates[5][16] = {
    // kilobits per second; index 0 (free format) and 15 (bad) have no frame length.
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2 I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2 II, III
};
constexpr std::uint32_t kSampleRates[3] = {44100, 48000, 32000};  // MPEG-1; halved for 2, 2.5

/// An MPEG audio frame header (layers I to III of MPEG-1, MPEG-2 and MPEG-2.5) in the four
/// bytes of `h`.
AudioFrame MpegAudioFrame(Bytes h) {
  AudioFrame f;
  if (h.size() < kMpegAudioHeader || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return f;
  const unsigned version = (h[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
  const unsigned layer = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I, 0: reserved
  const unsigned bitrate_index = h[2] >> 4;
  const unsigned rate_index = (h[2] >> 2) & 3;
  const unsigned padding = (h[2] >> 1) & 1;
  if (version == 1 || layer == 0 || rate_index == 3 || (h[3] & 3) == 2) return f;
  const bool mpeg1 = version == 3;
  const unsigned table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
  const std::uint32_t bitrate = kBitrates[table][bitrate_index] * 1000u;
  if (bitrate == 0) return f;
  const std::uint32_t rate = kSampleRates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  if (layer == 3) {
    f.length = (12 * bitrate / rate + padding) * 4;
  } else {
    const std::uint32_t factor = layer == 1 && !mpeg1 ? 72 : 144;
    f.length = factor * bitrate / rate + padding;
  }
  f.valid = true;
  return f;
}

/// An ADTS frame header in the seven bytes of `h`: sync 0xFFF, layer 0, a valid sampling
/// frequency index and a frame length that holds the header.
AudioFrame AdtsFrame(Bytes h) {
  AudioFrame f;
  if (h.size() < kAdtsHeader || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return f;
  if (((h[2] >> 2) & 0x0F) > 12) return f;
  const std::uint32_t length =
      (std::uint32_t{h[3] & 3u} << 11) | (std::uint32_t{h[4]} << 3) | (std::uint32_t{h[5]} >> 5);
  const std::uint32_t header_size = (h[1] & 1) != 0 ? 7 : 9;
  if (length < header_size) return f;
  f.valid = true;
  f.length = length;
  return f;
}

/// A weak frame signature: a valid header at 0 is taken under an audio/ media type, else only
/// with a second valid header of the same stream where the first frame ends. `same` tells
/// whether two header starts belong to one stream.
Recognition AudioFrames(const Body& body, std::size_t header_size, AudioFrame (*parse)(Bytes),
                        bool (*same)(Bytes, Bytes)) {
  ByteReader r(body.bytes);
  if (!r.Fits(0, header_size)) {
    // The bytes there must start a header: the sync byte first.
    if (!body.bytes.empty() && body.bytes[0] != 0xFF) return Recognition::NotMine;
    return Wait(body, header_size);
  }
  const Bytes first = r.Bytes(0, header_size);
  const AudioFrame frame = parse(first);
  if (!frame.valid) return Recognition::NotMine;
  if (StartsWithIgnoringCase(body.content_type, kAudioType)) return Recognition::Mine;
  if (!r.Fits(frame.length, header_size)) return Wait(body, frame.length + header_size);
  const Bytes second = r.Bytes(frame.length, header_size);
  return parse(second).valid && same(first, second) ? Recognition::Mine : Recognition::NotMine;
}

bool SameMpegAudioStream(Bytes a, Bytes b) {
  return (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C);
}

bool SameAdtsStream(Bytes a, Bytes b) {
  return a[1] == b[1] && (a[2] & 0xFC) == (b[2] & 0xFC);
}

// An ID3v2 tag: "ID3", version 2 to 4, a revision, flags and a 28-bit size in four bytes of
// seven bits, then a footer of the header's size when version 4 flags one. ADTS frames right
// after the tag make the stream AAC.
Answer Id3Tagged(const Body& body) {
  constexpr std::size_t kTagHeader = 10;
  const Recognition a = Signature(body, 0, "ID3");
  if (a != Recognition::Mine) return As(a, Format::Mp3);
  ByteReader r(body.bytes);
  if (!r.Fits(0, kTagHeader)) return As(Wait(body, kTagHeader), Format::Mp3);
  const std::uint8_t major = r.U8(3);
  if (major < 2 || major > 4 || r.U8(4) == 0xFF) return kNotMine;
  std::uint32_t size = 0;
  for (std::size_t i = 6; i < kTagHeader; ++i) {
    const std::uint8_t b = r.U8(i);
    if (b >= 0x80) return kNotMine;
    size = size << 7 | b;
  }
  const bool footer = major == 4 && (r.U8(5) & 0x10) != 0;
  const std::size_t audio = kTagHeader + size + (footer ? kTagHeader : 0);
  if (!r.Fits(audio, kAdtsHeader)) {
    if (audio + kAdtsHeader <= body.room) return As(Recognition::NeedMore, Format::Mp3);
    return Mine(Format::Mp3);  // what follows the tag is never seen
  }
  return Mine(AdtsFrame(r.Bytes(audio, kAdtsHeader)).valid ? Format::Aac : Format::Mp3);
}

}  // namespace

Answer ProbeMp3(const Body& body) {
  const Answer tagged = Id3Tagged(body);
  if (tagged.recognition == Recognition::Mine) return tagged;
  const Recognition frames =
      AudioFrames(body, kMpegAudioHeader, MpegAudioFrame, SameMpegAudioStream);
  if (frames == Recognition::Mine) return Mine(Format::Mp3);
  // Either test waiting keeps the body open.
  return tagged.recognition == Recognition::NeedMore ? tagged : As(frames, Format::Mp3);
}

Answer ProbeAac(const Body& body) {
  return As(AudioFrames(body, kAdtsHeader, AdtsFrame, SameAdtsStream), Format::Aac);
}

// Ogg: the first page of a stream ("OggS", version 0, the beginning-of-stream flag); its first
// packet names the codec.
//   0 "OggS" | 4 version | 5 flags | ... | 26 segment count | 27 segment table | first packet
Answer ProbeOgg(const Body& body) {
  constexpr std::size_t kPageHeader = 27;
  constexpr std::string_view kOpusHead = "OpusHead";
  const Recognition a = Signature(body, 0, "OggS");
  if (a != Recognition::Mine) return As(a, Format::Ogg);
  ByteReader r(body.bytes);
  if (!r.Fits(0, 6)) return As(Wait(body, 6), Format::Ogg);
  if (r.U8(4) != 0 || (r.U8(5) & 0x02) == 0) return kNotMine;
  if (!r.Fits(0, kPageHeader)) return As(Wait(body, kPageHeader), Format::Ogg);
  const std::size_t packet = kPageHeader + r.U8(kPageHeader - 1);
  if (!r.Fits(packet, kOpusHead.size())) {
    if (packet + kOpusHead.size() <= body.room) return As(Recognition::NeedMore, Format::Ogg);
    return Mine(Format::Ogg);
  }
  return Mine(At(body.bytes, packet, kOpusHead) ? Format::Opus : Format::Ogg);
}

// FLAC: "fLaC", then the stream information block (type 0, 34 bytes) that must come first;
// the block header's high bit marks the last block.
Answer ProbeFlac(const Body& body) {
  constexpr std::array<std::uint8_t, 4> kStreamInfo = {0x00, 0x00, 0x00, 0x22};
  const Recognition a = Signature(body, 0, "fLaC");
  if (a != Recognition::Mine) return As(a, Format::Flac);
  if (body.bytes.size() < 5) return As(Wait(body, 5), Format::Flac);
  ByteReader r(body.bytes);
  if ((r.U8(4) & 0x7F) != 0) return kNotMine;
  std::array<std::uint8_t, 4> info = kStreamInfo;
  info[0] = r.U8(4);
  return As(Signature(body, 4, info), Format::Flac);
}

}  // namespace orvanta::media
