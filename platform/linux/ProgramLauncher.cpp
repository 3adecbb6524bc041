#include "platform/ProgramLauncher.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "util/Ascii.h"

namespace orvanta::platform {
namespace {

// The securebits that keep uid 0 from gaining capabilities at exec, locked so that the program
// cannot clear them (linux/securebits.h; spelt out because that header is not C++-clean).
constexpr unsigned long kNoRootBits = (1ul << 0) | (1ul << 1)     // NOROOT, locked
                                      | (1ul << 2) | (1ul << 3)   // NO_SETUID_FIXUP, locked
                                      | (1ul << 6) | (1ul << 7);  // NO_CAP_AMBIENT_RAISE, locked

// A user id in decimal, nothing else; false for anything else.
bool ParseId(const char* text, std::uint32_t& out) {
  if (text == nullptr) return false;
  std::string_view rest(text);
  std::uint64_t value = 0;
  if (!util::TakeDecimal(rest, value, 10) || !rest.empty() || value > 0xFFFFFFFEu) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

void FillFromDatabase(LaunchUser& user, bool with_primary_group) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(user.Uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    user.Name = std::to_string(user.Uid);
    return;
  }
  user.Name = entry.pw_name;
  user.Home = entry.pw_dir != nullptr ? entry.pw_dir : "";
  if (with_primary_group) user.Gid = entry.pw_gid;
  int count = 32;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (getgrouplist(entry.pw_name, user.Gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(entry.pw_name, user.Gid, groups.data(), &count) < 0) count = 0;
  }
  groups.resize(static_cast<std::size_t>(count));
  user.Groups.assign(groups.begin(), groups.end());
}

// Where `name` is found in `path_list` (colon-separated; an empty entry is the current
// folder): the first regular file that the user may execute, else the first file by that
// name (so that its exec gives the reason). Empty when there is none.
std::string FindInPath(const std::string& name, std::string_view path_list) {
  std::vector<std::string> not_executable;
  while (true) {
    const std::size_t colon = path_list.find(':');
    const std::string_view folder = path_list.substr(0, colon);
    std::string candidate(folder.empty() ? std::string_view(".") : folder);
    candidate.append("/").append(name);
    struct stat facts {};
    if (stat(candidate.c_str(), &facts) == 0 && S_ISREG(facts.st_mode)) {
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      not_executable.push_back(candidate);
    }
    if (colon == std::string_view::npos) break;
    path_list.remove_prefix(colon + 1);
  }
  return not_executable.empty() ? std::string() : not_executable.front();
}

// Writes errno to `report` and ends the child as a failed exec does.
[[noreturn]] void ReportAndExit(int report) {
  const int error = errno;
  static_cast<void>(write(report, &error, sizeof error));
  _exit(127);
}

// The child's own part between fork and exec: only calls that are safe after a fork of a
// threaded process. Writes the errno of the first failure to `report` and ends.
// `gate` (-1: none) is read once before the exec: a byte lets it go on, the end of the pipe
// (the recorder gave up) ends the child.
[[noreturn]] void StartChild(const LaunchUser& user, const std::vector<gid_t>& groups,
                             const char* path, char* const* argv, char* const* envp, int report,
                             int gate) {
  // The recorder's signal handlers and mask are its own: the program starts with the defaults.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP) signal(signal_number, SIG_DFL);
  }
  // No descriptor but the standard streams, the report and the gate (both close-on-exec)
  // reaches the program: they move to 3 and 4 (each out of the other's way first).
  const auto move_to = [&](int& fd, int target) {
    if (fd < 0 || fd == target) return;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, target);  // the lowest free from `target`
    if (moved < 0) ReportAndExit(report);
    if (moved != target) {
      if (dup3(moved, target, O_CLOEXEC) < 0) ReportAndExit(report);
      close(moved);
    }
    fd = target;
  };
  if (gate == 3) {
    const int moved = fcntl(gate, F_DUPFD_CLOEXEC, 5);
    if (moved < 0) ReportAndExit(report);
    gate = moved;
  }
  move_to(report, 3);
  move_to(gate, 4);
  const unsigned first_closed = gate >= 0 ? 5u : 4u;
  if (syscall(SYS_close_range, first_closed, ~0u, 0u) != 0) {
    for (int fd = static_cast<int>(first_closed); fd < 65536; ++fd) close(fd);
  }
  if (user.Switches) {
    if (setgroups(groups.size(), groups.data()) != 0) ReportAndExit(report);
    if (setresgid(user.Gid, user.Gid, user.Gid) != 0) ReportAndExit(report);
    if (setresuid(user.Uid, user.Uid, user.Uid) != 0) ReportAndExit(report);
  } else if (geteuid() == 0 || getuid() == 0) {
    // Root for root: uid 0 keeps its id but gains nothing at exec.
    if (prctl(PR_SET_SECUREBITS, kNoRootBits, 0, 0, 0) != 0) ReportAndExit(report);
  }
  // Every set empty: the ambient set, then effective, permitted and inheritable at once.
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
    ReportAndExit(report);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capset, &header, data) != 0) ReportAndExit(report);
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ReportAndExit(report);
  if (gate >= 0) {
    char go = 0;
    ssize_t got = 0;
    do {
      got = read(gate, &go, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) _exit(127);
    close(gate);
  }
  execve(path, argv, envp);
  ReportAndExit(report);
}

