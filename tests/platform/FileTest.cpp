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

// The size taken at the open answers only the first question: what changes afterwards, by the
// handle or by anyone else, is seen.
TEST(File, SizeFollowsTheFileAfterTheOpen) {
  TempDir dir;
  const auto path = dir.Text("s.bin");
  test::WriteAll(dir.Path() / "s.bin", {1, 2, 3});
  auto file = FileHandle::Open(path, OpenMode::ReadWriteAlways);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Size(), 3);
  test::WriteAll(dir.Path() / "s.bin", {1, 2, 3, 4, 5, 6});  // replaced in place by another
  EXPECT_EQ(file.Size(), 6);
  auto again = FileHandle::Open(path, OpenMode::ReadWriteAlways);
  const std::vector<std::uint8_t> one = {7};
  EXPECT_EQ(again.WriteAt(10, one), 1);
  EXPECT_EQ(again.Size(), 11);
  FileHandle moved = std::move(again);
  EXPECT_EQ(moved.Size(), 11);
}

// A save-folder open never blocks on a named pipe, and what it hands out is an ordinary
// blocking descriptor that reads and writes.
TEST(File, SaveFolderOpensHandBackABlockingReadWriteDescriptor) {
  TempDir dir;
  auto file = FileHandle::Open(dir.Text("b.bin"), OpenMode::ReadWriteAlways);
  ASSERT_TRUE(file.IsOpen());
  const int flags = ::fcntl(file.NativeHandle(), F_GETFL);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
}

TEST(File, AvailableSpaceIsAskedOfTheFileSystem) {
  TempDir dir;
  EXPECT_GT(AvailableSpace(dir.Text("")), 0);
  EXPECT_EQ(AvailableSpace(dir.Text("missing/folder")), -1);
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

TEST(File, ReplaceMovesOverWhatIsThere) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool source;         // "a" exists, holding {1}
    const char* target;  // what "b" is beforehand: "", "file" ({2}) or "folder" (not empty)
    ErrorCode expected;
    bool moved;  // "b" holds {1} afterwards and "a" is gone
  };
  const Case kCases[] = {
      {"new_name", true, "", 0, true},
      {"replaces_a_file", true, "file", 0, true},
      {"missing_source", false, "file", ENOENT, false},
      {"folder_in_the_way", true, "folder", EISDIR, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.source) test::WriteAll(dir.Path() / "a", {1});
    if (std::string(c.target) == "file") test::WriteAll(dir.Path() / "b", {2});
    if (std::string(c.target) == "folder") {
      fs::create_directory(dir.Path() / "b");
      test::WriteAll(dir.Path() / "b" / "inside", {3});
    }
    EXPECT_EQ(ReplacePath(dir.Text("a"), dir.Text("b")), c.expected);
    if (c.moved) {
      EXPECT_FALSE(PathExists(dir.Text("a")));
      EXPECT_EQ(test::ReadAll(dir.Path() / "b"), std::vector<std::uint8_t>{1});
    } else {
      EXPECT_EQ(PathExists(dir.Text("a")), c.source);
      if (std::string(c.target) == "file") {
        EXPECT_EQ(test::ReadAll(dir.Path() / "b"), std::vector<std::uint8_t>{2});
      } else {
        EXPECT_TRUE(fs::is_directory(dir.Path() / "b"));
      }
    }
  }
}

TEST(File, CreateFolderPathMakesTheMissingParents) {
  namespace fs = std::filesystem;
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
    TempDir dir;
    if (*c.existing) fs::create_directories(dir.Path() / c.existing);
    EXPECT_EQ(CreateFolderPath(dir.Text(c.wanted)), 0);
    EXPECT_TRUE(fs::is_directory(dir.Path() / c.wanted));
    EXPECT_TRUE(IsDirectory(dir.Text(c.wanted)));
  }
}

TEST(File, CreateFolderPathLeavesAFileInPlaceAndReportsWhatFailed) {
  namespace fs = std::filesystem;
  TempDir dir;
  test::WriteAll(dir.Path() / "file", {1, 2, 3});
  // The path exists: nothing to do, and the caller finds that it is no folder.
  EXPECT_EQ(CreateFolderPath(dir.Text("file")), 0);
  EXPECT_TRUE(fs::is_regular_file(dir.Path() / "file"));
  EXPECT_FALSE(IsDirectory(dir.Text("file")));
  // A file in the way of a parent: nothing can be created below it.
  EXPECT_EQ(CreateFolderPath(dir.Text("file/below/deeper")), ENOTDIR);
  EXPECT_FALSE(fs::exists(dir.Path() / "file" / "below"));
  EXPECT_EQ(CreateFolderPath(u""), 0);  // nothing to create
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
