#pragma once  // Drives a capture (a session, or the engine on its own) with the segments of one
              // connection, mostly server to client.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "capture/PacketInfo.h"
#include "capture/StreamTable.h"
#include "tests/capture/TestBytes.h"
#include "tests/support/DatagramBuilder.h"

namespace orvanta::test {

/// `Capture` is anything with OnPacket(datagram, count) and Streams() (the engine's table).
class Connection {
 public:
  template <class Capture>
  Connection(Capture& capture, std::uint32_t isn, std::uint16_t client_port = 50000)
      : packets_(PacketsOf(capture)), streams_(capture.Streams()), isn_(isn) {
    base_.From(Ipv4(10, 0, 0, 2), 80).To(Ipv4(10, 0, 0, 1), client_port);
    client_.From(Ipv4(10, 0, 0, 1), client_port).To(Ipv4(10, 0, 0, 2), 80);
  }
  /// The same between the IPv4 addresses `server` (port 80) and `client` (network order).
  template <class Capture>
  Connection(Capture& capture, std::uint32_t isn, std::uint16_t client_port, std::uint32_t server,
             std::uint32_t client)
      : packets_(PacketsOf(capture)), streams_(capture.Streams()), isn_(isn) {
    base_.From(server, 80).To(client, client_port);
    client_.From(client, client_port).To(server, 80);
  }
  /// The same over IPv6 between `server` (port 80) and `client`.
  template <class Capture>
  Connection(Capture& capture, std::uint32_t isn, std::uint16_t client_port,
             const Ipv6Bytes& server, const Ipv6Bytes& client)
      : packets_(PacketsOf(capture)), streams_(capture.Streams()), isn_(isn) {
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
    packets_(d.data(), static_cast<int>(d.size()));
  }
  /// A segment of the client's direction (client to server) at `sequence`.
  void FromClient(std::uint32_t sequence, const std::vector<std::uint8_t>& payload,
                  std::uint8_t flags = kAck) {
    const auto d = Datagram(client_).Seq(sequence).Flags(flags).Payload(payload).Build();
    packets_(d.data(), static_cast<int>(d.size()));
  }
  [[nodiscard]] capture::PacketInfo Key() const {
    capture::PacketInfo p;
    const auto d = Datagram(base_).Build();
    (void)capture::DecodeDatagram(d, p);
    return p;
  }
  [[nodiscard]] capture::TcpStream* Entry() { return streams_.FindStream(Key()); }

 private:
  using Packets = std::function<void(const std::uint8_t*, int)>;
  template <class Capture>
  static Packets PacketsOf(Capture& capture) {
    return
        [&capture](const std::uint8_t* datagram, int count) { capture.OnPacket(datagram, count); };
  }

  Packets packets_;
  capture::StreamTable& streams_;
  std::uint32_t isn_;
  Datagram base_;    // server to client: the direction captured
  Datagram client_;  // client to server
};

}  // namespace orvanta::test
