#pragma once  // HTTP/1.1 streams built from a fuzz input's structure, for the HTTP targets.

// The input is a sequence of records, each a kind byte and its fields:
//   0: a response with Content-Length (status byte, length byte, body bytes)
//   1: a chunked response (chunk count, then per chunk a size byte and an extension flag)
//   2: a response without a body (status 1xx/204/304 from a byte)
//   3: raw bytes (a length byte, then the bytes as they stand)
//   4: a request (method byte, path length, body length byte)
// Whatever is left over ends the response stream as raw bytes.

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"

namespace orvanta::fuzz {

inline void Append(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Pieces appended one by one (GCC 12 misreads chains of std::string operator+ at -O3).
inline void Append(std::vector<std::uint8_t>& out, std::initializer_list<std::string_view> pieces) {
  for (const std::string_view piece : pieces) Append(out, piece);
}
inline void Append(std::string& out, std::initializer_list<std::string_view> pieces) {
  for (const std::string_view piece : pieces) out.append(piece);
}

/// Builds the response and request streams from the records of `in`.
inline void BuildHttpStreams(InputReader& in, std::vector<std::uint8_t>& responses,
                             std::vector<std::uint8_t>& requests) {
  constexpr const char* kMethods[] = {"GET", "HEAD", "POST", "PUT"};
  while (!in.Empty() && responses.size() < 4096) {
    switch (in.U8() % 5) {
      case 0: {
        const int status = 200 + in.U8() % 7;
        const std::size_t length = in.U8();
        Append(responses, {"HTTP/1.1 ", std::to_string(status),
                           " OK\r\nContent-Length: ", std::to_string(length), "\r\n\r\n"});
        const auto body = in.Take(length);
        responses.insert(responses.end(), body.begin(), body.end());
        break;
      }
      case 1: {
        Append(responses, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        const int chunks = in.U8() % 4;
        for (int i = 0; i < chunks; ++i) {
          const std::size_t size = 1 + in.U8() % 40;
          char line[32];
          std::snprintf(line, sizeof line, (in.U8() & 1) != 0 ? "%zx;e=v\r\n" : "%zX\r\n", size);
          Append(responses, line);
          const auto data = in.Take(size);
          responses.insert(responses.end(), data.begin(), data.end());
          Append(responses, "\r\n");
        }
        Append(responses, (in.U8() & 1) != 0 ? "0\r\nT: x\r\n\r\n" : "0\r\n\r\n");
        break;
      }
      case 2: {
        constexpr int kStatus[] = {100, 101, 204, 304};
        Append(responses, {"HTTP/1.1 ", std::to_string(kStatus[in.U8() % 4]),
                           " X\r\nContent-Length: 5\r\n\r\n"});
        break;
      }
      case 3: {
        const auto raw = in.Take(in.U8() % 32);
        responses.insert(responses.end(), raw.begin(), raw.end());
        break;
      }
      case 4: {
        const char* method = kMethods[in.U8() % 4];
        const std::size_t path = in.U8() % 300;
        const std::size_t body = in.U8() % 20;
        Append(requests, {method, " /", std::string(path, 'p'),
                          " HTTP/1.1\r\nHost: h\r\nContent-Length: ", std::to_string(body),
                          "\r\n\r\n", std::string(body, 'b')});
        break;
      }
    }
  }
  const auto rest = in.Rest();
  responses.insert(responses.end(), rest.begin(), rest.end());
}

}  // namespace orvanta::fuzz
