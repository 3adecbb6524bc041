/*
 * Runs framed captures through `AsfPacketSizeFixup` and compares the bytes it writes with a layout
 * computed from the same header and packets. A capture is one 'H' record holding the ASF header,
 * then one 'D' record per data packet. The packet size found in the header sets the distance
 * between packet starts in the output; without a usable size only the header is written. The last
 * test calls `ReadFramedRecord` directly to check the record lengths and the zero filling.
 */
#include "convert/AsfPacketSizeFixup.h"

#include <gtest/gtest.h>

#include "tests/convert/CaptureBuilders.h"

namespace orvanta::convert {
namespace {

using test::Append;
using test::Bytes;
using test::Cat;
using test::Packets;

// The header record has to come first, since the packet size that places the following packets is
// read from it.
Bytes Stream(const Bytes& header, const std::vector<Bytes>& packets) {
  Bytes b = test::FramedRecord(header, 'H');
  for (const auto& p : packets) Append(b, test::FramedRecord(p, 'D'));
  return b;
}

TEST(AsfPacketSizeFixup, WritesTheHeaderThenEachPacketAtItsSlot) {
  struct Case {
    const char* name;
    std::int32_t packet_size;
    std::vector<Bytes> packets;
  };
  // Packet i starts at i * packet_size after the header, whatever its own length. Three 900-byte
  // packets at size 1000 take 2 * 1000 + 900 = 2900 bytes, as nothing is padded after the last.
  // The 1300-byte packet loses its final 300 bytes to the next one, which starts at 1000.
  const Case kCases[] = {
      {"full_packets_concatenate", 1000, Packets(3, 1000)},
      {"short_packets_padded_except_the_last", 1000, Packets(3, 900)},
      {"long_packet_overwritten_by_the_next", 1000, {test::Packet(1300, 1), test::Packet(1000, 2)}},
      {"packet_size_60000_is_the_largest_used", 60000, Packets(2, 3000)},
      {"one_byte_payload", 1000, {Bytes{0x82}, Bytes{0x82}}},
      {"header_only", 1000, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes header = test::AsfHeader(c.packet_size);
    // A new object for each case, so no packet size or position carries over from the one before.
    AsfPacketSizeFixup fixup;
    const auto run = test::RunOn(fixup, Stream(header, c.packets));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output,
              test::Slotted(header, c.packets, static_cast<std::size_t>(c.packet_size)));
    EXPECT_EQ(run.pumps, 0);
  }
}

TEST(AsfPacketSizeFixup, WritesOnlyTheHeaderWithoutAPacketSize) {
  const Bytes fpo = test::FileProperties(1000);
  struct Case {
    const char* name;
    Bytes header;
  };
  // The 60001 case and the 60000 case of the test above fix the upper bound from both sides.
  const Case kCases[] = {
      {"no_file_properties", Bytes(400, 0x41)},
      {"zero_size", test::AsfHeader(0)},
      {"negative_size", test::AsfHeader(-1000)},
      // Beyond the bound a hostile stream would spread its packets over a huge sparse file.
      {"size_60001_beyond_the_bound", test::AsfHeader(60001)},
      {"size_2147483647", test::AsfHeader(2147483647)},
      // A 96-byte header is not searched: no start j satisfies j < H - 96.
      {"header_of_96_bytes", Bytes(fpo.begin(), fpo.begin() + 96)},
      // " Seh" must start before H - 96.
      {"match_too_close_to_the_end", Cat(Bytes(10, 1), Bytes(fpo.begin() + 13, fpo.end()))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AsfPacketSizeFixup fixup;
    EXPECT_EQ(test::RunOn(fixup, Stream(c.header, Packets(2, 500))).output, c.header);
  }
}

TEST(AsfPacketSizeFixup, LastFilePropertiesMatchWins) {
  // The 100 bytes at the end matter: a match must start before H - 96, and they keep the second
  // properties object clear of that limit. The 600-byte packets then start at 0, 800 and 1600;
  // with the first size they would start at 0, 700 and 1400.
  const Bytes header = Cat(test::AsfHeader(700), test::FileProperties(800), Bytes(100, 0x41));
  const auto packets = Packets(3, 600);
  AsfPacketSizeFixup fixup;
  EXPECT_EQ(test::RunOn(fixup, Stream(header, packets)).output,
            test::Slotted(header, packets, 800));
}

TEST(AsfPacketSizeFixup, EndsAtARecordLengthOf8OrLess) {
  const Bytes header = test::AsfHeader(1000);
  const auto packets = Packets(2, 1000);
  const Bytes expected = test::Slotted(header, packets, 1000);
  struct Case {
    const char* name;
    Bytes input;
    Bytes output;
  };
  // A record's length field is 8 more than its payload, so 8 means an empty payload and ends the
  // stream. In "length_8_ends" a full record follows the end mark and must not reach the output.
  const Case kCases[] = {
      {"empty_source", {}, {}},
      {"first_length_8", test::FramedRecord({}, 'H', 8), {}},
      {"length_8_ends",
       Cat(Stream(header, packets), test::FramedRecord({}, 'D', 8),
           test::FramedRecord(test::Packet(1000, 7))),
       expected},
      {"trailing_bytes_shorter_than_a_record_header", Cat(Stream(header, packets), Bytes{'$', 'D'}),
       expected},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AsfPacketSizeFixup fixup;
    const auto run = test::RunOn(fixup, c.input);
    // Running out of records, even in the middle of a record header, is a normal end and not an
    // error.
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, c.output);
  }
}

// The file ends inside the last record: it is written at its full length, its missing bytes
// zero (the record buffer still holds the longer packet before it).
TEST(AsfPacketSizeFixup, MissingBytesOfAShortLastRecordAreZeros) {
  const Bytes header = test::AsfHeader(1000);
  const Bytes first = test::Packet(1000, 1);
  const Bytes second = test::Packet(800, 2);
  Bytes input = Stream(header, {first, second});
  // Cuts 500 of the second packet's 800 payload bytes, so 300 remain; the record header still
  // announces all 800.
  input.erase(input.end() - 500, input.end());
  Bytes last = second;
  std::fill(last.begin() + 300, last.end(), 0);
  AsfPacketSizeFixup fixup;
  EXPECT_EQ(test::RunOn(fixup, input).output, test::Slotted(header, {first, last}, 1000));
}

TEST(ReadFramedRecord, ReadsTheLengthLittleEndian) {
  orvanta::test::TempDir dir;
  // 0x123 has two different bytes, so a swapped read shows. The stored length is 0x123 + 8 =
  // 0x12B, bytes 2B 01, which read the other way round would be 0x2B01.
  const Bytes payload = test::Packet(0x123, 5);
  orvanta::test::WriteAll(dir.Path() / "r",
                          Cat(test::FramedRecord(payload), Bytes{'$', 'D', 9, 0}));
  ErrorCode error = 0;
  SourceFile source = OpenSource(dir.Text("r"), &error);
  ScratchBuffer record;
  std::int32_t length = 0;
  // Must hold before the buffer is compared, as `record` and `length` are filled by this call.
  ASSERT_TRUE(ReadFramedRecord(source, record, length));
  EXPECT_EQ(length, 0x123);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), record.Data()));
  // L = 9 with the file ending after the header: a 1-byte payload that reads as zero.
  ASSERT_TRUE(ReadFramedRecord(source, record, length));
  EXPECT_EQ(length, 1);
  EXPECT_EQ(record.Data()[0], 0);
  // The file is used up, so not even a record header can be read, and the call reports false
  // instead of an empty record.
  EXPECT_FALSE(ReadFramedRecord(source, record, length));
}

}  // namespace
}  // namespace orvanta::convert
