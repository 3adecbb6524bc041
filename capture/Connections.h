#pragma once  // The state two directions of a connection share: its chain of stages.

// A connection's state is created when it first carries bytes that are followed and is shared
// by the records of its two directions (each names it by number, and its side in it); it goes
// when the second of them ends. It holds where each direction's reassembled bytes go (Head),
// what each direction was recognised as, the message stage that reads them (HTTP/1.1 inline;
// another one plugged in), and the capture's state of the exchange being read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "capture/Stages.h"
#include "capture/StreamStorage.h"
#include "capture/files/FileNumber.h"
#include "http/Exchange.h"
#include "http/Http1Connection.h"
#include "util/ByteSink.h"

namespace orvanta::capture {

struct ConnectionState;
struct QuicFlow;
struct TcpStream;

/// What a direction's bytes are, once recognised.
enum class Protocol : std::uint8_t {
  Unknown,    // not yet recognised: its first bytes are gathered
  Responses,  // the responses of the connection's message stage
  Requests,   // its requests
  Raw,        // captured whole as it stands (RTSP): the record's file, from HeaderLength on
  Ignored,    // not followed: its program is not one of those to record
};

/// The engine's side of a connection's chain: what the entry points hand on to.
class ConnectionChain {
 public:
  // A direction's bytes after reassembly and the transform.
  virtual void Deliver(ConnectionState& c, std::size_t side, std::uint64_t offset,
                       std::span<const std::uint8_t> bytes) = 0;
  virtual void DeliverHole(ConnectionState& c, std::size_t side, std::uint64_t offset,
                           std::uint64_t length) = 0;
  virtual void DeliverEnd(ConnectionState& c, std::size_t side, std::uint64_t offset,
                          util::StreamEnd how) = 0;
  // The message stage's exchanges.
  virtual http::Judgement Judge(ConnectionState& c, const http::ResponseView& response) = 0;
  virtual void Body(ConnectionState& c, http::ExchangeId id, std::uint64_t offset,
                    std::span<const std::uint8_t> bytes) = 0;
  virtual void BodyHole(ConnectionState& c, http::ExchangeId id, std::uint64_t offset,
                        std::uint64_t length) = 0;
  virtual void BodyEnd(ConnectionState& c, http::ExchangeId id, std::uint64_t offset,
                       http::BodyEnd how) = 0;
  virtual void FramingLost(ConnectionState& c, bool first) = 0;
  virtual http::MessageStage* Upgrade(ConnectionState& c, const http::UpgradeView& upgrade) = 0;
  // A direction's bytes after reassembly while the connection waits for its program's answer.
  virtual void Wait(ConnectionState& c, std::size_t side, std::uint64_t offset,
                    std::span<const std::uint8_t> bytes) = 0;
  virtual void WaitHole(ConnectionState& c, std::size_t side, std::uint64_t offset,
                        std::uint64_t length) = 0;
  virtual void WaitEnd(ConnectionState& c, std::size_t side, std::uint64_t offset,
                       util::StreamEnd how) = 0;
  /// A response's header block ran on past the longest followed (told before FramingLost).
  virtual void HeaderTooLarge() = 0;

 protected:
  ~ConnectionChain() = default;
};

/// One direction's way into the chain: its bytes, holes and end go to the chain's three
/// members given, with the connection and the side.
template <
    void (ConnectionChain::*Bytes)(ConnectionState&, std::size_t, std::uint64_t,
                                   std::span<const std::uint8_t>),
    void (ConnectionChain::*Hole)(ConnectionState&, std::size_t, std::uint64_t, std::uint64_t),
    void (ConnectionChain::*End)(ConnectionState&, std::size_t, std::uint64_t, util::StreamEnd)>
class ChainEntry final : public util::ByteSink {
 public:
  void OnBytes(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    (chain_->*Bytes)(*connection_, side_, offset, bytes);
  }
  void OnHole(std::uint64_t offset, std::uint64_t length) override {
    (chain_->*Hole)(*connection_, side_, offset, length);
  }
  void OnEnd(std::uint64_t offset, util::StreamEnd how) override {
    (chain_->*End)(*connection_, side_, offset, how);
  }
  void Bind(ConnectionChain& chain, ConnectionState& connection, std::size_t side) {
    chain_ = &chain;
    connection_ = &connection;
    side_ = side;
  }

