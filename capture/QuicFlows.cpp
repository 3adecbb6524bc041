#include "capture/QuicFlows.h"

#include <cstring>

namespace orvanta::capture {
namespace {

// The record of the direction from `from` to `to`, as the TCP table would hold it.
TcpStream RecordOf(const UdpInfo& d, bool reversed) {
  TcpStream r;
  const platform::Ipv6Address& source = reversed ? d.Dest : d.Source;
  const platform::Ipv6Address& dest = reversed ? d.Source : d.Dest;
  r.SourcePort = reversed ? d.DestPort : d.SourcePort;
  r.DestPort = reversed ? d.SourcePort : d.DestPort;
  r.Side = reversed ? 1 : 0;
  if (d.Ipv6) {
    r.Ipv6 = 1;
    r.SourceAddress6 = source;
    r.DestAddress6 = dest;
    r.SourceAddress = Ipv6Fold(source);
    r.DestAddress = Ipv6Fold(dest);
  } else {
    std::memcpy(&r.SourceAddress, source.data(), sizeof r.SourceAddress);
    std::memcpy(&r.DestAddress, dest.data(), sizeof r.DestAddress);
  }
  return r;
}

}  // namespace

QuicFlow::QuicFlow(const UdpInfo& first, quic::Shared& shared, http::ExchangeSink& out,
                   http::LookAheadSource& buffers, std::uint64_t owner)
    : Records{RecordOf(first, false), RecordOf(first, true)},
      Exchanges(out, buffers, "3"),
      Http3(Exchanges),
      Quic(shared, Http3, owner) {}

}  // namespace orvanta::capture
