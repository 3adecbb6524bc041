#pragma once  // A whole TCP connection as datagrams: handshake, request, response, close.

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/PcapWriter.h"

namespace orvanta::test {

/// The datagrams of one HTTP download, both directions, in the order a capture sees them.
/// The response body is sent in segments of `segment` payload bytes (a size above 4,095
/// makes datagrams that the packet source must split).
struct HttpDownload {
  std::uint32_t client = Ipv4(127, 0, 0, 1), server = Ipv4(127, 0, 0, 1);
  std::uint16_t client_port = 40001, server_port = 8000;
  std::uint32_t client_isn = 1000, server_isn = 0x7FFFF000;
  std::string request = "GET /sample.flv HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string header = "HTTP/1.0 200 OK\r\nContent-Type: video/x-flv\r\n\r\n";
  std::size_t segment = 1448;

  [[nodiscard]] std::vector<ByteString> Datagrams(const ByteString& body) const {
    std::vector<ByteString> out;
    auto to_server = [&] { return Datagram().From(client, client_port).To(server, server_port); };
    auto to_client = [&] { return Datagram().From(server, server_port).To(client, client_port); };
    out.push_back(to_server().Seq(client_isn).Flags(kSyn).Build());
    out.push_back(to_client().Seq(server_isn).Flags(kSyn | kAck).Build());
    out.push_back(to_server().Seq(client_isn + 1).Build());
    out.push_back(
        to_server().Seq(client_isn + 1).Flags(kAck | kPsh).Payload(TextBytes(request)).Build());
    ByteString stream = TextBytes(header);
    stream.insert(stream.end(), body.begin(), body.end());
    for (std::size_t at = 0; at < stream.size(); at += segment) {
      const std::size_t n = std::min(segment, stream.size() - at);
      out.push_back(to_client()
                        .Seq(server_isn + 1 + static_cast<std::uint32_t>(at))
                        .Payload(ByteString(stream.begin() + static_cast<long>(at),
                                            stream.begin() + static_cast<long>(at + n)))
                        .Build());
    }
    const auto end = server_isn + 1 + static_cast<std::uint32_t>(stream.size());
    out.push_back(to_client().Seq(end).Flags(kFin | kAck).Build());
    out.push_back(to_server()
                      .Seq(client_isn + 1 + static_cast<std::uint32_t>(request.size()))
                      .Flags(kFin | kAck)
                      .Build());
    return out;
  }
};

/// A small FLV body: the signature, a header and `size` bytes in all.
inline ByteString FlvBody(std::size_t size) {
  ByteString body = PatternBytes(size, 11);
  const std::uint8_t head[13] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
  std::copy(head, head + std::min<std::size_t>(13, size), body.begin());
  return body;
}

}  // namespace orvanta::test
