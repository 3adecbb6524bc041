// The private key log of a run: where it is made, its rights and owner, its removal and its
// keeping.

#include "platform/PrivateKeyLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;

struct stat StatOf(const std::string& path) {
  struct stat facts {};
  EXPECT_EQ(lstat(path.c_str(), &facts), 0) << path;
  return facts;
}

TEST(PrivateKeyLog, IsMadeForItsUserInAFolderOfItsOwn) {
  test::TempDir dir;
  const fs::path runtime = dir.Path() / "runtime";
  const fs::path shared = dir.Path() / "shared";
  fs::create_directory(runtime);
  fs::create_directory(shared);
  chmod(runtime.c_str(), 0700);
  chmod(shared.c_str(), 01777);
  const fs::path open_runtime = dir.Path() / "open-runtime";
  fs::create_directory(open_runtime);
  chmod(open_runtime.c_str(), 0755);
  const std::uint32_t own = getuid();
  struct Case {
    const char* name;
    std::uint32_t uid;  // the program's user
    const char* runtime;
    fs::path expected_parent;
    bool needs_root;
  };
  const std::string runtime_text = runtime.string();
  const std::string open_text = open_runtime.string();
  const Case kCases[] = {
      {"in_the_users_runtime_folder", own, runtime_text.c_str(), runtime, false},
      {"no_runtime_folder", own, nullptr, shared, false},
      {"a_runtime_folder_others_may_enter", own, open_text.c_str(), shared, false},
      {"a_relative_runtime_folder", own, "runtime", shared, false},
      // The runtime folder is the recorder's (root's), not the program's user's.
      {"for_another_user", 65534, runtime_text.c_str(), shared, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) {
      std::printf("skipped %s: needs root\n", c.name);
      continue;
    }
    PrivateKeyLog log;
    ASSERT_EQ(log.Create(c.uid, c.uid, c.runtime, shared.string()), 0);
    const fs::path path = log.Path();
    const fs::path folder = path.parent_path();
    EXPECT_EQ(folder.parent_path(), c.expected_parent);
    EXPECT_EQ(folder.filename().string().rfind("orvanta-keys-", 0), 0u);
    const struct stat file = StatOf(path.string());
    const struct stat holder = StatOf(folder.string());
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(holder.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_uid, c.uid);
    EXPECT_EQ(holder.st_uid, c.uid);
    EXPECT_EQ(file.st_size, 0);
    EXPECT_EQ(log.Remove(), 0);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(log.Path().empty());
  }
  // Nothing of a failed making is left.
  PrivateKeyLog log;
  EXPECT_EQ(log.Create(own, own, nullptr, (dir.Path() / "missing").string()), ENOENT);
  EXPECT_TRUE(log.Path().empty());
}

TEST(PrivateKeyLog, IsRemovedWithItsObjectOrKeptWhereAsked) {
  test::TempDir dir;
  const std::uint32_t own = getuid();
  std::string path;
  {
    PrivateKeyLog log;
    ASSERT_EQ(log.Create(own, own, nullptr, dir.Path().string()), 0);
    path = log.Path();
    std::ofstream(path) << "CLIENT_RANDOM 00 11\n";
  }
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));

  struct Case {
    const char* name;
    fs::path destination;
    int error;
  };
  std::ofstream(dir.Path() / "taken") << "the user's own file\n";
  const Case kCases[] = {
      {"a_new_file", dir.Path() / "kept.keys", 0},
      {"across_file_systems", "/dev/shm/orvanta-kept-" + std::to_string(getpid()), 0},
      {"never_over_a_file", dir.Path() / "taken", EEXIST},
      {"no_such_folder", dir.Path() / "missing" / "kept.keys", ENOENT},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PrivateKeyLog log;
    ASSERT_EQ(log.Create(own, own, nullptr, dir.Path().string()), 0);
    const std::string made = log.Path();
    std::ofstream(made) << "CLIENT_RANDOM 00 11\n";
    EXPECT_EQ(log.KeepAs(c.destination.string()), c.error);
    if (c.error == 0) {
      EXPECT_EQ(test::ReadText(c.destination), "CLIENT_RANDOM 00 11\n");
      EXPECT_EQ(StatOf(c.destination.string()).st_mode & 07777, 0600u);
      EXPECT_FALSE(fs::exists(made));
      EXPECT_TRUE(log.Path().empty());
      fs::remove(c.destination);
    } else {
      EXPECT_EQ(log.Path(), made);  // left where it was, removed with the object
      EXPECT_TRUE(fs::exists(made));
    }
  }
  EXPECT_EQ(test::ReadText(dir.Path() / "taken"), "the user's own file\n");
}

}  // namespace
}  // namespace orvanta::platform
