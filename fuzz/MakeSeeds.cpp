// Writes the seed inputs of the fuzz targets into CORPUS_FOLDER/<target>/, built with the same
// builders as the unit tests. Run by hand when a target's input layout changes:
//   build/rel/fuzz/orv_fuzz_make_seeds fuzz/corpus

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/capture/MediaSignatures.h"
#include "tests/convert/CaptureBuilders.h"
#include "tests/platform/DiagReplyBuilder.h"
#include "tests/support/PcapWriter.h"

namespace {

namespace fs = std::filesystem;
namespace t = orvanta::convert::test;
using t::Base64;
using t::Bytes;
using t::Cat;
using t::Text;

// main sets this before it calls the seed functions, and Save reads it for every file, so a Save
// that ran earlier would write relative to the current folder.
fs::path g_root;

// An existing seed of the same name is truncated and rewritten, so a rerun refreshes it. Nothing
// is deleted, though: after a seed is renamed or dropped, its old file stays in the corpus folder.
// Empty `bytes` give an empty file, which the settings seeds use on purpose.
void Save(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path folder = g_root / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The index goes into t::Packet as its second argument, so each packet of a capture is built from
// a different value.
std::vector<Bytes> Packets(std::size_t count, std::size_t size) {
  std::vector<Bytes> packets;
  for (std::size_t i = 0; i < count; ++i) packets.push_back(t::Packet(size, static_cast<int>(i)));
  return packets;
}

// --- Captured forms --------------------------------------------------------------------------

Bytes MmsCapture(std::int32_t packet_size, std::size_t packets) {
  // `packet_size` goes into the header alone; the data packets below are 200 bytes whatever it
  // says. That lets a seed state 60000 and still stay small.
  const Bytes header = t::AsfHeader(packet_size);
  const Bytes header_record = t::FramedRecord(header, 'H');
  // The header record is sent twice: as the whole body of the first response, and again inside the
  // chunked one, after the 'C' record and before the 'D' records.
  std::vector<Bytes> records = {t::FramedRecord(Text("first"), 'C'), header_record};
  for (const auto& p : Packets(packets, 200)) records.push_back(t::FramedRecord(p, 'D'));
  // Content-Length has to count the framed record, not the bare header inside it, or the second
  // response would not begin where the first one ends.
  return Cat(std::string_view("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1"
                              "\r\nContent-Length: "),
             std::to_string(header_record.size()), std::string_view("\r\n\r\n"), header_record,
             std::string_view("HTTP/1.1 200 OK\r\nContent-Type: application/x-mms-framed\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n"),
             t::ChunkedBody(records));
}

// Builds the server's side of a session: a description that carries the header as base64, three
// more responses, then the framed packets. The four bytes "abcd" match the Content-Length of 4
// before them; keep the two in step.
Bytes RtspCapture(std::size_t packets, bool with_request) {
  const Bytes header = t::AsfHeader(1000);
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n"
      "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64," +
      Base64(header) + "\r\nm=video 0 RTP/AVP 96\r\n";
  // The length is taken from the finished text, so the description can be edited without touching
  // a number.
  Bytes b = Text("RTSP/1.0 200 OK\r\nContent-Type: application/sdp\r\nContent-Length: " +
                 std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
  t::Append(b, "RTSP/1.0 200 OK\r\nblocksize: 1020\r\n\r\n");
  t::Append(b,
            "RTSP/1.0 200 OK\r\nContent-Type: application/x-rtsp-packetpair\r\n"
            "Content-Length: 4\r\n\r\nabcd");
  t::Append(b, "RTSP/1.0 200 OK\r\nSession: 1\r\n\r\n");
  std::size_t k = 0;
  for (const auto& p : Packets(packets, 300)) {
    // k advances only when a request is wanted, and the request goes in just before the second
    // packet. A capture of one packet therefore never gets it.
    if (with_request && k++ == 1)
      t::Append(b, "SET_PARAMETER rtsp://h/s RTSP/1.0\r\nCSeq: 3\r\n\r\n");
    t::Append(b, t::RtspFrame(p));
  }
  return b;
}

// WmvStream and the "asf" seed start with these bytes through the local AsfHeader. MmsCapture and
// RtspCapture call t::AsfHeader directly and so go without them.
const Bytes kAsfGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// An ASF header that starts with the Header Object's GUID, as the classifier looks for it.
Bytes AsfHeader(std::int32_t packet_size) {
  // The t:: is needed: without it the function would call itself without end.
  return Cat(kAsfGuid, t::AsfHeader(packet_size));
}

// One 'H' record followed by 300-byte 'D' records. As in MmsCapture, `packet_size` reaches only
// the header, so 0 gives a header that states no size in front of ordinary packets.
Bytes WmvStream(std::size_t packets, std::int32_t packet_size = 800) {
  Bytes b = t::FramedRecord(AsfHeader(packet_size), 'H');
  for (const auto& p : Packets(packets, 300)) t::Append(b, t::FramedRecord(p, 'D'));
  return b;
}

// --- Operations of the OnPacket target -------------------------------------------------------

class Ops {
 public:
  // Every input opens with 19 bytes: the three settings, then one 32-bit number for each of the
  // four connections that Op can address. Connection 1 gets 0xFFFFFF00, which is 256 below the
  // 32-bit wrap; "sequence_wrap" uses it for that reason.
  Ops(std::uint8_t switches, std::uint8_t limit_kb = 0, std::uint8_t prefix = 3) {
    bytes_ = {switches, limit_kb, prefix};
    for (std::uint32_t isn : {1000u, 0xFFFFFF00u, 77u, 5u}) Put32(isn);
  }
  Ops& SynAck(int c, bool to_server = false) { return Op(c, 0, to_server); }
  // The stream's bytes from `offset` on, in segments of at most `piece` bytes.
  Ops& Data(int c, std::uint32_t offset, const Bytes& payload, std::size_t piece = 1400) {
    // Each segment becomes an operation of its own with 5 bytes in front: the operation byte, the
    // offset and the length. Http("", flv) is 3042 bytes, so it goes out as 1400, 1400 and 242
    // bytes at offsets 0, 1400 and 2800. An empty payload adds nothing at all.
    for (std::size_t at = 0; at < payload.size(); at += piece) {
      const std::size_t n = std::min(piece, payload.size() - at);
      Op(c, 1, false);
      // Offsets are kept in 16 bits, so a stream position of 65536 or more would come out reduced
      // modulo 65536. Far carries 32 bits for such distances.
      Put16(static_cast<std::uint16_t>(offset + at));
      Put16(static_cast<std::uint16_t>(n));
      bytes_.insert(bytes_.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
                    payload.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return *this;
  }
  // Bytes of the client's direction (requests) from `offset` on, in one segment.
  Ops& Request(int c, std::uint32_t offset, const Bytes& payload) {
    // The flag puts the segment in the client's direction, which has offsets of its own. The
    // payload is not split, so it must stay below 65536 bytes for the length field to hold it.
    Op(c, 1, true);
    Put16(static_cast<std::uint16_t>(offset));
    Put16(static_cast<std::uint16_t>(payload.size()));
    t::Append(bytes_, payload);
    return *this;
  }
  // Like Data, but with a full 32-bit distance and the payload in one piece, for positions that 16
  // bits cannot express.
  Ops& Far(int c, std::uint32_t distance, const Bytes& payload) {
    Op(c, 2, false);
    Put32(distance);
    Put16(static_cast<std::uint16_t>(payload.size()));
    t::Append(bytes_, payload);
    return *this;
  }
  // Stores one byte and a count in place of the payload, so 4000 stream bytes cost 6 bytes of
  // seed.
  Ops& Fill(int c, std::uint16_t offset, std::uint8_t byte, std::uint16_t n) {
    Op(c, 7, false);
    Put16(offset);
    bytes_.push_back(byte);
    Put16(n);
    return *this;
  }
  // `words`, `total` and `offset` are written as given and need not agree with the payload. Only
  // the length written before the payload is its real size, so that the next operation is still
  // found.
  Ops& Odd(int c, std::uint8_t words, std::uint16_t total, std::uint16_t offset,
           const Bytes& payload) {
    Op(c, 5, false);
    bytes_.push_back(words);
    Put16(total);
    Put16(offset);
    Put16(static_cast<std::uint16_t>(payload.size()));
    t::Append(bytes_, payload);
    return *this;
  }
  // Concerns no connection, so the connection bits stay 0. The time takes 32 bits because values
  // such as 120001 do not fit in 16.
  Ops& Clock(std::uint32_t ms) {
    Op(0, 4, false);
    Put32(ms);
    return *this;
  }
  Ops& Stop() { return Op(0, 6, false); }
  /// The segments of the operations from here on go over IPv6 (or IPv4 again).
  Ops& Ipv6(bool on = true) {
    // Adds no byte to the input. It only changes the state that Op puts into each later operation
    // byte, so its place in the chain matters.
    ipv6_ = on;
    return *this;
  }
  // Returns a reference into this object. In Save(..., Ops(...).Build()) the temporary lives until
  // Save returns; a reference kept longer than that would dangle.
  [[nodiscard]] const Bytes& Build() const { return bytes_; }

 private:
  // Packs the operation byte: connection in bits 0 and 1, kind in bits 2 to 4, direction in bit 5,
  // IP version in bit 6. A segment on connection 2 is 2 | 1 << 2 = 0x06, and 0x46 over IPv6. Kinds
  // must stay below 8, since 8 << 2 is already the direction bit.
  Ops& Op(int c, int kind, bool to_server) {
    bytes_.push_back(static_cast<std::uint8_t>((c & 3) | kind << 2 | (to_server ? 0x20 : 0) |
                                               (ipv6_ ? 0x40 : 0)));
    return *this;
  }
  bool ipv6_ = false;
  // High byte first, the order in which InputReader::BE16 puts two bytes together again.
  void Put16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(v));
  }
  // High half first, to match InputReader::BE32.
  void Put32(std::uint32_t v) {
    Put16(static_cast<std::uint16_t>(v >> 16));
    Put16(static_cast<std::uint16_t>(v));
  }
  Bytes bytes_;
};

// The low six switches. The seeds that want 0x40 or 0x80 as well add them with an or.
constexpr std::uint8_t kAllKinds = 0x3F;

// `extra` must be empty or whole header lines that each end in CRLF, because the blank line
// follows it directly. No Content-Length is added here, so a caller that needs one passes it in
// `extra`.
Bytes Http(std::string_view extra, const Bytes& body) {
  return Cat(std::string_view("HTTP/1.1 200 OK\r\nServer: seed\r\n"), extra,
             std::string_view("\r\n"), body);
}

void OnPacketSeeds() {
  const Bytes flv = Cat(Bytes{'F', 'L', 'V', 1, 5, 0, 0, 0, 9}, Bytes(3000, 0x11));
  const Bytes swf = Cat(Bytes{'C', 'W', 'S', 9}, Bytes(500, 0x22));
  const Bytes asf = Cat(AsfHeader(1000), Bytes(2000, 0x33));
  const std::string_view mms_type = "Content-Type: application/vnd.ms.wms-hdr.asfv1\r\n";
  const std::string target = "capture_onpacket";
  Save(target, "flv", Ops(kAllKinds).SynAck(0).Data(0, 0, Http("", flv)).Stop().Build());
  Save(target, "swf", Ops(kAllKinds).SynAck(1).Data(1, 0, Http("", swf)).Build());
  Save(target, "asf", Ops(kAllKinds).SynAck(2).Data(2, 0, Http("", asf)).Build());
  Save(target, "wmv_stream",
       Ops(kAllKinds)
           .SynAck(0)
           .Data(0, 0, Http("Content-Type: application/x-mms-framed\r\n", WmvStream(4)))
           .Build());
  Save(target, "mms", Ops(kAllKinds).SynAck(1).Data(1, 0, MmsCapture(800, 4)).Build());
  Save(target, "rtsp", Ops(kAllKinds).SynAck(3).Data(3, 0, RtspCapture(4, true)).Build());
  Save(target, "rtsp_refused",
       Ops(kAllKinds).SynAck(3).Data(3, 0, Text("RTSP/1.0 404 Not Found\r\n\r\n")).Build());
  Save(target, "not_http",
       Ops(kAllKinds).SynAck(0).Data(0, 0, Text("GET / HTTP/1.1\r\n\r\n")).Build());
  // Out of order: the body arrives before the header; undecided header without its end.
  const Bytes response = Http(std::string(mms_type), Bytes(600, 0x44));
  // The header takes 81 bytes, so cutting at 100 puts all of it and 19 bytes of the body into the
  // segment that comes second. The first operation carries only body bytes.
  Save(target, "out_of_order",
       Ops(kAllKinds)
           .SynAck(1)
           .Data(1, 100, Bytes(response.begin() + 100, response.end()))
           .Data(1, 0, Bytes(response.begin(), response.begin() + 100))
           .Build());
  // No blank line is ever sent, so the header stays open. Each fill starts where the last one
  // ended: 30 + 4000 = 4030, 4030 + 4000 = 8030, up to 8230.
  Save(target, "undecided_until_full",
       Ops(kAllKinds)
           .SynAck(0)
           .Data(0, 0, Text("HTTP/1.1 200 OK\r\nX: y\r\n"))
           .Fill(0, 30, 'a', 4000)
           .Fill(0, 4030, 'b', 4000)
           .Fill(0, 8030, 'c', 200)
           .Build());
  // The response ends at 3042 and the fill starts at 60000, so the stream keeps a hole. The clock
  // step of just over two minutes must stand before the new connections for them to meet a stream
  // that has long been idle.
  Save(target, "gap_and_idle_reuse",
       Ops(kAllKinds)
           .SynAck(0)
           .Data(0, 0, Http("", flv))
           .Fill(0, 60000, 'z', 100)
           .Clock(120001)
           .SynAck(1)
           .SynAck(2)
           .Data(2, 0, Http("", swf))
           .Build());
  // Only 256 numbers are left before the wrap on connection 1, so a 3042-byte response counted
  // from there crosses it. The next two pieces lie half the number space away and at distance 0.
  Save(target, "sequence_wrap",
       Ops(kAllKinds)
           .SynAck(1)
           .Far(1, 1, Http("", flv))
           .Far(1, 0x80000000u, Bytes(10, 1))
           .Far(1, 0, Bytes(5, 2))
           .Build());
  // The totals 0, 30 and 9000 all differ from the bytes that really follow, which are 3042 and
  // then 3009 twice.
  Save(target, "odd_headers",
       Ops(kAllKinds)
           .SynAck(0)
           .Odd(0, 0x86, 0, 0, Http("", flv))
           .Odd(0, 0x55, 30, 0, flv)
           .Odd(0, 0xF4, 9000, 0, flv)
           .Build());
  // With a limit of 1 KB, the FLV body of 3009 bytes lies above it and the SWF body of 504 bytes
  // below. The stop between them makes the second response part of a new run on the same
  // connection.
  Save(target, "restart_and_clean_up",
       Ops(kAllKinds | 0x40, 1)
           .SynAck(0)
           .Data(0, 0, Http("", flv))
           .Stop()
           .SynAck(0)
           .Data(0, 0, Http("", swf))
           .Stop()
           .Build());
  Save(target, "long_prefix_keep_open",
       Ops(kAllKinds | 0x80, 0, 220)
           .SynAck(0)
           .Data(0, 0, Http("", flv))
           .SynAck(3)
           .Data(3, 0, RtspCapture(2, false))
           .Build());
  Save(target, "both_directions",
       Ops(kAllKinds).SynAck(0, true).SynAck(0).Data(0, 0, Http("", flv)).Build());
  // The same ports over both versions; extension headers; a payload length that is short.
  Save(target, "ipv6_beside_ipv4",
       Ops(kAllKinds)
           .SynAck(0)
           .Ipv6()
           .SynAck(0)
           .SynAck(2)
           .Data(0, 0, Http("", flv))
           .Ipv6(false)
           .Data(0, 0, Http("", swf))
           .Ipv6()
           .Data(2, 0, Http("", swf))
           .Odd(2, 0x57, 0, 3000, flv)
           .Odd(0, 0x54, 0, 0, flv)
           .Odd(0, 0x56, 10, 0, flv)
           .Build());
  // An HLS playlist and its two transport stream segments on one keep-alive connection, each
  // response after its request: the stop joins them.
  {
    const std::string playlist = "#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n#EXT-X-ENDLIST\n";
    Bytes ts_a, ts_b;
    // A transport stream packet is 188 bytes, the sync byte 0x47 and 187 more. The segments differ
    // in filler and in length, 752 and 564 bytes, so their order in a joined file can be told.
    for (int i = 0; i < 4; ++i) t::Append(ts_a, Cat(Bytes{0x47}, Bytes(187, 0x51)));
    for (int i = 0; i < 3; ++i) t::Append(ts_b, Cat(Bytes{0x47}, Bytes(187, 0x52)));
    // On a connection that stays open, the length is what shows where one response ends and the
    // next begins.
    auto sized = [](const Bytes& body) {
      return Http("Content-Length: " + std::to_string(body.size()) + "\r\n", body);
    };
    auto get = [](std::string_view path) {
      return Cat(std::string_view("GET "), path,
                 std::string_view(" HTTP/1.1\r\nHost: media.seed\r\n\r\n"));
    };
    const Bytes exchanges[3][2] = {{get("/live/index.m3u8"), sized(Text(playlist))},
                                   {get("/live/a.ts"), sized(ts_a)},
                                   {get("/live/b.ts"), sized(ts_b)}};
    Ops ops(kAllKinds);
    ops.SynAck(0, true).SynAck(0);
    // Each direction counts its own bytes, hence two counters. The requests are 51, 45 and 45
    // bytes long and so start at 0, 51 and 96, while the responses advance by their own sizes.
    std::uint32_t sent = 0, answered = 0;
    for (const auto& [request, response] : exchanges) {
      ops.Request(0, sent, request).Data(0, answered, response);
      sent += static_cast<std::uint32_t>(request.size());
      answered += static_cast<std::uint32_t>(response.size());
    }
    Save(target, "hls_joined", ops.Stop().Build());
  }
}

// --- Converters, driver, profile -------------------------------------------------------------

void ConverterSeeds() {
  Save("convert_http", "mms", MmsCapture(800, 5));
  Save("convert_http", "big_packets", MmsCapture(60000, 2));
  // A complete chunked response, closed by its zero chunk, comes before the capture, so the MMS
  // headers are not at the start of the input. The next seed does the same with a Content-Length
  // body.
  Save("convert_http", "chunked_first",
       Cat(std::string_view("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "5\r\nabcde\r\n0\r\n\r\n"),
           MmsCapture(500, 3)));
  Save("convert_http", "content_length_first",
       Cat(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"),
           MmsCapture(500, 3)));
  Save("convert_rtsp", "rtsp", RtspCapture(5, false));
  Save("convert_rtsp", "with_request", RtspCapture(5, true));
  Save("convert_asf_fixup", "stream", WmvStream(5));
  Save("convert_asf_fixup", "no_packet_size", WmvStream(3, 0));
  // The last record has 2 bytes of payload but is built with 9 as its third argument, after two
  // whole packets.
  Save("convert_asf_fixup", "short_record",
       Cat(WmvStream(2), t::FramedRecord(Bytes(2, 7), 'D', 9)));

  // Two bytes stand before each capture here. In these seeds the low two bits of the first go with
  // the content: 0 with RTSP, 1 with MMS, 2 or 3 with a WMV stream. Keep them matched when adding
  // one.
  const std::string driver = "convert_driver";
  Save(driver, "rtsp_file", Cat(Bytes{0x00, 0}, RtspCapture(3, false)));
  Save(driver, "mms_file", Cat(Bytes{0x01, 0}, MmsCapture(500, 3)));
  Save(driver, "wmv_file_twice", Cat(Bytes{0x06, 0}, WmvStream(3)));
  Save(driver, "two_lists_clean_up", Cat(Bytes{0x83, 4}, WmvStream(3)));
  Save(driver, "missing_with_stale", Cat(Bytes{0x2A, 0}, WmvStream(2)));
  Save(driver, "folder", Cat(Bytes{0x12, 0}, WmvStream(2)));
  Save(driver, "temporary_folder", Cat(Bytes{0x42, 0}, WmvStream(2)));
  Save(driver, "stale_file", Cat(Bytes{0x21, 0}, MmsCapture(500, 2)));
}

// The file's length takes two bytes and those of section, key and value one each, so the file must
// stay below 65536 bytes and the other three below 256. A longer text would have its length cut
// and shift every field after it.
Bytes ProfileInput(std::uint8_t flags, std::string_view file, std::string_view section,
                   std::string_view key, std::string_view value) {
  Bytes b = {flags, static_cast<std::uint8_t>(file.size() >> 8),
             static_cast<std::uint8_t>(file.size())};
  t::Append(b, file);
  for (std::string_view s : {section, key, value}) {
    b.push_back(static_cast<std::uint8_t>(s.size()));
    t::Append(b, s);
  }
  return b;
}

void SettingsSeeds() {
  Save("settings_file", "full",
       Text("[General]\nSaveFolder=/home/user/Videos\nFilenamePrefix=clip\nIPAddress=16777343\n"
            "AutoOpenFolder=1\nCaptureBufferSize=2048\nCaptureFLV=1\nCaptureWMV=0\n"
            "CaptureWMVStreams=1\nCaptureRTSP=1\nCaptureMMS=0\nAutoDeleteSmallFiles=1\n"
            "AutoDeleteFileSize=250\nKeepFilesOpened=1\n"));
  Save("settings_file", "odd_values",
       Text("\xEF\xBB\xBF[general]\r\nSaveFolder=\"  /tmp/with blanks  \"\r\nFilenamePrefix='q'\r\n"
            "CaptureBufferSize=-5\r\nAutoDeleteFileSize=99999999999\r\nCaptureFLV= 7x\r\n"));
  Save("settings_file", "empty", {});
  Save("settings_file", "ipv6_choice",
       Text("[General]\nIPAddress=0.0.0.0\nIPv6Address=2001:0DB8::0007\n"));
  Save("settings_file", "newer_keys",
       Text("[General]\nCaptureMP4=0\nCaptureWebM=1\nCaptureTS=0\nCaptureAudio=1\n"
            "CaptureSegments=0\nKeepSegments=1\nTlsKeyLogFile=/home/user/keys.log\n"
            "OnlyPrograms=curl; firefox-esr\n"));
}

void ProfileSeeds() {
  const std::string settings =
      "[General]\nSaveFolder=/home/user/Videos\nFilenamePrefix=\nCaptureBufferSize=1024\n"
      "AutoDeleteSmallFiles=0\n\n[Other]\nKey = \"  quoted  \"\n; comment\nx='y'\n";
  const std::string crlf =
      "; written by hand\r\n[general]\r\nTranslatorName=Someone\r\n"
      "[strings]\r\n1=First\r\n2=Second\r\n[dialog_109]\r\n1001=Start\r\n";
  Save("profile", "replace", ProfileInput(0, settings, "General", "CaptureBufferSize", "2048"));
  Save("profile", "add_key", ProfileInput(0, settings, "general", "NewKey", " blanks "));
  Save("profile", "add_section", ProfileInput(0, settings, "New", "k", "'q'"));
  Save("profile", "crlf", ProfileInput(0, crlf, "strings", "3", "Third"));
  Save("profile", "utf8_mark", ProfileInput(1, crlf, "STRINGS", "1", "\xC0\xC1"));
  Save("profile", "utf16", ProfileInput(2, settings, "Other", "Key", "v"));
  Save("profile", "delete", ProfileInput(4, settings, "General", "SaveFolder", ""));
  Save("profile", "refused", ProfileInput(8, settings, "Gen]eral", "=k", "v"));
  Save("profile", "empty_file", ProfileInput(0, "", "General", "k", "v"));
  Save("profile", "duplicates",
       ProfileInput(0, "[a]\nk=1\nk=2\n[A]\nk=3\n[b]\nk=4\n", "A", "K", "5"));
  // The file changes behind the reader: the first digit of 1024 (its byte 73) becomes '9'.
  Save(
      "profile", "changed_behind_the_reader",
      Cat(ProfileInput(0x10, settings, "General", "CaptureBufferSize", "2048"), Bytes{0, 73, '9'}));
}

// A count, three bytes for each lookup, then the file up to the end of the input. The count is a
// single byte, so at most 255 lookups fit.
Bytes LanguageInput(const std::vector<std::pair<bool, std::uint16_t>>& lookups,
                    std::string_view file) {
  Bytes b = {static_cast<std::uint8_t>(lookups.size())};
  for (const auto& [dialog, number] : lookups) {
    b.push_back(dialog ? 1 : 0);
    b.push_back(static_cast<std::uint8_t>(number >> 8));
    b.push_back(static_cast<std::uint8_t>(number));
  }
  t::Append(b, file);
  return b;
}

void LanguageSeeds() {
  const std::string file =
      "[general]\nrtl=1\nTranslatorName=Someone\nTranslatorURL=https://example.org/\n"
      "[strings]\n1=Orvanta\n2=Capture started\n3=\n4=\"  padded  \"\n"
      "[dialog_109]\ncaption=Main\n1001=Start\n1002=Stop\n[menu_1]\n70001=File\n";
  // Number 1 is asked for twice, 3 has an empty value, and 9999 is not in the file.
  const std::vector<std::pair<bool, std::uint16_t>> lookups = {
      {false, 1}, {false, 2}, {false, 3}, {false, 4}, {false, 1}, {true, 109}, {false, 9999}};
  Save("language_file", "file", LanguageInput(lookups, file));
  Save("language_file", "crlf_utf8_mark",
       LanguageInput(lookups, "\xEF\xBB\xBF[strings]\r\n1=\xE6\x8D\x95\xE8\x8E\xB7\r\n"));
  Save("language_file", "empty", LanguageInput({{false, 1}, {false, 0}}, ""));
  std::string many = "[strings]\n";
  std::vector<std::pair<bool, std::uint16_t>> all;
  for (int i = 0; i < 64; ++i) {
    // Every text has its own length, from 200 to 263 characters, 14816 in all, and each number is
    // looked up once.
    many += std::to_string(i) + "=" + std::string(static_cast<std::size_t>(200 + i), 'x') + "\n";
    all.emplace_back(false, static_cast<std::uint16_t>(i));
  }
  Save("language_file", "cache_fills_up", LanguageInput(all, many));
}

void CliArgumentSeeds() {
  const std::vector<std::pair<std::string, std::vector<std::string>>> seeds = {
      {"read", {"read", "in.pcap", "--folder", "out", "--prefix", "V", "--swf", "--keep-open"}},
      {"capture",
       {"capture", "--address", "192.168.1.10", "--seconds", "30", "--buffer", "1024",
        "--delete-small", "100", "--no-mms", "--no-rtsp"}},
      {"convert", {"convert", "--mms", "a.wmv", "b.wmv"}},
      {"bad", {"capture", "--address", "1.2.3", "--buffer", "-5"}},
      {"help", {"read", "--help"}},
  };
  for (const auto& [name, arguments] : seeds) {
    Bytes b;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      // A zero byte separates the arguments, with none after the last. {"read", "--help"} becomes
      // 4 + 1 + 6 = 11 bytes.
      if (i > 0) b.push_back(0);
      t::Append(b, arguments[i]);
    }
    Save("cli_arguments", name, b);
  }
}

void CommandLineSeeds() {
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"plain", "orvanta /savelangfile"},
           {"quoted", "\"/usr/local/bin/orvanta\" \"a b\"c \" lead\" /SaveLangFile x"},
           {"spaces", "   a   b  \"\"  \"  \"  "},
           {"tabs_and_utf8", "prog\targ \xE4\xB8\xAD\xE6\x96\x87 \"/savelangfile\""}}) {
    // The leading byte tells the form of the text: 0 here for bytes, 1 below for 16-bit units.
    Save("command_line", name, Cat(Bytes{0}, Text(text)));
  }
  Bytes utf16 = {1};
  for (char16_t c : std::u16string(u"x \xD800 /savelangfile \"\xDFFF\"")) t::PutLE16(utf16, c);
  Save("command_line", "utf16_surrogates", utf16);
}

