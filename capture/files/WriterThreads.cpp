// The writer threads of a replay: the one place of the capture engine that starts threads.

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "capture/files/Writer.h"
#include "platform/File.h"

namespace orvanta::capture {
namespace {

constexpr std::size_t kWakeBatch = 16;  // buffers queued before a waiting thread is woken

class WriterThreads final : public Writer {
 public:
  WriterThreads(std::size_t buffers, std::size_t open_files) : buffers_(buffers) {
    open_files_ = std::max<std::size_t>(1, open_files);
  }
  ~WriterThreads() override;

  /// Starts `count` threads; false (none left running) when one cannot be started.
  bool Start(std::size_t count);
  void Hand(WriteBuffer& buffer) override;
  void TakeDone(std::vector<WriteBuffer*>& done, bool wait) override;
  void Wake() override;
  void CloseFiles() override;

 private:
  struct Thread {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<WriteBuffer*> ring;  // room for every buffer there is
    std::size_t head = 0;
    std::size_t count = 0;
    bool stop = false;
    bool waiting = false;  // the thread waits for work
    // The files this thread holds open, with the job count of their last use; touched by the
    // thread only, and by the capture's thread while nothing is queued (CloseFiles).
    struct OpenFile {
      platform::FileHandle handle;
      std::uint64_t used = 0;
    };
    std::unordered_map<FileNumber, OpenFile> open;
    std::uint64_t jobs = 0;
    std::vector<std::pair<std::uint64_t, FileNumber>> ages;  // for closing the oldest
    std::thread thread;
  };
  void Loop(Thread& t);
  void Run(Thread& t, WriteBuffer& job) const;
  void Stop();

