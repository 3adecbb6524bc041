#pragma once  // The HTTP/2 stage of one connection: both directions' frames in, each stream's
              // exchange out.

// The flow hands each direction's bytes (after reassembly, and after TLS when the flow is TLS)
// to the two sinks, in the order the capture saw them (a request before its response):
//
//   http2::Connection h2(events);            // or h2.StartUpgraded(request) after a 101
//   h2.Client().OnBytes(0, preface_and_frames);
//   h2.Server().OnBytes(0, frames);  h2.Server().OnHole(...);  h2.Server().OnEnd(...);
//
// and the stage calls `events` as streams go: each stream is one exchange, many interleave.
// Per stream the calls come in this order:
//
//   OnRequest  once, first (the request's header block, or Absent/Undecodable)
//   OnResponse at most once (the final response header; 1xx blocks are passed over)
//   OnBody / OnBodyHole  the response body at body offsets from 0, in order, without gaps
//   OnTrailers at most once, after the body
//   OnStreamEnd once, last; the stream is forgotten then
//
// Memory: DATA payloads go on as views of the bytes handed in (never copied); of a header block
// only its decoded fields are kept (Limits::MaxHeaderList per direction, reused); a stream
// costs a StreamSlot while open and nothing once ended. At most Limits::MaxOpenStreams are
// followed at once; streams beyond are counted (Stats::StreamsOverCap) and passed over. The
// cost of a frame does not grow with the number of streams.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "http2/Frames.h"
#include "http2/HeaderBlock.h"
#include "http2/StreamTable.h"
#include "util/ByteSink.h"

namespace orvanta::http2 {

enum class Side : std::uint8_t { Client = 0, Server = 1 };

enum class RequestOrigin : std::uint8_t {
  Client,   // the client's HEADERS (or Absent when only the response was seen)
  Push,     // a server's PUSH_PROMISE on another stream (RequestInfo::Parent)
  Upgrade,  // the HTTP/1.1 request the connection was upgraded from (stream 1)
};

struct RequestInfo {
  RequestOrigin Origin = RequestOrigin::Client;
  std::uint32_t Parent = 0;  // the stream a push was promised on
};

enum class EndReason : std::uint8_t {
  Complete,       // END_STREAM from the server: the response is whole
  Reset,          // RST_STREAM (StreamEnd::Code, StreamEnd::By)
  GoAway,         // above the last stream id of a GOAWAY (StreamEnd::Code, StreamEnd::By)
  ConnectionEnd,  // the server's direction ended (StreamEnd::How) before the stream did
  FramingLost,    // the server's frames cannot be followed any more (a hole took a boundary)
  BodyLost,       // a hole took a DATA frame's pad length: where the body goes on is not known
};

struct StreamEnd {
  EndReason Reason = EndReason::Complete;
  std::uint32_t Code =
      0;  // the error code of RST_STREAM or GOAWAY; kUnknownCode when a hole took it
  Side By = Side::Server;                      // who sent RST_STREAM or GOAWAY
  util::StreamEnd How = util::StreamEnd::Fin;  // for ConnectionEnd
  static constexpr std::uint32_t kUnknownCode = 0xffffffffu;
};

enum class DirectionFault : std::uint8_t {
  FramingLost,     // no frame boundary from here on (a hole in a frame header, no preface)
  HeaderPoisoned,  // a header block could not be decoded: later blocks are Undecodable
};

/// What the stage reports; the message stage implements it. `stream`, every HeaderBlock and
/// `bytes` are valid during the call only; the slot's User field is the implementer's own (0 at
/// OnRequest), kept with the stream. No call may feed the connection again.
class StreamEvents {
 public:
  virtual void OnRequest(StreamSlot& stream, const HeaderBlock& request,
                         const RequestInfo& info) = 0;
  virtual void OnResponse(StreamSlot& stream, const HeaderBlock& response) = 0;
  /// `bytes` of the response body at `offset`; valid during the call only.
  virtual void OnBody(StreamSlot& stream, std::uint64_t offset,
                      std::span<const std::uint8_t> bytes) = 0;
  virtual void OnBodyHole(StreamSlot& stream, std::uint64_t offset, std::uint64_t length) = 0;
  virtual void OnTrailers(StreamSlot& stream, const HeaderBlock& trailers) = 0;
  virtual void OnStreamEnd(StreamSlot& stream, const StreamEnd& end) = 0;
  /// Once per direction and fault: FramingLost at the first byte that could not be followed,
  /// HeaderPoisoned at the start of the frame in which its block failed.
  virtual void OnFault(Side side, DirectionFault fault, std::uint64_t offset) = 0;

