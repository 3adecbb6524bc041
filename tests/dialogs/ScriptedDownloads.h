#pragma once  // HTTP downloads played into a scripted capture, for the main dialog's tests and
              // pictures: datagrams from 10.0.0.2:80 to 10.0.0.1.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/capture/Connection.h"
#include "tests/support/ScriptedCapture.h"

namespace orvanta::test {

/// A body of `length` bytes that the engine recognises: an FLV or an ASF (.wmv) file.
inline std::vector<std::uint8_t> FlvBody(std::size_t length) {
  return Cat({kFlvBody, Repeat('v', length - kFlvBody.size())});
}
inline std::vector<std::uint8_t> AsfBody(std::size_t length) {
  return Cat({kAsfGuid, Repeat('a', length - kAsfGuid.size())});
}

/// Plays bytes [start, end) of `body` of the download to `client_port`, in segments of at most
/// 1,400 bytes. The response header (with `content_type` and the body's length as its
/// Content-Length) goes before byte 0, and the SYN/ACK before that when `start` is 0.
inline void SendBody(ScriptedCaptureState& capture, std::uint16_t client_port,
                     std::string_view content_type, const std::vector<std::uint8_t>& body,
                     std::size_t start, std::size_t end) {
  constexpr std::size_t kSegment = 1400;
  const std::uint32_t isn = 1000u + client_port;
  Datagram base;
  base.From(Ipv4(10, 0, 0, 2), 80).To(Ipv4(10, 0, 0, 1), client_port);
  std::string lines = "Content-Type: ";
  lines.append(content_type).append("\r\nContent-Length: ");
  lines.append(std::to_string(body.size())).append("\r\n");
  const auto header = HttpHeader(lines);
  if (start == 0) {
    capture.Push(Datagram(base).Seq(isn).Payload(std::vector<std::uint8_t>{}).Build());
  }
  for (std::size_t at = start; at < end; at += kSegment) {
    const std::size_t stop = std::min(end, at + kSegment);
    std::vector<std::uint8_t> part(body.begin() + static_cast<std::ptrdiff_t>(at),
                                   body.begin() + static_cast<std::ptrdiff_t>(stop));
    auto offset = static_cast<std::uint32_t>(header.size() + at);
    if (at == 0) {
      part = Cat({header, part});
      offset = 0;
    }
    capture.Push(Datagram(base).Seq(isn + 1 + offset).Payload(part).Build());
  }
}

/// One request of a keep-alive connection and its response.
struct Exchange {
  std::string path;          // requested of Host media.test
  std::string content_type;  // the response's; empty: none named
  std::vector<std::uint8_t> body;
};

/// Plays a keep-alive connection from 10.0.0.1:`client_port` to 10.0.0.2:80: the client's SYN
/// and the server's first segment, then each request followed by its response (with its
/// Content-Length) in segments of at most 1,400 bytes, then the server's FIN.
inline void SendExchanges(ScriptedCaptureState& capture, std::uint16_t client_port,
                          const std::vector<Exchange>& exchanges) {
  constexpr std::size_t kSegment = 1400;
  const std::uint32_t server_isn = 5000u + client_port;
  const std::uint32_t client_isn = 9000u + client_port;
  Datagram server;
  server.From(Ipv4(10, 0, 0, 2), 80).To(Ipv4(10, 0, 0, 1), client_port);
  Datagram client;
  client.From(Ipv4(10, 0, 0, 1), client_port).To(Ipv4(10, 0, 0, 2), 80);
  capture.Push(
      Datagram(client).Seq(client_isn).Flags(kSyn).Payload(std::vector<std::uint8_t>{}).Build());
  capture.Push(Datagram(server).Seq(server_isn).Payload(std::vector<std::uint8_t>{}).Build());
  std::uint32_t asked = 0, answered = 0;
  for (const Exchange& e : exchanges) {
    const auto request = TextBytes("GET " + e.path + " HTTP/1.1\r\nHost: media.test\r\n\r\n");
    capture.Push(Datagram(client).Seq(client_isn + 1 + asked).Payload(request).Build());
    asked += static_cast<std::uint32_t>(request.size());
    std::string lines = "Content-Length: " + std::to_string(e.body.size()) + "\r\n";
    if (!e.content_type.empty()) lines += "Content-Type: " + e.content_type + "\r\n";
    const auto response = Cat({HttpHeader(lines), e.body});
    for (std::size_t at = 0; at < response.size(); at += kSegment) {
      const std::size_t stop = std::min(response.size(), at + kSegment);
      const std::vector<std::uint8_t> part(response.begin() + static_cast<std::ptrdiff_t>(at),
                                           response.begin() + static_cast<std::ptrdiff_t>(stop));
      capture.Push(Datagram(server)
                       .Seq(server_isn + 1 + answered + static_cast<std::uint32_t>(at))
                       .Payload(part)
                       .Build());
    }
    answered += static_cast<std::uint32_t>(response.size());
  }
  capture.Push(Datagram(server)
                   .Seq(server_isn + 1 + answered)
                   .Flags(kFin | kAck)
                   .Payload(std::vector<std::uint8_t>{})
                   .Build());
}

}  // namespace orvanta::test
