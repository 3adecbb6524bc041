#pragma once  // HTTP/3 sessions over QUIC as the UDP datagrams of one address pair, made by the
              // QUIC tests' builder (packets protected with libcrypto, sections by libnghttp3's
              // QPACK encoder), for the engine's and the capture's tests.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/http3/H3Builder.h"
#include "tests/quic/QuicBuilder.h"
#include "tests/support/DatagramBuilder.h"
#include "tls/KeyLog.h"

namespace orvanta::capture::test_quic {

using Bytes = std::vector<std::uint8_t>;
using test::quic::FrameList;

struct Response {
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
};

struct Session {
  std::uint16_t suite = 0x1301;
  std::uint32_t version = 1;
  bool ipv6 = false;
  bool keys = true;
  bool server_key_update = false;   // the server moves to its next key phase mid-body
  bool client_moves = false;        // after the handshake, the client's port changes
  std::vector<Response> responses;  // one request stream each: 0, 4, 8, ...
};

/// The client's and the server's UDP datagrams (IP and UDP headers included), in capture order;
/// the connection's secrets into `keys` (when the session has them) and its key log lines into
/// `key_log` (when given).
inline std::vector<test::ByteString> Datagrams(const Session& s, tls::KeyStore& keys,
                                               std::string* key_log = nullptr) {
  test::quic::Peers peers(s.suite, s.version);
  if (s.keys) peers.AddKeys(keys);
  if (key_log != nullptr) *key_log = peers.KeyLog();
  std::vector<std::pair<int, Bytes>> udp = peers.HandshakeFlights();
  const std::size_t handshake = udp.size();
  test::http3::Encoder client(4096, 4);
  test::http3::Encoder server(4096, 4);
  Bytes client_encoder = test::http3::StreamType(0x02);
  Bytes server_encoder = test::http3::StreamType(0x02);
  udp.emplace_back(0, peers.OneRtt(0, FrameList().Stream(2, 0, test::http3::StreamType(0x00))));
  std::uint64_t client_encoder_sent = 0;
  std::uint64_t server_encoder_sent = 0;
  for (std::size_t i = 0; i < s.responses.size(); ++i) {
    const Response& r = s.responses[i];
    const std::uint64_t id = 4 * i;
    Bytes ci;
    const Bytes request = test::http3::Frame(0x01, client.Encode(static_cast<std::int64_t>(id),
                                                                 {{":method", "GET"},
                                                                  {":scheme", "https"},
                                                                  {":authority", "video.test"},
                                                                  {":path", r.path}},
                                                                 ci));
    test::quic::Append(client_encoder, ci);
    FrameList asks;
    asks.Stream(6, client_encoder_sent, std::span(client_encoder).subspan(client_encoder_sent));
    client_encoder_sent = client_encoder.size();
    asks.Stream(id, 0, request, true);
    udp.emplace_back(0, peers.OneRtt(0, asks));

    Bytes si;
    Bytes response =
        test::http3::Frame(0x01, server.Encode(static_cast<std::int64_t>(id), r.headers, si));
    test::quic::Append(server_encoder, si);
    // The body in DATA frames of 16 KiB, the stream in packets of 1,100 bytes of it.
    for (std::size_t at = 0; at < r.body.size(); at += 16384) {
      const std::size_t n = std::min<std::size_t>(16384, r.body.size() - at);
      test::quic::Append(
          response, test::http3::Frame(0x00, Bytes(r.body.begin() + at, r.body.begin() + at + n)));
    }
    for (std::size_t at = 0; at < response.size(); at += 1100) {
      const std::size_t n = std::min<std::size_t>(1100, response.size() - at);
      FrameList frames;
      if (at == 0) {
        frames.Stream(7, server_encoder_sent,
                      std::span(server_encoder).subspan(server_encoder_sent));
        server_encoder_sent = server_encoder.size();
      }
      frames.Stream(id, at, std::span(response).subspan(at, n), at + n == response.size());
      if (s.server_key_update && i == 0 && at == 11 * 1100) peers.KeyUpdate(1);
      udp.emplace_back(1, peers.OneRtt(1, frames));
    }
  }
  udp.emplace_back(0, peers.OneRtt(0, FrameList().ConnectionClose(0)));

  std::vector<test::ByteString> out;
  const auto client6 = test::Ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x10});
  const auto server6 = test::Ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x20});
  for (std::size_t i = 0; i < udp.size(); ++i) {
    const auto& [side, payload] = udp[i];
    const std::uint16_t port = s.client_moves && i >= handshake ? 50124 : 50123;
    test::Datagram d;
    d.Udp().Payload(test::ByteString(payload.begin(), payload.end()));
    if (s.ipv6) {
      side == 0 ? d.From6(client6, 50123).To6(server6, 443)
                : d.From6(server6, 443).To6(client6, 50123);
    } else {
      side == 0 ? d.From(test::Ipv4(10, 0, 0, 2), port).To(test::Ipv4(10, 0, 0, 1), 443)
                : d.From(test::Ipv4(10, 0, 0, 1), 443).To(test::Ipv4(10, 0, 0, 2), port);
    }
    out.push_back(d.Build());
  }
  return out;
}

inline Response Media(std::string path, Bytes body, std::string type) {
  return {std::move(path),
          {{":status", "200"},
           {"content-type", std::move(type)},
           {"content-length", std::to_string(body.size())}},
          std::move(body)};
}

/// The 206 of the resource's bytes [from, to).
inline Response Piece(std::string path, const Bytes& resource, std::size_t from, std::size_t to) {
  return {std::move(path),
          {{":status", "206"},
           {"content-type", "video/x-flv"},
           {"content-range", "bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + "/" +
                                 std::to_string(resource.size())},
           {"content-length", std::to_string(to - from)},
           {"etag", "\"q-1\""}},
          Bytes(resource.begin() + static_cast<std::ptrdiff_t>(from),
                resource.begin() + static_cast<std::ptrdiff_t>(to))};
}

}  // namespace orvanta::capture::test_quic
