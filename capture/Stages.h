#pragma once  // Where the stages of other protocols plug into a connection's chain.

// A followed connection's bytes pass, per direction, through:
//
//   reassembly -> [transform] -> recognition -> message stage (HTTP/1.1, or one plugged in)
//                                            -> or the whole stream to a file (RTSP)
//
// A transform (TLS: records in, plaintext out) takes both directions of a connection and hands
// each one's output on, in offsets of its own from 0, to recognition, which reads it as it
// would read a connection without one. A message stage other than HTTP/1.1 is chosen by the
// first bytes of a direction, before HTTP/1.1 is tried (HTTP/2's connection preface), by the
// protocol a transform learnt (TLS's ALPN "h2"), or by an HTTP/1.1 exchange that switched
// protocols (a 101 to "Upgrade: h2c"); its exchanges (http/Exchange.h) may overlap, each read
// by its id, each body to a file of its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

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
};

/// Makes the transform of a connection when its bytes call for one.
class TransformFactory {
 public:
  /// Asked once per connection, with the first bytes (from offset 0) of its side `side`, the
  /// first side to carry bytes: a transform whose side s hands its output to `outputs[s]`, or
  /// nullptr when the connection needs none.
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
  /// The stage of the application protocol `alpn` (as TLS's ALPN names it) for a connection
  /// whose directions go to it from their first byte; nullptr when it is not this factory's.
  virtual std::unique_ptr<http::MessageStage> MakeForProtocol(std::string_view alpn,
                                                              http::ExchangeSink& out,
                                                              http::LookAheadSource& buffers) {
    (void)alpn, (void)out, (void)buffers;
    return nullptr;
  }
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
