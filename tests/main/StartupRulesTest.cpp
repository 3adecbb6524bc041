/*
 * Checks how the save folder is chosen. A stored folder is returned as it stands; with none
 * stored, a default is worked out from the program's path, and the overload that takes
 * ProgramPlaces also weighs whether the program's folder is writable, the home folder and the
 * user-dirs text. A default longer than 259 characters comes back empty, and rows in both tables
 * sit on either side of that limit.
 */
#include "app/main/StartupRules.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanta::app {
namespace {

// The leading slash counts towards the length, so the result is exact from 1 upwards; 0 still
// gives "/".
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
  // The limit holds for the result, not for the module path. "/Files" adds 6 characters, so a
  // folder of 253 gives 259 and passes, while 254 gives 260 and is refused. A 300-character
  // program name does no harm, because it is cut off first.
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
  // With nothing stored and the default too long, the caller receives an empty string.
  EXPECT_EQ(EffectiveSaveFolder(u"", FolderOfLength(254) + u"/orvanta"), u"");
}

TEST(StartupRules, AnInstalledProgramSavesIntoTheVideosFolder) {
  struct Case {
    const char* name;
    bool writable;
    std::u16string home;
    std::u16string user_dirs;
    std::u16string save_folder;
  };
  // "/Orvanta" adds 8 characters, so here the edge lies between 251 and 252. Without an
  // XDG_VIDEOS_DIR entry the folder falls back to Videos under the home folder, and $HOME inside
  // an entry is replaced by Home.
  const Case kCases[] = {
      {"writable_folder_as_before", true, u"/home/u", u"", u"/opt/tools/Files"},
      {"installed_default_videos", false, u"/home/u", u"", u"/home/u/Videos/Orvanta"},
      {"installed_named_videos", false, u"/home/u", u"XDG_VIDEOS_DIR=\"$HOME/Filme\"\n",
       u"/home/u/Filme/Orvanta"},
      {"installed_without_a_home", false, u"", u"", u""},
      {"videos_folder_of_251_gives_259", false, u"/home/u",
       u"XDG_VIDEOS_DIR=\"" + FolderOfLength(251) + u"\"", FolderOfLength(251) + u"/Orvanta"},
      {"videos_folder_of_252_is_too_long", false, u"/home/u",
       u"XDG_VIDEOS_DIR=\"" + FolderOfLength(252) + u"\"", u""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    platform::ProgramPlaces places;
    places.ModulePath = u"/opt/tools/orvanta";
    places.FolderWritable = c.writable;
    places.Home = c.home;
    places.UserDirs = c.user_dirs;
    EXPECT_EQ(DefaultSaveFolder(places), c.save_folder);
    EXPECT_EQ(EffectiveSaveFolder(u"", places), c.save_folder);
    EXPECT_EQ(EffectiveSaveFolder(u"/data/videos", places), u"/data/videos");
  }
}

}  // namespace
}  // namespace orvanta::app
