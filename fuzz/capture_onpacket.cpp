// Sequences of datagrams through StreamCapturer::OnPacket, with the stop sequence (close, convert,
// clean up) between captures. Capture files go to the process's scratch folder.
//
// Input:
//   0 options: bit 0 FLV, 1 WMV, 2 WMV streams, 3 RTSP, 4 MMS, 5 SWF, 6 delete small files,
//     7 keep files opened | 1 small-file limit in KB | 2 length of the file-name prefix
//   3 four initial sequence numbers (BE32), one per connection
//   19 operations until the input ends; each starts with a byte: bits 0-1 connection,
//     bit 5 direction (set: client to server), bits 2-4 the operation:
//     0 zero-length segment at the initial sequence number (the SYN/ACK)
//     1 segment at stream offset BE16, payload of BE16 bytes taken from the input
//     2 segment at sequence number ISN + BE32, payload of BE16 bytes taken from the input
//     3 raw datagram of BE16 bytes taken from the input
//     4 clock moves on by BE32 milliseconds
//     5 segment with header variations: a byte of IPv4 and TCP header words (4 bits each), a
//       total-length field (BE16, 0: the real one), offset BE16, payload of BE16 bytes
//     6 stop: close the files, convert them, delete small ones; then a new capture starts
//     7 segment at stream offset BE16 of BE16 copies of one byte
//
//   bit 6 of an operation byte sends the segments of operations 0, 1, 2, 5 and 7 over IPv6
//     (server 2001:db8::2, clients 2001:db8::1 and ::3, the same ports): in operation 5 the
//     IPv4 header words' nibble n adds (n + 3) mod 4 extension headers of 8 bytes (hop-by-hop
//     first, then destination options) and the total-length field is the payload-length field;
//   bit 7 of an operation byte turns write coalescing over (see below) before the operation.
//
// The input runs twice, each in a folder of its own: once with write coalescing off throughout,
// once with it on from the start (and turned over by bit 7). Checked: every file in the folder
// bears a name the capturer handed out; names are handed out once per capture and lie inside
// the folder; a converted file is still there after the stop unless its conversion found no
// media, and no temporary file is left behind; and both runs leave the same files with the same
// bytes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/File.h"
#include "session/StreamCapturer.h"
#include "tests/support/FakeTicks.h"
#include "util/Utf16.h"

namespace {

using orvanta::capture::CaptureOptions;
using orvanta::fuzz::InputReader;
using orvanta::fuzz::ScratchFolder;
using orvanta::session::StreamCapturer;

constexpr std::size_t kMaxDatagram = 4095;

struct Connection {
  std::uint32_t server = 0;
  std::uint32_t client = 0;
  std::uint16_t server_port = 0;
  std::uint16_t client_port = 0;
  std::uint32_t isn = 0;
  std::uint8_t client6 = 1;  // the last byte of the client's IPv6 address
};

std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  std::uint32_t value;
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::copy(bytes, bytes + 4, reinterpret_cast<std::uint8_t*>(&value));
  return value;
}

struct Segment {
  std::uint8_t ip_words = 5;
  std::uint8_t tcp_words = 5;
  std::uint16_t total_length = 0;  // 0: the real length
};

// The TCP header of a segment at `t`: ports, sequence number, data offset, and SYN/ACK for an
// empty segment or PSH/ACK for one with data.
void PutTcpHeader(std::uint8_t* t, std::uint16_t from_port, std::uint16_t to_port,
                  std::uint32_t sequence, std::uint8_t tcp_words, bool has_payload) {
  t[0] = static_cast<std::uint8_t>(from_port >> 8);
  t[1] = static_cast<std::uint8_t>(from_port);
  t[2] = static_cast<std::uint8_t>(to_port >> 8);
  t[3] = static_cast<std::uint8_t>(to_port);
  for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<std::uint8_t>(sequence >> (24 - 8 * i));
  t[12] = static_cast<std::uint8_t>(tcp_words << 4);
  t[13] = has_payload ? 0x18 : 0x12;
}

