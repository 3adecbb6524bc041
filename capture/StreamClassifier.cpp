#include "capture/StreamClassifier.h"

#include <algorithm>
#include <array>

#include "util/ByteReader.h"

namespace orvanta::capture {
namespace {

using Bytes = std::span<const std::uint8_t>;
using util::ByteReader;

constexpr std::string_view kHttpStart = "HTTP/";
constexpr std::string_view kRtspStart = "RTSP/1.";
constexpr std::string_view kRtspSuccess = "200 ";
constexpr std::size_t kRtspStatusAt = 9;  // after "RTSP/1.x "
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kFlv = "FLV\x01";
constexpr std::string_view kSwf = "CWS";
constexpr std::uint8_t kMaxSwfVersion = 12;
constexpr std::size_t kFramedAsfHeaderAt = 12;  // "$", type, length, eight framing bytes
constexpr std::array<std::uint8_t, 16> kAsfHeaderGuid = {
    0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr std::string_view kMmsContentType = "Content-Type: application/vnd.ms.wms-hdr.asfv1";
constexpr std::string_view kFlashContentType = "application/x-shockwave-flash";
constexpr std::string_view kAudioContentType = "audio/";

constexpr std::u16string_view kFlvExtension = u".flv";
constexpr std::u16string_view kSwfExtension = u".swf";
constexpr std::u16string_view kWmvExtension = u".wmv";
constexpr std::u16string_view kMp4Extension = u".mp4";
constexpr std::u16string_view kMovExtension = u".mov";
constexpr std::u16string_view kM4aExtension = u".m4a";
constexpr std::u16string_view k3gpExtension = u".3gp";
constexpr std::u16string_view kSegmentExtension = u".m4s";
constexpr std::u16string_view kWebmExtension = u".webm";
constexpr std::u16string_view kMkvExtension = u".mkv";
constexpr std::u16string_view kTsExtension = u".ts";
constexpr std::u16string_view kMp3Extension = u".mp3";
constexpr std::u16string_view kAacExtension = u".aac";
constexpr std::u16string_view kOggExtension = u".ogg";
constexpr std::u16string_view kOpusExtension = u".opus";
constexpr std::u16string_view kFlacExtension = u".flac";
constexpr std::u16string_view kHlsExtension = u".m3u8";
constexpr std::u16string_view kDashExtension = u".mpd";

Bytes AsBytes(std::string_view text) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

bool At(Bytes gathered, std::size_t pos, Bytes signature) {
  return ByteReader(gathered).StartsWith(pos, signature);
}

bool At(Bytes gathered, std::size_t pos, std::string_view signature) {
  return At(gathered, pos, AsBytes(signature));
}

/// FirstData read as NUL-terminated text: the bytes before the first zero.
Bytes AsText(Bytes gathered) {
  const auto nul = std::find(gathered.begin(), gathered.end(), std::uint8_t{0});
  return gathered.first(static_cast<std::size_t>(nul - gathered.begin()));
}

constexpr std::size_t kNotFound = ByteReader::kNotFound;

std::size_t Find(Bytes text, std::string_view needle) {
  return ByteReader(text).Find(0, AsBytes(needle));
}

Bytes Gathered(std::span<const std::uint8_t, kFirstDataSize> first_data,
               std::uint32_t received_end) {
  return Bytes(first_data).first(std::min<std::size_t>(received_end, kFirstDataLimit));
}

char Lower(std::uint8_t c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

constexpr std::string_view kContentLength = "\r\ncontent-length:";
constexpr int kMaxLengthDigits = 18;  // fits an int64 whatever the digits

/// The value of the first Content-Length field of `header` (the header block without its
/// closing empty line, after the status line), -1 when none or not a plain decimal number.
std::int64_t ContentLengthOf(Bytes header) {
  const auto* name = reinterpret_cast<const std::uint8_t*>(kContentLength.data());
  const auto hit = std::search(header.begin(), header.end(), name, name + kContentLength.size(),
                               [](std::uint8_t a, std::uint8_t b) { return Lower(a) == b; });
  if (hit == header.end()) return -1;
  std::size_t at = static_cast<std::size_t>(hit - header.begin()) + kContentLength.size();
  while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) ++at;
  std::int64_t value = 0;
  int digits = 0;
  for (; at < header.size() && header[at] >= '0' && header[at] <= '9'; ++at) {
    if (++digits > kMaxLengthDigits) return -1;
    value = value * 10 + (header[at] - '0');
  }
  while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) ++at;
  if (digits == 0 || (at < header.size() && header[at] != '\r')) return -1;
  return value;
}

bool StartsWithIgnoringCase(Bytes text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

/// The media type of the first Content-Type field of a header block (the field name in any
/// case), without blanks and parameters; empty when there is none.
Bytes ContentType(Bytes header) {
  constexpr std::string_view kName = "content-type:";
  std::size_t line = 0;
  while (line < header.size()) {
    const std::size_t cr = ByteReader(header).Find(line, AsBytes("\r\n"));
    const std::size_t end = cr == kNotFound ? header.size() : cr;
    const Bytes field = header.subspan(line, end - line);
    if (StartsWithIgnoringCase(field, kName)) {
      std::size_t v = kName.size();
      while (v < field.size() && (field[v] == ' ' || field[v] == '\t')) ++v;
      std::size_t e = v;
      while (e < field.size() && field[e] != ';' && field[e] != ' ' && field[e] != '\t') ++e;
      return field.subspan(v, e - v);
    }
    line = end + 2;
  }
  return {};
}

bool ContentTypeIs(Bytes header, std::string_view type) {
  const Bytes t = ContentType(header);
  return t.size() == type.size() && StartsWithIgnoringCase(t, type);
}

bool ContentTypeStartsWith(Bytes header, std::string_view prefix) {
  return StartsWithIgnoringCase(ContentType(header), prefix);
}

// ---- The body tests ----

/// What a test sees of one response.
struct Body {
  Bytes header;      // status line to the blank line
  Bytes bytes;       // the body bytes gathered so far
  std::size_t room;  // body bytes that can ever be gathered
};

struct Answer {
  Recognition recognition = Recognition::NotMine;
  std::u16string_view extension = {};  // empty: the row's extension
};

constexpr Answer kNotMine{Recognition::NotMine};
constexpr Answer kMine{Recognition::Mine};

/// The answer when a test needs the body bytes before `end`, which are not all there yet:
/// NeedMore while they can still arrive, NotMine when they lie past the room.
Answer Wait(const Body& body, std::size_t end) {
  return end <= body.room ? Answer{Recognition::NeedMore} : kNotMine;
}

/// `signature` at body offset `pos`, judged on the bytes that are there.
Answer Signature(const Body& body, std::size_t pos, Bytes signature) {
  const std::size_t have =
      pos >= body.bytes.size() ? 0 : std::min(signature.size(), body.bytes.size() - pos);
  if (!std::equal(
          signature.begin(), signature.begin() + static_cast<std::ptrdiff_t>(have),
          body.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(pos, body.bytes.size()))))
    return kNotMine;
  return have == signature.size() ? kMine : Wait(body, pos + signature.size());
}

Answer Signature(const Body& body, std::size_t pos, std::string_view signature) {
  return Signature(body, pos, AsBytes(signature));
}

Answer IsFlv(const Body& body) {
  return Signature(body, 0, kFlv);
}

Answer IsSwf(const Body& body) {
  const Answer a = Signature(body, 0, kSwf);
  if (a.recognition != Recognition::Mine) return a;
  if (body.bytes.size() < 4) return Wait(body, 4);
  return body.bytes[3] <= kMaxSwfVersion ? kMine : kNotMine;
}

Answer IsAsf(const Body& body) {
  return Signature(body, 0, kAsfHeaderGuid);
}

bool HasMmsContentType(Bytes text) {
  return Find(text, kMmsContentType) != kNotFound;
}

// The MMS content type anywhere in the response's text: the header block, or the body up to
// its first zero byte. The field never spans the two (it holds no line break).
Answer IsMms(const Body& body) {
  return HasMmsContentType(body.header) || HasMmsContentType(AsText(body.bytes)) ? kMine : kNotMine;
}

// A response whose header names the MMS content type is an MMS reply even when its body is a
// "$H" record: on such a keep-alive connection further HTTP replies follow, which the "$"
// framing cannot read. Only the header counts.
Answer IsFramedAsf(const Body& body) {
  if (HasMmsContentType(body.header)) return kNotMine;
  const Answer a = Signature(body, 0, "$");
  if (a.recognition != Recognition::Mine) return a;
  return Signature(body, kFramedAsfHeaderAt, kAsfHeaderGuid);
}

// ISO base media boxes. A box starts with its 32-bit size and its four-character type.
constexpr std::uint32_t kMinFtypSize = 16;  // size, type, major brand, minor version
constexpr std::uint32_t kMaxLeadBoxSize = 4096;

bool PrintableFourCc(Bytes b) {
  return b.size() == 4 &&
         std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

/// A leading box of `type`, its size in [min_size, kMaxLeadBoxSize], with a printable brand at
/// 8 when `brand` is set. The size and type are judged as soon as their bytes are there.
Answer LeadBox(const Body& body, std::string_view type, std::uint32_t min_size, bool brand) {
  ByteReader r(body.bytes);
  if (r.Fits(0, 4)) {
    const std::uint32_t size = r.BE32(0);
    if (size < min_size || size > kMaxLeadBoxSize || size % 4 != 0) return kNotMine;
  } else if (!body.bytes.empty() && body.bytes[0] != 0) {
    return kNotMine;  // a size of 4096 at most starts with a zero byte
  }
  const Answer a = Signature(body, 4, type);
  if (a.recognition != Recognition::Mine || !brand) return a;
  if (!r.Fits(8, 4)) return Wait(body, 12);
  return PrintableFourCc(r.Bytes(8, 4)) ? kMine : kNotMine;
}

Answer IsMp4(const Body& body) {
  const Answer a = LeadBox(body, "ftyp", kMinFtypSize, true);
  if (a.recognition != Recognition::Mine) return a;
  const Bytes brand = body.bytes.subspan(8, 4);
  if (At(brand, 0, "qt  ")) return {Recognition::Mine, kMovExtension};
  if (At(brand, 0, "M4A ")) return {Recognition::Mine, kM4aExtension};
  if (At(brand, 0, "3gp")) return {Recognition::Mine, k3gpExtension};
  return {Recognition::Mine, kMp4Extension};
}

// A media segment of a fragmented stream: a segment type box, or a movie fragment whose first
// child is its header box.
Answer IsMp4Segment(const Body& body) {
  const Answer styp = LeadBox(body, "styp", kMinFtypSize, true);
  if (styp.recognition != Recognition::NotMine) return styp;
  constexpr std::uint32_t kMinMoofSize = 24;  // its header and a 16-byte fragment header box
  const Answer moof = LeadBox(body, "moof", kMinMoofSize, false);
  if (moof.recognition != Recognition::Mine) return moof;
  return Signature(body, 12, "mfhd");
}

// EBML: the header element, then its children, walked one after another within its size.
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

Bytes WithoutTrailingZeros(Bytes b) {
  while (!b.empty() && b.back() == 0) b = b.first(b.size() - 1);
  return b;
}

Answer IsEbml(const Body& body) {
  const Answer magic = Signature(body, 0, kEbmlMagic);
  if (magic.recognition != Recognition::Mine) return magic;
  ByteReader r(body.bytes);
  // The number of `max_length` bytes at most at `pos`: its length, or 0 with `answer` set to
  // what the bytes there allow.
  Answer answer = kNotMine;
  const auto number_at = [&](std::size_t pos, std::size_t max_length) -> std::size_t {
    if (!r.Fits(pos, 1)) {
      answer = Wait(body, pos + 1);
      return 0;
    }
    const std::size_t length = VarIntLength(r.U8(pos), max_length);
    if (length == 0) {
      answer = kNotMine;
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
  if (size_length == 0) return answer;
  const VarInt header_size = ReadVarInt(r, pos, size_length, false);
  if (header_size.all_ones || header_size.value > kMaxEbmlHeaderSize) return kNotMine;
  pos += size_length;
  const std::size_t header_end = pos + static_cast<std::size_t>(header_size.value);
  // Each child takes at least two bytes, so the walk ends within the header's size.
  while (pos < header_end) {
    const std::size_t id_length = number_at(pos, 4);
    if (id_length == 0) return answer;
    const VarInt id = ReadVarInt(r, pos, id_length, true);
    const std::size_t at_size = pos + id_length;
    const std::size_t size_bytes = number_at(at_size, 8);
    if (size_bytes == 0) return answer;
    const VarInt data_size = ReadVarInt(r, at_size, size_bytes, false);
    const std::size_t data = at_size + size_bytes;
    if (data > header_end || data_size.all_ones || data_size.value > header_end - data)
      return kNotMine;
    const std::size_t data_end = data + static_cast<std::size_t>(data_size.value);
    if (id.value == kDocTypeId) {
      if (data_size.value > kMaxDocTypeSize) return kNotMine;
      if (!r.Fits(data, data_end - data)) return Wait(body, data_end);
      const Bytes doc_type = WithoutTrailingZeros(r.Bytes(data, data_end - data));
      const auto is = [&](std::string_view name) {
        return doc_type.size() == name.size() && At(doc_type, 0, name);
      };
      if (is("webm")) return {Recognition::Mine, kWebmExtension};
      if (is("matroska")) return {Recognition::Mine, kMkvExtension};
      return kNotMine;
    }
    pos = data_end;
  }
  // No DocType: EBML's default is "matroska".
  return {Recognition::Mine, kMkvExtension};
}

// MPEG transport stream: 188-byte packets, each starting with the sync byte.
Answer IsTransportStream(const Body& body) {
  constexpr std::uint8_t kSync = 0x47;
  constexpr std::size_t kPacket = 188;
  for (std::size_t pos = 0; pos <= 2 * kPacket; pos += kPacket) {
    if (pos >= body.bytes.size()) return Wait(body, 2 * kPacket + 1);
    if (body.bytes[pos] != kSync) return kNotMine;
  }
  return kMine;
}

// MPEG audio frame headers (layers I to III of MPEG-1, MPEG-2 and MPEG-2.5).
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

/// The frame header in the four bytes of `h`.
AudioFrame MpegAudioFrame(Bytes h) {
  AudioFrame f;
  if (h.size() < 4 || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return f;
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
  if (h.size() < 7 || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return f;
  if (((h[2] >> 2) & 0x0F) > 12) return f;
  const std::uint32_t length =
      (std::uint32_t{h[3] & 3u} << 11) | (std::uint32_t{h[4]} << 3) | (std::uint32_t{h[5]} >> 5);
  const std::uint32_t header_size = (h[1] & 1) != 0 ? 7 : 9;
  if (length < header_size) return f;
  f.valid = true;
  f.length = length;
  return f;
}

/// A weak frame signature: a valid header at 0 is taken under an audio/ content type, else
/// only with a second valid header of the same stream where the first frame ends. `same`
/// tells whether two header starts belong to one stream.
Answer AudioFrames(const Body& body, std::size_t header_size, AudioFrame (*parse)(Bytes),
                   bool (*same)(Bytes, Bytes)) {
  ByteReader r(body.bytes);
  if (!r.Fits(0, header_size)) {
    // The bytes there must start a header: the sync byte first.
    if (!body.bytes.empty() && body.bytes[0] != 0xFF) return kNotMine;
    return Wait(body, header_size);
  }
  const Bytes first = r.Bytes(0, header_size);
  const AudioFrame frame = parse(first);
  if (!frame.valid) return kNotMine;
  if (ContentTypeStartsWith(body.header, kAudioContentType)) return kMine;
  if (!r.Fits(frame.length, header_size)) return Wait(body, frame.length + header_size);
  const Bytes second = r.Bytes(frame.length, header_size);
  return parse(second).valid && same(first, second) ? kMine : kNotMine;
}

bool SameMpegAudioStream(Bytes a, Bytes b) {
  return (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C);
}

bool SameAdtsStream(Bytes a, Bytes b) {
  return a[1] == b[1] && (a[2] & 0xFC) == (b[2] & 0xFC);
}

Answer IsMpegAudio(const Body& body) {
  return AudioFrames(body, 4, MpegAudioFrame, SameMpegAudioStream);
}

Answer IsAdts(const Body& body) {
  return AudioFrames(body, 7, AdtsFrame, SameAdtsStream);
}

// An ID3v2 tag: "ID3", version 2 to 4, a revision, flags and a 28-bit size in four bytes of
// seven bits. ADTS frames right after the tag make the stream AAC.
Answer IsId3Audio(const Body& body) {
  constexpr std::size_t kTagHeader = 10;
  const Answer a = Signature(body, 0, "ID3");
  if (a.recognition != Recognition::Mine) return a;
  ByteReader r(body.bytes);
  if (!r.Fits(0, kTagHeader)) return Wait(body, kTagHeader);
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
  constexpr std::size_t kAdtsHeader = 7;
  if (!r.Fits(audio, kAdtsHeader)) {
    if (audio + kAdtsHeader <= body.room) return {Recognition::NeedMore};
    return {Recognition::Mine, kMp3Extension};  // what follows the tag is never seen
  }
  return {Recognition::Mine,
          AdtsFrame(r.Bytes(audio, kAdtsHeader)).valid ? kAacExtension : kMp3Extension};
}

// Ogg: the first page of a stream ("OggS", version 0, the beginning-of-stream flag); its first
// packet names the codec.
Answer IsOgg(const Body& body) {
  constexpr std::size_t kPageHeader = 27;  // then the segment count's table
  const Answer a = Signature(body, 0, "OggS");
  if (a.recognition != Recognition::Mine) return a;
  ByteReader r(body.bytes);
  if (!r.Fits(0, 6)) return Wait(body, 6);
  if (r.U8(4) != 0 || (r.U8(5) & 0x02) == 0) return kNotMine;
  if (!r.Fits(0, kPageHeader)) return Wait(body, kPageHeader);
  const std::size_t packet = kPageHeader + r.U8(kPageHeader - 1);
  constexpr std::string_view kOpusHead = "OpusHead";
  if (!r.Fits(packet, kOpusHead.size())) {
    if (packet + kOpusHead.size() <= body.room) return {Recognition::NeedMore};
    return {Recognition::Mine, kOggExtension};
  }
  return {Recognition::Mine, At(body.bytes, packet, kOpusHead) ? kOpusExtension : kOggExtension};
}

// FLAC: "fLaC", then the stream information block (type 0, 34 bytes) that must come first.
Answer IsFlac(const Body& body) {
  constexpr std::array<std::uint8_t, 4> kStreamInfo = {0x00, 0x00, 0x00, 0x22};
  const Answer a = Signature(body, 0, "fLaC");
  if (a.recognition != Recognition::Mine) return a;
  if (body.bytes.size() < 5) return Wait(body, 5);
  // The block header's high bit marks the last block; the rest must be the 34-byte type 0.
  ByteReader r(body.bytes);
  if ((r.U8(4) & 0x7F) != 0) return kNotMine;
  std::array<std::uint8_t, 4> info = kStreamInfo;
  info[0] = r.U8(4);
  return Signature(body, 4, info);
}

// SWF beyond the compressed movies of old: "FWS" and "ZWS" up to version 12 by their bytes,
// and all three at any version when the response names the Flash content type.
Answer IsOtherSwf(const Body& body) {
  Answer a = Signature(body, 0, "FWS");
  if (a.recognition == Recognition::NotMine) a = Signature(body, 0, "ZWS");
  if (a.recognition == Recognition::NotMine) a = Signature(body, 0, "CWS");
  if (a.recognition != Recognition::Mine) return a;
  if (ContentTypeIs(body.header, kFlashContentType)) return kMine;
  if (body.bytes[0] == 'C') return kNotMine;  // the compressed test has judged it
  if (body.bytes.size() < 4) return Wait(body, 4);
  return body.bytes[3] <= kMaxSwfVersion ? kMine : kNotMine;
}

// HLS playlists and DASH manifests: the media type the header names, else "#EXTM3U" or an MPD
// root element (with or without a namespace prefix, after XML declarations and comments) first,
// after an optional UTF-8 byte-order mark and white space.
Answer IsManifest(const Body& body) {
  const Bytes type = ContentType(body.header);
  auto type_is = [type](std::string_view name) {
    return type.size() == name.size() && StartsWithIgnoringCase(type, name);
  };
  if (type_is("application/vnd.apple.mpegurl") || type_is("application/x-mpegurl") ||
      type_is("audio/mpegurl") || type_is("audio/x-mpegurl"))
    return {Recognition::Mine, kHlsExtension};
  if (type_is("application/dash+xml")) return {Recognition::Mine, kDashExtension};

  const Bytes b = body.bytes;
  std::size_t at = 0;
  if (!b.empty() && b[0] == 0xEF) {
    constexpr std::array<std::uint8_t, 3> kByteOrderMark = {0xEF, 0xBB, 0xBF};
    const Answer a = Signature(body, 0, kByteOrderMark);
    if (a.recognition != Recognition::Mine) return a;
    at = kByteOrderMark.size();
  }
  auto skip_space = [&b](std::size_t pos) {
    while (pos < b.size() && (b[pos] == ' ' || b[pos] == '\t' || b[pos] == '\r' || b[pos] == '\n'))
      ++pos;
    return pos;
  };
  at = skip_space(at);
  if (at >= b.size()) return Wait(body, at + 1);
  if (b[at] == '#') {
    const Answer a = Signature(body, at, "#EXTM3U");
    return a.recognition == Recognition::Mine ? Answer{Recognition::Mine, kHlsExtension} : a;
  }
  if (b[at] != '<') return kNotMine;
  // Declarations, processing instructions and comments before the root element.
  for (;;) {
    const bool instruction = At(b, at, "<?");
    const bool comment = At(b, at, "<!--");
    if (!instruction && !comment) {
      // "<", "<!" or "<!-" at the end of what is there may still begin a comment.
      if (At(AsBytes("<!--"), 0, b.subspan(at))) return Wait(body, b.size() + 1);
      break;
    }
    const std::size_t end = ByteReader(b).Find(at + 2, AsBytes(instruction ? "?>" : "-->"));
    if (end == kNotFound) return Wait(body, b.size() + 1);
    at = skip_space(end + (instruction ? 2 : 3));
    if (at >= b.size()) return Wait(body, at + 1);
    if (b[at] != '<') return kNotMine;
  }
  // The root element's name, up to white space, "/" or ">".
  std::size_t name = at + 1;
  std::size_t stop = name;
  while (stop < b.size() && b[stop] != ' ' && b[stop] != '\t' && b[stop] != '\r' &&
         b[stop] != '\n' && b[stop] != '>' && b[stop] != '/') {
    if (b[stop] == ':') name = stop + 1;  // a namespace prefix
    ++stop;
  }
  if (stop >= b.size()) {
    // Nothing longer than "prefix:MPD" is the name sought; a short name may still grow.
    return stop - at <= 64 ? Wait(body, b.size() + 1) : kNotMine;
  }
  return stop - name == 3 && At(b, name, "MPD") ? Answer{Recognition::Mine, kDashExtension}
                                                : kNotMine;
}

// A body that does not start a file (a range piece from within it, a compressed body whose
// first bytes cannot be decoded) is judged by the media type its header names.
Answer IsFlvType(const Body& body) {
  return ContentTypeIs(body.header, "video/x-flv") ? kMine : kNotMine;
}
Answer IsSwfType(const Body& body) {
  return ContentTypeIs(body.header, kFlashContentType) ? kMine : kNotMine;
}
Answer IsAsfType(const Body& body) {
  return ContentTypeIs(body.header, "video/x-ms-asf") ||
                 ContentTypeIs(body.header, "video/x-ms-wmv")
             ? kMine
             : kNotMine;
}

// The body tests, in the order in which they decide.
struct BodyTest {
  std::uint32_t CaptureOptions::*option;
  std::uint32_t CaptureOptions::*also;  // a second switch that must be on too, or nullptr
  StreamKind kind;
  std::u16string_view extension;  // unless the test names another
  bool file_from_status_line;
  Answer (*test)(const Body& body);
  bool within_file_only = false;  // judged only for a body that does not start a file
};

using O = CaptureOptions;
constexpr BodyTest kBodyTests[] = {
    // The classic kinds; their order and tests decide as they always have.
    {&O::CaptureFLV, nullptr, StreamKind::Plain, kFlvExtension, false, IsFlv},
    {&O::CaptureSWF, nullptr, StreamKind::Plain, kSwfExtension, false, IsSwf},
    {&O::CaptureWMV, nullptr, StreamKind::Plain, kWmvExtension, false, IsAsf},
    {&O::CaptureWMVStreams, nullptr, StreamKind::WmvStream, kWmvExtension, false, IsFramedAsf},
    {&O::CaptureMMS, nullptr, StreamKind::MmsHttp, kWmvExtension, true, IsMms},
    // A body from within a file: the classic kinds by the media type its header names.
    {&O::CaptureFLV, nullptr, StreamKind::Plain, kFlvExtension, false, IsFlvType, true},
    {&O::CaptureSWF, nullptr, StreamKind::Plain, kSwfExtension, false, IsSwfType, true},
    {&O::CaptureWMV, nullptr, StreamKind::Plain, kWmvExtension, false, IsAsfType, true},
    // The media families.
    {&O::CaptureMP4, nullptr, StreamKind::Plain, kMp4Extension, false, IsMp4},
    {&O::CaptureMP4, nullptr, StreamKind::Plain, kSegmentExtension, false, IsMp4Segment},
    {&O::CaptureWebM, nullptr, StreamKind::Plain, kMkvExtension, false, IsEbml},
    {&O::CaptureTS, nullptr, StreamKind::Plain, kTsExtension, false, IsTransportStream},
    {&O::CaptureAudio, nullptr, StreamKind::Plain, kMp3Extension, false, IsId3Audio},
    {&O::CaptureAudio, nullptr, StreamKind::Plain, kMp3Extension, false, IsMpegAudio},
    {&O::CaptureAudio, nullptr, StreamKind::Plain, kAacExtension, false, IsAdts},
    {&O::CaptureAudio, nullptr, StreamKind::Plain, kOggExtension, false, IsOgg},
    {&O::CaptureAudio, nullptr, StreamKind::Plain, kFlacExtension, false, IsFlac},
    {&O::CaptureSWF, &O::CaptureSWFVariants, StreamKind::Plain, kSwfExtension, false, IsOtherSwf},
    // Playlists and manifests of segmented streams, kept for the join at the stop.
    {&O::CaptureSegments, nullptr, StreamKind::Plain, kHlsExtension, false, IsManifest},
};

}  // namespace

bool PassesStartTest(std::span<const std::uint8_t, kFirstDataSize> first_data,
                     std::uint32_t received_end) {
  const Bytes gathered = Gathered(first_data, received_end);
  return At(gathered, 0, kHttpStart) || At(gathered, 0, kRtspStart);
}

BodyRecognition RecogniseBody(Bytes header, Bytes body, std::size_t room,
                              const CaptureOptions& options, BodyStart body_start) {
  const Body view{header, body, std::max(room, body.size())};
  bool waiting = false;
  for (const BodyTest& row : kBodyTests) {
    if (options.*row.option == 0 || (row.also != nullptr && options.*row.also == 0)) continue;
    if (row.within_file_only && body_start != BodyStart::WithinFile) continue;
    const Answer a = row.test(view);
    if (a.recognition == Recognition::NeedMore) waiting = true;
    if (a.recognition != Recognition::Mine) continue;
    return {Recognition::Mine, row.kind, a.extension.empty() ? row.extension : a.extension,
            row.file_from_status_line};
  }
  BodyRecognition none;
  none.recognition = waiting ? Recognition::NeedMore : Recognition::NotMine;
  return none;
}

Classification ClassifyStream(std::span<const std::uint8_t, kFirstDataSize> first_data,
                              std::uint32_t received_end, const CaptureOptions& options,
                              BodyStart body_start) {
  const Bytes gathered = Gathered(first_data, received_end);
  if (options.CaptureRTSP != 0 && At(gathered, 0, kRtspStart)) {
    if (!At(gathered, kRtspStatusAt, kRtspSuccess))
      return {Verdict::Reject, 0, StreamKind::Plain, {}};
    return {Verdict::Capture, 0, StreamKind::Rtsp, kWmvExtension};
  }
  if (!At(gathered, 0, kHttpStart)) return {};
  // Only the first header end counts: a keep-alive connection is judged by its first response.
  const Bytes text = AsText(gathered);
  const std::size_t header_end = Find(text, kHeaderEnd);
  if (header_end == kNotFound) return {};
  const std::size_t b = header_end + kHeaderEnd.size();
  const BodyRecognition r =
      RecogniseBody(text.first(b), gathered.subspan(b), kFirstDataLimit - b, options, body_start);
  // A body no test can claim stays undecided too: the look-ahead limit ends the entry.
  if (r.recognition != Recognition::Mine) {
    Classification undecided;
    undecided.Waiting = r.recognition == Recognition::NeedMore;
    return undecided;
  }
  const auto header_length = static_cast<std::uint32_t>(r.file_from_status_line ? 0 : b);
  // The header block up to its last line's end ("\r\n" of the empty line excluded).
  const std::int64_t length =
      r.kind == StreamKind::Plain ? ContentLengthOf(text.first(header_end + 2)) : -1;
  return {Verdict::Capture, header_length, r.kind, r.extension, length};
}

}  // namespace orvanta::capture
