#include "platform/Profile.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/File.h"
#include "util/Utf16.h"

namespace orvanta::platform {
namespace {

// What the system says of a file: a write, a truncation, a change of its times or a file renamed
// over it changes at least one of these (the change time is set by the system at every change
// and cannot be set back). All zero: not known.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
};

bool operator==(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool operator==(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified == b.modified && a.changed == b.changed;
}

FileStamp StampOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// File systems stamp a change with a coarse clock (a kernel tick; whole seconds or two on some),
// so a second change inside the granule of the first one leaves the stamp as it was, and so do
// writes through a shared mapping to a page that was written through it before. A kept copy is
// trusted on its stamp alone once the stamp was taken this long after the file's last change;
// before that every use reads the bytes again and compares them with the copy's.
constexpr std::int64_t kSettleSeconds = 2;

// True when the stamp, taken at `checked` or later, cannot be shared with a change yet to come.
bool Settled(const FileStamp& stamp, const timespec& checked) {
  const std::int64_t age_ns =
      (static_cast<std::int64_t>(checked.tv_sec) - stamp.changed.tv_sec) * 1'000'000'000 +
      (checked.tv_nsec - stamp.changed.tv_nsec);
  return age_ns > kSettleSeconds * 1'000'000'000;
}

// A file read once and kept parsed, with the stamp and the bytes its copy was made from.
struct KeptFile {
  std::u16string path;
  std::string native_path;  // as handed to the system
  FileStamp stamp;
  bool settled = false;
  std::vector<std::uint8_t> bytes;
  ProfileText text;
  // Open on the file while the copy is not settled, so that reading it again takes one call.
  FileHandle reader;
  dev_t reader_device = 0;
  ino_t reader_inode = 0;
  std::uint64_t last_use = 0;
};

// Missing and Unreadable stay apart because writers treat them differently: a missing file is an
// empty document to write into and already counts as deleted from, while an unreadable one makes
// both operations fail before anything is saved.
enum class LoadResult { Loaded, Missing, Unreadable };

// The files kept, the most recently used ones first to stay. A process reads a few such files
// (settings, language file); others are read again when they come back.
constexpr std::size_t kMaxKeptFiles = 8;
constexpr std::size_t kMaxKeptBytes = static_cast<std::size_t>(kMaxProfileFileSize);

class KeptFiles {
 public:
  // Every operation on profile files holds this for its whole run.
  std::mutex& Lock() { return mutex_; }

  // The kept copy of `path`, brought up to date with the file; nullptr with the reason when the
  // file is missing or cannot be read (and then nothing is kept of it).
  KeptFile* Load(std::u16string_view path, LoadResult& result) {
    KeptFile* kept = Find(path);
    std::string converted;
    const std::string& native =
        kept != nullptr ? kept->native_path : (converted = util::ToUtf8(path));
    const timespec checked = Now();
    // Only regular files are read: opening a FIFO would wait for a writer, a device never ends.
    struct stat info {};
    if (stat(native.c_str(), &info) != 0) {
      result = (errno == ENOENT || errno == ENOTDIR) ? LoadResult::Missing : LoadResult::Unreadable;
      Forget(kept);
      return nullptr;
    }
    result = LoadResult::Unreadable;
    if (!S_ISREG(info.st_mode) || info.st_size > kMaxProfileFileSize) {
      Forget(kept);
      return nullptr;
    }
    const FileStamp stamp = StampOf(info);
    if (kept != nullptr && kept->settled && kept->stamp == stamp) {
      result = LoadResult::Loaded;
      return Use(kept);
    }

    FileHandle opened;
    FileHandle* reader = nullptr;
    if (kept != nullptr && kept->reader.IsOpen() && kept->reader_device == info.st_dev &&
        kept->reader_inode == info.st_ino) {
      reader = &kept->reader;
    } else {
      ErrorCode error = 0;
      opened = FileHandle::Open(path, OpenMode::ReadExisting, &error);
      struct stat opened_info {};
      if (!opened.IsOpen() || fstat(opened.NativeHandle(), &opened_info) != 0 ||
          !S_ISREG(opened_info.st_mode)) {
        if (error == ENOENT || error == ENOTDIR) result = LoadResult::Missing;
        Forget(kept);
        return nullptr;
      }
      reader = &opened;
      if (kept == nullptr) kept = Add(path, native);
      kept->reader_device = opened_info.st_dev;
      kept->reader_inode = opened_info.st_ino;
    }
    // The stamp was taken before the read: a change after it shows in the next stamp, or in the
    // bytes while the copy is not settled.
    scratch_.resize(static_cast<std::size_t>(info.st_size));
    const std::int64_t got = reader->ReadAt(0, scratch_);
    if (got < 0) {
      Forget(kept);
      return nullptr;
    }
    scratch_.resize(static_cast<std::size_t>(got));
    if (scratch_ != kept->bytes) {
      kept->text = ProfileText(scratch_);
      std::swap(kept->bytes, scratch_);
    }
    kept->stamp = stamp;
    kept->settled = Settled(stamp, checked);
    if (kept->settled) {
      kept->reader.Close();
    } else if (opened.IsOpen()) {
      kept->reader = std::move(opened);
    }
    result = LoadResult::Loaded;
    return Use(kept);
  }

  // A copy of a file that is missing, holding `text`, for Save to create.
  KeptFile* Create(std::u16string_view path, ProfileText text) {
    KeptFile* kept = Add(path, util::ToUtf8(path));
    kept->text = std::move(text);
    return Use(kept);
  }

  // Writes the copy's text to its file and keeps the bytes written; false (and the copy dropped,
  // since the file's state is unknown) when the write fails.
  bool Save(KeptFile* kept) {
    std::vector<std::uint8_t> bytes = kept->text.Bytes();
    FileHandle file = FileHandle::Open(kept->path, OpenMode::WriteCreateAlways);
    if (!file.IsOpen() || file.Write(bytes) != static_cast<std::int64_t>(bytes.size())) {
      Forget(kept);
      return false;
    }
    // Just changed, so not settled: the next use reads the file again and finds these bytes
    // unless something else wrote it meanwhile.
    kept->stamp = {};
    kept->settled = false;
    kept->bytes = std::move(bytes);
    Evict(kept);
    return true;
  }

  void Forget(std::u16string_view path) { Forget(Find(path)); }

 private:
  KeptFile* Find(std::u16string_view path) {
    for (const auto& kept : files_) {
      if (kept->path.size() == path.size() &&
          std::memcmp(kept->path.data(), path.data(), path.size() * sizeof(char16_t)) == 0) {
        return kept.get();
      }
    }
    return nullptr;
  }

  KeptFile* Add(std::u16string_view path, std::string native_path) {
    files_.push_back(std::make_unique<KeptFile>());
    files_.back()->path = path;
    files_.back()->native_path = std::move(native_path);
    return files_.back().get();
  }

  void Forget(const KeptFile* kept) {
    std::erase_if(files_, [kept](const auto& file) { return file.get() == kept; });
  }

  KeptFile* Use(KeptFile* kept) {
    kept->last_use = ++uses_;
    Evict(kept);
    return kept;
  }

  // Drops the least recently used copies beyond the limits; `keep` stays whatever its size.
  void Evict(const KeptFile* keep) {
    for (;;) {
      std::size_t bytes = 0;
      KeptFile* oldest = nullptr;
      for (const auto& file : files_) {
        bytes += file->bytes.size();
        if (file.get() != keep && (oldest == nullptr || file->last_use < oldest->last_use)) {
          oldest = file.get();
        }
      }
      if (oldest == nullptr || (files_.size() <= kMaxKeptFiles && bytes <= kMaxKeptBytes)) return;
      Forget(oldest);
    }
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<KeptFile>> files_;
  std::uint64_t uses_ = 0;
  std::vector<std::uint8_t> scratch_;  // the bytes being read, kept for the next read
};

KeptFiles& Kept() {
  static KeptFiles kept;
  return kept;
}

}  // namespace

std::u16string ReadProfileString(std::u16string_view path, std::u16string_view section,
                                 std::u16string_view key, std::u16string_view default_text,
                                 std::size_t room) {
  KeptFiles& kept = Kept();
  const std::lock_guard lock(kept.Lock());
  LoadResult result;
  const KeptFile* file = kept.Load(path, result);
  if (file == nullptr) return ProfileText().ReadString(section, key, default_text, room);
  return file->text.ReadString(section, key, default_text, room);
}

std::int32_t ReadProfileInt(std::u16string_view path, std::u16string_view section,
                            std::u16string_view key, std::int32_t default_value) {
  KeptFiles& kept = Kept();
  const std::lock_guard lock(kept.Lock());
  LoadResult result;
  const KeptFile* file = kept.Load(path, result);
  return file != nullptr ? file->text.ReadInt(section, key, default_value) : default_value;
}

bool WriteProfileString(std::u16string_view path, std::u16string_view section,
                        std::u16string_view key, std::u16string_view value) {
  KeptFiles& kept = Kept();
  const std::lock_guard lock(kept.Lock());
  LoadResult result;
  KeptFile* file = kept.Load(path, result);
  if (result == LoadResult::Unreadable) return false;
  if (file == nullptr) {
    ProfileText text;
    if (text.Write(section, key, value) == ProfileText::Change::Refused) return false;
    return kept.Save(kept.Create(path, std::move(text)));
  }
  switch (file->text.Write(section, key, value)) {
    case ProfileText::Change::Refused:
      return false;
    case ProfileText::Change::None:
      return true;  // leave the file alone
    case ProfileText::Change::Made:
      break;
  }
  return kept.Save(file);
}

bool DeleteProfileKey(std::u16string_view path, std::u16string_view section,
                      std::u16string_view key) {
  KeptFiles& kept = Kept();
  const std::lock_guard lock(kept.Lock());
  LoadResult result;
  KeptFile* file = kept.Load(path, result);
  if (result == LoadResult::Missing) return true;
  if (file == nullptr) return false;
  if (file->text.Delete(section, key) == ProfileText::Change::None) return true;
  return kept.Save(file);
}

bool ReadProfileFile(std::u16string_view path, ProfileText& text) {
  // Read and parsed for the caller alone: a copy of a kept text would cost as much.
  text = ProfileText();
  struct stat info {};
  if (stat(util::ToUtf8(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size > kMaxProfileFileSize) {
    return false;
  }
  FileHandle file = FileHandle::Open(path, OpenMode::ReadExisting);
  const std::int64_t size = file.IsOpen() ? file.Size() : -1;
  if (size < 0 || size > kMaxProfileFileSize) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  const std::int64_t got = file.Read(bytes);
  if (got < 0) return false;
  bytes.resize(static_cast<std::size_t>(got));
  text = ProfileText(bytes);
  return true;
}

bool WriteProfileFile(std::u16string_view path, const ProfileText& text) {
  KeptFiles& kept = Kept();
  const std::lock_guard lock(kept.Lock());
  kept.Forget(path);
  struct stat info {};
  if (stat(util::ToUtf8(path).c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return false;
  const std::vector<std::uint8_t> bytes = text.Bytes();
  FileHandle file = FileHandle::Open(path, OpenMode::WriteCreateAlways);
  return file.IsOpen() && file.Write(bytes) == static_cast<std::int64_t>(bytes.size());
}

}  // namespace orvanta::platform
