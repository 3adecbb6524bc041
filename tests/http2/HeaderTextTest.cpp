// Response and request blocks as HTTP/1.1 header text, read back by the tree's HTTP header
// reader as a response of HTTP/1.1 would be.
#include "http2/HeaderText.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "http/HeaderFields.h"
#include "tests/http2/Peers.h"

namespace orvanta::http2::test {
namespace {

HeaderBlock BlockOf(const Fields& fields) {
  HeaderBlock b;
  b.Reset(BlockState::Decoded);
  for (const auto& [name, value] : fields) b.Add(name, value, 1 << 20);
  return b;
}

std::string ResponseText(const Fields& fields, std::size_t room = 8192) {
  std::string out(room, '\0');
  const std::size_t n = WriteResponseHead(BlockOf(fields), std::span<char>(out.data(), out.size()));
  out.resize(n);
  return out;
}

TEST(Http2HeaderText, ResponsesAsHttp11Text) {
  struct Row {
    const char* name;
    Fields fields;
    std::size_t room;
    std::string want;
  };
  const Row kRows[] = {
      {"range_response",
       {{":status", "206"}, {"content-type", "video/mp4"}, {"content-range", "bytes 0-99/1000"}},
       8192,
       "HTTP/1.1 206\r\ncontent-type: video/mp4\r\ncontent-range: bytes 0-99/1000\r\n\r\n"},
      {"status_only", {{":status", "204"}}, 8192, "HTTP/1.1 204\r\n\r\n"},
      {"no_status", {{"content-type", "video/mp4"}}, 8192, ""},
      {"status_not_three_digits", {{":status", "2000"}}, 8192, ""},
      {"status_not_a_number", {{":status", "2x0"}}, 8192, ""},
      {"line_breaks_and_framing_fields_left_out",
       {{":status", "200"},
        {"x-evil", "a\r\ncontent-length: 5"},
        {"x-nul", std::string("a\0b", 3)},
        {"transfer-encoding", "chunked"},
        {"connection", "close"},
        {"", "no name"},
        {"content-type", "video/webm"}},
       8192,
       "HTTP/1.1 200\r\ncontent-type: video/webm\r\n\r\n"},
      {"too_long_a_field_left_out_a_later_one_kept",
       {{":status", "200"}, {"set-cookie", std::string(100, 'c')}, {"content-type", "audio/mpeg"}},
       60,
       "HTTP/1.1 200\r\ncontent-type: audio/mpeg\r\n\r\n"},
      {"room_for_the_status_line_alone",
       {{":status", "200"}, {"a", "b"}},
       16,
       "HTTP/1.1 200\r\n\r\n"},
      {"no_room", {{":status", "200"}}, 15, ""},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ResponseText(row.fields, row.room), row.want);
  }
}

TEST(Http2HeaderText, TheHttpHeaderReaderReadsIt) {
  const std::string text = ResponseText({{":status", "206"},
                                         {"content-type", "Video/MP4; codecs=avc1"},
                                         {"content-encoding", "gzip"},
                                         {"etag", "\"v1\""},
                                         {"content-range", "bytes 1000-50999/900000"}});
  http::ResponseHeader header;
  ASSERT_EQ(http::ParseResponseHeader(
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size()),
                header),
            http::HeaderParse::Complete);
  EXPECT_EQ(header.Status, 206);
  EXPECT_EQ(header.BlockLength, text.size());
  EXPECT_EQ(header.ContentType.View(), "video/mp4");
  EXPECT_EQ(header.Coding, http::ContentCoding::Gzip);
  EXPECT_EQ(header.ETag.View(), "\"v1\"");
  EXPECT_EQ(header.RangeFirst, 1000);
  EXPECT_EQ(header.RangeLast, 50999);
  EXPECT_EQ(header.RangeTotal, 900000);
}

TEST(Http2HeaderText, RequestsAsHttp11Text) {
  struct Row {
    const char* name;
    Fields fields;
    std::string want;
    RequestFacts facts;
  };
  const Row kRows[] = {
      {"get_with_authority",
       {{":method", "GET"},
        {":scheme", "https"},
        {":authority", "cdn.test"},
        {":path", "/a.ts"},
        {"range", "bytes=0-"}},
       "GET /a.ts HTTP/1.1\r\nhost: cdn.test\r\nrange: bytes=0-\r\n\r\n",
       {"GET", "https", "cdn.test", "/a.ts"}},
      {"host_field_instead_of_authority",
       {{":method", "HEAD"}, {":path", "/"}, {"host", "h.test"}},
       "HEAD / HTTP/1.1\r\nhost: h.test\r\n\r\n",
       {"HEAD", "", "h.test", "/"}},
      {"no_path",
       {{":method", "CONNECT"}, {":authority", "h.test:443"}},
       "",
       {"CONNECT", "", "h.test:443", ""}},
      {"space_in_path", {{":method", "GET"}, {":path", "/a b"}}, "", {"GET", "", "", "/a b"}},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const HeaderBlock block = BlockOf(row.fields);
    std::array<char, 512> out{};
    const std::size_t n = WriteRequestHead(block, out);
    EXPECT_EQ(std::string(out.data(), n), row.want);
    const RequestFacts facts = FactsOf(block);
    EXPECT_EQ(facts.Method, row.facts.Method);
    EXPECT_EQ(facts.Scheme, row.facts.Scheme);
    EXPECT_EQ(facts.Authority, row.facts.Authority);
    EXPECT_EQ(facts.Path, row.facts.Path);
  }
}

}  // namespace
}  // namespace orvanta::http2::test
