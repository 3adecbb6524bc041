#pragma once  // Drives a StreamCapturer with the segments of one connection, mostly server to
              // client.

#include <cstdint>
#include <string_view>
#include <vector>

#include "capture/StreamCapturer.h"
#include "tests/support/DatagramBuilder.h"

namespace orvanta::test {

inline std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::vector<std::uint8_t> Repeat(std::uint8_t byte, std::size_t n) {
  return std::vector<std::uint8_t>(n, byte);
}

inline const std::vector<std::uint8_t> kFlvBody = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
inline const std::vector<std::uint8_t> kAsfGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

/// An HTTP/1.1 200 response header block with the given extra header lines.
inline std::vector<std::uint8_t> HttpHeader(std::string_view extra_lines = "") {
  std::string text = "HTTP/1.1 200 OK\r\nServer: test\r\n";
  text += extra_lines;
  text += "\r\n";
  return TextBytes(text);
}

class Connection {
 public:
  Connection(capture::StreamCapturer& capturer, std::uint32_t isn,
             std::uint16_t client_port = 50000)
      : capturer_(capturer), isn_(isn) {
    base_.From(Ipv4(10, 0, 0, 2), 80).To(Ipv4(10, 0, 0, 1), client_port);
    client_.From(Ipv4(10, 0, 0, 1), client_port).To(Ipv4(10, 0, 0, 2), 80);
  }
  /// The same between the IPv4 addresses `server` (port 80) and `client` (network order).
  Connection(capture::StreamCapturer& capturer, std::uint32_t isn, std::uint16_t client_port,
             std::uint32_t server, std::uint32_t client)
      : capturer_(capturer), isn_(isn) {
    base_.From(server, 80).To(client, client_port);
    client_.From(client, client_port).To(server, 80);
  }
  /// The same over IPv6 between `server` (port 80) and `client`.
  Connection(capture::StreamCapturer& capturer, std::uint32_t isn, std::uint16_t client_port,
             const Ipv6Bytes& server, const Ipv6Bytes& client)
      : capturer_(capturer), isn_(isn) {
    base_.From6(server, 80).To6(client, client_port);
    client_.From6(client, client_port).To6(server, 80);
  }

  /// The zero-length SYN/ACK that starts following the direction.
  void SynAck() { Send(isn_, {}); }
  /// The client's SYN at `client_isn`, then the SYN/ACK: both directions followed from their
  /// start (the request direction's offset 0 is the byte after `client_isn`).
  void Open(std::uint32_t client_isn) {
    FromClient(client_isn, {}, kSyn);
    SynAck();
  }
  /// A data segment at stream offset `offset` (the byte after the SYN/ACK is 0).
  void Data(std::uint32_t offset, const std::vector<std::uint8_t>& payload) {
    Send(isn_ + 1 + offset, payload);
  }
  void Send(std::uint32_t sequence, const std::vector<std::uint8_t>& payload,
            std::uint8_t flags = kAck) {
    const auto d = Datagram(base_).Seq(sequence).Flags(flags).Payload(payload).Build();
    capturer_.OnPacket(d.data(), static_cast<int>(d.size()));
  }
  /// A segment of the client's direction (client to server) at `sequence`.
  void FromClient(std::uint32_t sequence, const std::vector<std::uint8_t>& payload,
                  std::uint8_t flags = kAck) {
    const auto d = Datagram(client_).Seq(sequence).Flags(flags).Payload(payload).Build();
    capturer_.OnPacket(d.data(), static_cast<int>(d.size()));
  }
  [[nodiscard]] capture::PacketInfo Key() const {
    capture::PacketInfo p;
    const auto d = Datagram(base_).Build();
    (void)capture::DecodeDatagram(d, p);
    return p;
  }
  [[nodiscard]] capture::TcpStream* Entry() { return capturer_.Streams().FindStream(Key()); }

 private:
  capture::StreamCapturer& capturer_;
  std::uint32_t isn_;
  Datagram base_;    // server to client: the direction captured
  Datagram client_;  // client to server
};

}  // namespace orvanta::test
