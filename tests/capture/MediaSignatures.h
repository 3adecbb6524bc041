#pragma once  // Small well-formed first bytes of each media family, for the recognition tests and
              // the fuzz seeds.

#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/support/DatagramBuilder.h"

namespace orvanta::test::media {

inline std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::vector<std::uint8_t> Fill(std::uint8_t byte, std::size_t n) {
  return std::vector<std::uint8_t>(n, byte);
}

inline std::vector<std::uint8_t> BE32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

/// An FLV file header: signature, version 1, audio and video flags, its size, then the first
/// previous-tag size.
inline std::vector<std::uint8_t> FlvHeader() {
  return Join({TextBytes("FLV"), {1, 5}, BE32(9), BE32(0)});
}

/// The first bytes of a SWF movie: `signature` ("FWS", "CWS" or "ZWS"), the version, the
/// file length.
inline std::vector<std::uint8_t> SwfHeader(std::string_view signature, std::uint8_t version) {
  return Join({TextBytes(signature), {version}, {0x40, 0x1F, 0, 0}});
}

/// An ASF header object's GUID, its 64-bit size and the start of its child count.
inline std::vector<std::uint8_t> AsfHeaderObject() {
  return Join({{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62,
                0xCE, 0x6C},
               {0x00, 0x10, 0, 0, 0, 0, 0, 0},
               {6, 0, 0, 0}});
}

/// A 24-byte "ftyp" box with `brand` as the major brand, then a free box's start.
inline std::vector<std::uint8_t> Ftyp(std::string_view brand, std::uint32_t size = 24) {
  return Join({BE32(size),
               TextBytes("ftyp"),
               TextBytes(brand),
               {0, 0, 2, 0},
               TextBytes("isomiso2"),
               BE32(8),
               TextBytes("free")});
}

inline std::vector<std::uint8_t> Styp() {
  return Join(
      {BE32(24), TextBytes("styp"), TextBytes("msdh"), {0, 0, 0, 0}, TextBytes("msdhmsix")});
}

inline std::vector<std::uint8_t> Moof() {
  return Join(
      {BE32(104), TextBytes("moof"), BE32(16), TextBytes("mfhd"), {0, 0, 0, 0, 0, 0, 0, 1}});
}

/// An EBML header whose children are the version elements and, when `doc_type` is not empty,
/// a DocType element holding it.
inline std::vector<std::uint8_t> Ebml(std::string_view doc_type) {
  std::vector<std::uint8_t> children = {0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01,
                                        0x42, 0xF2, 0x81, 0x04, 0x42, 0xF3, 0x81, 0x08};
  if (!doc_type.empty()) {
    children = Join({children,
                     {0x42, 0x82, static_cast<std::uint8_t>(0x80 | doc_type.size())},
                     TextBytes(doc_type)});
  }
  children = Join({children, {0x42, 0x87, 0x81, 0x02, 0x42, 0x85, 0x81, 0x02}});
  return Join({{0x1A, 0x45, 0xDF, 0xA3, static_cast<std::uint8_t>(0x80 | children.size())},
               children,
               {0x18, 0x53, 0x80, 0x67}});  // the Segment element's id follows
}

/// Transport stream packets: `packets` of 188 bytes, each starting with the sync byte.
inline std::vector<std::uint8_t> TsPackets(std::size_t packets) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < packets; ++i) {
    out.push_back(0x47);
    const auto rest = Fill(static_cast<std::uint8_t>(0x10 + i), 187);
    out.insert(out.end(), rest.begin(), rest.end());
  }
  return out;
}

/// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, no padding: a 417-byte frame.
inline const std::vector<std::uint8_t> kMp3Header = {0xFF, 0xFB, 0x90, 0x64};
inline constexpr std::size_t kMp3FrameLength = 417;

inline std::vector<std::uint8_t> Mp3Frames(std::size_t frames) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < frames; ++i) {
    out.insert(out.end(), kMp3Header.begin(), kMp3Header.end());
    const auto rest = Fill(0x55, kMp3FrameLength - kMp3Header.size());
    out.insert(out.end(), rest.begin(), rest.end());
  }
  return out;
}

/// ADTS, AAC LC, 44.1 kHz, two channels, no CRC: 100-byte frames.
inline constexpr std::size_t kAdtsFrameLength = 100;
inline std::vector<std::uint8_t> AdtsFrames(std::size_t frames, std::uint8_t rate_index = 4) {
  std::vector<std::uint8_t> out(frames * kAdtsFrameLength, 0x21);
  for (std::size_t i = 0; i < frames; ++i) {
    std::uint8_t* h = out.data() + i * kAdtsFrameLength;
    h[0] = 0xFF;
    h[1] = 0xF1;
    h[2] = static_cast<std::uint8_t>(0x40 | (rate_index << 2));
    h[3] = 0x80;
    h[4] = static_cast<std::uint8_t>(kAdtsFrameLength >> 3);
    h[5] = static_cast<std::uint8_t>(((kAdtsFrameLength & 7) << 5) | 0x1F);
    h[6] = 0xFC;
  }
  return out;
}

/// An ID3v2.3 tag of `size` bytes of frames (zeros), header included before them.
inline std::vector<std::uint8_t> Id3(std::uint32_t size) {
  return Join(
      {TextBytes("ID3"),
       {3, 0, 0, static_cast<std::uint8_t>((size >> 21) & 0x7F),
        static_cast<std::uint8_t>((size >> 14) & 0x7F),
        static_cast<std::uint8_t>((size >> 7) & 0x7F), static_cast<std::uint8_t>(size & 0x7F)},
       Fill(0, size)});
}

/// The first Ogg page of a stream whose one packet starts with `packet`.
inline std::vector<std::uint8_t> OggFirstPage(std::string_view packet) {
  return Join({TextBytes("OggS"),
               {0, 0x02},
               Fill(0, 8),
               {1, 2, 3, 4},
               Fill(0, 4),
               Fill(0, 4),
               {1, static_cast<std::uint8_t>(packet.size())},
               TextBytes(packet)});
}

inline std::vector<std::uint8_t> Flac() {
  return Join({TextBytes("fLaC"), {0x80, 0x00, 0x00, 0x22}, Fill(0x11, 34)});
}

}  // namespace orvanta::test::media
