// Writes the seed inputs of the QUIC and HTTP/3 fuzz targets into CORPUS_FOLDER/<target>/:
// connections of the tests' builders (packets protected with libcrypto, sections of
// libnghttp3's encoder), and, given a recorded session, its first datagrams with its key log.
// Run by hand when a target's input layout changes:
//   build/release/fuzz/orv_fuzz_make_quic_seeds fuzz/corpus [NAME CAPTURE.pcap KEYS.log]...

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/PacketCapture.h"
#include "quic/Packet.h"
#include "tests/http3/H3Builder.h"
#include "tests/http3/Udp.h"
#include "tests/quic/QuicBuilder.h"
#include "util/Utf16.h"

namespace {

namespace fs = std::filesystem;
using orvanta::test::quic::Bytes;
using orvanta::test::quic::FrameList;
using orvanta::test::quic::Peers;
namespace tq = orvanta::test::quic;
namespace th = orvanta::test::http3;

fs::path g_root;
/// The longest quic_connection seed: scripts/fuzz gives the target inputs of at most 20,000.
constexpr std::size_t kMaxSeed = 20000;

void Save(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(g_root / target);
  std::ofstream out(g_root / target / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  std::printf("%s/%s: %zu bytes\n", target.c_str(), name.c_str(), bytes.size());
}

/// quic_connection's layout: flags | key log length | key log | (op | length | datagram)...
class ConnectionInput {
 public:
  ConnectionInput(std::uint8_t flags, const std::string& key_log) {
    bytes_.push_back(flags);
    tq::PutBE(bytes_, key_log.size(), 2);
    tq::Append(bytes_, tq::Text(key_log));
  }
  /// False (nothing added) once the seed would pass kMaxSeed.
  bool Datagram(int side, const Bytes& datagram) {
    if (bytes_.size() + 3 + datagram.size() > kMaxSeed) return false;
    bytes_.push_back(static_cast<std::uint8_t>(side));
    tq::PutBE(bytes_, datagram.size(), 2);
    tq::Append(bytes_, datagram);
    return true;
  }
  void LookForKeys() {
    bytes_.push_back(2);
    tq::PutBE(bytes_, 0, 2);
  }
  [[nodiscard]] const Bytes& Get() const { return bytes_; }

 private:
  Bytes bytes_;
};

Bytes Body(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 11);
  return out;
}

/// A builder connection: the handshake, a request and a response of `body` on stream 0.
void BuilderConnection(const std::string& name, std::uint16_t suite, std::uint32_t version,
                       std::uint8_t flags, bool key_update) {
  Peers peers(suite, version);
  ConnectionInput input(flags, peers.KeyLog());
  for (const auto& [side, d] : peers.HandshakeFlights()) input.Datagram(side, d);
  input.Datagram(0, peers.OneRtt(0, FrameList().Stream(0, 0, tq::Text("GET /a"), true)));
  const Bytes body = Body(4000);
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    if (key_update && at == 2000) peers.KeyUpdate(1);
    input.Datagram(
        1, peers.OneRtt(1, FrameList().Ack(2).Stream(0, at, std::span(body).subspan(at, 1000),
                                                     at + 1000 == body.size())));
  }
  input.Datagram(
      1, peers.OneRtt(1, FrameList().NewConnectionId(1, 0, {1, 2, 3, 4}).ConnectionClose(0)));
  if ((flags & 1) == 0) input.LookForKeys();
  Save("quic_connection", name, input.Get());
}

