// Following a file as it grows: what appears, grows, is cut, truncated or replaced is handed
// over once, and nothing that is no regular file can make a call wait.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/FollowedFile.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::platform {
namespace {

void Append(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

std::string Text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

struct Follow {
  std::unique_ptr<FollowedFile> file;
  std::vector<std::uint8_t> out;
  FollowResult Read() { return file->ReadAppended(out); }
};

TEST(FollowedFile, AppearsGrowsAndIsCutMidLine) {
  test::TempDir dir;
  const auto path = dir.Path() / "keys.log";
  Follow f{FollowFile(util::FromUtf8(path.string())), {}};
  EXPECT_EQ(f.Read(), FollowResult::Missing);
  EXPECT_EQ(f.Read(), FollowResult::Missing);
  Append(path, "CLIENT_RANDOM aa");
  EXPECT_EQ(f.Read(), FollowResult::Bytes);
  EXPECT_EQ(Text(f.out), "CLIENT_RANDOM aa");
  EXPECT_EQ(f.Read(), FollowResult::Nothing);
  EXPECT_TRUE(f.out.empty());
  Append(path, " bb\nnext\n");
  EXPECT_EQ(f.Read(), FollowResult::Bytes);
  EXPECT_EQ(Text(f.out), " bb\nnext\n");
  Append(dir.Path() / "other.log", "not ours");
  EXPECT_EQ(f.Read(), FollowResult::Nothing);
}

TEST(FollowedFile, TruncatedOrReplacedIsReadFromItsStart) {
  test::TempDir dir;
  const auto path = dir.Path() / "keys.log";
  Append(path, "first contents, long\n");
  Follow f{FollowFile(util::FromUtf8(path.string())), {}};
  EXPECT_EQ(f.Read(), FollowResult::Bytes);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "cut\n";
  }
  EXPECT_EQ(f.Read(), FollowResult::Restarted);
  EXPECT_EQ(Text(f.out), "cut\n");
  const auto fresh = dir.Path() / "fresh.log";
  Append(fresh, "a new file\n");
  std::filesystem::rename(fresh, path);
  EXPECT_EQ(f.Read(), FollowResult::Restarted);
  EXPECT_EQ(Text(f.out), "a new file\n");
  std::filesystem::remove(path);
  EXPECT_EQ(f.Read(), FollowResult::Nothing);  // gone: what was read stays read
  Append(path, "back\n");
  EXPECT_EQ(f.Read(), FollowResult::Restarted);
  EXPECT_EQ(Text(f.out), "back\n");
}

TEST(FollowedFile, ALargeFileComesInBoundedPieces) {
  test::TempDir dir;
  const auto path = dir.Path() / "keys.log";
  std::string big;
  for (std::size_t i = 0; big.size() < 2 * FollowedFile::kMaxRead + 100; ++i) {
    big += "line " + std::to_string(i) + "\n";
  }
  Append(path, big);
  Follow f{FollowFile(util::FromUtf8(path.string())), {}};
  std::string got;
  int calls = 0;
  while (f.Read() == FollowResult::Bytes) {
    EXPECT_LE(f.out.size(), FollowedFile::kMaxRead);
    got += Text(f.out);
    ++calls;
  }
  EXPECT_EQ(got, big);
  EXPECT_EQ(calls, 3);
}

TEST(FollowedFile, NoRegularFileNeverBlocks) {
  test::TempDir dir;
  const auto fifo = dir.Path() / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Follow pipe{FollowFile(util::FromUtf8(fifo.string())), {}};
  EXPECT_EQ(pipe.Read(), FollowResult::Error);  // a blocking open would hang here
  std::filesystem::create_directory(dir.Path() / "folder");
  Follow folder{FollowFile(util::FromUtf8((dir.Path() / "folder").string())), {}};
  EXPECT_EQ(folder.Read(), FollowResult::Error);
  Follow nowhere{FollowFile(util::FromUtf8((dir.Path() / "no" / "such.log").string())), {}};
  EXPECT_EQ(nowhere.Read(), FollowResult::Missing);
}

}  // namespace
}  // namespace orvanta::platform