// What the report pipe says once the exec happened (its end: Started) or failed (an errno).
LaunchResult ReadReport(int report, std::string& why) {
  int error = 0;
  ssize_t got = 0;
  do {
    got = read(report, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof error)) return LaunchResult::Started;
  why = std::strerror(error);
  return error == ENOENT ? LaunchResult::NotFound : LaunchResult::Failed;
}

class SystemProgram final : public LaunchedProgram {
 public:
  SystemProgram(pid_t pid, int exit_descriptor, int report, int gate)
      : pid_(pid), exit_descriptor_(exit_descriptor), report_(report), gate_(gate) {}
  ~SystemProgram() override {
    if (exit_descriptor_ >= 0) close(exit_descriptor_);
    if (report_ >= 0) close(report_);
    if (gate_ >= 0) close(gate_);  // a held child never released ends
  }
  SystemProgram(const SystemProgram&) = delete;
  SystemProgram& operator=(const SystemProgram&) = delete;

  std::uint32_t Pid() const override { return static_cast<std::uint32_t>(pid_); }
  int ExitDescriptor() const override { return exit_descriptor_; }
  bool Finished(ProgramExit& out) override {
    if (!ended_) {
      int status = 0;
      const pid_t reaped = waitpid(pid_, &status, WNOHANG);
      if (reaped != pid_) return false;
      ended_ = true;
      exit_.Signalled = WIFSIGNALED(status);
      exit_.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
      exit_.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    out = exit_;
    return true;
  }
  void Terminate() override { Send(SIGTERM); }
  void Kill() override { Send(SIGKILL); }
  LaunchResult Release(std::string& why) override {
    if (gate_ >= 0) {
      const char go = 1;
      ssize_t put = 0;
      do {
        put = send(gate_, &go, 1, MSG_NOSIGNAL);
      } while (put < 0 && errno == EINTR);
      close(gate_);
      gate_ = -1;
    }
    if (report_ < 0) {
      why = why_;
      return result_;
    }
    result_ = ReadReport(report_, why);
    why_ = why;
    close(report_);
    report_ = -1;
    return result_;
  }

 private:
  void Send(int signal_number) {
    // Not yet reaped, the pid is still the program's (or its zombie's): never another's.
    if (!ended_) kill(pid_, signal_number);
  }

  pid_t pid_;
  int exit_descriptor_;
  int report_;  // -1 once read
  int gate_;    // -1 once released, or for a start not held
  LaunchResult result_ = LaunchResult::Started;
  std::string why_;
  bool ended_ = false;
  ProgramExit exit_;
};

class SystemLauncher final : public ProgramLauncher {
 public:
  LaunchResult Launch(const LaunchRequest& request, std::unique_ptr<LaunchedProgram>& out,
                      std::string& why) override {
    // Everything the child needs is made before the fork.
    std::vector<std::string> environment;
    auto replaced = [&](std::string_view entry) {
      const std::string_view name = entry.substr(0, entry.find('='));
      for (const auto& [key, value] : request.Environment)
        if (key == name) return true;
      if (request.User.Switches && (name == "HOME" || name == "USER" || name == "LOGNAME"))
        return true;
      return false;
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!replaced(*entry)) environment.emplace_back(*entry);
    }
    if (request.User.Switches) {
      if (!request.User.Home.empty()) environment.push_back("HOME=" + request.User.Home);
      environment.push_back("USER=" + request.User.Name);
      environment.push_back("LOGNAME=" + request.User.Name);
    }
    std::string path_list = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& [key, value] : request.Environment) environment.push_back(key + "=" + value);
    for (const std::string& entry : environment) {
      if (entry.rfind("PATH=", 0) == 0) path_list = entry.substr(5);
    }
    const std::string path = request.Program.find('/') != std::string::npos
                                 ? request.Program
                                 : FindInPath(request.Program, path_list);
    struct stat facts {};
    if (path.empty() || stat(path.c_str(), &facts) != 0) {
      why = request.Program.find('/') != std::string::npos ? "no such file" : "not found in PATH";
      return LaunchResult::NotFound;
    }

