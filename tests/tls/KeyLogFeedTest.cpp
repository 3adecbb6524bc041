// A followed key log into the store: changes said, a restarted file read afresh, the last
// line read at the stop.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "tests/support/ScriptedFollowedFile.h"
#include "tls/KeyLogFeed.h"

namespace orvanta::tls {
namespace {

using platform::FollowResult;
using Step = test::ScriptedFollowedFile::Step;

std::string Line(char digit) {
  return "CLIENT_RANDOM " + std::string(64, digit) + " " + std::string(96, 'a') + "\n";
}

TEST(KeyLogFeed, LinesAsTheyComeAndTheLastOneAtTheStop) {
  std::deque<Step> steps;
  KeyStore store;
  auto file = std::make_unique<test::ScriptedFollowedFile>(steps);
  test::ScriptedFollowedFile* scripted = file.get();
  KeyLogFeed feed(std::move(file), store);

  steps.push_back({FollowResult::Missing, ""});
  EXPECT_FALSE(feed.Poll());
  EXPECT_EQ(feed.LastResult(), FollowResult::Missing);
  const std::string first = Line('1');
  steps.push_back({FollowResult::Bytes, first.substr(0, 50)});
  EXPECT_FALSE(feed.Poll());  // a line cut: kept for later
  steps.push_back({FollowResult::Bytes, first.substr(50) + Line('2').substr(0, 20)});
  EXPECT_TRUE(feed.Poll());
  EXPECT_EQ(store.Size(), 1u);
  // Replaced: the cut line of the old file is forgotten, the new file read from its start.
  steps.push_back({FollowResult::Restarted, Line('3')});
  EXPECT_TRUE(feed.Poll());
  EXPECT_EQ(store.Size(), 2u);
  EXPECT_EQ(feed.Counts().Malformed, 0u);
  EXPECT_FALSE(feed.Poll());  // nothing new
  // At the stop: everything still there, and a last line without its end.
  steps.push_back({FollowResult::Bytes, Line('4')});
  const std::string last = Line('5');
  steps.push_back({FollowResult::Bytes, last.substr(0, last.size() - 1)});
  const int calls_before = scripted->calls;
  EXPECT_TRUE(feed.Finish());
  EXPECT_EQ(store.Size(), 4u);
  EXPECT_EQ(scripted->calls - calls_before, 3);  // until a read brought nothing
}

}  // namespace
}  // namespace orvanta::tls
