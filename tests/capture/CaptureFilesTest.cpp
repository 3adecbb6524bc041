// The file layer on its own: names, the write rule, held-back appends, kept-open files and the
// writer threads, driven through its interface by file number.

#include "capture/files/CaptureFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/File.h"
#include "tests/capture/Switches.h"
#include "tests/support/DatagramBuilder.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::capture {
namespace {

using test::TempDir;
using test::TextBytes;
using Bytes = std::vector<std::uint8_t>;

constexpr CaptureOptions kClosing = test::AllKinds();
constexpr CaptureOptions kKeepOpen = test::AllKinds(1);

Bytes Repeat(std::uint8_t byte, std::size_t n) {
  return Bytes(n, byte);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::u16string Concat(std::u16string a, std::u16string_view b) {
  a.append(b);
  return a;
}

std::vector<std::u16string> Names(const util::StringList& list) {
  std::vector<std::u16string> out;
  for (int i = 0; i < list.Count(); ++i) out.emplace_back(*list.Get(i));
  return out;
}

/// The file layer of one capture with its switches (kept alive beside it).
struct Files {
  explicit Files(const CaptureOptions& o, std::u16string_view folder, std::u16string_view prefix)
      : options(o) {
    files.Prepare(folder, prefix);
  }
  FileNumber Start(std::u16string_view extension, CaptureKind kind = CaptureKind::Media) {
    NewFile file;
    file.Extension = extension;
    file.Kind = kind;
    return files.StartFile(file);
  }
  [[nodiscard]] std::u16string PathOf(FileNumber file) const {
    return file == 0 ? std::u16string() : files.FactsOf(file)->Path;
  }
  CaptureOptions options;
  CaptureFiles files{options};
};

/// `n` bytes of the file at `path` from `offset` (fewer at its end).
Bytes ReadRange(const std::filesystem::path& path, std::uint64_t offset, std::size_t n) {
  auto file =
      platform::FileHandle::Open(util::FromUtf8(path.string()), platform::OpenMode::ReadExisting);
  Bytes bytes(n);
  const std::int64_t got = file.ReadAt(offset, bytes);
  bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
  return bytes;
}

TEST(CaptureFileName, FolderPrefixNumberAndExtension) {
  struct Case {
    const char* name;
    std::string folder_suffix;  // appended to the temporary folder's text
    std::u16string prefix;
    std::vector<std::string> present;  // names made beforehand ("/" at the end: a folder)
    std::vector<std::u16string> extensions;
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      {"first_flv", "", u"clip", {}, {u".flv"}, {"clip0.flv"}},
      {"second_while_first_exists",
       "",
       u"clip",
       {},
       {u".flv", u".flv"},
       {"clip0.flv", "clip1.flv"}},
      {"folder_with_trailing_separator", "/", u"clip", {}, {u".flv"}, {"clip0.flv"}},
      {"empty_prefix", "", u"", {}, {u".wmv"}, {"0.wmv"}},
      {"numbers_per_extension",
       "",
       u"clip",
       {"clip0.flv"},
       {u".swf", u".flv"},
       {"clip0.swf", "clip1.flv"}},
      {"lowest_free_number",
       "",
       u"clip",
       {"clip0.wmv", "clip2.wmv"},
       {u".wmv", u".wmv"},
       {"clip1.wmv", "clip3.wmv"}},
      {"a_folder_takes_the_name", "", u"clip", {"clip0.flv/"}, {u".flv"}, {"clip1.flv"}},
      // What an interrupted conversion leaves: the capture under its temporary name. A new
      // capture of that name would have it deleted as stale at its own stop.
      {"a_left_temporary_file_takes_the_number",
       "",
       u"clip",
       {"clip0.wmv~0", "clip1.flv~0"},
       {u".wmv", u".flv"},
       {"clip1.wmv", "clip0.flv"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& p : c.present) {
      if (p.back() == '/')
        std::filesystem::create_directory(dir.Path() / p.substr(0, p.size() - 1));
      else
        test::WriteAll(dir.Path() / p, {1});
    }
    Files f(kClosing, Concat(dir.Text(), util::FromUtf8(c.folder_suffix)), c.prefix);
    std::vector<std::u16string> got;
    for (const auto& ext : c.extensions) got.push_back(f.PathOf(f.Start(ext)));
    std::vector<std::u16string> expected;
    for (const auto& e : c.expected)
      expected.push_back(Concat(Concat(dir.Text(), u"/"), util::FromUtf8(e)));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(Names(f.files.Names().AllFiles()), expected);
  }
}

TEST(CaptureFileName, PathsOf260CharactersOrMoreGetNoFile) {
  TempDir dir;
  const std::size_t base = dir.Text().size() + 1;
  struct Case {
    const char* name;
    std::size_t folder_length;
    std::size_t prefix_length;
    bool gets_file;
  };
  const Case kCases[] = {
      {"folder_250_name_9_makes_260", 250, 4, false},
      {"folder_249_name_9_makes_259", 249, 4, true},
      {"name_of_260", 30, 255, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(base, c.folder_length);
    const std::string leaf(c.folder_length - base, 'f');
    std::filesystem::create_directory(dir.Path() / leaf);
    const std::u16string folder = dir.Text(leaf);
    ASSERT_EQ(folder.size(), c.folder_length);
    Files f(kClosing, folder, std::u16string(c.prefix_length, u'c'));
    const FileNumber file = f.Start(u".flv", CaptureKind::Rtsp);
    EXPECT_EQ(file != 0, c.gets_file);
    EXPECT_EQ(f.files.Names().AllFiles().Count(), c.gets_file ? 1 : 0);
    EXPECT_EQ(f.files.Names().RtspFiles().Count(), c.gets_file ? 1 : 0);
    f.files.Write(file, 0, TextBytes("more"));
    EXPECT_EQ(f.files.OpenHandle(file), nullptr);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path() / leaf),
                            std::filesystem::directory_iterator()),
              c.gets_file ? 1 : 0);
  }
}

TEST(CaptureFileName, AllNumbersTakenWritesIntoNoExistingFile) {
  TempDir dir;
  for (int n = 0; n <= kMaxFileNumber; ++n) {
    std::string name = std::to_string(n);
    name.insert(0, 1, 'c');
    name.append(".flv");
    const std::string path = (dir.Path() / name).string();
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
  }
  Files f(kClosing, dir.Text(), u"c");
  const FileNumber file = f.Start(u".flv");
  EXPECT_EQ(file, 0u);
  EXPECT_EQ(f.files.Names().AllFiles().Count(), 0);
  f.files.Write(file, 0, TextBytes("payload"));
  EXPECT_EQ(std::filesystem::file_size(dir.Path() / "c0.flv"), 0u);
  EXPECT_EQ(std::filesystem::file_size(dir.Path() / "c99999.flv"), 0u);
  EXPECT_EQ(f.PathOf(f.Start(u".swf")), dir.Text("c0.swf"));  // other extensions still have numbers
}

TEST(CaptureFileName, ANameWhoseOpenFailedIsNotHandedOutAgain) {
  TempDir dir;
  const std::u16string folder = dir.Text("later");  // does not exist yet: every open fails
  Files f(kClosing, folder, u"v");
  const FileNumber a = f.Start(u".flv");
  const FileNumber b = f.Start(u".flv");
  EXPECT_EQ(f.PathOf(a), Concat(folder, u"/v0.flv"));
  EXPECT_EQ(f.PathOf(b), Concat(folder, u"/v1.flv"));
  f.files.Write(a, 0, TextBytes("aa"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "later"));
  // The open is retried with the next write.
  std::filesystem::create_directory(dir.Path() / "later");
  f.files.Write(b, 0, TextBytes("BB"));
  f.files.Write(a, 0, TextBytes("AA"));
  EXPECT_EQ(test::ReadAll(dir.Path() / "later" / "v0.flv"), TextBytes("AA"));
  EXPECT_EQ(test::ReadAll(dir.Path() / "later" / "v1.flv"), TextBytes("BB"));
  // A new capture hands the names out afresh.
  f.files.Prepare(folder, u"v");
  EXPECT_EQ(f.PathOf(f.Start(u".swf")), Concat(folder, u"/v0.swf"));
}

// The search skips the names of this capture without asking the file system, but every other
// name is asked again each time: a file removed meanwhile frees its number, and a list emptied
// by the clean-up frees the numbers it held.
TEST(CaptureFileName, RemovedFilesAndAnEmptiedListFreeTheirNumbers) {
  TempDir dir;
  test::WriteAll(dir.Path() / "v1.flv", {1});
  Files f(kClosing, dir.Text(), u"v");
  std::vector<std::u16string> got;
  auto start = [&](std::u16string_view extension) { got.push_back(f.PathOf(f.Start(extension))); };
  start(u".flv");  // v0
  start(u".flv");  // v2: v1 is there
  start(u".wmv");  // v0: numbers count per extension
  std::filesystem::remove(dir.Path() / "v1.flv");
  start(u".flv");  // v1 again: freed meanwhile
  std::filesystem::remove(dir.Path() / "v0.flv");
  start(u".flv");  // v3: v0 is gone but still this capture's
  f.files.Names().AllFiles().Clear();
  start(u".flv");  // v0: no longer listed, and not there
  const std::vector<std::u16string> expected = {dir.Text("v0.flv"), dir.Text("v2.flv"),
                                                dir.Text("v0.wmv"), dir.Text("v1.flv"),
                                                dir.Text("v3.flv"), dir.Text("v0.flv")};
  EXPECT_EQ(got, expected);
}

// A file that appears at a name the capture handed out, before the capture's first write, is
// another program's: the capture's first write claims the name exclusively, fails, and never
// writes into that file (directly or by the writer threads).
TEST(CaptureFileClaim, AFileMadeAtAHandedOutNameIsNeverWrittenInto) {
  struct Case {
    const char* name;
    CaptureOptions options;
    bool coalescing;
    std::size_t threads;
  };
  const Case kCases[] = {
      {"direct", kClosing, false, 0},
      {"kept_open", kKeepOpen, false, 0},
      {"held_back", kClosing, true, 0},
      {"writer_threads", kClosing, true, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Files f(c.options, dir.Text(), u"w");
    f.files.SetWriteCoalescing(c.coalescing);
    if (c.threads > 0) {
      ASSERT_TRUE(f.files.SetWriterThreads(c.threads));
    }
    const FileNumber ours = f.Start(u".flv");
    const FileNumber theirs = f.Start(u".flv");
    test::WriteAll(dir.Path() / "w1.flv", TextBytes("theirs"));
    for (int i = 0; i < 3; ++i) {
      f.files.Write(ours, 3 * static_cast<std::uint64_t>(i), TextBytes("abc"));
      f.files.Write(theirs, 3 * static_cast<std::uint64_t>(i), TextBytes("xyz"));
    }
    f.files.Close(ours);
    f.files.Close(theirs);
    f.files.FinishWrites();
    EXPECT_EQ(test::ReadAll(dir.Path() / "w0.flv"), TextBytes("abcabcabc"));
    EXPECT_EQ(test::ReadAll(dir.Path() / "w1.flv"), TextBytes("theirs"));
    EXPECT_EQ(f.files.FactsOf(ours)->Failure, WriteFailure::None);
    EXPECT_TRUE(f.files.FactsOf(theirs)->ClaimedByAnother());
    EXPECT_EQ(f.files.FactsOf(theirs)->Written.Bytes(), 0u);
  }
}

TEST(WriteRule, WritesUpTo64MiBPastTheEnd) {
  struct Case {
    const char* name;
    std::uint64_t gap;
    bool written;
  };
  const Case kCases[] = {{"at_the_end", 0, true},
                         {"gap_of_64_MiB", kMaxWriteAhead, true},
                         {"gap_of_64_MiB_and_one", kMaxWriteAhead + 1, false}};
  for (const auto& opts : {kClosing, kKeepOpen}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(opts.KeepFilesOpened ? "keep_open" : "closing");
      TempDir dir;
      Files f(opts, dir.Text(), u"g");
      const FileNumber file = f.Start(u".wmv");
      f.files.Write(file, 0, TextBytes("0123456789"));
      EXPECT_EQ(f.files.OpenHandle(file) != nullptr, opts.KeepFilesOpened != 0);
      f.files.Write(file, 10 + c.gap, TextBytes("XY"));
      // Closed after every write when files are not kept open, whether or not it wrote.
      EXPECT_EQ(f.files.OpenHandle(file) != nullptr, opts.KeepFilesOpened != 0);
      EXPECT_EQ(f.files.DroppedSegments(), c.written ? 0u : 1u);
      EXPECT_EQ(f.files.DroppedBytes(), c.written ? 0u : 2u);
      EXPECT_EQ(f.files.FactsOf(file)->DroppedSegments, c.written ? 0u : 1u);
      f.files.Close(file);
      const auto path = dir.Path() / "g0.wmv";
      if (!c.written) {
        EXPECT_EQ(test::ReadAll(path), TextBytes("0123456789"));
        continue;
      }
      ASSERT_EQ(std::filesystem::file_size(path), 12 + c.gap);
      EXPECT_EQ(ReadRange(path, 10 + c.gap, 2), TextBytes("XY"));
      // The hole reads as zeros (its first and last kilobyte, and one in the middle).
      for (const std::uint64_t at : {std::uint64_t{10}, 10 + c.gap / 2, 10 + c.gap - 1024}) {
        if (c.gap < 1024) break;
        EXPECT_EQ(ReadRange(path, at, 1024), Bytes(1024, 0)) << at;
      }
    }
  }
}

// Each write is judged against the size that the writes before it left, in both modes: a
// chain of writes, each 64 MiB past the end before it, is kept whole; a retransmission inside
// the file does not move the end; a write too far ahead is dropped alone and the next one that
// fits is written.
TEST(WriteRule, EachWriteSeesTheSizeTheWritesBeforeItLeft) {
  for (const auto& opts : {kClosing, kKeepOpen}) {
    SCOPED_TRACE(opts.KeepFilesOpened ? "keep_open" : "closing");
    TempDir dir;
    Files f(opts, dir.Text(), u"s");
    const FileNumber file = f.Start(u".wmv");
    f.files.Write(file, 0, TextBytes("0123456789"));
    const std::uint64_t first = 10 + kMaxWriteAhead;  // end first + 2
    const std::uint64_t second = first + 2 + kMaxWriteAhead;
    f.files.Write(file, first, TextBytes("AB"));
    f.files.Write(file, 4, TextBytes("xy"));  // inside: end stays
    f.files.Write(file, second, TextBytes("CD"));
    f.files.Write(file, second + 2 + kMaxWriteAhead + 1, TextBytes("lost"));
    f.files.Write(file, second + 2, TextBytes("EF"));  // the end did not move
    f.files.Close(file);
    const auto path = dir.Path() / "s0.wmv";
    ASSERT_EQ(std::filesystem::file_size(path), second + 4);
    EXPECT_EQ(ReadRange(path, 0, 10), TextBytes("0123xy6789"));
    EXPECT_EQ(ReadRange(path, first, 2), TextBytes("AB"));
    EXPECT_EQ(ReadRange(path, second, 4), TextBytes("CDEF"));
    EXPECT_EQ(f.files.DroppedSegments(), 1u);
    EXPECT_EQ(f.files.DroppedBytes(), 4u);
  }
}

TEST(WriteRule, PositionsAndSizesBeyond32Bits) {
  TempDir dir;
  Files f(kClosing, dir.Text(), u"big");
  const FileNumber file = f.Start(u".wmv");
  f.files.Write(file, 0, TextBytes("head"));
  const std::uint64_t size = (std::uint64_t{1} << 32) + 6;
  std::error_code ec;
  std::filesystem::resize_file(dir.Path() / "big0.wmv", size, ec);
  if (ec) GTEST_SKIP() << "the temporary folder cannot hold a sparse 4 GiB file: " << ec.message();
  // With a 32-bit size the file would seem 6 bytes long and this write would be dropped.
  f.files.Write(file, size, TextBytes("tail"));
  f.files.Write(file, size + 4 + kMaxWriteAhead + 1, TextBytes("lost"));
  EXPECT_EQ(std::filesystem::file_size(dir.Path() / "big0.wmv"), size + 4);
  EXPECT_EQ(ReadRange(dir.Path() / "big0.wmv", size, 4), TextBytes("tail"));
  EXPECT_EQ(ReadRange(dir.Path() / "big0.wmv", 0, 4), TextBytes("head"));
}

// Coalesced writes give the files the same bytes as direct writes once the files are closed:
// many more files than held-back buffers (so buffers are taken from each other), appends,
// rewrites, small gaps, jumps past the write window, and files closed for good and new ones
// started, in both file modes; and a few long files with rare disorder, whose buffers grow
// until the pool's room is taken.
TEST(CoalescedWrites, GiveTheSameFilesAsDirectWrites) {
  struct Case {
    const char* name;
    std::size_t files;
    int steps;
    std::uint32_t disorder_scale;  // the special steps below happen 14 times in this many
  };
  const Case kCases[] = {
      {"more_files_than_buffers", CaptureFiles::kPendingWrites + 44, 20000, 100},
      {"few_long_files_growing_buffers", 20, 40000, 10000},
      {"more_files_than_the_writer_threads_buffers", CaptureFiles::kBehindPendingWrites + 60, 30000,
       100},
  };
  const std::uint32_t kSeeds[] = {1, 2};
  for (const Case& cs : kCases) {
    for (const auto& opts : {kClosing, kKeepOpen}) {
      for (const std::uint32_t seed : kSeeds) {
        SCOPED_TRACE(cs.name);
        SCOPED_TRACE(opts.KeepFilesOpened ? "keep_open" : "closing");
        SCOPED_TRACE(seed);
        // `kept` also keeps up to 7 files open between writes (the replay's descriptors), far
        // fewer than the files, so kept files are closed and opened again all along; `behind`
        // hands its buffers to 3 writer threads (a file's writes are ordered by its thread,
        // and a direct write of a file waits for its queued ones).
        struct Run {
          TempDir dir;
          std::unique_ptr<Files> f;
        };
        Run runs[4];
        for (Run& r : runs) r.f = std::make_unique<Files>(opts, r.dir.Text(), u"c");
        runs[0].f->files.SetWriteCoalescing(false);
        runs[1].f->files.SetWriteCoalescing(true);
        runs[2].f->files.SetWriteCoalescing(true);
        runs[2].f->files.SetOpenFilesKept(7);
        runs[3].f->files.SetWriteCoalescing(true);
        ASSERT_TRUE(runs[3].f->files.SetWriterThreads(3));
        std::mt19937 rng(seed);
        std::vector<FileNumber> file(cs.files);
        std::vector<std::uint64_t> next(cs.files, 0);  // the next append of each
        std::uint32_t tick = 1000;
        auto all = [&](auto&& step) {
          for (Run& r : runs) step(*r.f);
        };
        auto start = [&](std::size_t i) {
          const Bytes head = TextBytes("FLV head bytes");
          FileNumber started = 0;
          all([&](Files& f) {
            started = f.Start(u".flv");
            f.files.Write(started, 0, head);
          });
          file[i] = started;
          next[i] = head.size();
        };
        for (std::size_t i = 0; i < cs.files; ++i) start(i);
        for (int step = 0; step < cs.steps; ++step) {
          const std::size_t i = rng() % cs.files;
          const auto size = 1 + rng() % 1400;
          std::uint64_t offset = next[i];
          const std::uint32_t kind = rng() % cs.disorder_scale;
          if (kind < 8 && next[i] > 3000) {
            offset = next[i] - 1 - rng() % 3000;  // a rewrite
          } else if (kind < 12) {
            offset = next[i] + rng() % 60000;  // a gap
          } else if (kind == 13) {
            offset = next[i] + kMaxWriteAhead + 1 + rng() % 60000;  // dropped in every run
          } else if (kind == 12) {
            all([&](Files& f) { f.files.Close(file[i]); });  // done with: a new one starts
            start(i);
            continue;
          }
          Bytes payload(size);
          for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
          ++tick;
          all([&](Files& f) {
            f.files.SetNowMs(tick);
            f.files.Write(file[i], offset, payload);
          });
          if (kind != 13) next[i] = std::max<std::uint64_t>(next[i], offset + size);
        }
        all([&](Files& f) {
          for (FileNumber n = 1; n <= f.files.Facts().size(); ++n) f.files.Close(n);
          f.files.FinishWrites();
        });
        const auto& direct = runs[0].f->files.Facts();
        for (std::size_t r = 1; r < 4; ++r)
          ASSERT_EQ(runs[r].f->files.Facts().size(), direct.size());
        for (std::size_t n = 0; n < direct.size(); ++n) {
          SCOPED_TRACE(n);
          const auto name = std::filesystem::path(util::ToUtf8(direct[n].Path)).filename();
          const Bytes written = test::ReadAll(runs[0].dir.Path() / name);
          for (std::size_t r = 1; r < 4; ++r) {
            SCOPED_TRACE(r);
            // The threads' outcomes are all noted once the files are closed: the same ranges
            // written as by direct writes, and no failure.
            const CaptureFileFacts& other = runs[r].f->files.Facts()[n];
            ASSERT_EQ(direct[n].Written.Ranges(), other.Written.Ranges());
            EXPECT_EQ(other.Failure, WriteFailure::None);
            ASSERT_EQ(written, test::ReadAll(runs[r].dir.Path() / name)) << name;
          }
        }
      }
    }
  }
}

// With files closed between writes (the default), appends are held in memory, but files still
// grow during a capture: a buffer is written once it has been held for 100 ms, and closing the
// file writes the rest. Kept-open files are written directly unless coalescing is asked for.
TEST(HeldWrites, AreWrittenWithin100MsAndAtTheClose) {
  for (const auto& opts : {kClosing, kKeepOpen}) {
    SCOPED_TRACE(opts.KeepFilesOpened ? "keep_open" : "closing");
    TempDir dir;
    Files f(opts, dir.Text(), u"h");
    auto size = [&](const char* name) { return std::filesystem::file_size(dir.Path() / name); };
    if (opts.KeepFilesOpened != 0) {
      const FileNumber direct = f.Start(u".flv");
      f.files.Write(direct, 0, TextBytes("FLV"));
      f.files.Write(direct, 3, TextBytes("now"));
      EXPECT_EQ(size("h0.flv"), 6u);
      f.files.Close(direct);
      std::filesystem::remove(dir.Path() / "h0.flv");
      f.files.Prepare(dir.Text(), u"h");
      f.files.SetWriteCoalescing(true);
    }
    std::uint32_t now = 1000;
    auto batch_done = [&] {
      if (f.files.FlushDue(now)) f.files.FlushHeldWrites(now);
    };
    f.files.SetNowMs(now);
    const FileNumber a = f.Start(u".flv");
    const FileNumber b = f.Start(u".flv");
    f.files.Write(a, 0, TextBytes("FLV-head"));  // the first write makes the file
    f.files.Write(b, 0, TextBytes("FLV-head"));
    ASSERT_EQ(size("h0.flv"), 8u);
    f.files.Write(a, 8, Repeat('a', 500));  // held at tick 1000
    f.files.SetNowMs(now += 60);
    f.files.Write(b, 8, Repeat('b', 500));  // held at tick 1060
    now += 39;
    batch_done();  // 99 ms: nothing written yet
    EXPECT_EQ(size("h0.flv"), 8u);
    EXPECT_EQ(size("h1.flv"), 8u);
    now += 1;
    batch_done();  // 100 ms: a's buffer, not b's
    EXPECT_EQ(size("h0.flv"), 508u);
    EXPECT_EQ(size("h1.flv"), 8u);
    f.files.SetNowMs(now);
    f.files.Write(a, 508, Repeat('c', 100));  // held afresh
    f.files.SetNowMs(now += 60);
    f.files.Write(b, 508, Repeat('d', 7));
    EXPECT_EQ(size("h1.flv"), 8u);  // writes alone write nothing held
    batch_done();                   // b's buffer is 100 ms old, a's second one 60 ms
    EXPECT_EQ(size("h1.flv"), 515u);
    EXPECT_EQ(size("h0.flv"), 508u);
    f.files.Close(a);  // and the close writes the rest
    f.files.Close(b);
    EXPECT_EQ(test::ReadAll(dir.Path() / "h0.flv"),
              Cat({TextBytes("FLV-head"), Repeat('a', 500), Repeat('c', 100)}));
    EXPECT_EQ(test::ReadAll(dir.Path() / "h1.flv"),
              Cat({TextBytes("FLV-head"), Repeat('b', 500), Repeat('d', 7)}));
  }
}

// Writer threads make each file afresh: the save folder's names are read once, and a file that
// appears under a name after that is someone else's, never written into.
TEST(WriterThreads, SkipTheFolderNamesAndLeaveAFileMadeMeanwhileAlone) {
  TempDir dir;
  test::WriteAll(dir.Path() / "w0.flv", TextBytes("old"));
  Files f(kClosing, dir.Text(), u"w");
  f.files.SetWriteCoalescing(true);
  ASSERT_TRUE(f.files.SetWriterThreads(2));
  const FileNumber a = f.Start(u".flv");
  f.files.Write(a, 0, TextBytes("FLV"));
  test::WriteAll(dir.Path() / "w2.flv", TextBytes("theirs"));
  const FileNumber b = f.Start(u".flv");
  EXPECT_EQ(f.PathOf(b), dir.Text("w2.flv"));
  f.files.Write(b, 0, TextBytes("FLV"));
  f.files.Write(b, 3, TextBytes("more"));
  f.files.Close(a);
  f.files.Close(b);
  f.files.FinishWrites();
  EXPECT_EQ(test::ReadAll(dir.Path() / "w0.flv"), TextBytes("old"));
  EXPECT_EQ(test::ReadAll(dir.Path() / "w1.flv"), TextBytes("FLV"));
  EXPECT_EQ(test::ReadAll(dir.Path() / "w2.flv"), TextBytes("theirs"));
  EXPECT_EQ(f.files.FactsOf(a)->Failure, WriteFailure::None);
  EXPECT_EQ(f.files.FactsOf(b)->Failure, WriteFailure::OpenFailed);
  EXPECT_TRUE(f.files.FactsOf(b)->ClaimedByAnother());
  EXPECT_FALSE(f.files.FactsOf(b)->Complete());
}

// A live capture's writer threads: buffers of 64 KiB at first, the facts follow the writes
// while the capture runs (without waiting for them), the file ends with every byte in order
// however the appends fell into buffers, and a file removed meanwhile is found so (its
// threads close it after each write), as direct writes find it.
TEST(WriterThreads, ALiveCapturesFileGrowsAndItsFactsFollowWhileItRuns) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed_halfway" : "left_alone");
    TempDir dir;
    Files f(kClosing, dir.Text(), u"l");
    ASSERT_TRUE(f.files.SetWriterThreads(2, WriteBuffer::kSize, true));
    const FileNumber file = f.Start(u".flv");
    Bytes expected;
    const auto append = [&](std::size_t n) {
      Bytes piece(n);
      for (std::size_t i = 0; i < n; ++i)
        piece[i] = static_cast<std::uint8_t>((expected.size() + i) * 7 / 5);
      f.files.Write(file, expected.size(), piece);
      expected.insert(expected.end(), piece.begin(), piece.end());
    };
    for (int i = 0; i < 10; ++i) append(4000);  // held in one buffer
    EXPECT_EQ(f.files.FactsOf(file)->Written.Bytes(), 0u);
    f.files.FlushHeldWrites(CaptureFiles::kMaxHoldMs);  // due: handed to a thread
    // Noted once the thread has written it, by a call that does not wait for it.
    for (int turn = 0; turn < 2000 && f.files.FactsOf(file)->Written.Bytes() == 0; ++turn) {
      usleep(5000);
      f.files.NoteFinishedWrites();
    }
    EXPECT_EQ(f.files.FactsOf(file)->Written.Bytes(), 40000u);
    EXPECT_EQ(test::ReadAll(dir.Path() / "l0.flv"), expected);
    if (removed) std::filesystem::remove(dir.Path() / "l0.flv");
    // Past a buffer's room: whole buffers go while the next fills.
    for (int i = 0; i < 100; ++i) append(4095);
    f.files.Close(file);
    f.files.FinishWrites();
    const CaptureFileFacts& facts = *f.files.FactsOf(file);
    if (removed) {
      EXPECT_EQ(facts.Failure, WriteFailure::FileRemoved);
      EXPECT_EQ(facts.FailureAfterBytes, 40000u);
      EXPECT_EQ(ReadRange(dir.Path() / "l0.flv", 40000, expected.size()),
                Bytes(expected.begin() + 40000, expected.end()));
    } else {
      EXPECT_EQ(test::ReadAll(dir.Path() / "l0.flv"), expected);
      EXPECT_EQ(facts.Written.Bytes(), expected.size());
      EXPECT_EQ(facts.Failure, WriteFailure::None);
    }
  }
}

}  // namespace
}  // namespace orvanta::capture
