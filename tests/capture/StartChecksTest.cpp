#include "capture/StartChecks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TempDir.h"

namespace orvanta::capture {
namespace {

namespace fs = std::filesystem;
using Kind = StartFailure::Kind;

TEST(StartChecks, APrefixBeginsAFileNameInTheSaveFolder) {
  struct Case {
    const char* name;
    std::u16string_view prefix;
    PrefixVerdict verdict;
  };
  const Case kCases[] = {
      {"default", u"V", PrefixVerdict::Usable},
      {"empty", u"", PrefixVerdict::Usable},
      {"dot_inside", u"clip.", PrefixVerdict::Usable},
      {"three_dots", u"...", PrefixVerdict::Usable},
      {"hidden_name", u".v", PrefixVerdict::Usable},
      {"backslash_is_a_character_here", u"a\\b", PrefixVerdict::Usable},
      {"subfolder", u"x/y", PrefixVerdict::HoldsSeparator},
      {"parent_folder", u"../evil", PrefixVerdict::HoldsSeparator},
      {"absolute", u"/tmp/v", PrefixVerdict::HoldsSeparator},
      {"trailing_separator", u"v/", PrefixVerdict::HoldsSeparator},
      {"dot", u".", PrefixVerdict::DotName},
      {"dot_dot", u"..", PrefixVerdict::DotName},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckFilenamePrefix(c.prefix), c.verdict);
  }
}

TEST(StartChecks, AFailedCheckLeavesNothingMadeAndTheFirstFailureIsNamed) {
  enum class Setup { None, FileInTheWay, ReadOnly, Held };
  struct Case {
    const char* name;
    const char* folder;  // inside the temporary folder
    std::u16string_view prefix;
    bool needs_right;
    bool holds_right;
    Setup setup;
    Kind failure;
    int error;  // 0: not checked (ReadOnly: the system's answer)
  };
  const Case kCases[] = {
      {"everything_there", "a/b/Files", u"V", true, true, Setup::None, Kind::None, 0},
      {"a_replay_needs_no_right", "a/b", u"V", false, false, Setup::None, Kind::None, 0},
      // The prefix is checked before the right, and the right before any folder is made.
      {"bad_prefix_before_the_right", "a/b", u"x/y", true, false, Setup::None, Kind::BadPrefix, 0},
      {"no_right", "a/b", u"V", true, false, Setup::None, Kind::NoCaptureRight, 0},
      {"file_in_the_way", "file", u"V", true, true, Setup::FileInTheWay, Kind::FolderNotCreated,
       ENOTDIR},
      {"below_a_file", "file/a/b", u"V", true, true, Setup::FileInTheWay, Kind::FolderNotCreated,
       ENOTDIR},
      {"held", "held", u"V", true, true, Setup::Held, Kind::FolderInUse, 0},
      {"read_only", "ro", u"V", true, true, Setup::ReadOnly, Kind::FolderNotWritable, -1},
      {"below_a_read_only_folder", "ro/a/b", u"V", true, true, Setup::ReadOnly,
       Kind::FolderNotCreated, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::optional<test::ReadOnlyFolder> read_only;
    platform::FolderLock other;
    switch (c.setup) {
      case Setup::None:
        break;
      case Setup::FileInTheWay:
        test::WriteAll(dir.Path() / "file", {1});
        break;
      case Setup::ReadOnly:
        read_only.emplace(dir.Path() / "ro");
        break;
      case Setup::Held: {
        fs::create_directories(dir.Path() / c.folder);
        platform::FolderHolder holder;
        platform::ErrorCode error = 0;
        ASSERT_EQ(other.Lock(dir.Text(c.folder), holder, error),
                  platform::FolderLockResult::Locked);
        break;
      }
    }
    if (read_only && !read_only->Works()) continue;
    const auto before = test::FilesIn(dir.Path());
    const std::u16string folder = dir.Text(c.folder);
    StartFailure failure;
    {
      SaveFolderClaim claim =
          ClaimSaveFolder({folder, c.prefix, c.needs_right, c.holds_right}, failure);
      EXPECT_EQ(failure.What, c.failure);
      EXPECT_EQ(claim.Held(), c.failure == Kind::None);
      if (c.error > 0) {
        EXPECT_EQ(failure.Error, c.error);
      }
      if (c.error < 0) {
        EXPECT_EQ(platform::ErrorText(failure.Error), read_only->Reason());
      }
      if (c.failure == Kind::FolderInUse) {
        EXPECT_EQ(failure.Holder.ProcessId, getpid() + 0u);
      }
      if (claim.Held()) {
        EXPECT_TRUE(fs::is_directory(dir.Path() / c.folder));
        EXPECT_EQ(test::FilesIn(dir.Path() / c.folder), std::vector<std::string>{".orvanta.lock"});
      }
    }
    // A claim let go without Keep() removes what it made, whether a check failed or not.
    EXPECT_EQ(test::FilesIn(dir.Path()), before);
  }
}

TEST(StartChecks, AKeptClaimLeavesItsFoldersAndOnlyTheLockGoes) {
  test::TempDir dir;
  StartFailure failure;
  SaveFolderClaim claim = ClaimSaveFolder({dir.Text("a/b"), u"V", true, true}, failure);
  ASSERT_TRUE(claim.Held());
  claim.Keep();
  SaveFolderClaim moved = std::move(claim);
  EXPECT_FALSE(claim.Held());
  ASSERT_TRUE(moved.Held());
  StartFailure second;
  EXPECT_FALSE(ClaimSaveFolder({dir.Text("a/b"), u"W", false, false}, second).Held());
  EXPECT_EQ(second.What, Kind::FolderInUse);
  moved.Release();
  EXPECT_TRUE(fs::is_directory(dir.Path() / "a" / "b"));
  EXPECT_EQ(test::FilesIn(dir.Path() / "a" / "b"), std::vector<std::string>{});
  EXPECT_TRUE(ClaimSaveFolder({dir.Text("a/b"), u"W", false, false}, second).Held());
}

}  // namespace
}  // namespace orvanta::capture
