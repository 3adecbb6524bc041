#pragma once  // Builders for the captured forms the converters read, and a runner over files.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert/ConverterToolkit.h"
#include "tests/support/TempDir.h"
#include "util/Base64.h"

namespace orvanta::convert::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Element-wise appends: GCC 12 reports false overflows for vector::insert into an empty vector.
inline void Append(Bytes& to, const Bytes& bytes) {
  const std::size_t old = to.size();
  to.resize(old + bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) to[old + i] = bytes[i];
}
inline void Append(Bytes& to, std::string_view text) {
  const std::size_t old = to.size();
  to.resize(old + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) to[old + i] = static_cast<std::uint8_t>(text[i]);
}

template <typename... Parts>
Bytes Cat(const Parts&... parts) {
  Bytes all;
  (Append(all, parts), ...);
  return all;
}

inline void PutLE16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void PutLE32(Bytes& b, std::uint32_t v) {
  PutLE16(b, v & 0xFFFF);
  PutLE16(b, v >> 16);
}

/// `n` non-zero bytes, different for each seed; the first is 0x82 like an ASF data packet's.
inline Bytes Packet(std::size_t n, int seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>(1 + (seed * 31 + i * 7) % 250);
  if (n > 0) b[0] = 0x82;
  for (std::size_t i = 1; i < n; ++i) {
    if (b[i] == 0x82) b[i] = 0x83;
  }
  return b;
}

/// `count` packets of `size` bytes, Packet(size, i) for i = 0, 1, ...
inline std::vector<Bytes> Packets(std::size_t count, std::size_t size) {
  std::vector<Bytes> packets;
  for (std::size_t i = 0; i < count; ++i) packets.push_back(Packet(size, static_cast<int>(i)));
  return packets;
}

/// The 104-byte ASF File Properties Object naming `packet_size` as its minimum and maximum
/// data packet size.
inline Bytes FileProperties(std::int32_t packet_size) {
  Bytes b = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
             0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  PutLE32(b, 104);
  PutLE32(b, 0);
  b.resize(92, 0x11);
  PutLE32(b, static_cast<std::uint32_t>(packet_size));
  PutLE32(b, static_cast<std::uint32_t>(packet_size));
  PutLE32(b, 0);
  return b;
}

/// A stand-in ASF header: 30 leading bytes, the File Properties Object, `tail` more bytes.
inline Bytes AsfHeader(std::int32_t packet_size, std::size_t tail = 120) {
  Bytes b(30, 0x30);
  Append(b, FileProperties(packet_size));
  b.insert(b.end(), tail, 0x40);
  return b;
}

/// A "$"-framed record: '$', type, L = 8 + payload (LE16), eight framing bytes, the payload.
inline Bytes FramedRecord(const Bytes& payload, char type = 'D', std::uint32_t length_field = 0) {
  const std::uint32_t length =
      length_field != 0 ? length_field : static_cast<std::uint32_t>(payload.size() + 8);
  Bytes b(12 + payload.size(), 0xEE);
  b[0] = '$';
  b[1] = static_cast<std::uint8_t>(type);
  b[2] = static_cast<std::uint8_t>(length);
  b[3] = static_cast<std::uint8_t>(length >> 8);
  for (std::size_t i = 0; i < payload.size(); ++i) b[12 + i] = payload[i];
  return b;
}

inline std::string HexText(std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zX", n);
  return text;
}

/// Standard base64 with "=" padding, as an SDP "pgmpu" line carries the ASF header.
inline std::string Base64(const Bytes& bytes) {
  return util::EncodeBase64(bytes);
}

/// An RTSP reply carrying a session description whose "pgmpu" line holds `header` in base64;
/// Content-Length is the description's size unless `length_override` gives its text.
inline Bytes SdpReply(const Bytes& header, std::string_view length_override = {}) {
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n"
      "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64," +
      Base64(header) + "\r\nm=video 0 RTP/AVP 96\r\n";
  const std::string length =
      length_override.empty() ? std::to_string(sdp.size()) : std::string(length_override);
  return Text("RTSP/1.0 200 OK\r\nContent-Type: application/sdp\r\nContent-Length: " + length +
              "\r\n\r\n" + sdp);
}

