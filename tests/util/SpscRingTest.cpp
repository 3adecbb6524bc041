// The two-thread queue: its bounds on one thread, and order and contents across two.

#include "util/SpscRing.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace orvanta::util {
namespace {

TEST(SpscRingTest, FullAndEmpty) {
  struct Case {
    std::size_t asked;
    std::size_t capacity;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{3, 4}, Case{4, 4}, Case{1000, 1024}}) {
    SCOPED_TRACE(c.asked);
    SpscRing<std::string> ring(c.asked);
    EXPECT_EQ(ring.Capacity(), c.capacity);
    std::string out = "untouched";
    EXPECT_FALSE(ring.TryPop(out));
    EXPECT_EQ(out, "untouched");
    // Two rounds, so that the second wraps around the slots.
    for (int round = 0; round < 2; ++round) {
      for (std::size_t i = 0; i < c.capacity; ++i) {
        std::string value = std::to_string(round) + "/" + std::to_string(i);
        ASSERT_TRUE(ring.TryPush(value));
      }
      std::string extra = "extra";
      EXPECT_FALSE(ring.TryPush(extra));
      EXPECT_EQ(extra, "extra");
      for (std::size_t i = 0; i < c.capacity; ++i) {
        ASSERT_TRUE(ring.TryPop(out));
        EXPECT_EQ(out, std::to_string(round) + "/" + std::to_string(i));
      }
      EXPECT_FALSE(ring.TryPop(out));
    }
  }
}

TEST(SpscRingTest, EveryValueOnceInOrderAcrossThreads) {
  constexpr int kValues = 200000;
  SpscRing<std::string> ring(64);
  std::thread producer([&ring] {
    for (int i = 0; i < kValues; ++i) {
      std::string value = std::to_string(i);
      while (!ring.TryPush(value)) std::this_thread::yield();
    }
  });
  // Every value is taken even after a wrong one, so that the producer always finishes.
  std::string out;
  std::string first_wrong;
  for (int expected = 0; expected < kValues;) {
    if (!ring.TryPop(out)) {
      std::this_thread::yield();
      continue;
    }
    if (first_wrong.empty() && out != std::to_string(expected)) {
      first_wrong = out + " for " + std::to_string(expected);
    }
    ++expected;
  }
  producer.join();
  EXPECT_EQ(first_wrong, "");
  EXPECT_FALSE(ring.TryPop(out));
}

}  // namespace
}  // namespace orvanta::util
