// Holes in the capture of a real conversation: inside a DATA payload (a hole in that body),
// across a frame boundary (framing lost), inside a header block (that direction's table
// poisoned), over a pad length (that body lost), over the client's preface.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "http2/Connection.h"
#include "tests/http2/Peers.h"
#include "tests/http2/StageLog.h"

namespace orvanta::http2::test {
namespace {

constexpr std::uint8_t kData = 0;
constexpr std::uint8_t kHeaders = 1;

/// The `nth` (from 0) frame of `type` on `stream` that `side` sent.
FrameMark Nth(const Conversation& c, Side side, std::uint8_t type, std::uint32_t stream, int nth) {
  for (const FrameMark& f : c.Frames[static_cast<int>(side)]) {
    if (f.Type == type && f.Stream == stream && nth-- == 0) return f;
  }
  ADD_FAILURE() << "no such frame";
  return {};
}

/// Body bytes of `stream` in DATA frames before `frame` (none padded).
std::uint64_t BodyBefore(const Conversation& c, std::uint32_t stream, const FrameMark& frame) {
  std::uint64_t n = 0;
  for (const FrameMark& f : c.Frames[1]) {
    if (f.Offset >= frame.Offset) break;
    if (f.Type == kData && f.Stream == stream) n += f.Length;
  }
  return n;
}

Plan Downloads(int n, std::size_t size, std::size_t frame_size) {
  Plan p;
  for (int i = 0; i < n; ++i) {
    const std::string path = "/v" + std::to_string(i);
    Ask ask;
    ask.Path = path;
    ask.Headers = {{"user-agent", "the same agent on every request"}};
    p.Asks.push_back(ask);
    Answer a;
    a.Headers = {{"content-type", "video/webm"}, {"server", "the same server every time"}};
    a.Body = BodyBytes(size, static_cast<std::uint32_t>(i + 10));
    p.Answers[path] = a;
  }
  p.FrameSize = frame_size;
  return p;
}

/// The stream's body equals the client's, but for the holes (zeros in the stage's copy).
void ExpectBodyBut(const StageStream& s, const PeerStream& p) {
  ASSERT_EQ(s.Body.size(), p.Body.size());
  Bytes want = p.Body;
  for (const auto& [at, n] : s.Holes)
    std::fill(want.begin() + static_cast<std::ptrdiff_t>(at),
              want.begin() + static_cast<std::ptrdiff_t>(at + n), 0);
  EXPECT_TRUE(s.Body == want);
}

struct Case {
  const char* name;
  std::function<Plan()> plan;
  std::function<std::vector<Hole>(const Conversation&)> holes;
  std::function<void(const StageLog&, const Conversation&, const std::vector<Hole>&)> check;
};

const Case kCases[] = {
    {"inside_a_data_payload", [] { return Downloads(2, 60000, 5000); },
     [](const Conversation& c) {
       const FrameMark f = Nth(c, Side::Server, kData, 3, 3);
       return std::vector<Hole>{{Side::Server, f.Offset + 9 + 1000, 700}};
     },
     [](const StageLog& log, const Conversation& c, const std::vector<Hole>&) {
       EXPECT_TRUE(log.Faults.empty());
       const StageStream& s = log.Streams.at(3);
       const std::uint64_t at = BodyBefore(c, 3, Nth(c, Side::Server, kData, 3, 3)) + 1000;
       ASSERT_EQ(s.Holes.size(), 1u);
       EXPECT_EQ(s.Holes[0], (std::pair<std::uint64_t, std::uint64_t>(at, 700)));
       ExpectBodyBut(s, c.Streams.at(3));
       EXPECT_EQ(s.End.Reason, EndReason::Complete);
       EXPECT_TRUE(log.Streams.at(1).Holes.empty());
       EXPECT_TRUE(log.Streams.at(1).Body == c.Streams.at(1).Body);
     }},
    {"over_a_whole_data_payload", [] { return Downloads(2, 60000, 5000); },
     [](const Conversation& c) {
       const FrameMark f = Nth(c, Side::Server, kData, 1, 2);
       return std::vector<Hole>{{Side::Server, f.Offset + 9, f.Length}};
     },
     [](const StageLog& log, const Conversation& c, const std::vector<Hole>&) {
       EXPECT_TRUE(log.Faults.empty());
       const StageStream& s = log.Streams.at(1);
       ASSERT_EQ(s.Holes.size(), 1u);
       EXPECT_EQ(s.Holes[0].second, 5000u);
       ExpectBodyBut(s, c.Streams.at(1));
       EXPECT_EQ(s.End.Reason, EndReason::Complete);
     }},
    {"across_a_frame_boundary", [] { return Downloads(2, 60000, 5000); },
     [](const Conversation& c) {
       const FrameMark f = Nth(c, Side::Server, kData, 1, 4);
       return std::vector<Hole>{{Side::Server, f.Offset + 9 + f.Length - 100, 120}};
     },
     [](const StageLog& log, const Conversation&, const std::vector<Hole>& holes) {
       ASSERT_EQ(log.Faults.size(), 1u);
       EXPECT_EQ(log.Faults[0].From, Side::Server);
       EXPECT_EQ(log.Faults[0].What, DirectionFault::FramingLost);
       EXPECT_EQ(log.Faults[0].Offset, holes[0].Offset + 100);  // where the next header began
       const StageStream& s = log.Streams.at(1);
       ASSERT_FALSE(s.Holes.empty());
       EXPECT_EQ(s.Holes.back().second, 100u);
       for (const auto& [id, stream] : log.Streams) {
         SCOPED_TRACE(id);
         EXPECT_EQ(stream.End.Reason, EndReason::FramingLost);
       }
     }},
    {"inside_a_response_header_block", [] { return Downloads(3, 20000, 4000); },
     [](const Conversation& c) {
       const FrameMark f = Nth(c, Side::Server, kHeaders, 3, 0);
       return std::vector<Hole>{{Side::Server, f.Offset + 9 + 1, 2}};
     },
     [](const StageLog& log, const Conversation& c, const std::vector<Hole>& holes) {
       ASSERT_EQ(log.Faults.size(), 1u);
       EXPECT_EQ(log.Faults[0].What, DirectionFault::HeaderPoisoned);
       EXPECT_EQ(log.Faults[0].Offset, Nth(c, Side::Server, kHeaders, 3, 0).Offset);
       // The responses' blocks go 1, 3, 5: one decodes, two do not.
       int undecodable = 0;
       for (const auto& [id, s] : log.Streams)
         undecodable += s.ResponseState != BlockState::Decoded;
       EXPECT_EQ(undecodable, 2);
       for (const auto& [id, s] : log.Streams) {
         SCOPED_TRACE(id);
         const FrameMark head = Nth(c, Side::Server, kHeaders, id, 0);
         // Blocks before the damaged one decode; it and every later one do not.
         if (head.Offset + 9 + head.Length <= holes[0].Offset) {
           EXPECT_EQ(s.ResponseState, BlockState::Decoded);
           EXPECT_EQ(s.Response, c.Streams.at(id).Response);
         } else {
           EXPECT_EQ(s.ResponseState, BlockState::Undecodable);
           EXPECT_TRUE(s.Response.empty());
         }
         EXPECT_EQ(s.RequestState, BlockState::Decoded);  // the other direction is whole
         EXPECT_TRUE(s.Body == c.Streams.at(id).Body);
         EXPECT_EQ(s.End.Reason, EndReason::Complete);
       }
     }},
    {"inside_a_request_header_block", [] { return Downloads(3, 20000, 4000); },
     [](const Conversation& c) {
       const FrameMark f = Nth(c, Side::Client, kHeaders, 3, 0);
       return std::vector<Hole>{{Side::Client, f.Offset + 9 + 2, 1}};
     },
     [](const StageLog& log, const Conversation& c, const std::vector<Hole>&) {
       ASSERT_EQ(log.Faults.size(), 1u);
       EXPECT_EQ(log.Faults[0].From, Side::Client);
       EXPECT_EQ(log.Faults[0].What, DirectionFault::HeaderPoisoned);
       EXPECT_EQ(log.Faults[0].Offset, Nth(c, Side::Client, kHeaders, 3, 0).Offset);
       EXPECT_EQ(log.Streams.at(1).RequestState, BlockState::Decoded);
       EXPECT_EQ(log.Streams.at(3).RequestState, BlockState::Undecodable);
       EXPECT_EQ(log.Streams.at(5).RequestState, BlockState::Undecodable);
       for (const auto& [id, s] : log.Streams) {
         SCOPED_TRACE(id);
         EXPECT_EQ(s.Response, c.Streams.at(id).Response);
         EXPECT_TRUE(s.Body == c.Streams.at(id).Body);
         EXPECT_EQ(s.End.Reason, EndReason::Complete);
       }
     }},
    {"over_a_pad_length",
     [] {
       Plan p = Downloads(2, 30000, 1000);
       p.Padding = 20;
       return p;
     },
     [](const Conversation& c) {
       const FrameMark f = Nth(c, Side::Server, kData, 1, 5);
       return std::vector<Hole>{{Side::Server, f.Offset + 9, 1}};
     },
     [](const StageLog& log, const Conversation& c, const std::vector<Hole>&) {
       EXPECT_TRUE(log.Faults.empty());
       const StageStream& s = log.Streams.at(1);
       EXPECT_EQ(s.End.Reason, EndReason::BodyLost);
       const Bytes& full = c.Streams.at(1).Body;
       ASSERT_EQ(s.Body.size(), 5000u);  // five whole frames of 1,000 bytes came before
       EXPECT_TRUE(std::equal(s.Body.begin(), s.Body.end(), full.begin()));
       EXPECT_EQ(log.Streams.at(3).End.Reason, EndReason::Complete);
       EXPECT_TRUE(log.Streams.at(3).Body == c.Streams.at(3).Body);
     }},
    {"over_the_client_preface", [] { return Downloads(2, 10000, 0); },
     [](const Conversation&) {
       return std::vector<Hole>{{Side::Client, 0, 30}};
     },
     [](const StageLog& log, const Conversation& c, const std::vector<Hole>&) {
       ASSERT_EQ(log.Faults.size(), 1u);
       EXPECT_EQ(log.Faults[0].From, Side::Client);
       EXPECT_EQ(log.Faults[0].What, DirectionFault::FramingLost);
       EXPECT_EQ(log.Faults[0].Offset, 0u);
       ASSERT_EQ(log.Streams.size(), 2u);
       for (const auto& [id, s] : log.Streams) {
         SCOPED_TRACE(id);
         // The responses still come, to requests the capture never had.
         EXPECT_EQ(s.RequestState, BlockState::Absent);
         EXPECT_EQ(s.Info.Origin, RequestOrigin::Client);
         EXPECT_EQ(s.Response, c.Streams.at(id).Response);
         EXPECT_TRUE(s.Body == c.Streams.at(id).Body);
         EXPECT_EQ(s.End.Reason, EndReason::Complete);
       }
     }},
};

TEST(Http2Holes, FollowWhatTheLostBytesLeave) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Conversation conversation = Converse(c.plan());
    const std::vector<Hole> holes = c.holes(conversation);
    std::string whole;
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{13}}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      StageLog log;
      Connection connection(log);
      Feed(connection, conversation, piece, holes);
      for (const std::string& problem : log.Problems) ADD_FAILURE() << problem;
      for (const auto& [id, s] : log.Streams) EXPECT_TRUE(s.Ended) << id;
      EXPECT_EQ(connection.OpenStreams(), 0u);
      c.check(log, conversation, holes);
      if (piece == 0) {
        whole = log.Summary();
      } else {
        EXPECT_EQ(log.Summary(), whole);
      }
    }
  }
}

}  // namespace
}  // namespace orvanta::http2::test
