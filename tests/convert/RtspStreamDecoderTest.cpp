#include "convert/RtspStreamDecoder.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/convert/CaptureBuilders.h"

namespace orvanta::convert {
namespace {

using test::Append;
using test::Base64;
using test::Bytes;
using test::Cat;
using test::Packets;
using test::SdpReply;
using test::Text;

// --- Whole conversions -------------------------------------------------------------------

Bytes Replies(const Bytes& header, std::int32_t block_size) {
  // The 40 bytes must match the Content-Length of the packet-pair reply below. The decoder has to
  // step over this body to find the last reply and the frames.
  const std::string pair(40, '\x01');
  return Cat(SdpReply(header),
             Text("RTSP/1.0 200 OK\r\nblocksize: " + std::to_string(block_size) + "\r\n\r\n"),
             Text("RTSP/1.0 200 OK\r\nContent-Type: "
                  "application/x-rtsp-packetpair\r\nContent-Length: 40\r\n\r\n" +
                  pair),
             Text("RTSP/1.0 200 OK\r\nSession: 1\r\n\r\n"));
}

// Joins the packets as frames with RtspFrame's default channel and length, without any text
// between them.
Bytes Frames(const std::vector<Bytes>& packets) {
  Bytes b;
  for (const auto& p : packets) Append(b, test::RtspFrame(p));
  return b;
}

TEST(RtspStreamDecoder, WritesTheDescribedHeaderThenThePacketsAtTheirSlots) {
  const Bytes header = test::AsfHeader(1000);
  struct Case {
    const char* name;
    std::vector<Bytes> packets;
  };
  // A blocksize of 1020 gives slots of 1,000 bytes. Three packets of 700 bytes then end 2 * 1,000
  // + 700 = 2,700 bytes after the header, because the last one is not padded.
  const Case kCases[] = {
      {"full_packets_concatenate", Packets(3, 1000)},
      {"short_packets_padded_except_the_last", Packets(3, 700)},
      {"header_only", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RtspStreamDecoder decoder;
    const auto run = test::RunOn(decoder, Cat(Replies(header, 1020), Frames(c.packets)));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, test::Slotted(header, c.packets, 1000));
    // Three packets make four pumps, one more than there are packets, and a capture with the
    // header alone makes none.
    EXPECT_EQ(run.pumps, static_cast<int>(c.packets.size()) + (c.packets.empty() ? 0 : 1));
  }
}

TEST(RtspStreamDecoder, KeepsTheSlotOfAFrameWithoutPacket) {
  const Bytes header = test::AsfHeader(1000);
  const Bytes a = test::Packet(1000, 1), c = test::Packet(1000, 3);
  // The decoder finds no packet start in these bytes. The frame still uses up its slot, so `c`
  // belongs 2,000 bytes after the header and not 1,000.
  const Bytes no_packet(300, 0x11);
  const Bytes late_start =
      Cat(Bytes{0x01, 0x02, 0x03}, test::Packet(500, 4));  // extra fields first
  RtspStreamDecoder decoder;
  const auto run =
      test::RunOn(decoder, Cat(Replies(header, 1020), Frames({a, no_packet, c, late_start})));
  // The empty entry stands for the slot left without a packet. The last frame is written from its
  // fourth byte on, since the three bytes before the packet start are dropped.
  EXPECT_EQ(
      run.output,
      test::Slotted(header, {a, {}, c, Bytes(late_start.begin() + 3, late_start.end())}, 1000));
}

TEST(RtspStreamDecoder, SkipsOneRtspMessageBetweenFrames) {
  const Bytes header = test::AsfHeader(1000);
  const auto p = Packets(3, 1000);
  const Bytes set_param = Text("SET_PARAMETER rtsp://h/s RTSP/1.0\r\nCSeq: 3\r\n\r\n");
  const Bytes reply = Text("RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n");
  const Bytes start = Replies(header, 1020);
  struct Case {
    const char* name;
    Bytes frames;
    std::vector<Bytes> written;
  };
  // One SET_PARAMETER request or RTSP reply between two frames is skipped. A second message
  // straight after it, other text, or a message without its closing blank line ends the data, and
  // the packets before that point stay in the output.
  const Case kCases[] = {
      {"server_request", Cat(Frames({p[0]}), set_param, Frames({p[1], p[2]})), p},
      {"reply", Cat(Frames({p[0], p[1]}), reply, Frames({p[2]})), p},
      {"two_messages_end_the_data",
       Cat(Frames({p[0]}), reply, set_param, Frames({p[1], p[2]})),
       {p[0]}},
      {"other_text_ends_the_data",
       Cat(Frames({p[0]}), Text("GET_PARAMETER x\r\n\r\n"), Frames({p[1]})),
       {p[0]}},
      {"message_without_block_end",
       Cat(Frames({p[0]}), Text("RTSP/1.0 200 OK\r\n"), Bytes(5000, 'a'), Frames({p[1]})),
       {p[0]}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RtspStreamDecoder decoder;
    EXPECT_EQ(test::RunOn(decoder, Cat(start, c.frames)).output,
              test::Slotted(header, c.written, 1000));
  }
}

TEST(RtspStreamDecoder, AcceptsFramesUpToTheBlockSize) {
  const Bytes header = test::AsfHeader(1000);
  const Bytes first = test::Packet(1000, 1);
  struct Case {
    const char* name;
    std::int32_t block_size;
    Bytes second_frame;
    bool second_written;
  };
  // The frame length L counts 16 bytes besides the packet, so 1,004 bytes give 1020, just equal to
  // the blocksize, and 1,005 bytes give one too many.
  const Bytes p1004 = test::Packet(1004, 2);  // L = 1020
  const Bytes p1005 = test::Packet(1005, 2);  // L = 1021
  Bytes cut_frame = test::RtspFrame(p1004);
  // The length field still announces the full frame, so the decoder must notice that the data ends
  // one byte early and drop the packet.
  cut_frame.pop_back();
  // A length of 16 leaves no packet bytes at all and ends the data, just as a length above the
  // blocksize does.
  const Case kCases[] = {
      {"exactly_blocksize", 1020, test::RtspFrame(p1004), true},
      {"one_byte_longer_ends", 1020, test::RtspFrame(p1005), false},
      {"length_16_ends", 1020, test::RtspFrame({}, 0, 16), false},
      {"later_channel_not_examined", 1020, test::RtspFrame(p1004, 1), true},
      {"cut_by_the_end_of_the_file", 1020, cut_frame, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RtspStreamDecoder decoder;
    const auto run =
        test::RunOn(decoder, Cat(Replies(header, c.block_size), Frames({first}), c.second_frame));
    const Bytes second(p1004.begin(), p1004.end());
    std::vector<Bytes> written = {first};
    if (c.second_written) written.push_back(second);
    // The accepted long packet runs 4 bytes over the end of its 1,000-byte slot.
    EXPECT_EQ(run.output, test::Slotted(header, written, 1000));
  }
}

TEST(RtspStreamDecoder, BlockSizeDecidesWhetherPacketsAreWritten) {
  const Bytes header = test::AsfHeader(1000);
  struct Case {
    const char* name;
    std::string block_line;  // empty: none
    std::size_t packet_size;
    std::size_t frames;
    std::size_t written;
    std::size_t slot;
  };
  // The packet sizes are chosen so that, where a slot rule is tested, the frame itself fits the
  // blocksize. With 17, a packet of 1 byte has length 17 and would be accepted, but the slot is
  // -3, so nothing is written. With 21 the slot is 1 byte and both packets are written. With 16
  // the length of 17 is already too large.
  const Case kCases[] = {
      {"no_blocksize", "", 4, 2, 0, 0},
      {"negative_blocksize_is_none", "blocksize: -100\r\n", 4, 2, 0, 0},
      {"blocksize_16_accepts_no_frame", "blocksize: 16\r\n", 1, 2, 0, 0},
      // Slots of 0 or fewer bytes would put packets over each other or before the header.
      {"slot_of_0_bytes_writes_no_packets", "blocksize: 20\r\n", 4, 2, 0, 0},
      {"slot_of_minus_3_bytes_writes_no_packets", "blocksize: 17\r\n", 1, 2, 0, 0},
      {"slot_of_1_byte", "blocksize: 21\r\n", 1, 2, 2, 1},
      // Slots beyond 60,000 bytes would spread the packets over a huge sparse file.
      {"slot_of_60000_bytes_is_the_largest_used", "blocksize: 60020\r\n", 100, 2, 2, 60000},
      {"slot_of_60001_bytes_writes_no_packets", "blocksize: 60021\r\n", 100, 2, 0, 0},
      {"huge_blocksize_writes_no_packets", "blocksize: 2147483647\r\n", 1000, 1, 0, 0},
      {"name_case_ignored", "BlockSize: 40\r\n", 10, 2, 2, 20},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes packet = test::Packet(c.packet_size, 1);
    // An empty block_line still leaves a complete reply, the status line and the blank line, so
    // only the blocksize is absent and not the reply.
    const Bytes input = Cat(SdpReply(header), Text("RTSP/1.0 200 OK\r\n" + c.block_line + "\r\n"),
                            Frames(std::vector<Bytes>(c.frames, packet)));
    RtspStreamDecoder decoder;
    EXPECT_EQ(test::RunOn(decoder, input).output,
              test::Slotted(header, std::vector<Bytes>(c.written, packet), c.slot));
  }
}

TEST(RtspStreamDecoder, HeaderPhaseEdges) {
  const Bytes header = test::AsfHeader(1000);
  const Bytes header2 = test::AsfHeader(1000, 50);
  const auto p = Packets(2, 1000);
  const Bytes go = Text("RTSP/1.0 200 OK\r\nblocksize: 1020\r\n\r\n");
  struct Case {
    const char* name;
    Bytes input;
    Bytes output;
  };
  // Without a description the first packet lands at offset 0, and two descriptions write their
  // headers one after the other. A negative Content-Length does not stop the packets, whereas one
  // far beyond the data leaves only the header.
  const Case kCases[] = {
      {"no_description_frames_from_zero", Cat(go, Frames(p)), test::Slotted({}, p, 1000)},
      {"two_descriptions_two_headers", Cat(SdpReply(header), SdpReply(header2), go, Frames(p)),
       test::Slotted(Cat(header, header2), p, 1000)},
      {"negative_content_length_ignored", Cat(SdpReply(header, "-500"), go, Frames(p)),
       test::Slotted(header, p, 1000)},
      {"body_length_past_the_buffer", Cat(SdpReply(header, "99999999999"), go, Frames(p)), header},
      {"empty_file", {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RtspStreamDecoder decoder;
    const auto run = test::RunOn(decoder, c.input);
    // Even the empty file and the oversized length count as success; an error code is kept for a
    // first read that fails.
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, c.output);
  }
}

TEST(RtspStreamDecoder, ReturnsTheErrorOfAFailedFirstRead) {
  RtspStreamDecoder decoder;
  // The system's error number must come through unchanged, not as a general failure value.
  EXPECT_EQ(test::RunOnUnreadableSource(decoder), EBADF);
}

}  // namespace
}  // namespace orvanta::convert