 private:
  ConnectionChain* chain_ = nullptr;
  ConnectionState* connection_ = nullptr;
  std::size_t side_ = 0;
};

/// Where one direction's bytes enter the chain.
using DirectionEntry = ChainEntry<&ConnectionChain::Deliver, &ConnectionChain::DeliverHole,
                                  &ConnectionChain::DeliverEnd>;
/// Where one direction's bytes go while its connection waits for its program's answer.
using WaitingEntry =
    ChainEntry<&ConnectionChain::Wait, &ConnectionChain::WaitHole, &ConnectionChain::WaitEnd>;

/// Where the message stage's exchanges go.
class ExchangeEntry final : public http::ExchangeSink {
 public:
  http::Judgement OnResponse(const http::ResponseView& response) override {
    return chain_->Judge(*connection_, response);
  }
  void OnBody(http::ExchangeId id, std::uint64_t offset,
              std::span<const std::uint8_t> bytes) override {
    chain_->Body(*connection_, id, offset, bytes);
  }
  void OnBodyHole(http::ExchangeId id, std::uint64_t offset, std::uint64_t length) override {
    chain_->BodyHole(*connection_, id, offset, length);
  }
  void OnBodyEnd(http::ExchangeId id, std::uint64_t offset, http::BodyEnd how) override {
    chain_->BodyEnd(*connection_, id, offset, how);
  }
  void OnFramingLost(bool first) override { chain_->FramingLost(*connection_, first); }
  http::MessageStage* OnUpgrade(const http::UpgradeView& upgrade) override {
    return chain_->Upgrade(*connection_, upgrade);
  }
  void OnHeaderTooLarge() override { chain_->HeaderTooLarge(); }
  void Bind(ConnectionChain& chain, ConnectionState& connection) {
    chain_ = &chain;
    connection_ = &connection;
  }

 private:
  ConnectionChain* chain_ = nullptr;
  ConnectionState* connection_ = nullptr;
};

/// Where the exchanges a plugged stage reads at once are, by id: open addressing over a
/// power-of-two array at most half full (removal shifts the entries after it back), so finding
/// one costs the same however many are read. Empty, it holds no memory.
class ExchangeIndex {
 public:
  /// The position given with `id`; -1 when `id` is not in the index.
  [[nodiscard]] std::int64_t Find(http::ExchangeId id) const;
  /// Adds `id` (not in the index yet); false when no room can be had.
  bool Insert(http::ExchangeId id, std::uint32_t position);
  void Erase(http::ExchangeId id);
  /// Empties the index and frees its memory.
  void Clear();
  [[nodiscard]] std::size_t Size() const { return size_; }

 private:
  struct Entry {
    http::ExchangeId Id = 0;
    std::uint32_t Position = 0;
    bool Used = false;
  };
  [[nodiscard]] std::size_t Home(http::ExchangeId id) const {
    // Fibonacci hashing: stream ids come in runs of one parity, which a plain mask would crowd.
    return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> (64 - shift_));
  }
  bool Grow();

  std::vector<Entry> entries_;
  std::size_t size_ = 0;
  int shift_ = 0;  // log2(entries_.size())
};

/// The capture's state of an exchange being read (HTTP/1.1 reads one at a time; a plugged stage
/// may read several at once, each by its id).
struct ExchangeState {
  http::ExchangeId Id = 0;
  /// The file the body goes to (the response direction's), 0 when none.
  FileNumber File = 0;
  /// The body's bytes go to the response direction's file, body offset 0 at file offset
  /// FileBase (a range piece: its first byte's place in the resource).
  bool Captured = false;
  /// Taken whole: the connection from the response's status line on, its first HeaderLength
  /// bytes left out of the file.
  bool Whole = false;
  http::BodyFraming Framing = http::BodyFraming::None;
  std::uint32_t HeaderLength = 0;
  std::uint64_t FileBase = 0;
  /// A range piece: one past its last byte in the resource (its Content-Range's last + 1);
  /// bytes past it are not the piece's and are not written. 0 for any other body.
  std::uint64_t PieceEnd = 0;
};

struct ConnectionState {
  // What a segment reads (the first cache lines, which the look-up of a record starts fetching
  // with it): where its bytes go, and for a body, the stage reading it and the exchange.

