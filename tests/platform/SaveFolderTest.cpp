#include "platform/SaveFolder.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TempDir.h"

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;

std::uint32_t OwnId() {
  return static_cast<std::uint32_t>(getpid());
}

TEST(FolderLock, OneHolderAtATimeWhoIsNamedToTheNext) {
  test::TempDir dir;
  FolderHolder holder;
  ErrorCode error = 0;
  FolderLock first;
  ASSERT_EQ(first.Lock(dir.Text(), holder, error), FolderLockResult::Locked) << error;
  EXPECT_EQ(test::ReadText(dir.Path() / ".orvanta.lock"), std::to_string(getpid()) + "\n");

  // Two opens of the lock file exclude each other within one process as across processes.
  FolderLock second;
  EXPECT_EQ(second.Lock(dir.Text(), holder, error), FolderLockResult::InUse);
  EXPECT_FALSE(second.IsLocked());
  EXPECT_EQ(holder.ProcessId, OwnId());
  EXPECT_EQ(util::ToUtf8(holder.ProcessName),
            std::string(program_invocation_short_name).substr(0, 15));

  first.Release();
  EXPECT_FALSE(fs::exists(dir.Path() / ".orvanta.lock")) << "the lock file goes with the lock";
  EXPECT_EQ(second.Lock(dir.Text(), holder, error), FolderLockResult::Locked);
  FolderLock moved = std::move(second);
  EXPECT_TRUE(moved.IsLocked());
  EXPECT_EQ(first.Lock(dir.Text(), holder, error), FolderLockResult::InUse);
}

TEST(FolderLock, WhatALockFileMayHoldOrBe) {
  struct Case {
    const char* name;
    const char* left_behind;  // the lock file's text, as a killed holder left it; null: a link
    bool held_by_other;       // another open file description holds it locked
    FolderLockResult result;
    std::uint32_t named;  // the holder named
  };
  const Case kCases[] = {
      {"stale_file_of_a_killed_holder", "99999999\n", false, FolderLockResult::Locked, 0},
      {"held_and_naming_a_process", "4242\n", true, FolderLockResult::InUse, 4242},
      {"held_but_empty", "", true, FolderLockResult::InUse, 0},
      {"held_naming_garbage", "12ab\n", true, FolderLockResult::InUse, 0},
      {"symbolic_link", nullptr, false, FolderLockResult::Failed, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path lock_file = dir.Path() / ".orvanta.lock";
    int other = -1;
    if (c.left_behind == nullptr) {
      test::WriteAll(dir.Path() / "target", {1});
      fs::create_symlink(dir.Path() / "target", lock_file);
    } else {
      const std::string text = c.left_behind;
      test::WriteAll(lock_file, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    if (c.held_by_other) {
      other = ::open(lock_file.c_str(), O_RDONLY);
      ASSERT_EQ(::flock(other, LOCK_EX), 0);
    }
    FolderLock lock;
    FolderHolder holder;
    ErrorCode error = 0;
    EXPECT_EQ(lock.Lock(dir.Text(), holder, error), c.result);
    if (c.result == FolderLockResult::InUse) {
      EXPECT_EQ(holder.ProcessId, c.named);
    }
    if (c.result == FolderLockResult::Failed) {
      EXPECT_EQ(error, ELOOP);
    }
    if (c.result == FolderLockResult::Locked) {
      EXPECT_EQ(test::ReadText(lock_file), std::to_string(getpid()) + "\n");
    }
    if (other >= 0) ::close(other);
    if (c.left_behind == nullptr) {  // never written through
      EXPECT_EQ(test::ReadAll(dir.Path() / "target"), std::vector<std::uint8_t>{1});
    }
  }
}

TEST(FolderLock, ATakerOfAFileTheHolderRemovedTakesTheNewOne) {
  test::TempDir dir;
  const fs::path lock_file = dir.Path() / ".orvanta.lock";
  // The file as a holder letting go leaves it: removed after a taker opened it.
  test::WriteAll(lock_file, {});
  const int stale = ::open(lock_file.c_str(), O_RDONLY);
  fs::remove(lock_file);
  FolderLock lock;
  FolderHolder holder;
  ErrorCode error = 0;
  ASSERT_EQ(lock.Lock(dir.Text(), holder, error), FolderLockResult::Locked);
  // The stale open file is not the folder's lock: locking it does not exclude anyone.
  EXPECT_EQ(::flock(stale, LOCK_EX | LOCK_NB), 0);
  ::close(stale);
  EXPECT_TRUE(fs::exists(lock_file));
}

TEST(SaveFolderGuards, TheWriteProbeLeavesNothingAndSaysWhy) {
  test::TempDir dir;
  EXPECT_EQ(ProbeFolderWritable(dir.Text()), 0);
  EXPECT_EQ(test::FilesIn(dir.Path()), std::vector<std::string>{});
  EXPECT_EQ(ProbeFolderWritable(dir.Text("missing")), ENOENT);
  test::ReadOnlyFolder read_only(dir.Path() / "ro");
  if (read_only.Works()) {
    const ErrorCode error = ProbeFolderWritable(dir.Text("ro"));
    EXPECT_NE(error, 0);
    EXPECT_EQ(ErrorText(error), read_only.Reason());
  }
  fs::create_directories(dir.Path() / "full" / "x");
  EXPECT_EQ(RemoveEmptyFolder(dir.Text("full")), ENOTEMPTY);
  EXPECT_EQ(RemoveEmptyFolder(dir.Text("full/x")), 0);
  EXPECT_FALSE(fs::exists(dir.Path() / "full" / "x"));
  EXPECT_EQ(ProcessName(OwnId()),
            util::FromUtf8(std::string(program_invocation_short_name).substr(0, 15)));
  EXPECT_EQ(ProcessName(0), u"");
}

}  // namespace
}  // namespace orvanta::platform