// An IPv4/TCP datagram of at most kMaxDatagram bytes (the payload is cut to fit).
std::vector<std::uint8_t> Datagram(const Connection& c, bool to_server, std::uint32_t sequence,
                                   std::span<const std::uint8_t> payload, const Segment& s) {
  // The header nibbles are sent as chosen; the bytes are laid out for at least the fixed
  // headers, so a nibble below 5 makes the decoder look at the wrong place, as a hostile
  // datagram would.
  const std::size_t ip_len = std::max<std::size_t>(std::size_t{s.ip_words} * 4, 20);
  const std::size_t tcp_len = std::max<std::size_t>(std::size_t{s.tcp_words} * 4, 20);
  const std::size_t room = kMaxDatagram - std::min(kMaxDatagram, ip_len + tcp_len);
  payload = payload.first(std::min(payload.size(), room));
  std::vector<std::uint8_t> d(ip_len + tcp_len + payload.size(), 0);
  const std::size_t total = s.total_length != 0 ? s.total_length : d.size();
  d[0] = static_cast<std::uint8_t>(0x40 | (s.ip_words & 0x0F));
  d[2] = static_cast<std::uint8_t>(total >> 8);
  d[3] = static_cast<std::uint8_t>(total);
  d[8] = 64;
  d[9] = 6;
  const std::uint32_t from = to_server ? c.client : c.server;
  const std::uint32_t to = to_server ? c.server : c.client;
  const std::uint16_t from_port = to_server ? c.client_port : c.server_port;
  const std::uint16_t to_port = to_server ? c.server_port : c.client_port;
  std::copy_n(reinterpret_cast<const std::uint8_t*>(&from), 4, d.begin() + 12);
  std::copy_n(reinterpret_cast<const std::uint8_t*>(&to), 4, d.begin() + 16);
  PutTcpHeader(d.data() + ip_len, from_port, to_port, sequence, s.tcp_words, !payload.empty());
  std::copy(payload.begin(), payload.end(),
            d.begin() + static_cast<std::ptrdiff_t>(ip_len + tcp_len));
  return d;
}

// The same segment over IPv6, with the extension headers `s.ip_words` asks for.
std::vector<std::uint8_t> Datagram6(const Connection& c, bool to_server, std::uint32_t sequence,
                                    std::span<const std::uint8_t> payload, const Segment& s) {
  const std::size_t extensions = (s.ip_words + 3u) & 3u;  // none for the default 5
  const std::size_t headers = 40 + 8 * extensions;
  const std::size_t tcp_len = std::max<std::size_t>(std::size_t{s.tcp_words} * 4, 20);
  const std::size_t room = kMaxDatagram - (headers + tcp_len);
  payload = payload.first(std::min(payload.size(), room));
  std::vector<std::uint8_t> d(headers + tcp_len + payload.size(), 0);
  const std::size_t payload_length = s.total_length != 0 ? s.total_length : d.size() - 40;
  d[0] = 0x60;
  d[4] = static_cast<std::uint8_t>(payload_length >> 8);
  d[5] = static_cast<std::uint8_t>(payload_length);
  d[6] = extensions == 0 ? 6 : 0;  // TCP, or hop-by-hop first
  d[7] = 64;
  const std::uint8_t prefix[] = {0x20, 0x01, 0x0d, 0xb8};
  std::copy_n(prefix, 4, d.begin() + 8);
  std::copy_n(prefix, 4, d.begin() + 24);
  d[23] = to_server ? c.client6 : 2;
  d[39] = to_server ? 2 : c.client6;
  for (std::size_t i = 0; i < extensions; ++i) {
    d[40 + 8 * i] = i + 1 < extensions ? 60 : 6;  // destination options next, then TCP
  }
  const std::uint16_t from_port = to_server ? c.client_port : c.server_port;
  const std::uint16_t to_port = to_server ? c.server_port : c.client_port;
  PutTcpHeader(d.data() + headers, from_port, to_port, sequence, s.tcp_words, !payload.empty());
  std::copy(payload.begin(), payload.end(),
            d.begin() + static_cast<std::ptrdiff_t>(headers + tcp_len));
  return d;
}

// The segment in the version the operation byte chose.
std::vector<std::uint8_t> SegmentIn(bool ipv6, const Connection& c, bool to_server,
                                    std::uint32_t sequence, std::span<const std::uint8_t> payload,
                                    const Segment& s) {
  return ipv6 ? Datagram6(c, to_server, sequence, payload, s)
              : Datagram(c, to_server, sequence, payload, s);
}

void Send(StreamCapturer& capturer, const std::vector<std::uint8_t>& d) {
  capturer.OnPacket(d.data(), static_cast<int>(d.size()));
}

std::vector<std::u16string> ListOf(const orvanta::util::StringList& list) {
  std::vector<std::u16string> out;
  for (std::int32_t i = 0; i < list.Count(); ++i) out.emplace_back(*list.Get(i));
  return out;
}

