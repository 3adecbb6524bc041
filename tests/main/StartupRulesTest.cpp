#include "app/main/StartupRules.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanta::app {
namespace {

std::u16string FolderOfLength(std::size_t length) {
  std::u16string folder = u"/";
  while (folder.size() < length) folder.push_back(u'd');
  return folder;
}

TEST(StartupRules, DefaultSaveFolderIsFilesBesideTheExecutable) {
  struct Case {
    const char* name;
    std::u16string module_path;
    std::u16string save_folder;
  };
  const Case kCases[] = {
      {"tools_folder", u"/opt/tools/orvanta", u"/opt/tools/Files"},
      {"root_folder", u"/orvanta", u"/Files"},
      {"no_separator_keeps_the_whole_text", u"orvanta", u"orvanta/Files"},
      {"chinese_folder", u"/home/用户/orvanta", u"/home/用户/Files"},
      {"folder_of_253_gives_259", FolderOfLength(253) + u"/orvanta",
       FolderOfLength(253) + u"/Files"},
      {"folder_of_254_is_too_long", FolderOfLength(254) + u"/orvanta", u""},
      {"long_name_in_a_short_folder", u"/opt/" + std::u16string(300, u'n'), u"/opt/Files"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::u16string got = DefaultSaveFolder(c.module_path);
    EXPECT_EQ(got, c.save_folder);
    EXPECT_LE(got.size(), 259u);
  }
}

TEST(StartupRules, AStoredSaveFolderIsKept) {
  EXPECT_EQ(EffectiveSaveFolder(u"/data/videos", u"/opt/tools/orvanta"), u"/data/videos");
  EXPECT_EQ(EffectiveSaveFolder(u"", u"/opt/tools/orvanta"), u"/opt/tools/Files");
  EXPECT_EQ(EffectiveSaveFolder(u"", FolderOfLength(254) + u"/orvanta"), u"");
}

}  // namespace
}  // namespace orvanta::app
