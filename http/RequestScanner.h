#pragma once  // HTTP/1.x requests of one connection direction, read one byte at a time.

// RequestScanner keeps the method, the request target and Host of each request and passes over
// request bodies framed by Content-Length, without buffering: a direction of requests costs a
// few hundred bytes however it is cut into segments.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "http/HeaderFields.h"

namespace orvanta::http {

/// One request as the response pairing needs it.
struct RequestLine {
  bool Head = false;
  /// Its Upgrade field names h2c: the server may switch the connection to HTTP/2.
  bool UpgradeH2c = false;
  FieldText<8> Method;
  FieldText<256> Target;  // the request target as sent
  FieldText<128> Host;
  /// The HTTP2-Settings field of an h2c upgrade; empty when absent or longer than its room.
  FieldText<128> Http2Settings;
};

/// The request direction read one byte at a time. Requests whose body is chunked (or has a
/// length beyond 2^62) cannot be followed: the scanner is lost from then on.
class RequestScanner {
 public:
  /// Reads `bytes`, the next bytes of the direction in order; calls `on_request(const
  /// RequestLine&)` at the end of each request's header block. False once lost.
  template <typename OnRequest>
  bool Feed(std::span<const std::uint8_t> bytes, OnRequest&& on_request) {
    for (std::size_t i = 0; i < bytes.size() && state_ != State::Lost; ++i) {
      if (state_ == State::Body) {
        const std::uint64_t n = std::min<std::uint64_t>(body_left_, bytes.size() - i);
        body_left_ -= n;
        i += static_cast<std::size_t>(n) - 1;
        if (body_left_ == 0) state_ = State::Method;
        continue;
      }
      if (Byte(bytes[i])) on_request(request_);
    }
    return state_ != State::Lost;
  }
  [[nodiscard]] bool IsLost() const { return state_ == State::Lost; }

  /// True when `bytes` begin like a request line (a known method and a space), so a direction
  /// that starts so is a request direction.
  [[nodiscard]] static bool LooksLikeRequest(std::span<const std::uint8_t> bytes);

 private:
  enum class State : std::uint8_t { Method, Target, Version, LineStart, Field, Body, Lost };
  /// One byte of a request line or header; true at the end of a request's header block.
  bool Byte(std::uint8_t c);
  void EndField();

  State state_ = State::Method;
  RequestLine request_;
  std::array<char, 8> method_{};
  std::uint8_t method_length_ = 0;
  std::array<char, 160> field_{};  // the current header line, cut to its room
  std::uint16_t field_length_ = 0;
  std::uint16_t line_length_ = 0;  // of the whole line, to bound the header block
  std::uint32_t block_length_ = 0;
  std::int64_t content_length_ = 0;
  bool chunked_ = false;
  std::uint64_t body_left_ = 0;
};

}  // namespace orvanta::http
