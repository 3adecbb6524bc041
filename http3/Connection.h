#pragma once  // The HTTP/3 stage of one QUIC connection: its streams' bytes in, each request
              // stream's exchange out, through the same events the HTTP/2 stage gives.

// Wiring: the stage is the quic::Connection's StreamHandler, and reports to the message stage
// through http2::StreamEvents, exactly as HTTP/2 does:
//
//   http3::Connection h3(events);                    // events: the message stage
//   quic::Connection quic(shared, h3, owner);        // h3 takes every stream direction
//   quic.OnDatagram(...); ...  quic.Finish();  h3.Finish();
//
// Streams, by the two low bits of their id:
//
//   0 client bidirectional   a request stream: the client's HEADERS is the request (its DATA,
//                            a request body, is passed over); the server's HEADERS (1xx passed
//                            over), DATA and trailing HEADERS are the response
//   2, 3 unidirectional      control (SETTINGS, GOAWAY), QPACK encoder (fills the decoder of
//                            that side's sections), QPACK decoder and push streams (passed over)
//   1 server bidirectional   not used by HTTP/3: passed over
//
// Per exchange the events come as HTTP/2's do: OnRequest once (Absent when only the response
// was seen, Undecodable when its section could not be decoded), OnResponse at most once,
// OnBody / OnBodyHole at body offsets from 0, OnTrailers at most once, OnStreamEnd last. The
// StreamSlot's Id is the QUIC stream id; request streams of ids from 2^32 on (past four
// billion requests of one client) are counted and passed over. Ends: the server's FIN is
// Complete, its RESET_STREAM is Reset (code unknown), the connection's end is ConnectionEnd, a
// hole over a frame header of the response is FramingLost, a GOAWAY of the server ends the
// requests at and above its stream id (GoAway).
//
// Memory: a stream direction costs a small reader while open (its HEADERS bytes gathered,
// bounded by Limits::MaxFieldSection); a direction whose section waits for the encoder stream
// keeps its later bytes, up to Limits::MaxWaitingBytes, then its section is given up; QPACK
// tables are bounded by Limits::MaxTableCapacity per side. DATA goes on as views of the QUIC
// stage's bytes.

#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "http2/Connection.h"
#include "http2/HeaderBlock.h"
#include "http3/Frames.h"
#include "http3/Qpack.h"
#include "quic/Connection.h"
#include "util/ByteSink.h"

namespace orvanta::http3 {

struct Limits {
  /// Request streams followed at once; more are counted and passed over.
  std::uint32_t MaxExchanges = 1024;
  /// Decoded bytes kept of one section (names + values + 32 per field, as HTTP/2 counts).
  std::uint32_t MaxHeaderList = 64 * 1024;
  /// Encoded bytes of one HEADERS frame; a longer one is passed over, its section Undecodable.
  std::uint32_t MaxFieldSection = 256 * 1024;
  /// The largest QPACK dynamic table of either side.
  std::uint32_t MaxTableCapacity = 64 * 1024;
  /// Sections of one side that may wait for its encoder stream at once.
  std::uint32_t MaxBlockedStreams = 128;
  /// Bytes of one stream direction kept while its section waits.
  std::uint32_t MaxWaitingBytes = 256 * 1024;
};

struct Stats {
  std::uint64_t Frames[2] = {0, 0};    // by sender, client then server
  std::uint64_t Exchanges = 0;         // followed (OnRequest called)
  std::uint64_t ExchangesOverCap = 0;  // request streams passed over: MaxExchanges open
  std::uint64_t StreamsBeyondIds = 0;  // request streams of ids from 2^32: passed over
  std::uint64_t StreamsTooOld = 0;     // a request 256 below the newest whose exchange is gone
  std::uint64_t HeaderBlocks = 0;
  std::uint64_t UndecodableBlocks = 0;
  std::uint64_t BlockedBlocks = 0;     // sections that waited for the encoder stream
  std::uint64_t TruncatedBlocks = 0;   // fields left out (MaxHeaderList)
  std::uint64_t OversizedBlocks = 0;   // longer than MaxFieldSection
  std::uint64_t MalformedFrames = 0;   // frames where they may not be, lengths that do not fit
  std::uint64_t IgnoredDataBytes = 0;  // DATA without a response header, request bodies
  std::uint64_t PushesPassedOver = 0;  // PUSH_PROMISE frames and push streams
  std::uint64_t OtherStreams = 0;      // unidirectional streams of other types
  bool NotHttp3 = false;               // the server chose another protocol: nothing followed
};

class Connection final : public quic::StreamHandler {
 public:
  explicit Connection(http2::StreamEvents& events, const Limits& limits = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // quic::StreamHandler
  void OnApplicationProtocol(quic::Connection& connection) override;
  util::ByteSink* OnStream(std::uint64_t id, quic::Sender from) override;

  /// The QUIC connection is over (after its Finish): every exchange still open ends
  /// (ConnectionEnd, Stop).
  void Finish();

  [[nodiscard]] const Stats& GetStats() const { return stats_; }
  [[nodiscard]] std::size_t OpenExchanges() const { return exchanges_.size(); }
  /// Heap bytes the stage holds outside libnghttp3.
  [[nodiscard]] std::size_t Footprint() const;

 private:
  struct Exchange {
    http2::StreamSlot Slot;
    bool Requested = false;
    bool ResponseSeen = false;
    bool TrailersSeen = false;
    bool Ended = false;  // OnStreamEnd was called; kept while a direction still points to it
    int Directions = 0;  // stream directions still open
  };

  class Direction;
  friend class Direction;

  Exchange* FindExchange(std::uint64_t id, bool open);
  void Request(Exchange& exchange, const http2::HeaderBlock& block);
  void Response(Exchange& exchange, const http2::HeaderBlock& block);
  void Body(Exchange& exchange, std::span<const std::uint8_t> bytes);
  void BodyHole(Exchange& exchange, std::uint64_t length);
  void End(Exchange& exchange, const http2::StreamEnd& end);
  void DirectionGone(Direction& direction);
  void OnGoAway(quic::Sender from, std::uint64_t id);
  void OnEncoderBytes(quic::Sender from, std::span<const std::uint8_t> bytes);
  void OnEncoderHole(quic::Sender from, std::uint64_t offset);
  void Collect();

  http2::StreamEvents& events_;
  Limits limits_;
  Stats stats_;
  bool active_ = true;
  QpackDecoder decoders_[2];     // of the sections each side sends
  bool have_stream_[2][4] = {};  // [sender][unidirectional type 0..3] seen
  std::unordered_map<std::uint64_t, std::unique_ptr<Exchange>> exchanges_;    // by stream id
  std::unordered_map<std::uint64_t, std::unique_ptr<Direction>> directions_;  // id << 1 | sender
  std::vector<std::unique_ptr<Direction>> gone_;  // ended, deleted outside their calls
  std::vector<Direction*> blocked_[2];            // waiting for the side's encoder stream
  std::size_t open_exchanges_ = 0;                // not ended
  // Which request streams had an exchange, so that one ended and forgotten is not made again
  // when its other direction starts: bit k is stream index made_highest_ - k.
  bool made_any_ = false;
  std::uint64_t made_highest_ = 0;
  std::bitset<256> made_;
  std::uint64_t goaway_ = UINT64_MAX;  // the server's GOAWAY stream id
  http2::HeaderBlock block_;           // the section being reported
  http2::HeaderBlock absent_;
};

}  // namespace orvanta::http3
