#pragma once  // Child processes for tests: run a program (never through a shell) and collect its
              // exit status and output, or start one in the background and end it by its PID.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace orvanta::test {

/// Environment changes: a value sets the variable, none removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ProcessResult {
  bool Started = false;
  bool Exited = false;  // false: ended by a signal
  int ExitCode = -1;
  int Signal = 0;
  std::string Stdout;
  std::string Stderr;
};

namespace detail {

inline std::vector<std::string> BuildEnvironment(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const auto& change : changes) changed = changed || change.first == name;
    if (!changed) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

inline std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Spawns argv[0] (searched in PATH) with stdout and stderr on the given descriptors (-1: the
// test's own) and stdin from /dev/null. Returns the PID, or -1.
inline pid_t Spawn(std::vector<std::string> argv, const EnvChanges& changes, int out_fd,
                   int err_fd) {
  std::vector<std::string> env = BuildEnvironment(changes);
  std::vector<char*> arg_pointers = Pointers(argv);
  std::vector<char*> env_pointers = Pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, arg_pointers[0], &actions, nullptr, arg_pointers.data(),
                              env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for the child to end (retrying when a signal interrupts the wait); its wait status.
inline int WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

inline void Fill(ProcessResult& result, int status) {
  result.Exited = WIFEXITED(status);
  result.ExitCode = result.Exited ? WEXITSTATUS(status) : -1;
  result.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace detail

/// Runs the program to its end, collecting what it writes to stdout and stderr.
inline ProcessResult RunProcess(const std::vector<std::string>& argv,
                                const EnvChanges& changes = {}) {
  ProcessResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  const pid_t pid = detail::Spawn(argv, changes, out_pipe[1], err_pipe[1]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid > 0) {
    result.Started = true;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.Stdout, &result.Stderr};
    int open_count = 2;
    while (open_count > 0) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
    detail::Fill(result, detail::WaitForExit(pid));
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  return result;
}

/// A program running in the background; ended by its PID (SIGTERM, then waited for) when the
/// object goes, unless it ended before.
class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  /// Starts the program with its stdout on a pipe (ReadLine) and its stderr on the test's own.
  bool Start(const std::vector<std::string>& argv, const EnvChanges& changes = {}) {
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
    pid_ = detail::Spawn(argv, changes, out_pipe[1], -1);
    close(out_pipe[1]);
    out_fd_ = out_pipe[0];
    return pid_ > 0;
  }
  ~BackgroundProcess() { Stop(); }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  /// One line of the program's stdout, without its newline; none at the end of its output.
  std::optional<std::string> ReadLine() {
    std::string line;
    char c = 0;
    while (true) {
      const ssize_t n = read(out_fd_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
      if (c == '\n') return line;
      line.push_back(c);
    }
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      detail::WaitForExit(pid_);
      pid_ = -1;
    }
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
  }
  [[nodiscard]] pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
};

}  // namespace orvanta::test