class Run {
 public:
  Run(const CaptureOptions& options, std::u16string prefix, std::filesystem::path folder,
      bool coalescing)
      : options_(options),
        prefix_(std::move(prefix)),
        folder_(std::move(folder)),
        coalescing_(coalescing),
        capturer_(ticks_) {
    std::error_code ec;
    std::filesystem::create_directory(folder_, ec);
    capturer_.SetWriteCoalescing(coalescing_);
    Start();
  }

  StreamCapturer& Capturer() { return capturer_; }
  orvanta::test::FakeTicks& Ticks() { return ticks_; }
  void TurnOverCoalescing() {
    coalescing_ = !coalescing_;
    capturer_.SetWriteCoalescing(coalescing_);
  }

  void Start() {
    capturer_.PrepareCapture(options_, orvanta::util::FromUtf8(folder_.string()), prefix_);
  }

  // Notes the names handed out since the last call and checks them. The list only grows
  // during a capture (a stop empties it), so each name is checked once, not after every
  // datagram again.
  void NoteNames() {
    const orvanta::util::StringList& files = capturer_.AllFiles();
    if (files.Count() < noted_) {
      noted_ = 0;
      this_capture_.clear();
    }
    const std::u16string& folder = folder_prefix_;
    for (; noted_ < files.Count(); ++noted_) {
      const std::u16string path(*files.Get(noted_));
      FUZZ_CHECK(path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0);
      FUZZ_CHECK(path.find(u'/', folder.size()) == std::u16string::npos);
      FUZZ_CHECK(this_capture_.insert(path).second);
      handed_out_.insert(orvanta::util::ToUtf8(path));
    }
  }

  // The capturer's stop: every file closed, the three lists converted, segmented streams
  // joined, small files deleted.
  void Stop() {
    NoteNames();
    std::set<std::u16string> listed;
    for (auto& path : ListOf(capturer_.AllFiles())) listed.insert(std::move(path));
    std::vector<std::u16string> converted;
    for (const auto* list :
         {&capturer_.RtspFiles(), &capturer_.MmsHttpFiles(), &capturer_.WmvStreamFiles()}) {
      for (auto& path : ListOf(*list)) {
        if (orvanta::platform::PathExists(path)) converted.push_back(std::move(path));
      }
    }
    if (std::getenv("ORVANTA_FUZZ_VERBOSE") != nullptr) {
      std::fprintf(stderr, "stop: %d files, %d RTSP, %d MMS, %d WMV streams\n",
                   capturer_.AllFiles().Count(), capturer_.RtspFiles().Count(),
                   capturer_.MmsHttpFiles().Count(), capturer_.WmvStreamFiles().Count());
    }
    capturer_.Stop();
    noted_ = 0;
    this_capture_.clear();
    // A joined file takes a name of its own in the folder, never one of the capture's files.
    const std::u16string folder = orvanta::util::FromUtf8(folder_.string()) + u"/";
    for (const auto& join : capturer_.Joins()) {
      if (join.Output.empty()) continue;
      FUZZ_CHECK(join.Output.compare(0, folder.size(), folder) == 0);
      FUZZ_CHECK(listed.insert(join.Output).second);
      handed_out_.insert(orvanta::util::ToUtf8(join.Output));
    }
    FUZZ_CHECK(capturer_.Streams().Count() == 0);
    FUZZ_CHECK(capturer_.AllFiles().Count() == 0 && capturer_.RtspFiles().Count() == 0 &&
               capturer_.MmsHttpFiles().Count() == 0 && capturer_.WmvStreamFiles().Count() == 0);
    // Converted in place: still there, unless the clean-up took it or the conversion found no
    // media, and then it is gone.
    std::set<std::u16string> no_media;
    for (const auto& file : capturer_.Conversions()) {
      if (file.Outcome == orvanta::convert::ConversionOutcome::NoMedia) no_media.insert(file.Path);
    }
    for (const auto& path : converted) {
      if (no_media.count(path) != 0) {
        FUZZ_CHECK(!orvanta::platform::PathExists(path));
      } else if (options_.AutoDeleteSmallFiles == 0) {
        FUZZ_CHECK(orvanta::platform::PathExists(path));
      }
    }
    CheckFolder();
    Start();
  }

