#pragma once  // Undoing a body's content coding (gzip, deflate) as its bytes stream in.

// The one place that knows the compressed formats (through zlib): the converter at the stop
// decodes whole bodies with it, the engine the first bytes of a body it judges.
//
//   gzip:    one or more members one after another; bytes after a member that do not start
//            another one are not part of the body's media and are passed over
//   deflate: a zlib stream (told by the two-byte header check) or, as some servers send it,
//            raw deflate; bytes after its end are passed over

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "http/Chunks.h"
#include "http/HeaderFields.h"

namespace orvanta::http {

/// Where decoded bytes go. The decoder asks for room, decodes into it and says how much it
/// filled.
class DecodedSink {
 public:
  /// The room for the next decoded bytes; empty stops the decoding.
  virtual std::span<std::uint8_t> Room() = 0;
  /// `n` bytes at the start of the last room were filled; false stops the decoding.
  virtual bool Filled(std::size_t n) = 0;
  /// Bytes of a body without coding, as they are; false stops. The default copies them into
  /// the room.
  virtual bool Pass(std::span<const std::uint8_t> bytes);

 protected:
  ~DecodedSink() = default;
};

class ContentDecoder {
 public:
  /// A decoder of `coding`: None passes the bytes on as they are; Other cannot be decoded (the
  /// first Feed is damage).
  explicit ContentDecoder(ContentCoding coding);
  ~ContentDecoder();
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  /// Decodes the next body bytes into `sink`. `consumed` receives how many of them were taken;
  /// false when the decoding stops before all are: damage (Damage says which) or the sink said
  /// stop. Bytes after the coded stream's end are taken and passed over.
  bool Feed(std::span<const std::uint8_t> bytes, std::size_t& consumed, DecodedSink& sink);
  /// What the body's end right here would mean: CutInStream inside a compressed stream.
  [[nodiscard]] BodyDamage DamageAtEnd() const;
  [[nodiscard]] BodyDamage Damage() const { return damage_; }
  /// The decompressor's own message about damage (a static string), else empty.
  [[nodiscard]] std::string_view Detail() const { return detail_; }
  /// The coded stream ended; what follows is passed over.
  [[nodiscard]] bool Ended() const { return state_ == State::Ignoring; }
  /// A gzip member ended (another may follow) or the stream ended.
  [[nodiscard]] bool StreamEnded() const {
    return state_ == State::Ignoring || state_ == State::BetweenMembers;
  }

 private:
  enum class State : std::uint8_t {
    Detecting,       // before the first byte (deflate: before the two bytes of the check)
    Inflating,       // inside a stream
    BetweenMembers,  // a gzip member ended: another may follow
    Ignoring,        // the stream ended: the rest of the body is passed over
  };
  struct Inflater;  // the decompressor's state
  bool FeedGzip(std::span<const std::uint8_t> bytes, std::size_t& consumed, DecodedSink& sink);
  bool FeedDeflate(std::span<const std::uint8_t> bytes, std::size_t& consumed, DecodedSink& sink);
  bool Start(int window_bits);
  bool Inflate(std::span<const std::uint8_t> bytes, std::size_t& consumed, DecodedSink& sink);

  ContentCoding coding_;
  State state_ = State::Detecting;
  std::unique_ptr<Inflater> z_;
  std::uint8_t held_bytes_[2] = {};
  std::size_t held_ = 0;
  BodyDamage damage_ = BodyDamage::None;
  std::string_view detail_;
};

/// The first bytes of a gzip or deflate (zlib-wrapped or raw) body `compressed`, decoded to
/// `out` (at most its size). Returns the count decoded, or -1 when the bytes do not decode (or
/// `coding` is neither); `whole` says the coded stream ended within `compressed`.
std::int64_t InflatePrefix(ContentCoding coding, std::span<const std::uint8_t> compressed,
                           std::span<std::uint8_t> out, bool& whole);

}  // namespace orvanta::http
