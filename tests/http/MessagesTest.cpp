#include "http/HeaderFields.h"
#include "http/RequestScanner.h"
#include "http/ResponseFramer.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace orvanta::http {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

/// Reads `stream` through a framer, handing it the bytes in pieces that end at `cuts` (and at
/// the end), as a capture would get them; `heads` says which responses answer a HEAD. Returns
/// the events as text: "H<status>" for a header block, "B<n>" for the body bytes of a message
/// (summed), "M" for a message end, "END" and "LOST".
std::string Events(const std::vector<std::uint8_t>& stream, const std::vector<std::size_t>& cuts,
                   std::deque<bool> heads = {}) {
  ResponseFramer framer;
  std::string out;
  std::vector<std::uint8_t> held;
  std::size_t fed = 0;
  std::uint64_t body = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(stream.size());
  for (const std::size_t cut : ends) {
    held.insert(held.end(), stream.begin() + static_cast<std::ptrdiff_t>(fed),
                stream.begin() + static_cast<std::ptrdiff_t>(cut));
    fed = cut;
    const bool ended = fed == stream.size();
    for (;;) {
      const ResponseFramer::Step step = framer.Next(held, ended);
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(step.consumed));
      switch (step.event) {
        case ResponseFramer::Event::NeedMore:
          break;
        case ResponseFramer::Event::Header: {
          out.append("H").append(std::to_string(framer.Header().Status)).append(" ");
          bool head = false;
          if (framer.Header().Status >= 200 && !heads.empty()) {
            head = heads.front();
            heads.pop_front();
          }
          framer.StartBody(head);
          body = 0;
          continue;
        }
        case ResponseFramer::Event::Body:
          EXPECT_EQ(step.body_offset, body);
          body += step.consumed;
          continue;
        case ResponseFramer::Event::MessageEnd:
          out.append("B").append(std::to_string(body)).append(" M ");
          body = 0;
          continue;
        case ResponseFramer::Event::End:
          out += "END";
          break;
        case ResponseFramer::Event::Lost:
          out += "LOST";
          break;
      }
      break;
    }
    if (framer.IsLost()) break;
  }
  return out;
}

std::string Events(std::string_view stream, std::deque<bool> heads = {}) {
  return Events(Bytes(stream), {}, std::move(heads));
}

TEST(ResponseFramer, FramesEachMessageOfAConnection) {
  const std::string at_bound =
      "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxHeaderBlock - 24, 'a') + "\r\n\r\n";
  ASSERT_EQ(at_bound.size(), kMaxHeaderBlock);
  struct Case {
    const char* name;
    std::string stream;
    std::deque<bool> heads;
    const char* events;
  };
  const Case kCases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", {}, "H200 B5 M END"},
      {"length_zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", {}, "H200 B0 M END"},
      {"pipelined",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabHTTP/1.1 404 No\r\ncontent-length:3\r\n\r\n"
       "xyz",
       {},
       "H200 B2 M H404 B3 M END"},
      {"chunked_with_extensions_and_trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;name=v\r\nabcd\r\nA \r\n0123456789"
       "\r\n0\r\nX-Trailer: 1\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
       {},
       "H200 B51 M H204 B0 M END"},
      {"chunked_wins_over_length",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: gzip, chunked\r\n\r\n1\r\nz\r\n"
       "0\r\n\r\n",
       {},
       "H200 B11 M END"},
      {"no_body_204_304_1xx",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No\r\nContent-Length: 7\r\n\r\n"
       "HTTP/1.1 304 Same\r\nContent-Length: 7\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: "
       "1\r\n\r\nq",
       {},
       "H100 B0 M H204 B0 M H304 B0 M H200 B1 M END"},
      {"reply_to_head",
       "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: "
       "1\r\n\r\nq",
       {true, false},
       "H200 B0 M H200 B1 M END"},
      {"until_close", "HTTP/1.0 200 OK\r\n\r\nall of it", {}, "H200 B9 M END"},
      {"header_block_at_the_bound", at_bound, {}, "H200 B0 M END"},
      {"header_block_past_the_bound",
       at_bound.substr(0, kMaxHeaderBlock - 4) + "b\r\n\r\n",
       {},
       "LOST"},
      {"body_short_of_its_length",
       "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort",
       {},
       "H200 LOST"},
      {"not_a_header_block_next",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nqGARBAGE\r\n\r\n",
       {},
       "H200 B1 M LOST"},
      {"bad_chunk_size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       {},
       "H200 LOST"},
      {"chunk_without_its_line_end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n",
       {},
       "H200 LOST"},
      {"cut_inside_a_chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nab",
       {},
       "H200 LOST"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Events(c.stream, c.heads), c.events);
  }
}

