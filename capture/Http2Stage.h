#pragma once  // HTTP/2 as a connection's message stage: how a connection comes to speak it, and
              // the stage that reads it.

// A connection speaks HTTP/2 when
//
//   - its client's first bytes are the connection preface ("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
//     cleartext with prior knowledge), or its server's first bytes are a SETTINGS frame on
//     stream 0 (a server that speaks first, before the client's preface was seen);
//   - TLS's ALPN names "h2" (MakeForProtocol);
//   - an HTTP/1.1 request with "Upgrade: h2c" was answered by a 101 (MakeUpgraded): stream 1
//     is that request's, the server's frames start right after the 101's header block, the
//     client's with the preface it sends next.
//
// The stage is http2::Connection (frames, streams, header blocks) reporting to
// StreamExchanges, which hands each stream on as an exchange (id = stream id, version "2").

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "capture/Stages.h"
#include "capture/StreamExchanges.h"
#include "http/Exchange.h"
#include "http2/Connection.h"

namespace orvanta::capture {

class Http2Stage final : public http::MessageStage {
 public:
  Http2Stage(http::ExchangeSink& out, http::LookAheadSource& buffers,
             const http2::Limits& limits = {});

  util::ByteSink& Responses() override { return frames_.Server(); }
  util::ByteSink& Requests() override { return frames_.Client(); }

  /// Before any byte: the connection was upgraded by `upgrade`, whose request is stream 1.
  void StartUpgraded(const http::UpgradeView& upgrade);

  [[nodiscard]] const http2::Connection& Frames() const { return frames_; }
  [[nodiscard]] const StreamExchanges& Exchanges() const { return exchanges_; }
  /// Heap bytes the stage holds (its own object included).
  [[nodiscard]] std::size_t Footprint() const {
    return sizeof(*this) + frames_.Footprint() + exchanges_.Footprint();
  }

 private:
  StreamExchanges exchanges_;
  http2::Connection frames_;
};

/// Whether a direction's first bytes begin a server's HTTP/2: a SETTINGS frame (not an ACK)
/// on stream 0 whose length is whole settings. NeedMore while fewer than a frame header came
/// and they could still be one.
enum class ServerStart : std::uint8_t { No, Yes, NeedMore };
[[nodiscard]] ServerStart MatchServerStart(std::span<const std::uint8_t> first);

/// The factory the engine asks (see the top of this file).
class Http2Stages final : public MessageStageFactory {
 public:
  explicit Http2Stages(const http2::Limits& limits = {}) : limits_(limits) {}

  Made Make(std::span<const std::uint8_t> first, http::ExchangeSink& out,
            http::LookAheadSource& buffers) override;
  /// "h2": an HTTP/2 stage.
  std::unique_ptr<http::MessageStage> MakeForProtocol(std::string_view alpn,
                                                      http::ExchangeSink& out,
                                                      http::LookAheadSource& buffers) override;
  /// An upgrade to "h2c": an HTTP/2 stage started with the upgrading request.
  std::unique_ptr<http::MessageStage> MakeUpgraded(const http::UpgradeView& upgrade,
                                                   http::ExchangeSink& out,
                                                   http::LookAheadSource& buffers) override;

 private:
  http2::Limits limits_;
};

}  // namespace orvanta::capture
