#include "app/dialogs/FolderPath.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace orvanta::dialogs {
namespace {

namespace fs = std::filesystem;

TEST(FolderPath, CreatesTheFolderWithItsMissingParents) {
  struct Case {
    const char* name;
    const char* existing;  // made before the call, relative to the temporary folder; may be ""
    const char* wanted;
  };
  const Case kCases[] = {
      {"one_level", "", "a"},
      {"three_missing_levels", "", "a/b/c"},
      {"parent_exists", "a", "a/b"},
      {"already_there", "a/b", "a/b"},
      {"trailing_separator", "", "a/b/"},
      {"double_separator", "", "a//b"},
      {"chinese_names", "", "视频/文件"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    if (*c.existing) fs::create_directories(dir.Path() / c.existing);
    CreateFolderPath(dir.Text(c.wanted));
    EXPECT_TRUE(fs::is_directory(dir.Path() / c.wanted));
  }
}

TEST(FolderPath, LeavesAFileInPlaceAndReportsNothing) {
  test::TempDir dir;
  test::WriteAll(dir.Path() / "file", {1, 2, 3});
  CreateFolderPath(dir.Text("file"));
  EXPECT_TRUE(fs::is_regular_file(dir.Path() / "file"));
  CreateFolderPath(dir.Text("file/below"));  // a file in the way: nothing can be created
  EXPECT_FALSE(fs::exists(dir.Path() / "file" / "below"));
  CreateFolderPath(u"");  // nothing to create, and no crash
}

}  // namespace
}  // namespace orvanta::dialogs