TEST(ResponseFramer, ASplitAtEveryByteGivesTheSameEvents) {
  const auto stream = Bytes(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nFLV\r\n0\r\nT: 1\r\n\r\n"
      "HTTP/1.1 206 Partial\r\nContent-Range: bytes 3-5/6\r\nContent-Length: 3\r\n\r\nabc");
  const std::string whole = Events(stream, {});
  EXPECT_EQ(whole, "H200 B19 M H206 B3 M END");
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Events(stream, {cut}), whole);
  }
  std::vector<std::size_t> every;
  for (std::size_t cut = 1; cut < stream.size(); ++cut) every.push_back(cut);
  EXPECT_EQ(Events(stream, every), whole);
}

TEST(ResponseHeader, ReadsTheFieldsThatFrameAndNameTheBody) {
  ResponseHeader h;
  const auto block = Bytes(
      "HTTP/1.1 206 Partial Content\r\ncontent-length:  1024 \r\nContent-Type: Video/X-FLV; q=1\r\n"
      "Content-Encoding: gzip\r\nContent-Range: bytes 1024-2047/4096\r\nETag: \"abc\"\r\n"
      "Last-Modified: Wed, 21 Oct 2015 07:28:00 GMT\r\n\r\nbody");
  ASSERT_EQ(ParseResponseHeader(block, h), HeaderParse::Complete);
  EXPECT_EQ(h.BlockLength, block.size() - 4);
  EXPECT_EQ(h.Status, 206);
  EXPECT_EQ(h.ContentLength, 1024);
  EXPECT_EQ(h.ContentType.View(), "video/x-flv");
  EXPECT_EQ(h.Coding, ContentCoding::Gzip);
  EXPECT_EQ(h.RangeFirst, 1024);
  EXPECT_EQ(h.RangeLast, 2047);
  EXPECT_EQ(h.RangeTotal, 4096);
  EXPECT_EQ(h.ETag.View(), "\"abc\"");
  EXPECT_EQ(h.LastModified.View(), "Wed, 21 Oct 2015 07:28:00 GMT");
  EXPECT_FALSE(h.Chunked);

  struct Row {
    const char* name;
    const char* bytes;
    HeaderParse result;
  };
  const Row kRows[] = {
      {"prefix_of_http", "HTT", HeaderParse::NeedMore},
      {"no_block_end_yet", "HTTP/1.1 200 OK\r\n", HeaderParse::NeedMore},
      {"not_http", "HTTX/1.1 200 OK\r\n\r\n", HeaderParse::Invalid},
      {"no_status", "HTTP/1.1 OK\r\n\r\n", HeaderParse::Invalid},
      {"length_not_a_number", "HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\n",
       HeaderParse::Complete},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    ResponseHeader r;
    EXPECT_EQ(ParseResponseHeader(Bytes(row.bytes), r), row.result);
    if (row.result == HeaderParse::Complete) {
      EXPECT_EQ(r.ContentLength, -1);
    }
  }
}