    std::vector<char*> argv;
    std::string name = request.Program;
    argv.push_back(name.data());
    std::vector<std::string> arguments = request.Arguments;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::vector<gid_t> groups(request.User.Groups.begin(), request.User.Groups.end());

    int report[2] = {-1, -1};
    int gate[2] = {-1, -1};
    // The gate is a socket pair, so that releasing a child that has died meanwhile gives an
    // error (EPIPE without a signal), not a SIGPIPE.
    if (pipe2(report, O_CLOEXEC) != 0 ||
        (request.Held && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gate) != 0)) {
      why = std::strerror(errno);
      for (int fd : {report[0], report[1], gate[0], gate[1]})
        if (fd >= 0) close(fd);
      return LaunchResult::Failed;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      why = std::strerror(errno);
      for (int fd : {report[0], report[1], gate[0], gate[1]})
        if (fd >= 0) close(fd);
      return LaunchResult::Failed;
    }
    if (pid == 0) {
      close(report[0]);
      if (gate[1] >= 0) close(gate[1]);
      StartChild(request.User, groups, path.c_str(), argv.data(), envp.data(), report[1], gate[0]);
    }
    close(report[1]);
    if (gate[0] >= 0) close(gate[0]);
    const int exit_descriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    auto program = std::make_unique<SystemProgram>(pid, exit_descriptor, report[0], gate[1]);
    if (!request.Held) {
      // The report pipe closes at the exec (nothing read) or carries the errno of a failure.
      const LaunchResult result = program->Release(why);
      if (result != LaunchResult::Started) {
        // The child ends right after its report (status 127).
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return result;
      }
    }
    out = std::move(program);
    return LaunchResult::Started;
  }
};

}  // namespace

LaunchUser RunAsInvokingUser(const char* sudo_uid, const char* sudo_gid) {
  LaunchUser user;
  const uid_t real = getuid();
  std::uint32_t uid = 0;
  if (real == 0 && ParseId(sudo_uid, uid) && uid != 0) {
    user.Uid = uid;
    user.Switches = true;
    std::uint32_t gid = 0;
    const bool has_gid = ParseId(sudo_gid, gid);
    user.Gid = gid;
    FillFromDatabase(user, !has_gid);
    return user;
  }
  user.Uid = static_cast<std::uint32_t>(real);
  user.Gid = static_cast<std::uint32_t>(getgid());
  FillFromDatabase(user, false);
  user.Groups.clear();  // the recorder's own groups stay: it does not switch
  return user;
}

std::string ProgramExit::Text() const {
  if (!Signalled) return "exited with status " + std::to_string(Code);
  const char* name = sigdescr_np(Signal);
  return "ended by signal " + std::to_string(Signal) +
         (name != nullptr ? std::string(" (") + name + ")" : std::string());
}

std::unique_ptr<ProgramLauncher> OpenProgramLauncher() {
  return std::make_unique<SystemLauncher>();
}

bool AdoptOrphans() {
  return prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

}  // namespace orvanta::platform