/// A chunked body, one chunk per element, ended by the last chunk.
inline Bytes ChunkedBody(const std::vector<Bytes>& chunks) {
  Bytes b;
  for (const auto& c : chunks)
    Append(b, Cat(HexText(c.size()), std::string_view("\r\n"), c, std::string_view("\r\n")));
  Append(b, "0\r\n\r\n");
  return b;
}

/// A "$" frame of the RTSP data phase: '$', channel, L (BE16), a 12-byte RTP header, a 4-byte
/// payload header, then `body`.
inline Bytes RtspFrame(const Bytes& body, std::uint8_t channel = 0,
                       std::uint32_t length_field = 0) {
  const std::uint32_t length =
      length_field != 0 ? length_field : static_cast<std::uint32_t>(body.size() + 16);
  Bytes b(20 + body.size(), 0x80);  // the 12-byte RTP fixed header among them
  b[0] = '$';
  b[1] = channel;
  b[2] = static_cast<std::uint8_t>(length >> 8);
  b[3] = static_cast<std::uint8_t>(length);
  const std::uint8_t payload_header[4] = {0x40, 0x00, 0x00, 0x10};
  for (std::size_t i = 0; i < 4; ++i) b[16 + i] = payload_header[i];
  for (std::size_t i = 0; i < body.size(); ++i) b[20 + i] = body[i];
  return b;
}

/// Places each packet at header.size() + k * slot of a zeroed file, as a converter must; the
/// file ends with the last packet.
inline Bytes Slotted(const Bytes& header, const std::vector<Bytes>& packets, std::size_t slot) {
  Bytes out = header;
  for (std::size_t k = 0; k < packets.size(); ++k) {
    const std::size_t at = header.size() + k * slot;
    if (out.size() < at + packets[k].size()) out.resize(at + packets[k].size(), 0);
    std::copy(packets[k].begin(), packets[k].end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return out;
}

struct RunResult {
  std::int32_t result = -1;
  Bytes output;
  std::int64_t output_size = -1;
  int pumps = 0;
};

/// Writes `input` to a file, converts it into another file and reads that back (only its size
/// when `read_output` is false: a damaged packet size can make a large sparse file).
inline RunResult RunOn(StreamConverter& converter, const Bytes& input, bool read_output = true) {
  orvanta::test::TempDir dir;
  orvanta::test::WriteAll(dir.Path() / "in", input);
  RunResult run;
  auto previous = SetMessagePumpHook([&run] { ++run.pumps; });
  {
    ErrorCode error = 0;
    SourceFile source = OpenSource(dir.Text("in"), &error);
    TargetFile target = CreateTarget(dir.Text("out"), &error);
    EXPECT_TRUE(source.IsOpen());
    EXPECT_TRUE(target.IsOpen());
    run.result = converter.Convert(target, source);
  }
  SetMessagePumpHook(std::move(previous));
  if (read_output) {
    run.output = orvanta::test::ReadAll(dir.Path() / "out");
  } else {
    run.output_size = static_cast<std::int64_t>(std::filesystem::file_size(dir.Path() / "out"));
  }
  return run;
}

/// Converts from a source whose first read fails (a file opened for writing only): what the
/// converter returns.
inline std::int32_t RunOnUnreadableSource(StreamConverter& converter) {
  orvanta::test::TempDir dir;
  SourceFile source(
      platform::FileHandle::Open(dir.Text("w"), platform::OpenMode::WriteCreateAlways));
  ErrorCode error = 0;
  TargetFile target = CreateTarget(dir.Text("out"), &error);
  return converter.Convert(target, source);
}

}  // namespace orvanta::convert::test
