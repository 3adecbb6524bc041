#include "platform/File.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "tests/support/TempDir.h"

namespace orvanta::platform {
namespace {

using test::TempDir;

TEST(File, WriteAtPastTheEndLeavesAZeroGap) {
  TempDir dir;
  const auto path = dir.Text("gap.bin");
  auto file = FileHandle::Open(path, OpenMode::ReadWriteAlways);
  ASSERT_TRUE(file.IsOpen());
  const std::vector<std::uint8_t> a = {1, 2}, b = {3};
  EXPECT_EQ(file.WriteAt(0, a), 2);
  EXPECT_EQ(file.WriteAt(5, b), 1);
  EXPECT_EQ(file.Size(), 6);
  file.Close();
  EXPECT_EQ(test::ReadAll(dir.Path() / "gap.bin"), (std::vector<std::uint8_t>{1, 2, 0, 0, 0, 3}));
}

TEST(File, ModesOpenCreateAndTruncateAsNamed) {
  TempDir dir;
  const auto path = dir.Text("m.bin");
  EXPECT_FALSE(FileHandle::Open(path, OpenMode::ReadExisting).IsOpen());
  test::WriteAll(dir.Path() / "m.bin", {9, 9, 9});
  {
    auto keep = FileHandle::Open(path, OpenMode::ReadWriteAlways);
    EXPECT_EQ(keep.Size(), 3);  // existing content kept
  }
  auto read = FileHandle::Open(path, OpenMode::ReadExisting);
  std::vector<std::uint8_t> buf(8);
  EXPECT_EQ(read.Read(buf), 3);
  EXPECT_EQ(read.Read(buf), 0);  // end of file
  auto trunc = FileHandle::Open(path, OpenMode::WriteCreateAlways);
  EXPECT_EQ(trunc.Size(), 0);
}

TEST(File, AFolderIsNotOpenedAsAFile) {
  TempDir dir;
  ErrorCode error = 0;
  EXPECT_FALSE(FileHandle::Open(dir.Text(), OpenMode::ReadWriteAlways, &error).IsOpen());
  EXPECT_NE(error, 0);
  EXPECT_TRUE(PathExists(dir.Text()));
  EXPECT_TRUE(IsDirectory(dir.Text()));
}

TEST(File, MoveNeverReplacesAnExistingTarget) {
  TempDir dir;
  test::WriteAll(dir.Path() / "a", {1});
  test::WriteAll(dir.Path() / "b", {2});
  EXPECT_EQ(MovePathNoReplace(dir.Text("a"), dir.Text("b")), EEXIST);
  EXPECT_EQ(test::ReadAll(dir.Path() / "b"), std::vector<std::uint8_t>{2});
  EXPECT_EQ(MovePathNoReplace(dir.Text("a"), dir.Text("c")), 0);
  EXPECT_FALSE(PathExists(dir.Text("a")));
  EXPECT_EQ(FileSizeOf(dir.Text("c")), 1);
}

TEST(File, NewFilesFollowTheUmask) {
  TempDir dir;
  const mode_t old = umask(022);
  { auto f = FileHandle::Open(dir.Text("u"), OpenMode::WriteCreateAlways); }
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat((dir.Path() / "u").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace orvanta::platform

namespace orvanta::platform {
namespace {

TEST(File, OpenEncodesPathsAsUtf8) {
  struct Case {
    const char* name;
    std::u16string leaf;
    std::string utf8_leaf;
  };
  const Case kCases[] = {
      {"ascii", u"plain.flv", "plain.flv"},
      {"latin_and_cjk", u"caf\u00e9\u89c6\u9891.flv", "caf\xc3\xa9\xe8\xa7\x86\xe9\xa2\x91.flv"},
      {"surrogate_pair", u"clip\U0001F3AC.wmv", "clip\xf0\x9f\x8e\xac.wmv"},
      {"unpaired_surrogate", std::u16string(u"x") + char16_t(0xD800) + u"y", "x\xef\xbf\xbdy"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::u16string path = dir.Text();
    path += u"/";
    path += c.leaf;
    auto file = FileHandle::Open(path, OpenMode::ReadWriteAlways);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(PathExists(path));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / c.utf8_leaf));
  }
}

}  // namespace
}  // namespace orvanta::platform
