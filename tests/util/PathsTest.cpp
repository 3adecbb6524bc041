/*
 * Checks how paths are joined, split and kept within a length limit of 259 characters, on UTF-16
 * text alone and without touching the file system.
 */
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanta::util {
namespace {

TEST(Paths, JoinPutsOneSeparatorOnlyWhenNeeded) {
  struct Case {
    const char* name;
    std::u16string folder, file, joined;
  };
  // The two empty rows differ: an empty folder adds no separator, so the name stays relative,
  // while an empty name still leaves the folder with a trailing one.
  const Case kCases[] = {
      {"plain", u"/videos", u"clip0.flv", u"/videos/clip0.flv"},
      {"folder_ends_in_separator", u"/videos/", u"clip0.flv", u"/videos/clip0.flv"},
      {"empty_folder", u"", u"clip0.flv", u"clip0.flv"},
      {"empty_name", u"/videos", u"", u"/videos/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JoinPath(c.folder, c.file), c.joined);
  }
}

TEST(Paths, FolderOfPathCutsAtTheLastSeparator) {
  EXPECT_EQ(FolderOfPath(u"/opt/orvanta/bin/orvanta"), u"/opt/orvanta/bin");
  // The only separator is the first character, so nothing is left before the cut. The result is
  // the same as for a name with no separator.
  EXPECT_EQ(FolderOfPath(u"/orvanta"), u"");
  EXPECT_EQ(FolderOfPath(u"orvanta"), u"");
}

TEST(Paths, AppendBoundedStaysBelow260Characters) {
  std::u16string path(250, u'a');
  EXPECT_TRUE(AppendBounded(path, u"/Files"));  // 256
  EXPECT_EQ(path.size(), 256u);
  EXPECT_TRUE(AppendBounded(path, u"123"));  // 259: still below 260
  EXPECT_FALSE(AppendBounded(path, u"4"));   // would be 260
  // Still 259 after the refused append, so a text that does not fit leaves the path as it was.
  EXPECT_EQ(path.size(), 259u);
}

TEST(Paths, CutToPathFieldKeeps259Characters) {
  EXPECT_EQ(CutToPathField(std::u16string(300, u'x')).size(), 259u);
  EXPECT_EQ(CutToPathField(u"short"), u"short");
}

}  // namespace
}  // namespace orvanta::util
