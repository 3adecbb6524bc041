/*
 * Checks the helpers that read HTTP headers out of one fixed buffer and find the packet size in an
 * ASF header. The tests go from the bottom up: lines are cut from the buffer, split into name and
 * value, turned into numbers, then walked block by block. The position ties these together, since
 * ReadLine moves it past each line and the walk lets its handler move it past a body. The buffers
 * start zeroed, so the first zero after the copied text ends the data.
 */
#include "convert/HeaderArea.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/convert/CaptureBuilders.h"

namespace orvanta::convert {
namespace {

using test::Bytes;
using test::Cat;

// Takes the text up to the first zero byte, so the comparisons hold only if ReadLine terminates
// the line, also when it shortens one.
std::string Line(const LineBuffer& line) {
  return std::string(line.data());
}

TEST(ReadLine, AcceptsEveryTerminatorAndStopsAtTheZeroByte) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> lines;
    std::int32_t end;  // position after the last line
  };
  // The end positions include the terminators. In lf_cr_is_two_terminators the LF at 2 ends ab,
  // the CR at 3 ends an empty line, and cd runs from 4 to the zero at 6. The last row gives its
  // length, 9, because a plain literal would stop at the embedded zero.
  const Case kCases[] = {
      {"crlf_is_one_terminator", "ab\r\ncd\r\n", {"ab", "cd"}, 8},
      {"bare_lf", "ab\ncd\n", {"ab", "cd"}, 6},
      {"bare_cr", "ab\rcd\r", {"ab", "cd"}, 6},
      {"lf_cr_is_two_terminators", "ab\n\rcd", {"ab", "", "cd"}, 6},
      {"empty_line", "\r\n\r\n", {"", ""}, 4},
      {"zero_ends_the_data_and_the_position_stays_on_it", "ab", {"ab"}, 2},
      {"zero_inside_the_data", std::string("ab\r\nc\0d\r\n", 9), {"ab", "c"}, 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HeaderBuffer header{};
    std::copy(c.data.begin(), c.data.end(), header.begin());
    LineBuffer line{};
    std::int32_t position = 0;
    std::vector<std::string> lines;
    while (ReadLine(header, line, position)) lines.push_back(Line(line));
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(position, c.end);
  }
}

TEST(ReadLine, CutsALongLineTo1022BytesAndSkipsTheRest) {
  HeaderBuffer header{};
  const std::string long_line(1100, 'x');
  const std::string data = long_line + "\r\nnext\r\n";
  std::copy(data.begin(), data.end(), header.begin());
  LineBuffer line{};
  std::int32_t position = 0;
  ASSERT_TRUE(ReadLine(header, line, position));
  EXPECT_EQ(Line(line), std::string(1022, 'x'));
  // Counts the 1100 bytes and the CR LF, not the 1022 bytes kept; otherwise the next call would
  // return the remaining 78 as a line of their own.
  EXPECT_EQ(position, 1102);
  ASSERT_TRUE(ReadLine(header, line, position));
  EXPECT_EQ(Line(line), "next");
}

TEST(SplitHeaderLine, TakesTheValueFromTheSecondByteAfterTheColon) {
  struct Case {
    const char* name;
    std::string line;
    bool split;
    std::string name_text, value;
  };
  // The value starts two bytes after the colon, whatever byte lies between. Content-Type: has its
  // colon at 12 and a length of 13, so the start, 14, lies past the end and the value must come
  // out empty.
  const Case kCases[] = {
      {"usual", "Content-Type: text/plain", true, "Content-Type", "text/plain"},
      {"no_separator_loses_first_char", "Content-Type:text/plain", true, "Content-Type",
       "ext/plain"},
      {"ends_at_colon", "Content-Type:", true, "Content-Type", ""},
      {"ends_after_separator", "Content-Type: ", true, "Content-Type", ""},
      {"first_colon_splits", "A: b: c", true, "A", "b: c"},
      {"value_untrimmed", "A:  b ", true, "A", " b "},
      {"status_line", "HTTP/1.1 200 OK", false, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string_view name, value;
    ASSERT_EQ(SplitHeaderLine(c.line, name, value), c.split);
    if (!c.split) continue;
    EXPECT_EQ(name, c.name_text);
    EXPECT_EQ(value, c.value);
  }
}

TEST(NumberValues, ReadLikeStrtolOn32Bits) {
  struct Case {
    const char* text;
    std::int32_t hex, decimal;
  };
  // Reading stops at the first byte that is no digit of the base: 0x1F is 0 in decimal because the
  // x ends it. Values outside 32 bits are held at the nearest limit instead of wrapping.
  const Case kCases[] = {
      {"1a", 0x1a, 1},
      {"  +1A;ext", 0x1a, 1},
      {"-6", -6, -6},
      {"0x1F", 0x1f, 0},
      {"0x", 0, 0},
      {"", 0, 0},
      {"zz", 0, 0},
      {"12345", 0x12345, 12345},
      {"FFFFFFFFFF", 0x7fffffff, 0},
      {"99999999999", 0x7fffffff, 0x7fffffff},
      {"-99999999999", INT32_MIN, INT32_MIN},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HexValue(c.text), c.hex);
    EXPECT_EQ(DecimalValue(c.text), c.decimal);
  }
}

// What the walk reports, one line of text per call, so a table row can show the order.
class RecordingHandler final : public HeaderBlockHandler {
 public:
  RecordingHandler(std::vector<std::int32_t> skips, int stop_at_block)
      : skips_(std::move(skips)), stop_at_block_(stop_at_block) {}