orvanta::test::ByteString TcpDatagram(std::size_t payload, std::uint8_t flags) {
  return orvanta::test::Datagram()
      .Flags(flags)
      .Payload(orvanta::test::PatternBytes(payload, 7))
      .Build();
}

void PcapSeeds() {
  using orvanta::test::CaptureFile;
  using orvanta::test::Link;
  const auto syn_ack = TcpDatagram(0, orvanta::test::kSyn | orvanta::test::kAck);
  const auto data = TcpDatagram(1000, orvanta::test::kAck);
  const auto large = TcpDatagram(9000, orvanta::test::kAck | orvanta::test::kPsh);
  for (const auto& [name, link] :
       std::vector<std::pair<std::string, Link>>{{"ethernet", Link::Ethernet},
                                                 {"null", Link::Null},
                                                 {"raw", Link::Raw},
                                                 {"cooked", Link::Cooked},
                                                 {"cooked2", Link::Cooked2}}) {
    CaptureFile file(link);
    // One capture with rising times is saved in both file formats, so the two seeds of a link type
    // hold the same datagrams.
    file.AddDatagram(syn_ack, 1000000).AddDatagram(data, 1000100).AddDatagram(large, 1000200);
    Save("pcap_reader", name + ".pcap", file.Pcap());
    Save("pcap_reader", name + ".pcapng", file.Pcapng());
  }
  CaptureFile cut(Link::Ethernet);
  // The first frame carries two VLAN tags and is added with 60 as an extra argument, far less than
  // its payload of 1000 bytes. The second is the same datagram without either.
  cut.Add(orvanta::test::EthernetFrame(data, 0x0800, {0x8100, 0x88A8}), 5, 60)
      .Add(orvanta::test::EthernetFrame(data), 6);
  Save("pcap_reader", "vlan_and_cut.pcap", cut.Pcap());
  CaptureFile wifi(Link::Ieee80211);
  wifi.AddDatagram(data, 1);
  Save("pcap_reader", "unsupported_link.pcap", wifi.Pcap());
  CaptureFile ipv6(Link::Ethernet);
  ipv6.AddDatagram(orvanta::test::Datagram().Ipv6().Payload(Bytes(500, 8)).Build(), 1)
      .AddDatagram(orvanta::test::Datagram()
                       .Extension(orvanta::test::kHopByHop, 8)
                       .Payload(Bytes(9000, 9))
                       .Build(),
                   2)
      .AddDatagram(orvanta::test::Datagram().Ipv6().PayloadLengthField(0).Payload("j").Build(), 3);
  Save("pcap_reader", "ipv6.pcapng", ipv6.Pcapng());

  // The first byte names the framing and must match what follows: 0 Ethernet, 1 loopback, 2
  // cooked, 3 cooked2, 4 a bare datagram.
  Save("datagrams", "raw_small", Cat(Bytes{4}, data));
  Save("datagrams", "raw_split", Cat(Bytes{4}, large));
  // 15 is the largest value of TCP's header length field: 15 * 4 = 60 bytes, 40 of them options.
  Save("datagrams", "raw_split_options",
       Cat(Bytes{4}, orvanta::test::Datagram().TcpWords(15).Payload(Bytes(5000, 3)).Build()));
  Save("datagrams", "ethernet_vlan",
       Cat(Bytes{0}, orvanta::test::EthernetFrame(large, 0x0800, {0x8100})));
  Save("datagrams", "loopback", Cat(Bytes{1}, orvanta::test::Frame(Link::Null, data)));
  Save("datagrams", "cooked", Cat(Bytes{2}, orvanta::test::Frame(Link::Cooked, large)));
  Save("datagrams", "cooked2", Cat(Bytes{3}, orvanta::test::Frame(Link::Cooked2, data)));
  Save("datagrams", "raw_ipv6_split_extension_headers",
       Cat(Bytes{4}, orvanta::test::Datagram()
                         .Extension(orvanta::test::kHopByHop, 8)
                         .Extension(orvanta::test::kRouting, 24)
                         .Extension(orvanta::test::kAuthHeader, 16)
                         .Payload(Bytes(9000, 6))
                         .Build()));
  Save("datagrams", "ethernet_ipv6",
       Cat(Bytes{0},
           orvanta::test::Frame(Link::Ethernet,
                                orvanta::test::Datagram().Ipv6().Payload("GET /").Build())));
  Save("datagrams", "loopback_ipv6",
       Cat(Bytes{1},
           orvanta::test::Frame(Link::Null,
                                orvanta::test::Datagram().Ipv6().Payload(Bytes(5000, 2)).Build())));
  Save("datagrams", "ipv6_fragment",
       Cat(Bytes{4}, orvanta::test::Datagram()
                         .Extension(orvanta::test::kFragmentHeader, 8, 0x0001)
                         .Payload(Bytes(5000, 1))
                         .Build()));
  // 0x2000 is the IPv4 "more fragments" bit with offset 0, so this is the first piece of a larger
  // datagram.
  Save("datagrams", "fragment",
       Cat(Bytes{4},
           orvanta::test::Datagram().FragmentField(0x2000).Payload(Bytes(5000, 1)).Build()));
}

}  // namespace