 protected:
  ~StreamEvents() = default;
};

struct Limits {
  std::uint32_t MaxOpenStreams = 1024;
  /// Decoded bytes kept of one header block (names + values + 32 per field).
  std::uint32_t MaxHeaderList = 64 * 1024;
  /// The largest dynamic table a peer's SETTINGS_HEADER_TABLE_SIZE may give an encoder.
  std::uint32_t MaxHeaderTable = 64 * 1024;
};

/// Counts for the report; offsets are -1 while the fault has not happened.
struct Stats {
  std::uint64_t Frames[2] = {0, 0};
  std::uint64_t Streams = 0;         // followed (OnRequest called)
  std::uint64_t StreamsOverCap = 0;  // opened while MaxOpenStreams were open: passed over
  std::uint32_t PeakOpenStreams = 0;
  std::uint64_t HeaderBlocks = 0;
  std::uint64_t UndecodableBlocks = 0;
  std::uint64_t TruncatedBlocks = 0;     // fields left out (MaxHeaderList)
  std::uint64_t LargestHeaderBlock = 0;  // bytes of fragments
  std::uint64_t OversizedFrames = 0;     // longer than the receiver's SETTINGS_MAX_FRAME_SIZE
  std::uint64_t MalformedFrames = 0;     // lengths or padding that do not fit: passed over
  std::uint64_t IgnoredDataBytes = 0;    // DATA of streams not followed (over the cap, closed)
  std::int64_t FramingLostAt[2] = {-1, -1};
  std::int64_t PoisonedAt[2] = {-1, -1};
};

/// The request of an `Upgrade: h2c` exchange, which becomes stream 1.
struct UpgradeRequest {
  std::string_view Method;
  std::string_view Scheme = "http";
  std::string_view Authority;  // the Host field
  std::string_view Path;       // the request target
  /// The HTTP2-Settings field's value (base64url of a SETTINGS payload), empty when none.
  std::string_view Http2Settings;
};

class Connection {
 public:
  explicit Connection(StreamEvents& events, const Limits& limits = {});
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// The client's bytes: the connection preface first, then frames.
  util::ByteSink& Client() { return client_; }
  /// The server's bytes: frames (after a 101 response: the bytes right after its header block).
  util::ByteSink& Server() { return server_; }

  /// For a connection upgraded from HTTP/1.1: before any byte, opens stream 1 with `request`
  /// (OnRequest, origin Upgrade) and takes its HTTP2-Settings as the client's first settings,
  /// in force at once (the 101 acknowledges them).
  void StartUpgraded(const UpgradeRequest& request);

  [[nodiscard]] const Stats& GetStats() const { return stats_; }
  [[nodiscard]] std::size_t OpenStreams() const { return streams_.Size(); }
  /// Heap bytes the stage holds (libnghttp2's dynamic tables counted by their HPACK size).
  [[nodiscard]] std::size_t Footprint() const;