// The fields that frame and place a body are believed only when they are plain; anything else
// is a problem of its own, never a body without a length.
TEST(ResponseHeader, BelievesOnlyPlainLengthsAndRanges) {
  struct Row {
    const char* name;
    const char* fields;  // after "HTTP/1.1 206 Partial Content\r\n"
    std::int64_t length;
    std::int64_t range_first;
    FramingProblem problem;
  };
  const Row kRows[] = {
      {"plain", "Content-Length: 10\r\nContent-Range: bytes 5-14/100\r\n", 10, 5,
       FramingProblem::None},
      {"a_repeated_length",
       "Content-Length: 10, 10\r\nContent-Length: 10\r\n"
       "Content-Range: bytes 0-9/*\r\n",
       10, 0, FramingProblem::None},
      {"lengths_in_one_field_disagree", "Content-Length: 1000, 1048576\r\n", -1, -1,
       FramingProblem::LengthsDisagree},
      {"length_fields_disagree", "Content-Length: 1000\r\ncontent-length: 1048576\r\n", -1, -1,
       FramingProblem::LengthsDisagree},
      {"a_negative_length", "Content-Length: -1\r\n", -1, -1, FramingProblem::LengthUnreadable},
      {"a_length_of_2_to_the_63", "Content-Length: 9223372036854775808\r\n", -1, -1,
       FramingProblem::LengthUnreadable},
      {"a_length_with_a_blank_inside", "Content-Length: 10 00\r\n", -1, -1,
       FramingProblem::LengthUnreadable},
      {"chunked_wins_over_a_bad_length",
       "Content-Length: x\r\nTransfer-Encoding: chunked\r\nContent-Range: bytes 0-9/10\r\n", -1, 0,
       FramingProblem::None},
      {"offsets_of_19_digits", "Content-Range: bytes 1234567890123456789-1234567890123456799/*\r\n",
       -1, -1, FramingProblem::RangeUnreadable},
      {"end_before_start", "Content-Range: bytes 500-100/1000\r\n", -1, -1,
       FramingProblem::RangeUnreadable},
      {"end_past_the_total", "Content-Range: bytes 0-1000/1000\r\n", -1, -1,
       FramingProblem::RangeUnreadable},
      {"two_ranges", "Content-Range: bytes 0-9/100\r\nContent-Range: bytes 0-9/100\r\n", -1, 0,
       FramingProblem::RangeUnreadable},
      {"no_range_at_all", "Content-Type: multipart/byteranges; boundary=x\r\n", -1, -1,
       FramingProblem::PartialWithoutRange},
      {"range_longer_than_the_length", "Content-Length: 5\r\nContent-Range: bytes 0-9/100\r\n", 5,
       0, FramingProblem::RangeLengthDisagrees},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    ResponseHeader h;
    ASSERT_EQ(ParseResponseHeader(
                  Bytes(std::string("HTTP/1.1 206 Partial Content\r\n") + row.fields + "\r\n"), h),
              HeaderParse::Complete);
    EXPECT_EQ(h.ContentLength, row.length);
    EXPECT_EQ(h.RangeFirst, row.range_first);
    EXPECT_EQ(FramingProblemOf(h), row.problem);
    EXPECT_EQ(FramingProblemText(row.problem).empty(), row.problem == FramingProblem::None);
    // A length that cannot be believed frames no body: it runs to the connection's end.
    if (h.LengthInvalid && !h.Chunked) {
      EXPECT_EQ(FramingOf(h, false), BodyFraming::UntilClose);
    }
  }
}

TEST(RequestScanner, PairsMethodTargetAndHostAndPassesOverBodies) {
  const auto stream = Bytes(
      "GET /a.flv HTTP/1.1\r\nHost: example.test:8080\r\n\r\n"
      "POST /form HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nHEAD "
      "HEAD /b.flv HTTP/1.1\r\nhost: other\r\n\r\n");
  for (const std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE(piece);
    RequestScanner scanner;
    std::vector<std::string> seen;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      const auto part =
          std::span<const std::uint8_t>(stream).subspan(at, std::min(piece, stream.size() - at));
      EXPECT_TRUE(scanner.Feed(part, [&](const RequestLine& r) {
        seen.push_back(std::string(r.Head ? "HEAD " : "") + std::string(r.Host.View()) +
                       std::string(r.Target.View()));
      }));
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"example.test:8080/a.flv", "h/form", "HEAD other/b.flv"}));
  }
  RequestScanner chunked;
  EXPECT_FALSE(chunked.Feed(Bytes("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"),
                            [](const RequestLine&) {}));
  EXPECT_TRUE(RequestScanner::LooksLikeRequest(Bytes("GET / HTTP/1.1")));
  EXPECT_FALSE(RequestScanner::LooksLikeRequest(Bytes("GETX / HTTP/1.1")));
  EXPECT_FALSE(RequestScanner::LooksLikeRequest(Bytes("HTTP/1.1 200")));
}

}  // namespace
}  // namespace orvanta::http
