// Conversations of a real libnghttp2 client and server, fed to the stage in pieces of many
// sizes: every stream must come out as the peers themselves received it.
#include "http2/Connection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/http2/Peers.h"
#include "tests/http2/StageLog.h"

namespace orvanta::http2::test {
namespace {

Answer Media(std::size_t size, std::uint32_t seed, std::string type = "video/mp4") {
  Answer a;
  a.Headers = {{"content-type", type}, {"content-length", std::to_string(size)}};
  a.Body = BodyBytes(size, seed);
  return a;
}

Ask Get(std::string path, Fields headers = {}, std::string method = "GET") {
  Ask a;
  a.Path = std::move(path);
  a.Headers = std::move(headers);
  a.Method = std::move(method);
  return a;
}

/// `n` asks of /f0 ... /f<n-1>, each answered with a body of its own.
Plan Downloads(int n, std::size_t size) {
  Plan p;
  for (int i = 0; i < n; ++i) {
    const std::string path = "/f" + std::to_string(i);
    p.Asks.push_back(Get(path));
    p.Answers[path] =
        Media(size + static_cast<std::size_t>(i) * 1001, static_cast<std::uint32_t>(i));
  }
  return p;
}

int CountEnds(const StageLog& log, EndReason reason) {
  int n = 0;
  for (const auto& [id, s] : log.Streams) n += s.Ended && s.End.Reason == reason ? 1 : 0;
  return n;
}

struct Case {
  const char* name;
  std::function<Plan()> plan;
  /// What the case is about, seen in what the stage reported.
  std::function<void(const StageLog&, const Conversation&)> check;
};

const Case kCases[] = {
    {"one_download", [] { return Downloads(1, 100000); },
     [](const StageLog& log, const Conversation&) {
       ASSERT_EQ(log.Streams.size(), 1u);
       EXPECT_EQ(log.Streams.begin()->second.Body.size(), 100000u);
     }},
    {"two_parallel_downloads",
     [] {
       Plan p = Downloads(2, 300000);
       p.FrameSize = 1000;
       return p;
     },
     [](const StageLog& log, const Conversation& c) {
       EXPECT_EQ(CountEnds(log, EndReason::Complete), 2);
       // Interleaved: the DATA frames of the two streams alternate somewhere.
       std::uint32_t last = 0;
       int switches = 0;
       for (const FrameMark& f : c.Frames[1])
         if (f.Type == 0) switches += f.Stream != last ? 1 : 0, last = f.Stream;
       EXPECT_GT(switches, 2);
     }},
    {"five_parallel_downloads",
     [] {
       Plan p = Downloads(5, 70000);
       p.FrameSize = 3000;
       return p;
     },
     [](const StageLog& log, const Conversation&) {
       EXPECT_EQ(CountEnds(log, EndReason::Complete), 5);
     }},
    {"range_response",
     [] {
       Plan p;
       p.Asks.push_back(Get("/movie.mp4", {{"range", "bytes=1000-50999"}}));
       Answer a = Media(50000, 7);
       a.Status = 206;
       a.Headers.push_back({"content-range", "bytes 1000-50999/900000"});
       p.Answers["/movie.mp4"] = a;
       return p;
     },
     [](const StageLog& log, const Conversation&) {
       ASSERT_EQ(log.Streams.size(), 1u);
       const Fields& r = log.Streams.begin()->second.Response;
       ASSERT_FALSE(r.empty());
       EXPECT_EQ(r.front(), (std::pair<std::string, std::string>(":status", "206")));
     }},
    {"trailers",
     [] {
       Plan p = Downloads(1, 20000);
       p.Answers["/f0"].Trailers = {{"grpc-status", "0"}, {"x-checksum", "abc"}};
       return p;
     },
     [](const StageLog& log, const Conversation&) {
       ASSERT_EQ(log.Streams.size(), 1u);
       EXPECT_TRUE(log.Streams.begin()->second.HasTrailers);
     }},
    {"informational_before_response",
     [] {
       Plan p = Downloads(1, 5000);
       p.Answers["/f0"].Informational = 103;
       return p;
     },
     [](const StageLog& log, const Conversation&) {
       ASSERT_EQ(log.Streams.size(), 1u);
       const Fields& r = log.Streams.begin()->second.Response;
       ASSERT_FALSE(r.empty());
       EXPECT_EQ(r.front().second, "200");
     }},
    {"no_body",
     [] {
       Plan p;
       p.Asks.push_back(Get("/empty", {}, "HEAD"));
       Answer a;
       a.Status = 204;
       p.Answers["/empty"] = a;
       return p;
     },
     [](const StageLog& log, const Conversation&) {
       EXPECT_EQ(CountEnds(log, EndReason::Complete), 1);
     }},
    {"server_push",
     [] {
       Plan p;
       p.Asks.push_back(Get("/index.m3u8"));
       Answer playlist = Media(300, 1, "application/vnd.apple.mpegurl");
       playlist.Pushes = {"/seg0.ts", "/seg1.ts"};
       p.Answers["/index.m3u8"] = playlist;
       p.Answers["/seg0.ts"] = Media(40000, 2, "video/mp2t");
       p.Answers["/seg1.ts"] = Media(41000, 3, "video/mp2t");
       p.FrameSize = 4000;
       return p;
     },
     [](const StageLog& log, const Conversation&) {
       int pushed = 0;
       for (const auto& [id, s] : log.Streams) pushed += s.Info.Origin == RequestOrigin::Push;
       EXPECT_EQ(pushed, 2);
     }},
    {"server_resets_mid_body",
     [] {
       Plan p = Downloads(2, 100000);
       p.Answers["/f1"].ResetCode = 2;  // INTERNAL_ERROR
       p.Answers["/f1"].ResetAfter = 30000;
       p.FrameSize = 5000;
       return p;
     },
     [](const StageLog& log, const Conversation&) {
       EXPECT_EQ(CountEnds(log, EndReason::Reset), 1);
       EXPECT_EQ(CountEnds(log, EndReason::Complete), 1);
     }},
    {"client_cancels_mid_body",
     [] {
       Plan p = Downloads(2, 200000);
       p.Asks[0].CancelAfter = 40000;
       p.FrameSize = 4000;
       return p;
     },
     [](const StageLog& log, const Conversation&) {
       ASSERT_EQ(CountEnds(log, EndReason::Reset), 1);
       for (const auto& [id, s] : log.Streams)
         if (s.End.Reason == EndReason::Reset) {
           EXPECT_EQ(s.End.By, Side::Client);
         }
     }},
    {"goaway_refuses_later_streams",
     [] {
       Plan p = Downloads(5, 30000);
       p.GoAwayLast = 5;
       return p;
     },
     [](const StageLog& log, const Conversation&) {
       // Streams 7 and 9 were asked for; those the client sent before the GOAWAY reached it
       // end by it, the others never left the client.
       EXPECT_GE(CountEnds(log, EndReason::GoAway), 1);
       EXPECT_EQ(CountEnds(log, EndReason::Complete), 3);
     }},
    {"padding_everywhere",
     [] {
       Plan p = Downloads(3, 20000);
       p.Padding = 37;
       p.FrameSize = 700;
       p.Answers["/f1"].Trailers = {{"x-end", "1"}};
       return p;
     },
     [](const StageLog& log, const Conversation& c) {
       EXPECT_EQ(CountEnds(log, EndReason::Complete), 3);
       int padded = 0;
       for (const FrameMark& f : c.Frames[1]) padded += (f.Flags & 0x08) != 0;
       EXPECT_GT(padded, 10);
     }},
    {"no_dynamic_table",
     [] {
       Plan p = Downloads(3, 1000);
       p.ClientTableSize = 0;
       p.ServerTableSize = 0;
       return p;
     },
     nullptr},
    {"large_dynamic_tables",
     [] {
       Plan p = Downloads(4, 1000);
       p.ClientTableSize = 65536;
       p.ServerTableSize = 65536;
       p.EncoderTableMax = 65536;
       for (int i = 0; i < 4; ++i) {
         for (int k = 0; k < 40; ++k) {
           const std::string name = "x-field-" + std::to_string(k);
           const std::string value(200, static_cast<char>('a' + (k + i) % 26));
           p.Asks[static_cast<std::size_t>(i)].Headers.push_back({name, value});
           p.Answers["/f" + std::to_string(i)].Headers.push_back({name, value});
         }
       }
       return p;
     },
     nullptr},
    {"table_shrinks_and_grows_mid_connection",
     [] {
       Plan p;
       for (int i = 0; i < 8; ++i) {
         const std::string path = "/f" + std::to_string(i);
         Ask ask = Get(path, {{"x-session", i % 2 == 0 ? "even" : "odd"}});
         ask.After = static_cast<std::size_t>(i);  // one after the other
         p.Asks.push_back(ask);
         Answer a = Media(3000, static_cast<std::uint32_t>(i));
         a.Headers.push_back({"x-server", "same value every time"});
         a.Headers.push_back({"x-count", std::to_string(i)});
         p.Answers[path] = a;
       }
       p.NewTableAfter = 3;
       p.NewTableSize = 0;
       return p;
     },
     [](const StageLog& log, const Conversation&) {
       EXPECT_EQ(CountEnds(log, EndReason::Complete), 8);
     }},
    {"large_header_block_in_continuations",
     [] {
       Plan p = Downloads(2, 2000);
       p.Answers["/f0"].Headers.push_back({"set-cookie", std::string(40000, 'c')});
       p.Asks[1].Headers.push_back({"cookie", std::string(30000, 'k')});
       return p;
     },
     [](const StageLog&, const Conversation& c) {
       int continuations = 0;
       for (int s = 0; s < 2; ++s)
         for (const FrameMark& f : c.Frames[s]) continuations += f.Type == 9;
       EXPECT_GE(continuations, 2);
     }},
    {"frames_of_a_megabyte",
     [] {
       Plan p = Downloads(2, 3 << 20);
       p.ClientMaxFrame = 1 << 20;
       p.WindowSize = 0x7fffffff;
       return p;
     },
     [](const StageLog&, const Conversation& c) {
       std::uint32_t largest = 0;
       for (const FrameMark& f : c.Frames[1]) largest = std::max(largest, f.Length);
       EXPECT_EQ(largest, 1u << 20);
     }},
    {"h2c_upgrade",
     [] {
       Plan p = Downloads(3, 25000);
       p.Upgrade = true;
       p.ClientTableSize = 1024;
       return p;
     },
     [](const StageLog& log, const Conversation&) {
       ASSERT_EQ(log.Streams.count(1), 1u);
       EXPECT_EQ(log.Streams.at(1).Info.Origin, RequestOrigin::Upgrade);
       EXPECT_EQ(CountEnds(log, EndReason::Complete), 3);
     }},
};

TEST(Http2Connection, ReportsEveryStreamAsThePeersReceivedIt) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Conversation conversation = Converse(c.plan());
    ASSERT_FALSE(conversation.Streams.empty());
    std::size_t total = conversation.Sent[0].size() + conversation.Sent[1].size();
    std::string whole;
    for (const std::size_t piece :
         {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{100}, std::size_t{1500}}) {
      if (piece == 1 && total > (2u << 20)) continue;
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      StageLog log;
      Connection connection(log);
      if (!conversation.UpgradeSettings.empty()) {
        UpgradeRequest up;
        for (const auto& [name, value] : conversation.Streams.at(1).Request) {
          if (name == ":method") up.Method = value;
          if (name == ":authority") up.Authority = value;
          if (name == ":path") up.Path = value;
        }
        up.Http2Settings = conversation.UpgradeSettings;
        connection.StartUpgraded(up);
      }
      Feed(connection, conversation, piece);
      ExpectSameAsPeers(log, conversation);
      EXPECT_TRUE(log.Faults.empty());
      const Stats& stats = connection.GetStats();
      EXPECT_EQ(stats.UndecodableBlocks, 0u);
      EXPECT_EQ(stats.MalformedFrames, 0u);
      EXPECT_EQ(stats.StreamsOverCap, 0u);
      EXPECT_EQ(connection.OpenStreams(), 0u);
      if (c.check) c.check(log, conversation);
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
