#pragma once  // Child processes for the end-to-end tests: started, signalled and reaped by PID.
              // Spawning and waiting are RunProcess.h's, so both kinds of child start alike.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"

namespace orvanta::test {

/// One child process; its stdout and stderr go to files. The destructor kills (SIGKILL) and
/// reaps a child that is still running, so no test leaves one behind.
class Process {
 public:
  Process(std::vector<std::string> argv, const std::filesystem::path& out,
          const std::filesystem::path& err)
      : out_(out), err_(err) {
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd >= 0 && err_fd >= 0) pid_ = detail::Spawn(std::move(argv), {}, out_fd, err_fd);
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
  }
  ~Process() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] bool Started() const { return pid_ > 0; }
  [[nodiscard]] pid_t Pid() const { return pid_; }
  void Signal(int signal_number) {
    if (pid_ > 0 && !exited_) kill(pid_, signal_number);
  }
  /// Waits for the end; the exit code, or 128 + the signal that ended it.
  int Wait() {
    if (pid_ <= 0) return -1;
    if (!exited_) {
      const int status = detail::WaitForExit(pid_);
      exited_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return code_;
  }
  /// True once the child has ended (reaping it).
  bool Exited() {
    if (exited_ || pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exited_;
  }
  /// Waits until stdout or stderr holds `text`; false when the child ends first or after
  /// `seconds` (a readiness wait, not a measurement).
  bool WaitForText(const std::string& text, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Out().find(text) != std::string::npos || Err().find(text) != std::string::npos) {
        return true;
      }
      if (Exited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  [[nodiscard]] std::string Out() const { return ReadText(out_); }
  [[nodiscard]] std::string Err() const { return ReadText(err_); }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
};

/// Runs a command to its end; returns the exit code (stdout and stderr into the given files).
inline int RunToEnd(std::vector<std::string> argv, const std::filesystem::path& out,
                    const std::filesystem::path& err) {
  Process p(std::move(argv), out, err);
  return p.Wait();
}

}  // namespace orvanta::test
