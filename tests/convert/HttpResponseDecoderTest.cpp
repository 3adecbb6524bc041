/*
 * Converts captured HTTP responses with HttpResponseDecoder and compares the whole output with the
 * expected ASF bytes. A capture is built in the order the decoder reads it: header blocks with
 * bodies to skip, then the block whose Content-Type is application/x-mms-framed, then chunks that
 * each hold one record. The first record is dropped, the second gives the ASF header and the
 * packet size, and the later ones are packets placed at multiples of that size. Input without
 * usable records still returns 0 and gives an empty output, while a failed first read returns its
 * error.
 */
#include "convert/HttpResponseDecoder.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/convert/CaptureBuilders.h"

namespace orvanta::convert {
namespace {

using test::Append;
using test::Bytes;
using test::Cat;
using test::Packets;
using test::Text;

// --- Whole conversions -------------------------------------------------------------------

constexpr std::string_view kFramedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/x-mms-framed\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";

// The first response: the ASF header as a body of Content-Length bytes.
Bytes HeaderResponse(const Bytes& header) {
  // The body is the framed record, so Content-Length also counts the 12 bytes in front of the ASF
  // header. The decoder has to skip exactly that many bytes to find the next response.
  const Bytes body = test::FramedRecord(header, 'H');
  return Cat(
      std::string_view("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\n"
                       "Content-Length: "),
      std::to_string(body.size()), std::string_view("\r\n\r\n"), body);
}

// The chunks of a framed body: a first record, the header record, one record per packet.
std::vector<Bytes> FramedRecords(const Bytes& header, const std::vector<Bytes>& packets) {
  // The order matters: the decoder goes by it and drops the first record, so the ASF header has to
  // come second.
  std::vector<Bytes> records = {test::FramedRecord(Text("first"), 'C'),
                                test::FramedRecord(header, 'H')};
  for (const auto& p : packets) records.push_back(test::FramedRecord(p, 'D'));
  return records;
}

// framed_head lets a test change only the header block; the body after it stays chunked even if
// that block has no Transfer-Encoding line.
Bytes MmsCapture(const Bytes& header, const std::vector<Bytes>& packets,
                 std::string_view framed_head = kFramedHead) {
  return Cat(HeaderResponse(header), framed_head,
             test::ChunkedBody(FramedRecords(header, packets)));
}

TEST(HttpResponseDecoder, SkipsTheFirstBodyAndSlotsThePacketsOfTheFramedResponse) {
  const Bytes header = test::AsfHeader(1000);
  struct Case {
    const char* name;
    std::vector<Bytes> packets;
  };
  // Packets start 1000 bytes apart after the header whatever their own length, so those of 900
  // bytes leave a gap of 100 before the next slot.
  const Case kCases[] = {
      {"full_packets_concatenate", Packets(3, 1000)},
      {"short_packets_padded_except_the_last", Packets(3, 900)},
      {"long_packet_runs_into_next_slot", {test::Packet(1200, 1), test::Packet(1000, 2)}},
      {"header_only", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpResponseDecoder decoder;
    const auto run = test::RunOn(decoder, MmsCapture(header, c.packets));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, test::Slotted(header, c.packets, 1000));
    // The closing chunk of size 0 is not counted: header_only gives 2, and three packets give 5.
    EXPECT_EQ(run.pumps, static_cast<int>(c.packets.size()) + 2);  // one per record
  }
}

TEST(HttpResponseDecoder, MatchesTheFramedTypeByWholeValueIgnoringCase) {
  const Bytes header = test::AsfHeader(1000);
  const auto packets = Packets(2, 1000);
  struct Case {
    const char* name;
    std::string head;
    bool converted;
  };
  // None of these heads has a Transfer-Encoding line, yet the matching ones convert, so a framed
  // body is read as chunks in any case. Without the blank after the colon the value loses its
  // first letter and no longer matches. The long line shows that skipping its tail leaves the next
  // line intact.
  const Case kCases[] = {
      {"letter_case_ignored", "HTTP/1.1 200 OK\r\ncontent-TYPE: Application/X-MMS-Framed\r\n\r\n",
       true},
      {"bare_lf_lines", "HTTP/1.1 200 OK\nContent-Type: application/x-mms-framed\n\n", true},
      {"bare_cr_lines", "HTTP/1.1 200 OK\rContent-Type: application/x-mms-framed\r\r", true},
      {"long_header_line_cut",
       "HTTP/1.1 200 OK\r\nX-Long: " + std::string(1100, 'a') +
           "\r\nContent-Type: application/x-mms-framed\r\n\r\n",
       true},
      {"parameter_after_value",
       "HTTP/1.1 200 OK\r\nContent-Type: application/x-mms-framed; a=b\r\n\r\n", false},
      {"no_separator_after_colon",
       "HTTP/1.1 200 OK\r\nContent-Type:application/x-mms-framed\r\n\r\n", false},
      {"name_with_extra_text", "HTTP/1.1 200 OK\r\nContent-Types: application/x-mms-framed\r\n\r\n",
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpResponseDecoder decoder;
    const auto run = test::RunOn(decoder, MmsCapture(header, packets, c.head));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, c.converted ? test::Slotted(header, packets, 1000) : Bytes());
  }
}

TEST(HttpResponseDecoder, TakesThePacketSizeOnlyFrom1To60000) {
  struct Case {
    const char* name;
    std::int32_t packet_size;
    bool packets_written;
  };
  // A refused size leaves no slots to put packets in, so the output is the ASF header alone. With
  // 60000 the second packet starts 60,000 bytes after the first.
  const Case kCases[] = {
      {"60000_accepted", 60000, true},
      {"60001_refused", 60001, false},
      {"zero_refused", 0, false},
      {"negative_refused", -5, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes header = test::AsfHeader(c.packet_size);
    const auto packets = Packets(2, 500);
    HttpResponseDecoder decoder;
    const auto run = test::RunOn(decoder, MmsCapture(header, packets));
    EXPECT_EQ(run.output,
              c.packets_written ? test::Slotted(header, packets, c.packet_size) : header);
  }
}

TEST(HttpResponseDecoder, LastFilePropertiesMatchWins) {
  // With packets of 600 bytes the second starts at 800 after the header if the later object
  // counts, and at 700 if the first one does, so the output tells which was used.
  const Bytes header = Cat(test::AsfHeader(700), test::FileProperties(800), Bytes(120, 0x41));
  const auto packets = Packets(3, 600);
  HttpResponseDecoder decoder;
  EXPECT_EQ(test::RunOn(decoder, MmsCapture(header, packets)).output,
            test::Slotted(header, packets, 800));
}

TEST(HttpResponseDecoder, GivesAnEmptyFileWithoutUsableFramedRecords) {
  const Bytes header = test::AsfHeader(1000);
  const std::vector<Bytes> one_record = {test::FramedRecord(Text("first"), 'C')};
  // The second record is only as long as a record's 12 leading bytes and holds no ASF header. The
  // good packet after it must not be written on its own.
  const std::vector<Bytes> tiny_header = {test::FramedRecord(Text("first"), 'C'), Bytes(12, '$'),
                                          test::FramedRecord(test::Packet(1000, 1))};
  struct Case {
    const char* name;
    Bytes input;
  };
  // In the last row the stated length carries the position past the header area, so the complete
  // capture behind the 100 bytes is never found.
  const Case kCases[] = {
      {"empty_file", {}},
      {"no_framed_response", HeaderResponse(header)},
      {"only_one_record", Cat(kFramedHead, test::ChunkedBody(one_record))},
      {"record_2_of_12_bytes", Cat(kFramedHead, test::ChunkedBody(tiny_header))},
      {"framed_body_not_chunked",
       Cat(std::string_view("HTTP/1.1 200 OK\r\nContent-Type: application/x-mms-framed\r\n\r\n"),
           test::FramedRecord(header, 'H'))},
      {"body_length_reaches_65534",
       Cat(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 65534\r\n\r\n"), Bytes(100, 'x'),
           MmsCapture(header, {}))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpResponseDecoder decoder;
    const auto run = test::RunOn(decoder, c.input);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, Bytes());
  }
}

TEST(HttpResponseDecoder, WalksAChunkedBodyInTheHeaderArea) {
  const Bytes header = test::AsfHeader(1000);
  const auto packets = Packets(2, 1000);
  const Bytes framed = Cat(kFramedHead, test::ChunkedBody(FramedRecords(header, packets)));
  const Bytes expected = test::Slotted(header, packets, 1000);
  constexpr std::string_view kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n";
  struct Case {
    const char* name;
    Bytes input;
    Bytes output;
  };
  // Sizes are read as hexadecimal up to the first other character, so 5;x=y skips 5 bytes and 0x3
  // skips 3. The framed response is then found right behind the last chunk.
  const Case kCases[] = {
      {"chunks_with_extensions_skipped",
       Cat(kChunkedHead, std::string_view("5;x=y\r\nabcde\r\n0x3\r\nfgh\r\n0\r\n\r\n"), framed),
       expected},
      // A negative size ends the walk where it stands; the lines after it are headers again.
      {"negative_size_ends_the_walk", Cat(kChunkedHead, std::string_view("-6\r\n\r\n"), framed),
       expected},
      // A size beyond the buffer (here one that would overflow 32 bits) ends the conversion.
      {"overflowing_size_ends_the_conversion",
       Cat(kChunkedHead, std::string_view("7FFFFFFF\r\nab\r\n0\r\n\r\n"), framed),
       {}},
      {"negative_content_length_ignored",
       Cat(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: -40\r\n\r\n"), framed), expected},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpResponseDecoder decoder;
    const auto run = test::RunOn(decoder, c.input);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, c.output);
  }
}

// The walk stops once the position reaches 65,484, although the buffer goes on to 65,534: a
// framed response header that starts there is still found.
TEST(HttpResponseDecoder, ChunkWalkStopsAt65484) {
  const Bytes header = test::AsfHeader(1000);
  const auto packets = Packets(2, 1000);
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string size_line = "FF95\r\n";
  // 0xFF95 is 65,429, chosen to land on the stop: 47 bytes of head, 6 of size line, the chunk and
  // its CR LF make 65,484.
  const std::size_t chunk = 0xFF95;
  // position after the chunk and its CR LF:
  const std::size_t after = head.size() + size_line.size() + chunk + 2;
  ASSERT_EQ(after, static_cast<std::size_t>(HttpResponseDecoder::kChunkWalkStop));
  // The 42 bytes are the short framed header added below. It has to end inside the header area,
  // which it does at 65,526.
  ASSERT_LE(after + 42, static_cast<std::size_t>(kHeaderRead));
  const Bytes input = Cat(head, size_line, Bytes(chunk, 'c'), std::string_view("\r\n"),
                          std::string_view("H\nContent-Type: application/x-mms-framed\n\n"),
                          test::ChunkedBody(FramedRecords(header, packets)));
  HttpResponseDecoder decoder;
  EXPECT_EQ(test::RunOn(decoder, input).output, test::Slotted(header, packets, 1000));
}

TEST(HttpResponseDecoder, EndsTheRecordsAtABadChunk) {
  const Bytes header = test::AsfHeader(1000);
  const auto packets = Packets(2, 1000);
  const Bytes good = Cat(kFramedHead, test::ChunkedBody(FramedRecords(header, packets)));
  const Bytes good_prefix(good.begin(), good.end() - 5);  // without "0\r\n\r\n"
  const Bytes expected = test::Slotted(header, packets, 1000);
  struct Case {
    const char* name;
    Bytes tail;  // what stands instead of the last chunk
    Bytes output;
  };
  // The payload is 65,528 bytes and the record adds 12, which makes 65,540 or 0x10004, a size that
  // needs five digits.
  const Bytes five_digits = test::FramedRecord(test::Packet(0x10000 - 8 - 12 + 12, 9));
  Bytes with_big = expected;
  const Bytes big_payload(five_digits.begin() + 12, five_digits.end());
  // The third packet belongs two slots after the header. Its payload is appended whole, although
  // it is far longer than a slot.
  with_big.resize(header.size() + 2 * 1000, 0);
  Append(with_big, big_payload);
  // The size line is limited by its length and not by its value: 000010 is only 16 but has six
  // digits, so the records end there.
  const Case kCases[] = {
      {"negative_size", Text("-1\r\n" + std::string(64, 'z')), expected},
      {"six_digit_size_line", Text("000010\r\n" + std::string(64, 'z')), expected},
      {"five_digit_size_accepted",
       Cat(test::HexText(five_digits.size()), std::string_view("\r\n"), five_digits,
           std::string_view("\r\n0\r\n\r\n")),
       with_big},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpResponseDecoder decoder;
    EXPECT_EQ(test::RunOn(decoder, Cat(good_prefix, c.tail)).output, c.output);
  }
}

// A size line cut short by the end of the file ("\r\n1\r" and nothing after it) once moved
// the position back before the size line, so the same record was read again forever. The
// position after a size line does not depend on how much of the work area the read filled.
TEST(HttpResponseDecoder, ASizeLineAtTheEndOfTheFileEndsTheRecords) {
  const Bytes header = test::AsfHeader(1000);
  const auto packets = Packets(2, 1000);
  const Bytes good = Cat(kFramedHead, test::ChunkedBody(FramedRecords(header, packets)));
  const Bytes input = Cat(Bytes(good.begin(), good.end() - 5), std::string_view("1\r"));
  orvanta::test::TempDir dir;
  orvanta::test::WriteAll(dir.Path() / "in", input);
  struct Looping {};
  int records = 0;
  // The pump hook runs once per record, so throwing from it turns an endless loop into a failed
  // expectation instead of a test that hangs.
  auto previous = SetMessagePumpHook([&records] {
    if (++records > 100) throw Looping{};  // three records are in the file
  });
  bool ended = true;
  {
    ErrorCode error = 0;
    // Source and target live in this inner block and are gone before the output is read back.
    SourceFile source = OpenSource(dir.Text("in"), &error);
    TargetFile target = CreateTarget(dir.Text("out"), &error);
    HttpResponseDecoder decoder;
    try {
      EXPECT_EQ(decoder.Convert(target, source), 0);
    } catch (const Looping&) {
      ended = false;
    }
  }
  // Reached on both paths, because the exception is caught above. The hook refers to the local
  // counter, so it must not outlive this test.
  SetMessagePumpHook(std::move(previous));
  EXPECT_TRUE(ended);
  EXPECT_EQ(orvanta::test::ReadAll(dir.Path() / "out"), test::Slotted(header, packets, 1000));
}

// A record cut short by the end of the file is written at its full length; the missing bytes
// are zeros, not the bytes of the longer record before it.
TEST(HttpResponseDecoder, MissingBytesOfAShortLastRecordAreZeros) {
  const Bytes header = test::AsfHeader(1000);
  // Longer than the record that follows, so bytes left over in the work area would show up in the
  // output.
  const Bytes packet = test::Packet(1000, 3);
  const Bytes cut = test::FramedRecord(test::Packet(800, 4));
  Bytes input = Cat(kFramedHead, test::ChunkedBody(FramedRecords(header, {packet})));
  input.erase(input.end() - 5, input.end());
  Append(input, Cat(test::HexText(cut.size()), std::string_view("\r\n")));
  // The size line promises 812 bytes but 300 follow: the 12 leading bytes and 288 of payload. The
  // other 512 payload bytes are expected as zeros.
  input.insert(input.end(), cut.begin(), cut.begin() + 300);
  Bytes last(cut.begin() + 12, cut.end());
  std::fill(last.begin() + (300 - 12), last.end(), 0);
  HttpResponseDecoder decoder;
  EXPECT_EQ(test::RunOn(decoder, input).output, test::Slotted(header, {packet, last}, 1000));
}

TEST(HttpResponseDecoder, ReturnsTheErrorOfAFailedFirstRead) {
  HttpResponseDecoder decoder;
  EXPECT_EQ(test::RunOnUnreadableSource(decoder), EBADF);
}

}  // namespace
}  // namespace orvanta::convert
