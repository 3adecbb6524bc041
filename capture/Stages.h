#pragma once  // Where the stages of other protocols plug into a connection's chain.

// A followed connection's bytes pass, per direction, through:
//
//   reassembly -> [transform] -> recognition -> message stage (HTTP/1.1, or one plugged in)
//                                            -> or the whole stream to a file (RTSP)
//
// A transform (TLS: records in, plaintext out) takes both directions of a connection and hands
// each one's output on, in offsets of its own from 0, to recognition, which reads it as it
// would read a connection without one. A message stage other than HTTP/1.1 is chosen by the
// application protocol that the transform's handshake named (TLS's ALPN: "h2"), else by the
// first bytes of a direction (HTTP/2's connection preface), before HTTP/1.1 is tried, or by an
// HTTP/1.1 exchange that switched protocols (a 101 to "Upgrade: h2c"); its exchanges
// (http/Exchange.h) may overlap, each read by its id, each body to a file of its own.
//
// A transform may hold bytes until something from outside the connection comes (TLS: records
// until their key is in the key log). While it does, the connection's records stay even when
// the connection is closed both ways: until it holds nothing more, the idle time passes or the
// capture stops. Then it is finished (Finish) and hands on what it still holds as holes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "capture/CaptureReport.h"
#include "http/Exchange.h"
#include "util/ByteSink.h"

namespace orvanta::capture {

/// The transform of one connection.
class TransformStage {
 public:
  virtual ~TransformStage() = default;
  /// Where side `side`'s bytes (0: the side that carried bytes first) go in, from its first
  /// byte.
  virtual util::ByteSink& Input(std::size_t side) = 0;
  /// The application protocol the transform's handshake named ("h2", "http/1.1"), known before
  /// its first output byte; empty when it named none.
  [[nodiscard]] virtual std::string_view ApplicationProtocol() const = 0;
  /// The scheme of the URLs of the requests it carries ("https").
  [[nodiscard]] virtual std::string_view Scheme() const = 0;
  /// True while it holds bytes that it may still hand on once something comes from outside the
  /// connection (Advance).
  [[nodiscard]] virtual bool Holding() const = 0;
  /// What it holds may go on now (the outside changed: TLS keys came). Called between datagrams.
  virtual void Advance() = 0;
  /// The connection is over (the first of its records ends, or it is given up): what is still
  /// held is handed on as holes, and both outputs end. `client` and `server` are its ends (the
  /// client: the side whose first bytes made the transform). Called once; nothing follows.
  virtual void Finish(const Endpoint& client, const Endpoint& server) = 0;
  /// What a capture file of the connection's bytes is to say of it (TLS: version, suite, name).
  virtual void DescribeFile(CaptureFileFacts& facts) const = 0;
};

/// Makes the transform of a connection when its bytes call for one.
class TransformFactory {
 public:
  /// Asked once per connection, with the first bytes (from offset 0) of its side `side`, the
  /// first side to carry bytes (the client's, when they make a transform): a transform whose
  /// side s hands its output to `outputs[s]`, or nullptr when the connection needs none.
  virtual std::unique_ptr<TransformStage> Make(std::span<const std::uint8_t> first,
                                               std::size_t side,
                                               std::array<util::ByteSink*, 2> outputs) = 0;

 protected:
  ~TransformFactory() = default;
};

/// Makes a message stage of another protocol when a direction's first bytes call for one.
class MessageStageFactory {
 public:
  struct Made {
    std::unique_ptr<http::MessageStage> Stage;
    bool FromClient = false;  // the bytes asked with are the requests' (else the responses')
    /// No Stage yet: the bytes so far may still begin its protocol; ask again with more.
    bool NeedMore = false;
  };
  /// Asked with the first bytes (from offset 0) of a direction of a connection that has no
  /// message stage yet; an empty Stage when they are not its protocol's. The stage hands its
  /// exchanges to `out` and borrows buffers from `buffers`.
  virtual Made Make(std::span<const std::uint8_t> first, http::ExchangeSink& out,
                    http::LookAheadSource& buffers) = 0;
  /// The stage of the application protocol `alpn` that a transform's handshake named ("h2"):
  /// nullptr when it is not this factory's protocol. Its Requests() take the bytes of the side
  /// that made the transform. Asked before any of the connection's output bytes is read, for
  /// every protocol named but "http/1.1".
  virtual std::unique_ptr<http::MessageStage> MakeForProtocol(std::string_view alpn,
                                                              http::ExchangeSink& out,
                                                              http::LookAheadSource& buffers) = 0;
  /// The stage an HTTP/1.1 connection switches to after `upgrade`'s 101 (its directions from
  /// then on, the upgrading request its first exchange); nullptr when it is not this
  /// factory's protocol.
  virtual std::unique_ptr<http::MessageStage> MakeUpgraded(const http::UpgradeView& upgrade,
                                                           http::ExchangeSink& out,
                                                           http::LookAheadSource& buffers) {
    (void)upgrade, (void)out, (void)buffers;
    return nullptr;
  }

 protected:
  ~MessageStageFactory() = default;
};

}  // namespace orvanta::capture