/// A recorded session: its datagrams in capture order (the client is the side of the first
/// Initial), as many as fit.
void RecordedConnection(const std::string& name, const fs::path& capture, const fs::path& keys) {
  std::ifstream in(keys, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  ConnectionInput input(1, text.str());
  orvanta::platform::CaptureFileReader reader;
  orvanta::platform::CaptureError error;
  if (!reader.Open(orvanta::util::FromUtf8(capture.string()), error)) {
    std::fprintf(stderr, "%s: %s\n", capture.c_str(), error.Text.c_str());
    return;
  }
  std::vector<std::uint8_t> buffer(orvanta::platform::kMaxDatagram);
  std::string client;
  for (;;) {
    std::size_t count = 0;
    std::uint32_t time = 0;
    if (reader.Read(buffer, count, time, error) != orvanta::platform::ReadResult::Datagram) break;
    th::Udp udp;
    if (!th::ReadUdp(std::span(buffer).first(count), udp)) continue;
    if (client.empty() && orvanta::quic::StartsConnection(udp.Payload)) client = udp.From;
    if (client.empty()) continue;
    if (!input.Datagram(udp.From == client ? 0 : 1,
                        Bytes(udp.Payload.begin(), udp.Payload.end()))) {
      break;
    }
  }
  Save("quic_connection", name, input.Get());
}

void FrameSeeds() {
  const auto save = [](const std::string& name, std::initializer_list<Bytes> payloads) {
    Bytes out;
    for (const Bytes& p : payloads) {
      tq::PutBE(out, p.size(), 2);
      tq::Append(out, p);
    }
    Save("quic_frames", name, out);
  };
  const Bytes body = Body(3000);
  save("streams_out_of_order",
       {FrameList().Ack(5).Stream(0, 1000, std::span(body).subspan(1000, 1000)).Get(),
        FrameList().Stream(4, 0, std::span(body).first(500), true).Padding(3).Get(),
        FrameList()
            .Stream(0, 0, std::span(body).first(1000))
            .Stream(0, 2000, std::span(body).subspan(2000), true, true)
            .Get()});
  save("crypto_and_ids",
       {FrameList()
            .Crypto(300, std::span(body).first(200))
            .Crypto(0, std::span(body).first(300))
            .Get(),
        FrameList()
            .NewConnectionId(3, 1, {9, 8, 7, 6, 5})
            .RetireConnectionId(0)
            .HandshakeDone()
            .Get(),
        FrameList().ResetStream(4, 0x10c, 900).ConnectionClose(0x100).Ping().Get()});
}

void Http3Seeds() {
  // http3_framing's layout: op (stream index | 0x10 server | what << 5) | fields.
  const auto op = [](Bytes& out, int stream, bool server, int what, const Bytes& bytes) {
    out.push_back(static_cast<std::uint8_t>(stream | (server ? 0x10 : 0) | what << 5));
    if (what <= 4) tq::PutBE(out, bytes.size(), 2);
    if (what <= 3) tq::Append(out, bytes);
  };
  for (const bool dynamic : {false, true}) {
    th::Encoder client(dynamic ? 4096 : 0, dynamic ? 4 : 0);
    th::Encoder server(dynamic ? 4096 : 0, dynamic ? 4 : 0);
    Bytes ci;
    Bytes si;
    const Bytes request = th::Frame(1, client.Encode(0,
                                                     {{":method", "GET"},
                                                      {":scheme", "https"},
                                                      {":authority", "a.test"},
                                                      {":path", "/v.mp4"}},
                                                     ci));
    Bytes response =
        th::Frame(1, server.Encode(0, {{":status", "200"}, {"content-type", "video/mp4"}}, si));
    tq::Append(response, th::Frame(0, Body(600)));
    tq::Append(response, th::Frame(1, server.Encode(0, {{"x-trailer", "1"}}, si)));
    Bytes out;
    Bytes control = th::StreamType(0);
    tq::Append(control, th::Settings(4096, 4));
    op(out, 4, false, 0, control);  // stream 2: the client's control stream
    op(out, 7, false, 0, control);  // stream 3: the server's
    Bytes encoder = th::StreamType(2);
    tq::Append(encoder, ci);
    op(out, 5, false, 0, encoder);  // stream 6
    op(out, 0, false, 0, request);
    op(out, 0, false, 5, {});
    Bytes server_encoder = th::StreamType(2);
    tq::Append(server_encoder, si);
    op(out, 0, true, 0, Bytes(response.begin(), response.begin() + 20));
    op(out, 8, false, 0, server_encoder);  // stream 7
    op(out, 0, true, 0, Bytes(response.begin() + 20, response.end()));
    op(out, 0, true, 5, {});
    op(out, 7, false, 0, th::Frame(7, Bytes{4}));  // GOAWAY 4
    Save("http3_framing", dynamic ? "exchange_dynamic_table" : "exchange_static_table", out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc - 2) % 3 != 0) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER [NAME CAPTURE KEYS]...\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  BuilderConnection("aes128_key_update", 0x1301, 1, 1, true);
  BuilderConnection("chacha20_v2_keys_late", 0x1303, 0x6b3343cf, 2, false);
  BuilderConnection("aes256_small_budget", 0x1302, 1, 4 | 8, true);
  for (int i = 2; i + 2 < argc; i += 3) RecordedConnection(argv[i], argv[i + 1], argv[i + 2]);
  FrameSeeds();
  Http3Seeds();
  return 0;
}
