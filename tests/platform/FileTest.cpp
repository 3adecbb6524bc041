#include "platform/File.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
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

// The save folder may be shared: a link or a named pipe put in place of a capture or
// conversion file must not redirect the bytes or stall the program. The settings and language
// files may be links.
TEST(File, SaveFolderModesOpenOnlyRegularFilesNotThroughLinks) {
  struct Case {
    const char* name;
    OpenMode mode;
    bool save_folder_rules;
  };
  const Case kCases[] = {
      {"read_write_always", OpenMode::ReadWriteAlways, true},
      {"read_existing_file", OpenMode::ReadExistingFile, true},
      {"write_create_file", OpenMode::WriteCreateFile, true},
      {"read_existing", OpenMode::ReadExisting, false},
      {"write_create_always", OpenMode::WriteCreateAlways, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    test::WriteAll(dir.Path() / "elsewhere", {7, 7});
    std::filesystem::create_symlink(dir.Path() / "elsewhere", dir.Path() / "link");
    ASSERT_EQ(mkfifo((dir.Path() / "pipe").c_str(), 0600), 0);
    ErrorCode error = 0;
    const bool link_opened = FileHandle::Open(dir.Text("link"), c.mode, &error).IsOpen();
    EXPECT_EQ(link_opened, !c.save_folder_rules);
    if (c.save_folder_rules) {
      EXPECT_EQ(error, ELOOP);
      EXPECT_EQ(test::ReadAll(dir.Path() / "elsewhere"), (std::vector<std::uint8_t>{7, 7}));
      // Without the rules a pipe would block the open (read) or take the bytes (write).
      EXPECT_FALSE(FileHandle::Open(dir.Text("pipe"), c.mode, &error).IsOpen());
      EXPECT_EQ(error, ENXIO);
    }
  }
  // A regular file still opens in every mode, and a handle from a save-folder mode blocks as
  // usual (the non-blocking open does not stay on the handle).
  TempDir dir;
  test::WriteAll(dir.Path() / "f", {1});
  auto file = FileHandle::Open(dir.Text("f"), OpenMode::ReadWriteAlways);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(fcntl(file.NativeHandle(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(File, NothingIsCreatedWritableByEveryone) {
  TempDir dir;
  const mode_t old = umask(0);
  { auto f = FileHandle::Open(dir.Text("f"), OpenMode::ReadWriteAlways); }
  { auto f = FileHandle::Open(dir.Text("g"), OpenMode::WriteCreateAlways); }
  const ErrorCode made = CreateFolder(dir.Text("d"));
  umask(old);
  ASSERT_EQ(made, 0);
  for (const char* name : {"f", "g", "d"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(stat((dir.Path() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
    EXPECT_EQ(st.st_mode & 0777, std::string(name) == "d" ? 0775u : 0664u);
  }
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
