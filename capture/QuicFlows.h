#pragma once  // A QUIC connection the engine follows over the UDP flow table: its QUIC and HTTP/3
              // stages, and the stand-in records its exchanges' files are named from.

// A flow starts at a datagram that starts a QUIC connection (the client's first Initial); each
// later datagram of its address pair goes to Quic with its sender. Quic's streams go to Http3,
// whose request streams go through Exchanges (the HTTP/2 stage's adapter, version "3") into
// the connection state's exchange entry: each one is judged and saved as an HTTP/1.1 or HTTP/2
// exchange is. The file layer names files from a direction's record (addresses, ports, the
// file): Records stand in for the TCP table's, [0] the client's direction, [1] the server's.

#include <array>
#include <cstdint>

#include "capture/StreamExchanges.h"
#include "capture/TcpStream.h"
#include "capture/UdpFlows.h"
#include "http3/Connection.h"
#include "quic/Connection.h"

namespace orvanta::capture {

struct QuicFlow {
  /// The flow of `first` (the client's datagram), the exchanges to `out` (the connection
  /// state's entry), `owner` the flow's slot in the UDP table (the ID index's value).
  QuicFlow(const UdpInfo& first, quic::Shared& shared, http::ExchangeSink& out,
           http::LookAheadSource& buffers, std::uint64_t owner);
  QuicFlow(const QuicFlow&) = delete;
  QuicFlow& operator=(const QuicFlow&) = delete;

  std::array<TcpStream, 2> Records;
  std::uint32_t Connection = 0;  // the engine's connection state
  std::uint64_t Bytes = 0;       // UDP payload bytes seen, both directions
  StreamExchanges Exchanges;
  http3::Connection Http3;
  quic::Connection Quic;
};

}  // namespace orvanta::capture