  std::size_t buffers_;
  std::size_t open_files_;
  std::vector<std::unique_ptr<Thread>> threads_;
  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  std::vector<WriteBuffer*> done_;  // room for every buffer
};

WriterThreads::~WriterThreads() {
  Stop();
}

bool WriterThreads::Start(std::size_t count) {
  try {
    done_.reserve(buffers_);
    for (std::size_t i = 0; i < count; ++i) {
      auto t = std::make_unique<Thread>();
      t->ring.resize(buffers_);
      t->open.reserve(open_files_ + 1);
      t->ages.reserve(open_files_ + 1);
      threads_.push_back(std::move(t));
    }
    for (auto& t : threads_) {
      Thread& thread = *t;
      thread.thread = std::thread([this, &thread] { Loop(thread); });
    }
  } catch (const std::exception&) {  // no memory, or no thread
    Stop();
    return false;
  }
  return true;
}

void WriterThreads::Stop() {
  for (auto& t : threads_) {
    {
      const std::lock_guard lock(t->mutex);
      t->stop = true;
    }
    t->wake.notify_one();
    if (t->thread.joinable()) t->thread.join();
  }
  threads_.clear();
}

void WriterThreads::Hand(WriteBuffer& buffer) {
  // Consecutive files take the threads in turn.
  Thread& t = *threads_[buffer.JobFile % threads_.size()];
  bool wake = false;
  {
    const std::lock_guard lock(t.mutex);
    // Never full: it has room for every buffer there is.
    t.ring[(t.head + t.count) % t.ring.size()] = &buffer;
    ++t.count;
    // A thread that waits is woken for a few buffers at a time (each wake-up costs more than a
    // write); whoever waits for the threads wakes them all first (Wake).
    wake = t.waiting && t.count >= kWakeBatch;
  }
  if (wake) t.wake.notify_one();
}

void WriterThreads::Wake() {
  for (auto& t : threads_) {
    bool wake = false;
    {
      const std::lock_guard lock(t->mutex);
      wake = t->waiting && t->count > 0;
    }
    if (wake) t->wake.notify_one();
  }
}

void WriterThreads::TakeDone(std::vector<WriteBuffer*>& done, bool wait) {
  if (wait) Wake();
  std::unique_lock lock(done_mutex_);
  if (wait) done_cv_.wait(lock, [&] { return !done_.empty(); });
  done.insert(done.end(), done_.begin(), done_.end());  // room reserved by the caller
  done_.clear();
}

void WriterThreads::CloseFiles() {
  // Nothing is queued: the threads wait, and their files can be closed from here.
  for (auto& t : threads_) t->open.clear();
}

void WriterThreads::Loop(Thread& t) {
  for (;;) {
    WriteBuffer* job = nullptr;
    {
      std::unique_lock lock(t.mutex);
      t.waiting = true;
      t.wake.wait(lock, [&] { return t.stop || t.count > 0; });
      t.waiting = false;
      if (t.count == 0) return;
      job = t.ring[t.head];
      t.head = (t.head + 1) % t.ring.size();
      --t.count;
    }
    Run(t, *job);
    {
      const std::lock_guard lock(done_mutex_);
      done_.push_back(job);  // never beyond its room: one place per buffer
    }
    done_cv_.notify_one();
  }
}

void WriterThreads::Run(Thread& t, WriteBuffer& job) const {
  auto found = t.open.find(job.JobFile);
  if (found != t.open.end() && !found->second.handle.IsOpen()) {
    // Its creation found a file of the name there: that file is someone else's.
    job.OpenError = static_cast<int>(std::errc::file_exists);
    job.Written = -1;
    return;
  }
  if (found == t.open.end()) {
    if (t.open.size() >= open_files_) {
      // The older half of the files held goes: a file in use is opened again at most once per
      // half a table's worth of other files.
      t.ages.clear();
      for (const auto& [file, open] : t.open) t.ages.emplace_back(open.used, file);
      const auto middle = t.ages.begin() + static_cast<std::ptrdiff_t>(t.ages.size() / 2);
      std::nth_element(t.ages.begin(), middle, t.ages.end());
      for (auto it = t.ages.begin(); it != middle; ++it) t.open.erase(it->second);
    }
    platform::ErrorCode error = 0;
    platform::FileHandle handle = platform::FileHandle::Open(
        job.PathText(),
        job.Create ? platform::OpenMode::CreateNewFile : platform::OpenMode::ReadWriteAlways,
        &error);
    if (!handle.IsOpen()) {
      job.OpenError = error != 0 ? error : EIO;
      job.Written = -1;
      if (job.Create && error == static_cast<int>(std::errc::file_exists)) {
        // Kept (and never closed as old), so that no later write goes into that file.
        try {
          t.open.try_emplace(job.JobFile).first->second.used = UINT64_MAX;
        } catch (const std::bad_alloc&) {
        }
      }
      return;
    }
    // Opened afresh shorter than the bytes written to it: it is not the file written.
    if (job.KnownEnd > 0) {
      const std::int64_t size = handle.Size();
      job.Removed = size >= 0 && static_cast<std::uint64_t>(size) < job.KnownEnd;
    }
    try {
      found = t.open.try_emplace(job.JobFile).first;
    } catch (const std::bad_alloc&) {  // written, and closed again
      job.Written = handle.WriteAt(job.Offset, std::span(job.Bytes.data(), job.Length));
      if (job.Written != static_cast<std::int64_t>(job.Length)) job.Error = handle.LastError();
      return;
    }
    found->second.handle = std::move(handle);
  }
  Thread::OpenFile& file = found->second;
  file.used = ++t.jobs;
  job.Written = file.handle.WriteAt(job.Offset, std::span(job.Bytes.data(), job.Length));
  if (job.Written != static_cast<std::int64_t>(job.Length)) job.Error = file.handle.LastError();
  if (job.CloseAfter) t.open.erase(found);
}

}  // namespace

std::unique_ptr<Writer> StartWriterThreads(std::size_t count, std::size_t buffers,
                                           std::size_t open_files) {
  if (count == 0) return nullptr;
  std::unique_ptr<WriterThreads> writer;
  try {
    writer = std::make_unique<WriterThreads>(buffers, open_files);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!writer->Start(count)) return nullptr;
  return writer;
}

}  // namespace orvanta::capture
