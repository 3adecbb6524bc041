#pragma once  // HTTP/2 header blocks as the HTTP/1.1 header text that the one HTTP header reader
              // reads.

// A response's block becomes the text an HTTP/1.1 response would start with, so the header
// reader and the media tests take both versions alike:
//
//   :status 206, content-type video/mp4, content-range bytes 0-99/1000
//   -> "HTTP/1.1 206\r\ncontent-type: video/mp4\r\ncontent-range: bytes 0-99/1000\r\n\r\n"
//
// The text describes the header only: the body of an HTTP/2 stream is its DATA, so the framing
// rules of HTTP/1.1 do not apply to it (and the fields that would carry them are left out).

#include <cstddef>
#include <span>
#include <string_view>

#include "http2/HeaderBlock.h"

namespace orvanta::http2 {

/// The request's pseudo-header fields (views into the block); Authority falls back to the
/// "host" field. Absent fields are empty.
struct RequestFacts {
  std::string_view Method;
  std::string_view Scheme;
  std::string_view Authority;
  std::string_view Path;
};
[[nodiscard]] RequestFacts FactsOf(const HeaderBlock& request);

/// Writes "HTTP/1.1 <status>\r\n", then "name: value\r\n" for each regular field in its
/// order, then "\r\n", into `out`. Left out: pseudo-header fields; fields whose name is empty
/// or whose name or value holds CR, LF or NUL (they would make lines of their own);
/// transfer-encoding and connection; fields that no longer fit (a later, shorter one may
/// still). Returns the bytes written: 0 when the block has no valid :status or `out` cannot
/// hold the status line and the closing empty line.
[[nodiscard]] std::size_t WriteResponseHead(const HeaderBlock& response, std::span<char> out);

/// The same for a request: "<method> <path> HTTP/1.1\r\n", "host: <authority>\r\n" (the
/// authority as FactsOf gives it), the regular fields but host, "\r\n". 0 when :method or
/// :path is missing or holds a space, CR, LF or NUL.
[[nodiscard]] std::size_t WriteRequestHead(const HeaderBlock& request, std::span<char> out);

}  // namespace orvanta::http2