  // Only names that were handed out are in the folder, and no temporary file is left.
  void CheckFolder() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
      const std::string path = entry.path().string();
      FUZZ_CHECK(handed_out_.count(path) == 1);
    }
  }

 private:
  CaptureOptions options_;
  std::u16string prefix_;
  std::filesystem::path folder_;
  bool coalescing_;
  orvanta::test::FakeTicks ticks_{1000};
  StreamCapturer capturer_;
  std::set<std::string> handed_out_;
  std::set<std::u16string> this_capture_;  // names of the current capture, checked so far
  std::u16string folder_prefix_ = orvanta::util::FromUtf8(folder_.string()) + u"/";
  std::int32_t noted_ = 0;  // how many of AllFiles() NoteNames has checked
};

// The names of the files in a folder.
std::set<std::string> NamesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    names.insert(entry.path().filename().string());
  return names;
}

void RunOnce(const std::uint8_t* data, std::size_t size, const std::filesystem::path& folder,
             bool coalescing) {
  InputReader in(data, size);
  const std::uint8_t switches = in.U8();
  auto bit = [switches](int n) -> std::uint32_t { return (switches >> n) & 1u; };
  // The media families stay on: their recognisers see every input too.
  const CaptureOptions options = {bit(0), bit(1), bit(2), bit(3), bit(4), bit(5), bit(6), in.U8(),
                                  bit(7), 1,      1,      1,      1,      1,      1,      0};
  const std::u16string prefix(in.U8(), u'p');
  Connection connections[4];
  for (int i = 0; i < 4; ++i) {
    connections[i] = {Address(10, 0, 0, 2), Address(10, 0, 0, 1),
                      static_cast<std::uint16_t>(i == 3 ? 554 : 80),
                      static_cast<std::uint16_t>(50000 + i), in.BE32()};
  }
  // Two connections share the server's address and port but not the client's, one differs
  // only in the server's port: the table must keep every four-tuple apart.
  connections[2].client = Address(10, 0, 0, 3);
  connections[2].client6 = 3;
  connections[2].client_port = 50000;

  Run run(options, prefix, folder, coalescing);
  while (!in.Empty()) {
    const std::uint8_t op = in.U8();
    if ((op & 0x80) != 0 && coalescing) run.TurnOverCoalescing();
    const Connection& c = connections[op & 3];
    const bool to_server = (op >> 5) & 1;
    const bool ipv6 = (op >> 6) & 1;
    switch ((op >> 2) & 7) {
      case 0:
        Send(run.Capturer(), SegmentIn(ipv6, c, to_server, c.isn, {}, {}));
        break;
      case 1: {
        const std::uint16_t offset = in.BE16();
        const auto payload = in.Take(in.BE16());
        Send(run.Capturer(), SegmentIn(ipv6, c, to_server, c.isn + 1 + offset, payload, {}));
        break;
      }
      case 2: {
        const std::uint32_t distance = in.BE32();
        const auto payload = in.Take(in.BE16());
        Send(run.Capturer(), SegmentIn(ipv6, c, to_server, c.isn + distance, payload, {}));
        break;
      }
      case 3: {
        const auto raw = in.Take(std::min<std::size_t>(in.BE16(), kMaxDatagram));
        run.Capturer().OnPacket(raw.data(), static_cast<int>(raw.size()));
        break;
      }
      case 4:
        run.Ticks().Advance(in.BE32());
        break;
      case 5: {
        const std::uint8_t words = in.U8();
        Segment s;
        s.ip_words = words & 0x0F;
        s.tcp_words = words >> 4;
        s.total_length = in.BE16();
        const std::uint16_t offset = in.BE16();
        const auto payload = in.Take(in.BE16());
        Send(run.Capturer(), SegmentIn(ipv6, c, to_server, c.isn + 1 + offset, payload, s));
        break;
      }
      case 6:
        run.Stop();
        break;
      case 7: {
        const std::uint16_t offset = in.BE16();
        const std::uint8_t fill = in.U8();
        const std::vector<std::uint8_t> payload(in.BE16(), fill);
        Send(run.Capturer(), SegmentIn(ipv6, c, to_server, c.isn + 1 + offset, payload, {}));
        break;
      }
    }
    run.NoteNames();
  }
  run.Stop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ScratchFolder& scratch = ScratchFolder::Get();
  scratch.Clear();
  // Folder names of one length, so that both runs meet the same path-length limits.
  const std::filesystem::path plain = scratch.Path() / "a";
  const std::filesystem::path coalesced = scratch.Path() / "b";
  RunOnce(data, size, plain, false);
  RunOnce(data, size, coalesced, true);
  const std::set<std::string> names = NamesIn(plain);
  FUZZ_CHECK(names == NamesIn(coalesced));
  for (const auto& name : names)
    FUZZ_CHECK(orvanta::fuzz::SameContent(plain / name, coalesced / name));
  return 0;
}
