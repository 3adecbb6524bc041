// Damaged captures: every converter must end on any input, read and write only inside its
// buffers (the sanitizer build checks) and return 0 once the first read succeeded.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "convert/AsfPacketSizeFixup.h"
#include "convert/HttpResponseDecoder.h"
#include "convert/RtspStreamDecoder.h"
#include "tests/convert/CaptureBuilders.h"

namespace orvanta::convert {
namespace {

using test::Append;
using test::Bytes;
using test::Cat;
using test::Text;

// One header record followed by six packet records of 250 bytes, so damage can fall on record
// framing, on the ASF header or on packet data.
Bytes FramedSeed() {
  Bytes b = test::FramedRecord(test::AsfHeader(300), 'H');
  for (int i = 0; i < 6; ++i) Append(b, test::FramedRecord(test::Packet(250, i)));
  return b;
}

// Three responses in one capture: a body measured by Content-Length, a small chunked body, then
// the media records. Damage can therefore reach each way in which the end of a body is found, as
// well as the records behind it.
Bytes MmsSeed() {
  std::vector<Bytes> records = {test::FramedRecord(Text("c"), 'C'),
                                test::FramedRecord(test::AsfHeader(300), 'H')};
  for (int i = 0; i < 6; ++i) records.push_back(test::FramedRecord(test::Packet(250, i)));
  return Cat(Text("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd"
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nxyz\r\n0\r\n\r\n"
                  "HTTP/1.1 200 OK\r\nContent-Type: application/x-mms-framed\r\n\r\n"),
             test::ChunkedBody(records));
}

// A description with a short base64 text, a reply with the blocksize, then interleaved frames. A
// blocksize of 320 means slots of 300 bytes, so the 250-byte packets leave a gap to be filled.
Bytes RtspSeed() {
  Bytes b = Text(
      "RTSP/1.0 200 OK\r\nContent-Type: application/sdp\r\nContent-Length: 30\r\n\r\n"
      "a=x;base64,QUJDREVGR0hJSktM\r\n\r\n"
      "RTSP/1.0 200 OK\r\nblocksize: 320\r\n\r\n");
  for (int i = 0; i < 6; ++i) {
    Append(b, test::RtspFrame(test::Packet(250, i), 0));
    // Placed after the third of six frames, so the path that skips a message between frames runs
    // with packets on both sides.
    if (i == 2) Append(b, "SET_PARAMETER x RTSP/1.0\r\n\r\n");
  }
  return b;
}

// Flips, overwrites with interesting bytes, inserts, deletes and cuts.
Bytes Mutate(Bytes b, std::mt19937& random) {
  const std::uint8_t kInteresting[] = {0, '$', '\r', '\n', ':', '-', 0x82, 0xFF, 0x7F, '0', 'F'};
  const int edits = 1 + static_cast<int>(random() % 8);
  // An erase or a cut at 0 can empty the buffer, and the modulo by b.size() below would then
  // divide by zero.
  for (int e = 0; e < edits && !b.empty(); ++e) {
    const std::size_t at = random() % b.size();
    switch (random() % 5) {
      case 0:
        // The mask has a single bit set, so this edit does change the byte, while the overwrite
        // below may pick the value already there.
        b[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        break;
      case 1:
        b[at] = kInteresting[random() % sizeof kInteresting];
        break;
      case 2:  // insert before `at`
        b.push_back(kInteresting[random() % sizeof kInteresting]);
        // Moves the appended byte to `at` and shifts the rest up by one: {1, 2, 3} with X appended
        // and at = 1 becomes {1, X, 2, 3}.
        std::rotate(b.begin() + static_cast<std::ptrdiff_t>(at), b.end() - 1, b.end());
        break;
      case 3:
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      case 4:
        // `at` is below the size, so this only shortens the buffer, down to nothing when `at` is
        // 0.
        b.resize(at);
        break;
    }
  }
  return b;
}

TEST(MalformedInput, EveryConverterEndsOnDamagedCaptures) {
  // The same three objects serve the seed and all 300 damaged inputs, so state left behind by one
  // broken capture would show up in the next.
  AsfPacketSizeFixup fixup;
  HttpResponseDecoder http;
  RtspStreamDecoder rtsp;
  struct Case {
    const char* name;
    StreamConverter* converter;
    Bytes seed;
  };
  const Case kCases[] = {
      {"fixup", &fixup, FramedSeed()},
      {"http", &http, MmsSeed()},
      {"rtsp", &rtsp, RtspSeed()},
  };
  // The fixed seed makes the rounds repeatable. The generator runs on from one case to the next,
  // so adding, removing or reordering cases changes the inputs of those after it.
  std::mt19937 random(20261222);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // If a seed no longer converted, the rounds below would test little more than early rejection.
    ASSERT_FALSE(test::RunOn(*c.converter, c.seed).output.empty());  // the seed converts
    for (int round = 0; round < 300; ++round) {
      // Each round starts again from the undamaged seed, so damage stays at eight edits or fewer
      // and does not pile up.
      const Bytes input = Mutate(c.seed, random);
      SCOPED_TRACE(round);
      EXPECT_EQ(test::RunOn(*c.converter, input, false).result, 0);
    }
  }
}

}  // namespace
}  // namespace orvanta::convert
