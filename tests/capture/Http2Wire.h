#pragma once  // Real HTTP/2 conversations (libnghttp2's client and server, tests/http2/Peers.h)
              // sent through a capture as the TCP segments of one connection.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/capture/Connection.h"
#include "tests/capture/MediaSignatures.h"
#include "tests/http2/Peers.h"

namespace orvanta::test {

/// How the conversation goes on the wire.
struct H2Wire {
  std::size_t Segment = 1400;  // the most bytes of one segment
  /// The server's bytes [LostFrom, LostTo) of its frames are never sent (segments are cut at
  /// both ends).
  std::uint64_t LostFrom = 0;
  std::uint64_t LostTo = 0;
  /// The server's first frame (its SETTINGS) goes before the client's first bytes, as a server
  /// that speaks at once does.
  bool ServerFirst = false;
  /// The client's first segment carries only this many bytes (0: as any other).
  std::size_t FirstClientSegment = 0;
  /// Before the frames: the client's bytes (an HTTP/1.1 request) and the server's (its 101),
  /// each from its direction's offset 0; the server's go out before its first frames.
  std::vector<std::uint8_t> ClientBefore;
  std::vector<std::uint8_t> ServerBefore;
  /// The server's 101 and its first frames in one segment (else the 101 alone).
  bool ServerBeforeJoined = false;
};

/// Sends `conversation` over `c` (made with `server_isn`, opened at `client_isn`) in the order
/// its peers sent their chunks, each cut into segments, then a FIN each way.
inline void SendConversation(Connection& c, std::uint32_t server_isn, std::uint32_t client_isn,
                             const http2::test::Conversation& conversation, const H2Wire& wire) {
  using Bytes = std::vector<std::uint8_t>;
  std::uint64_t client_at = 0;
  std::uint64_t server_at = 0;
  const auto to_client = [&](const Bytes& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      std::size_t n = std::min(wire.Segment, bytes.size() - at);
      if (client_at == 0 && wire.FirstClientSegment != 0) n = std::min(n, wire.FirstClientSegment);
      c.FromClient(client_isn + 1 + static_cast<std::uint32_t>(client_at),
                   Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
      at += n;
      client_at += n;
    }
  };
  // The server's bytes: frame offsets count from after ServerBefore.
  const std::uint64_t frames_base = wire.ServerBefore.size();
  const auto to_server = [&](const Bytes& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const std::uint64_t here = server_at;
      std::uint64_t n = std::min<std::uint64_t>(wire.Segment, bytes.size() - at);
      const std::uint64_t lost_from = frames_base + wire.LostFrom;
      const std::uint64_t lost_to = frames_base + wire.LostTo;
      if (here < lost_from && here + n > lost_from) n = lost_from - here;
      if (here >= lost_from && here < lost_to) n = std::min(n, lost_to - here);
      const bool lost = here >= lost_from && here < lost_to;
      if (!lost) {
        c.Data(static_cast<std::uint32_t>(here),
               Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
      }
      at += static_cast<std::size_t>(n);
      server_at += n;
    }
  };
  std::vector<http2::test::Chunk> chunks = conversation.Chunks;
  if (!wire.ClientBefore.empty()) to_client(wire.ClientBefore);
  Bytes server_first = wire.ServerBefore;
  if (wire.ServerFirst || wire.ServerBeforeJoined) {
    // The server's first frame (or, after a 101, its first chunk) goes out now.
    const auto first = std::find_if(chunks.begin(), chunks.end(),
                                    [](const auto& k) { return k.From == http2::Side::Server; });
    if (first != chunks.end()) {
      std::size_t n = first->Data.size();
      if (!wire.ServerBeforeJoined && first->Data.size() >= 9)
        n = 9 +
            (std::size_t{first->Data[0]} << 16 | std::size_t{first->Data[1]} << 8 | first->Data[2]);
      server_first.insert(server_first.end(), first->Data.begin(),
                          first->Data.begin() + static_cast<std::ptrdiff_t>(n));
      first->Data.erase(first->Data.begin(), first->Data.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  if (!server_first.empty()) {
    // One segment, whatever the segment size: a 101 and what came with it.
    c.Data(static_cast<std::uint32_t>(server_at), server_first);
    server_at += server_first.size();
  }
  for (const http2::test::Chunk& chunk : chunks) {
    if (chunk.From == http2::Side::Client) {
      to_client(chunk.Data);
    } else {
      to_server(chunk.Data);
    }
  }
  c.FromClient(client_isn + 1 + static_cast<std::uint32_t>(client_at), {}, kFin | kAck);
  c.Send(server_isn + 1 + static_cast<std::uint32_t>(server_at), {}, kFin | kAck);
}

/// A media body of `size` bytes that differs at every offset (`seed`), behind an FLV header.
inline std::vector<std::uint8_t> FlvMedia(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> body = http2::test::BodyBytes(size, seed);
  const std::vector<std::uint8_t> head = media::FlvHeader();
  std::copy(head.begin(), head.end(), body.begin());
  return body;
}

}  // namespace orvanta::test
