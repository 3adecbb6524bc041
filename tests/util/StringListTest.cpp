/*
 * Checks that StringList hands out indices from 0 in order of appending, keeps its own copies,
 * answers a bad index with no value, and keeps its contents as it grows. Clear starts the
 * numbering again.
 */
#include "util/StringList.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanta::util {
namespace {

TEST(StringList, AppendReturnsIndicesAndGetGivesCopies) {
  StringList list;
  std::u16string first = u"C:/a.flv";
  EXPECT_EQ(list.Append(first), 0);
  EXPECT_EQ(list.Append(u""), 1);
  EXPECT_EQ(list.Append(u"\u4e2d\u6587"), 2);
  first[0] = u'X';  // the list holds its own copy
  // An ASSERT, so that a wrong count ends the test before the results of Get are dereferenced.
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(*list.Get(0), u"C:/a.flv");
  EXPECT_EQ(*list.Get(1), u"");
  EXPECT_EQ(*list.Get(2), u"\u4e2d\u6587");
}

TEST(StringList, GetOutOfRangeGivesNone) {
  StringList list;
  EXPECT_FALSE(list.Get(0).has_value());
  list.Append(u"x");
  // Indices are signed, so the range check needs a lower bound as well as the upper one tested
  // next.
  EXPECT_FALSE(list.Get(-1).has_value());
  EXPECT_FALSE(list.Get(1).has_value());
  EXPECT_TRUE(list.Get(0).has_value());
}

TEST(StringList, GrowsPastBothStepsAndKeepsEveryString) {
  // 300 entries pass the 256-entry step; 300 x 9 characters pass several 1,024-character steps.
  StringList list;
  for (int i = 0; i < 300; ++i) {
    const std::string s = "file" + std::to_string(i);
    ASSERT_EQ(list.Append(std::u16string(s.begin(), s.end())), i);
  }
  // Runs after all appends, so strings stored early are read again once the storage has grown.
  // Copying char by char into UTF-16 works here because the names are ASCII.
  for (int i = 0; i < 300; ++i) {
    const std::string s = "file" + std::to_string(i);
    ASSERT_EQ(*list.Get(i), std::u16string(s.begin(), s.end())) << i;
  }
}

TEST(StringList, ClearEmptiesAndTheListIsUsableAgain) {
  StringList list;
  list.Append(u"a");
  list.Append(u"b");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.Get(0).has_value());
  EXPECT_EQ(list.Append(u"c"), 0);
  EXPECT_EQ(*list.Get(0), u"c");
}

}  // namespace
}  // namespace orvanta::util
