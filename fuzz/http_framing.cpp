// The HTTP framing of a connection: ResponseFramer and RequestScanner on streams built from
// the input's structure (status lines, framing fields, chunk sizes with extensions, trailers,
// bodies and raw bytes in between), each read whole and split at every byte; the events must
// not depend on where the bytes were split.
//
// Input: a sequence of records, each a kind byte and its fields:
//   0: a response with Content-Length (status byte, length byte, body bytes)
//   1: a chunked response (chunk count, then per chunk a size byte and an extension flag)
//   2: a response without a body (status 1xx/204/304 from a byte)
//   3: raw bytes (a length byte, then the bytes as they stand)
//   4: a request (method byte, path length, body length byte)
// Whatever is left over ends the stream as raw bytes.

#include <string>
#include <vector>

#include "http/RequestScanner.h"
#include "http/ResponseFramer.h"
#include "fuzz/FuzzSupport.h"

namespace {

using orvanta::http::RequestLine;
using orvanta::http::RequestScanner;
using orvanta::http::ResponseFramer;
using orvanta::fuzz::InputReader;

void Append(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Pieces appended one by one (GCC 12 misreads chains of std::string operator+ at -O3).
void Append(std::vector<std::uint8_t>& out, std::initializer_list<std::string_view> pieces) {
  for (const std::string_view piece : pieces) Append(out, piece);
}
void Append(std::string& out, std::initializer_list<std::string_view> pieces) {
  for (const std::string_view piece : pieces) out.append(piece);
}

void Build(InputReader& in, std::vector<std::uint8_t>& responses,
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

/// The events of reading `stream` handed over in pieces ending at the cuts (every `step`
/// bytes), as text.
std::string Read(const std::vector<std::uint8_t>& stream, std::size_t step) {
  ResponseFramer framer;
  std::string out;
  std::vector<std::uint8_t> held;
  std::size_t fed = 0;
  std::uint64_t body = 0;
  while (true) {
    const std::size_t next = std::min(stream.size(), fed + step);
    held.insert(held.end(), stream.begin() + static_cast<std::ptrdiff_t>(fed),
                stream.begin() + static_cast<std::ptrdiff_t>(next));
    fed = next;
    const bool ended = fed == stream.size();
    for (int guard = 0; guard < 100000; ++guard) {
      const std::uint64_t run = framer.DirectRun();
      const ResponseFramer::Step s = framer.Next(held, ended);
      FUZZ_CHECK(s.consumed <= held.size());
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(s.consumed));
      if (s.event == ResponseFramer::Event::Header) {
        Append(out, {"H", std::to_string(framer.Header().Status), ","});
        framer.StartBody(false);
        body = 0;
        continue;
      }
      if (s.event == ResponseFramer::Event::Body) {
        FUZZ_CHECK(s.body_offset == body);
        FUZZ_CHECK(run == 0 || s.consumed <= run);
        FUZZ_CHECK(s.consumed > 0);
        body += s.consumed;
        continue;
      }
      if (s.event == ResponseFramer::Event::MessageEnd) {
        Append(out, {"B", std::to_string(body), ","});
        continue;
      }
      if (s.event == ResponseFramer::Event::End) out += "END";
      if (s.event == ResponseFramer::Event::Lost) out += "LOST";
      break;
    }
    if (ended || framer.IsLost()) break;
  }
  return out;
}

std::vector<std::string> Scan(const std::vector<std::uint8_t>& stream, std::size_t step) {
  RequestScanner scanner;
  std::vector<std::string> seen;
  for (std::size_t at = 0; at < stream.size(); at += step) {
    const std::span<const std::uint8_t> part(stream.data() + at,
                                             std::min(step, stream.size() - at));
    if (!scanner.Feed(part, [&](const RequestLine& r) {
          FUZZ_CHECK(r.Target.Length <= r.Target.Chars.size());
          std::string line(r.Head ? "HEAD " : "");
          line.append(r.Target.View());
          seen.push_back(line);
        }))
      seen.push_back("LOST");
    if (scanner.IsLost()) break;
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  std::vector<std::uint8_t> responses;
  std::vector<std::uint8_t> requests;
  Build(in, responses, requests);
  const std::string whole = Read(responses, responses.size() + 1);
  for (std::size_t step = 1; step <= 7; ++step) FUZZ_CHECK(Read(responses, step) == whole);
  // Requests: the same whole and byte by byte; raw input read as requests must hold too.
  FUZZ_CHECK(Scan(requests, 1) == Scan(requests, requests.size() + 1));
  const std::vector<std::uint8_t> raw(data, data + size);
  FUZZ_CHECK(Scan(raw, 1) == Scan(raw, raw.size() + 1));
  return 0;
}
