// The HTTP framing of a connection: ResponseFramer and RequestScanner on streams built from
// the input's structure (HttpStreams.h), each read whole and split at every byte; the events
// must not depend on where the bytes were split.

#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/HttpStreams.h"
#include "http/RequestScanner.h"
#include "http/ResponseFramer.h"

namespace {

using orvanta::fuzz::Append;
using orvanta::fuzz::BuildHttpStreams;
using orvanta::fuzz::InputReader;
using orvanta::http::RequestLine;
using orvanta::http::RequestScanner;
using orvanta::http::ResponseFramer;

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
  BuildHttpStreams(in, responses, requests);
  const std::string whole = Read(responses, responses.size() + 1);
  for (std::size_t step = 1; step <= 7; ++step) FUZZ_CHECK(Read(responses, step) == whole);
  // Requests: the same whole and byte by byte; raw input read as requests must hold too.
  FUZZ_CHECK(Scan(requests, 1) == Scan(requests, requests.size() + 1));
  const std::vector<std::uint8_t> raw(data, data + size);
  FUZZ_CHECK(Scan(raw, 1) == Scan(raw, raw.size() + 1));
  return 0;
}