// --- Recognisers ----------------------------------------------------------------------------

// Switches (all on), the header's length and bytes, the room beyond the body, the body.
Bytes RecogniserInput(std::string_view content_type, const Bytes& body, std::uint16_t extra) {
  std::string header = "HTTP/1.1 200 OK\r\n";
  if (!content_type.empty()) header += "Content-Type: " + std::string(content_type) + "\r\n";
  header += "\r\n";
  // The header's length has one byte, so a header may not exceed 255. With "video/mp4" it is 44
  // bytes, and the longest type used below makes 64.
  Bytes out = {0xFF, 0xFF, static_cast<std::uint8_t>(header.size())};
  out.insert(out.end(), header.begin(), header.end());
  out.push_back(static_cast<std::uint8_t>(extra >> 8));
  out.push_back(static_cast<std::uint8_t>(extra));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void RecogniserSeeds() {
  namespace m = orvanta::test::media;
  const std::string target = "capture_recognise";
  Save(target, "mp4", RecogniserInput("video/mp4", m::Ftyp("isom"), 100));
  Save(target, "mov", RecogniserInput("", m::Ftyp("qt  "), 0));
  Save(target, "segment_styp", RecogniserInput("", m::Styp(), 0));
  Save(target, "segment_moof", RecogniserInput("", m::Moof(), 0));
  Save(target, "webm", RecogniserInput("video/webm", m::Ebml("webm"), 0));
  Bytes matroska_cut = m::Ebml("matroska");
  // Keeps only the first 20 bytes, while the 64 passed below states room beyond them.
  matroska_cut.resize(20);
  Save(target, "matroska_cut", RecogniserInput("", matroska_cut, 64));
  Save(target, "ts", RecogniserInput("video/mp2t", m::TsPackets(3), 0));
  Save(target, "id3_mp3", RecogniserInput("", m::Join({m::Id3(10), m::Mp3Frames(2)}), 0));
  Save(target, "id3_adts", RecogniserInput("", m::Join({m::Id3(10), m::AdtsFrames(2)}), 0));
  // Two frames in a row come without a content type; the next seed has a single frame and names
  // its type instead.
  Save(target, "mp3_frames", RecogniserInput("", m::Mp3Frames(2), 0));
  Save(target, "mp3_one_frame_audio_type", RecogniserInput("audio/mpeg", m::Mp3Frames(1), 0));
  Save(target, "adts", RecogniserInput("", m::AdtsFrames(2), 0));
  Save(target, "opus", RecogniserInput("", m::OggFirstPage("OpusHead\x01\x02"), 0));
  Save(target, "flac", RecogniserInput("", m::Flac(), 0));
  Save(target, "swf_flash_type",
       RecogniserInput("application/x-shockwave-flash", Bytes{'Z', 'W', 'S', 40, 1, 2}, 0));
  Save(target, "flv", RecogniserInput("", Bytes{'F', 'L', 'V', 1, 5, 0, 0, 0, 9}, 0));
}

// --- Socket-diagnostics replies ---------------------------------------------------------------

// Flags (bit 0 a listing, bit 1 IPv6), the request's number 7, one datagram.
Bytes DiagInput(std::uint8_t flags, const orvanta::test::DiagReplyBuilder& reply) {
  return Cat(Bytes{flags, 0, 0, 0, 7}, reply.Get());
}

void DiagReplySeeds() {
  using orvanta::test::DiagReplyBuilder;
  const std::array<std::uint8_t, 16> v4 = {127, 0, 0, 1};
  const std::array<std::uint8_t, 16> mapped = {0, 0, 0,    0,    0,   0, 0, 0,
                                               0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  const std::array<std::uint8_t, 16> v6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::string target = "socket_diag_replies";
  Save(target, "exact",
       DiagInput(0, DiagReplyBuilder().Socket(7, AF_INET, 1, v4, 40000, v4, 80, 0, 9)));
  Save(target, "listing",
       DiagInput(1, DiagReplyBuilder()
                        .Socket(6, AF_INET, 1, v4, 1, v4, 2, 0, 8)
                        .Socket(7, AF_INET6, 1, mapped, 40000, mapped, 80, 0, 9)
                        .Socket(7, AF_INET6, 10, {}, 80, {}, 0, 0, 10)
                        .Done(7)));
  Save(target, "ipv6",
       DiagInput(3, DiagReplyBuilder().Socket(7, AF_INET6, 8, v6, 1, v6, 2, 1000, 11)));
  Save(target, "not_found", DiagInput(0, DiagReplyBuilder().Error(7, -2)));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  OnPacketSeeds();
  ConverterSeeds();
  ProfileSeeds();
  SettingsSeeds();
  LanguageSeeds();
  CommandLineSeeds();
  CliArgumentSeeds();
  PcapSeeds();
  RecogniserSeeds();
  DiagReplySeeds();
  return 0;
}