 private:
  // One direction's frame reader.
  class Direction final : public util::ByteSink {
   public:
    Direction(Connection& owner, Side side);
    void OnBytes(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    void OnHole(std::uint64_t offset, std::uint64_t length) override;
    void OnEnd(std::uint64_t offset, util::StreamEnd how) override;

   private:
    friend class Connection;
    enum class Phase : std::uint8_t { Preface, Header, Prefix, Body, Padding, Lost, Ended };

    /// Lines the incoming call up with the direction's offset; false when nothing of it is new.
    bool Align(std::uint64_t& offset, std::uint64_t& length);
    void StartFrame();
    void StartBody();
    void BodyBytes(std::span<const std::uint8_t> piece);
    void BodyHole(std::uint64_t n);
    void PrefixHole();
    void EndBody();
    void EndFrame();
    /// Moves on past parts of the frame that are empty.
    void Settle();
    void Setting(std::uint16_t id, std::uint32_t value);
    void LoseFraming();
    /// A HEADERS or PUSH_PROMISE frame starts a header block (`promised`: a push's stream).
    void BeginBlock(std::uint32_t promised);
    /// The block lost bytes or is malformed: the decoder is poisoned.
    void FailBlock();
    /// A header block that did not get its CONTINUATION ends undecodable.
    void BreakBlock();
    /// Reports the decoder's poisoning once, at the current frame's start.
    void NotePoison();

    Connection& owner_;
    Side side_;
    Phase phase_;
    bool started_ = false;
    bool block_open_ = false;  // inside HEADERS/PUSH_PROMISE + CONTINUATION without END_HEADERS
    bool body_lost_ = false;   // the pad length of this DATA frame was lost
    bool settings_damaged_ = false;  // a hole took part of this SETTINGS frame's entries
    std::uint8_t have_ = 0;          // bytes gathered in fixed_
    std::uint8_t need_ = 0;
    std::uint8_t fixed_[kFrameHeaderSize] = {};
    std::uint8_t pad_ = 0;
    std::uint64_t offset_ = 0;       // of the next byte expected
    std::uint64_t frame_start_ = 0;  // of the current frame's header
    FrameHeader frame_;
    std::uint32_t left_ = 0;  // of the current part (prefix, body, padding)
    std::uint32_t body_length_ = 0;
    // The header block in progress: its frame's stream, kind and flags.
    std::uint32_t block_stream_ = 0;
    std::uint32_t block_promised_ = 0;
    bool block_push_ = false;
    bool block_end_stream_ = false;
    HeaderDecoder decoder_;
    // Settings: the largest frame the peer allows this direction; the table sizes the peer's
    // SETTINGS asked for and this direction has not acknowledged yet (a smaller table is in
    // force only once acknowledged; a larger one may be used at once).
    std::uint32_t max_frame_ = kDefaultMaxFrameSize;
    std::uint64_t settings_sent_ = 0;  // SETTINGS frames (not ACKs) of this direction
    std::uint64_t acks_ = 0;           // SETTINGS ACKs of this direction
    struct PendingTable {
      std::uint64_t Settings = 0;
      std::uint32_t Size = 0;
    };
    static constexpr std::size_t kPending = 4;
    PendingTable pending_[kPending];
    std::size_t pending_count_ = 0;
  };

  Direction& Other(Side side) { return side == Side::Client ? server_ : client_; }
  void OnBlock(Direction& d);
  void OnData(std::uint32_t stream, std::span<const std::uint8_t> bytes);
  void OnDataHole(std::uint32_t stream, std::uint64_t length);
  void OnDataEnd(std::uint32_t stream, bool end_stream, bool body_lost);
  void OnReset(Side by, std::uint32_t stream, std::uint32_t code);
  void OnGoAway(Side by, std::uint32_t last_stream, std::uint32_t code);
  void OnPeerTableSize(Side from, std::uint64_t settings_index, std::uint32_t size);
  void OnPeerMaxFrame(Side from, std::uint32_t size);
  void OnSettingsAck(Side side);
  void OnFault(Side side, DirectionFault fault, std::uint64_t offset);
  void OnServerGone(const StreamEnd& end);
  /// A stream opened by `side` (odd ids by the client, even by a push); nullptr when it cannot
  /// be followed (over the cap, or an id not above those seen).
  StreamSlot* Open(std::uint32_t id);
  void End(StreamSlot& slot, const StreamEnd& end);

  StreamEvents& events_;
  Limits limits_;
  Direction client_;
  Direction server_;
  StreamTable streams_;
  Stats stats_;
  std::uint32_t highest_client_id_ = 0;
  std::uint32_t highest_push_id_ = 0;
  std::uint32_t goaway_last_[2] = {0x7fffffffu, 0x7fffffffu};  // by Side
  std::uint32_t goaway_code_[2] = {0, 0};
  bool server_gone_ = false;           // the server's direction ended or lost its framing...
  StreamEnd server_end_;               // ...so: how every stream opened later ends at once
  std::vector<std::uint32_t> ending_;  // reused by GOAWAY and the end of the server direction
  HeaderBlock absent_;
};

}  // namespace orvanta::http2