  /// One direction of the connection.
  struct Direction {
    /// Where reassembly hands the direction's bytes: the transform's input when the connection
    /// has one; else, once recognised, the message stage's input for it; else Entry.
    util::ByteSink* Head = nullptr;
    /// The connection table's slot of the direction's record; -1 while it has none.
    std::int32_t Index = -1;
    /// A record outside the table (a QUIC flow's stand-in), used instead of Index.
    TcpStream* Outside = nullptr;
    Protocol Kind = Protocol::Unknown;
    /// Given up by a stage: the record is freed once the current handing on returns.
    bool Drop = false;
    /// A record was this side's once: a later record of the direction starts a state of its
    /// own.
    bool Taken = false;
  };
  std::array<Direction, 2> Sides;
  ExchangeState Exchange;
  std::int8_t ResponseSide = -1;  // the side whose Kind is Responses, -1 before one is
  std::uint8_t Users = 0;         // records naming the state
  bool TransformAsked = false;
  bool Dropping = false;  // a side's Drop was set since the engine last looked
  ExchangeEntry Exchanges;
  http::Http1Connection Http1;
  /// The QUIC flow whose exchanges the state takes (its sides' records are the flow's); nullptr
  /// for a TCP connection.
  QuicFlow* Quic = nullptr;

  // The rest.

  /// A direction while it is recognised, and the entry of its chain after the transform.
  struct Recognition {
    /// The stage the direction's bytes go to once recognised (nullptr: none, or Raw).
    util::ByteSink* Target = nullptr;
    /// Unknown: the first bytes gathered so far, in a look-ahead buffer.
    std::uint32_t Gathered = 0;
    std::uint8_t* First = nullptr;
    /// The message stages' factory asked for more of the first bytes before it decides.
    bool StageUndecided = false;
    DirectionEntry Entry;
  };
  std::array<Recognition, 2> Recognitions;
  /// The message stage in use: Http1, or Plugged.
  http::MessageStage* Messages = nullptr;
  std::unique_ptr<http::MessageStage> Plugged;
  std::unique_ptr<TransformStage> Transform;
  /// The side whose first bytes made the transform (its client); -1 without one.
  std::int8_t ClientSide = -1;
  /// The transform was finished: nothing more goes in.
  bool TransformFinished = false;
  /// Where the connection stands in the engine's list of those whose transform holds bytes;
  /// -1 when it is not in it.
  std::int32_t HoldingAt = -1;
  /// The exchanges a plugged stage reads while Exchange is not over (its other streams): those
  /// captured are in MoreIndex by id; the others' slots are free (FreeExchanges, room for
  /// all) to be used again.
  std::vector<ExchangeState> MoreExchanges;
  ExchangeIndex MoreIndex;
  std::vector<std::uint32_t> FreeExchanges;
  /// The lookup of the connection's program (ConnectionPrograms), 0 when none was made.
  std::uint32_t Program = 0;
  /// While the connection waits for that lookup's answer: the log of what its directions
  /// carried meanwhile (WaitingBytes), and both Heads are the Waiting entries; 0 otherwise.
  std::uint32_t WaitingLog = 0;
  /// The Heads while the connection waits (last: the datagram path does not touch them).
  std::array<WaitingEntry, 2> Waiting;
};

/// The pool of connection states: blocks that growth never moves, numbers from 1, the lowest
/// free one lent first.
class Connections {
 public:
  static constexpr std::uint32_t kPerBlock = 64;

  /// `chain` receives what the states' entry points hand on; it must outlive the pool.
  explicit Connections(ConnectionChain& chain) : chain_(chain) {}
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  /// A blank state (no user, both directions unknown and recognition first); 0 when the pool
  /// cannot grow.
  [[nodiscard]] std::uint32_t Lend();
  /// Takes the state back: its stages stopped, its buffers returned to `buffers` (its lookup
  /// and waiting log are the owner's to let go first).
  void Return(std::uint32_t number, http::LookAheadSource& buffers);
  [[nodiscard]] ConnectionState& At(std::uint32_t number) const {
    return blocks_[(number - 1) / kPerBlock][(number - 1) % kPerBlock];
  }
  [[nodiscard]] std::size_t Lent() const { return blocks_.size() * kPerBlock - free_.size(); }
  /// Frees every state (none may be lent).
  void Clear();

 private:
  ConnectionChain& chain_;
  std::vector<std::unique_ptr<ConnectionState[]>> blocks_;
  std::vector<std::uint32_t> free_;  // room for every state
};

}  // namespace orvanta::capture