  void OnField(std::string_view name, std::string_view value) override {
    calls.push_back("field " + std::string(name) + "=" + std::string(value));
  }
  // Records the position before moving it, so the text shows where the block ended. Blocks beyond
  // the end of skips_ leave the position alone.
  bool OnBlockEnd(const HeaderBlock& block, std::int32_t& position) override {
    calls.push_back("end@" + std::to_string(position) +
                    " length=" + std::to_string(block.ContentLength) +
                    " type=" + block.ContentType + " encoding=" + block.TransferEncoding);
    const auto index = blocks_++;
    if (index < skips_.size()) position = AdvancePosition(position, skips_[index]);
    return static_cast<int>(index) != stop_at_block_;
  }
  std::vector<std::string> calls;

 private:
  std::vector<std::int32_t> skips_;
  int stop_at_block_;
  std::size_t blocks_ = 0;
};

TEST(WalkHeaderBlocks, HandsEachBlockItsOwnFieldsAndGoesOnWhereTheHandlerSays) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::int32_t> skips;  // per block end, bytes the handler steps over
    int stop_at_block;                // the block end that returns false (-1: none)
    std::vector<std::string> calls;
  };
  const Case kCases[] = {
      {"fields_are_per_block",
       "A 1\r\nContent-Length: 4\r\nContent-Type: x/y\r\n\r\nB\r\n\r\n",
       {},
       -1,
       {"field Content-Length=4", "field Content-Type=x/y",
        "end@45 length=4 type=x/y encoding=", "end@50 length=0 type= encoding="}},
      {"a_skipped_body_is_not_read_as_lines",
       "Transfer-Encoding: chunked\r\n\r\nX: body\r\nY: after\r\n",
       {9},
       -1,
       {"field Transfer-Encoding=chunked", "end@30 length=0 type= encoding=chunked",
        "field Y=after"}},
      {"false_ends_the_walk", "\r\nA: 1\r\n", {}, 0, {"end@2 length=0 type= encoding="}},
      {"negative_length_is_ignored",
       "Content-Length: -3\r\n\r\n",
       {},
       -1,
       {"field Content-Length=-3", "end@22 length=0 type= encoding="}},
      {"ends_at_the_zero_byte", std::string("A: 1\r\n\0B: 2\r\n", 13), {}, -1, {"field A=1"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HeaderBuffer header{};
    std::copy(c.data.begin(), c.data.end(), header.begin());
    RecordingHandler handler(c.skips, c.stop_at_block);
    WalkHeaderBlocks(header, handler);
    EXPECT_EQ(handler.calls, c.calls);
  }
}

TEST(WalkHeaderBlocks, StopsWhereTheHeaderAreaEnds) {
  HeaderBuffer header{};
  const std::string data = "\r\nA: 1\r\n";
  std::copy(data.begin(), data.end(), header.begin());
  RecordingHandler handler({kHeaderRead}, -1);  // a body that reaches past the area
  WalkHeaderBlocks(header, handler);
  EXPECT_EQ(handler.calls, std::vector<std::string>{"end@2 length=0 type= encoding="});
}

TEST(FindAsfPacketSize, TakesTheLastObjectWhosePacketSizeLiesInsideTheBounds) {
  const Bytes object = test::FileProperties(1234);  // marker at 13, packet size at 92..95
  const Bytes other = test::FileProperties(777);
  struct Case {
    const char* name;
    Bytes bytes;
    std::int64_t first, limit;
    std::int32_t packet_size;
  };
  // first is inclusive and limit exclusive, and both apply to where the marker starts. The packet
  // size may lie beyond limit but must lie within the bytes, so 96 bytes are enough and 95 are
  // not. The value comes back unchecked, even -5.
  const Case kCases[] = {
      {"object_alone", object, 0, 1000, 1234},
      {"packet_size_ends_at_the_last_byte", Bytes(object.begin(), object.begin() + 96), 0, 1000,
       1234},
      {"packet_size_one_byte_short", Bytes(object.begin(), object.begin() + 95), 0, 1000, 0},
      {"limit_just_above_the_marker", object, 0, 14, 1234},
      {"limit_at_the_marker", object, 0, 13, 0},
      {"first_at_the_marker", object, 13, 1000, 1234},
      {"first_past_the_marker", object, 14, 1000, 0},
      {"last_of_two_wins", Cat(object, other), 0, 1000, 777},
      {"negative_value_as_it_stands", test::FileProperties(-5), 0, 1000, -5},
      {"empty", Bytes(), 0, 1000, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindAsfPacketSize(c.bytes, c.first, c.limit), c.packet_size);
  }
}

// A size outside the range becomes 0, which is also what FindAsfPacketSize gives when it finds
// nothing.
TEST(UsableAsfPacketSize, AcceptsOneTo60000) {
  EXPECT_EQ(UsableAsfPacketSize(1), 1);
  EXPECT_EQ(UsableAsfPacketSize(60000), 60000);
  EXPECT_EQ(UsableAsfPacketSize(60001), 0);
  EXPECT_EQ(UsableAsfPacketSize(0), 0);
  EXPECT_EQ(UsableAsfPacketSize(-1), 0);
}

}  // namespace
}  // namespace orvanta::convert
