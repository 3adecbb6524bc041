// The bytes a connection waiting for its program's answer holds: handed on in the order they
// came, across cells; beyond the bounds (one connection's, all together) a hole and the end;
// a sink that stops is given nothing more.

#include "capture/WaitingBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/DatagramBuilder.h"

namespace orvanta::capture {
namespace {

// What a sink was handed, each direction's bytes joined where they continue each other.
struct Recording final : WaitingSink {
  struct Event {
    char what;  // 'b' bytes, 'h' hole, 'e' end
    std::size_t side;
    std::uint64_t offset;
    std::uint64_t length;
    std::int64_t time_us;
    friend bool operator==(const Event&, const Event&) = default;
  };
  bool OnWaitingBytes(std::size_t side, std::uint64_t offset, std::span<const std::uint8_t> bytes,
                      std::int64_t time_us) override {
    if (!events.empty() && events.back().what == 'b' && events.back().side == side &&
        events.back().offset + events.back().length == offset) {
      events.back().length += bytes.size();
    } else {
      events.push_back({'b', side, offset, bytes.size(), time_us});
    }
    data[side].insert(data[side].end(), bytes.begin(), bytes.end());
    return ++calls < stop_after;
  }
  bool OnWaitingHole(std::size_t side, std::uint64_t offset, std::uint64_t length,
                     std::int64_t time_us) override {
    events.push_back({'h', side, offset, length, time_us});
    return ++calls < stop_after;
  }
  bool OnWaitingEnd(std::size_t side, std::uint64_t offset, util::StreamEnd,
                    std::int64_t time_us) override {
    events.push_back({'e', side, offset, 0, time_us});
    return ++calls < stop_after;
  }
  std::vector<Event> events;
  std::vector<std::uint8_t> data[2];
  int calls = 0;
  int stop_after = 1 << 30;
};

std::span<const std::uint8_t> Part(const std::vector<std::uint8_t>& bytes, std::size_t from,
                                   std::size_t n) {
  return std::span<const std::uint8_t>(bytes).subspan(from, n);
}

// A request, then a response in segments that cross many cells, a hole and both ends: handed
// on as they came, each event at the time of its first part, the bytes unchanged.
TEST(WaitingBytes, HandsOnWhatCameInItsOrder) {
  WaitingBytes waiting;
  const std::uint32_t log = waiting.Open();
  ASSERT_NE(log, 0u);
  const auto request = test::PatternBytes(300, 1);
  const auto response = test::PatternBytes(50000, 2);
  waiting.Bytes(log, 0, 0, request, 10);
  for (std::size_t at = 0; at < 30000; at += 1400)
    waiting.Bytes(log, 1, at, Part(response, at, std::min<std::size_t>(1400, 30000 - at)), 20);
  waiting.Hole(log, 1, 30000, 5000, 30);
  waiting.Bytes(log, 1, 35000, Part(response, 35000, 15000), 40);
  waiting.End(log, 0, 300, util::StreamEnd::Fin, 50);
  waiting.End(log, 1, 50000, util::StreamEnd::Fin, 60);
  EXPECT_EQ(waiting.OpenLogs(), 1u);
  EXPECT_GE(waiting.HeldBytes(log), 300u + 45000u);
  EXPECT_EQ(waiting.TotalHeld(), waiting.HeldBytes(log));

  Recording sink;
  waiting.HandOn(log, sink);
  const std::vector<Recording::Event> expected = {
      {'b', 0, 0, 300, 10},       {'b', 1, 0, 30000, 20}, {'h', 1, 30000, 5000, 30},
      {'b', 1, 35000, 15000, 40}, {'e', 0, 300, 0, 50},   {'e', 1, 50000, 0, 60}};
  EXPECT_EQ(sink.events, expected);
  EXPECT_EQ(sink.data[0], request);
  std::vector<std::uint8_t> held(response.begin(), response.begin() + 30000);
  held.insert(held.end(), response.begin() + 35000, response.end());
  EXPECT_EQ(sink.data[1], held);
  EXPECT_EQ(waiting.OpenLogs(), 0u);
  EXPECT_EQ(waiting.TotalHeld(), 0u);
  EXPECT_EQ(waiting.LostBytes(), 0u);
}

// One connection past its bound: the bytes before it are handed on, the rest of that direction
// becomes one hole up to its end (counted lost). All connections together past the bound over the
// capture: the last one's bytes become a hole.
TEST(WaitingBytes, BytesBeyondTheBoundsBecomeAHole) {
  WaitingBytes waiting;
  const auto chunk = test::PatternBytes(64 * 1024, 3);
  const std::uint64_t per = WaitingBytes::kMaxPerConnection;
  const std::uint32_t log = waiting.Open();
  std::uint64_t offset = 0;
  for (; offset < per + 4 * chunk.size(); offset += chunk.size())
    waiting.Bytes(log, 1, offset, chunk, 1);
  waiting.End(log, 1, offset, util::StreamEnd::Fin, 3);
  EXPECT_LE(waiting.HeldBytes(log), per);
  EXPECT_GT(waiting.LostBytes(), 4 * chunk.size());

  Recording sink;
  waiting.HandOn(log, sink);
  ASSERT_GE(sink.events.size(), 3u);
  const Recording::Event& held = sink.events[0];
  EXPECT_EQ(held.what, 'b');
  EXPECT_EQ(held.offset, 0u);
  // The hole starts where the held bytes end and reaches the direction's end.
  const Recording::Event* hole = nullptr;
  for (const auto& e : sink.events)
    if (e.what == 'h' && e.side == 1) hole = &e;
  ASSERT_NE(hole, nullptr);
  EXPECT_EQ(hole->offset, held.length);
  EXPECT_EQ(hole->offset + hole->length, offset);
  EXPECT_EQ(sink.events.back().what, 'e');
  EXPECT_EQ(sink.events.back().offset, offset);
  EXPECT_EQ(waiting.TotalHeld(), 0u);

  // Over the capture: as many connections as the total bound holds, and one more.
  std::vector<std::uint32_t> logs;
  const std::uint64_t connections = WaitingBytes::kMaxTotal / per;
  for (std::uint64_t n = 0; n <= connections; ++n) {
    logs.push_back(waiting.Open());
    for (std::uint64_t at = 0; at + chunk.size() < per; at += chunk.size())
      waiting.Bytes(logs.back(), 1, at, chunk, 1);
  }
  EXPECT_LE(waiting.TotalHeld(), WaitingBytes::kMaxTotal);
  EXPECT_LT(waiting.HeldBytes(logs.back()), per / 2);
  Recording last;
  waiting.HandOn(logs.back(), last);
  ASSERT_FALSE(last.events.empty());
  EXPECT_EQ(last.events.back().what, 'h');
  for (std::size_t n = 0; n + 1 < logs.size(); ++n) waiting.Drop(logs[n]);
  EXPECT_EQ(waiting.TotalHeld(), 0u);
  EXPECT_EQ(waiting.OpenLogs(), 0u);
}

// A sink that stops (its connection given up) is handed nothing more, and the log is freed.
TEST(WaitingBytes, ASinkThatStopsIsHandedNothingMore) {
  WaitingBytes waiting;
  const std::uint32_t log = waiting.Open();
  const auto bytes = test::PatternBytes(100, 4);
  waiting.Bytes(log, 0, 0, bytes, 1);
  waiting.Bytes(log, 1, 0, bytes, 2);
  waiting.End(log, 1, 100, util::StreamEnd::Fin, 3);
  Recording sink;
  sink.stop_after = 1;
  waiting.HandOn(log, sink);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].side, 0u);
  EXPECT_EQ(waiting.OpenLogs(), 0u);
  EXPECT_EQ(waiting.TotalHeld(), 0u);
  // Its number is had again, empty.
  EXPECT_EQ(waiting.Open(), log);
  EXPECT_EQ(waiting.HeldBytes(log), 0u);
}

}  // namespace
}  // namespace orvanta::capture
