// The system's launcher with a probe program of the test's own (launch_probe.cpp): who it runs
// as, which rights, descriptors, arguments and variables it gets, how its end is told.

#include "platform/ProgramLauncher.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The probe's output as its lines, and each line's first word to the rest.
struct ProbeOutput {
  std::vector<std::string> lines;
  std::map<std::string, std::string> first;  // first line of each word
  std::vector<std::string> args;

  [[nodiscard]] std::string Status(const std::string& name) const {
    const auto found = first.find(name + ":");
    if (found == first.end()) return "missing";
    return found->second.substr(found->second.find_first_not_of(" \t"));
  }
};

ProbeOutput ReadProbe(const fs::path& path) {
  ProbeOutput out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    out.lines.push_back(line);
    const std::size_t space = line.find_first_of(" \t");
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "arg") out.args.push_back(rest);
    out.first.emplace(word, rest);
  }
  return out;
}

// The test's standard input and output replaced by files while a program is started, so that
// the program's (passed through) are those files.
class RedirectedStreams {
 public:
  RedirectedStreams(const fs::path& in, const fs::path& out) {
    saved_in_ = dup(0);
    saved_out_ = dup(1);
    std::fflush(stdout);
    const int in_fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    close(in_fd);
    close(out_fd);
  }
  ~RedirectedStreams() {
    dup2(saved_in_, 0);
    dup2(saved_out_, 1);
    close(saved_in_);
    close(saved_out_);
  }
  RedirectedStreams(const RedirectedStreams&) = delete;
  RedirectedStreams& operator=(const RedirectedStreams&) = delete;

 private:
  int saved_in_ = -1;
  int saved_out_ = -1;
};

// The test process given CAP_NET_RAW in its inheritable and ambient sets, as a recorder
// started by a service manager with AmbientCapabilities=CAP_NET_RAW holds it; the sets before
// come back with the object.
class AmbientNetRaw {
 public:
  AmbientNetRaw() {
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct raised[_LINUX_CAPABILITY_U32S_3];
    std::copy(std::begin(saved_), std::end(saved_), std::begin(raised));
    raised[0].inheritable |= 1u << CAP_NET_RAW;
    held_ = syscall(SYS_capset, &header_, raised) == 0 &&
            prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_RAW, 0, 0) == 0;
  }
  ~AmbientNetRaw() {
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    syscall(SYS_capset, &header_, saved_);
  }
  AmbientNetRaw(const AmbientNetRaw&) = delete;
  AmbientNetRaw& operator=(const AmbientNetRaw&) = delete;
  [[nodiscard]] bool Held() const { return held_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3]{};
  bool held_ = false;
};

bool WaitForEnd(LaunchedProgram& program, ProgramExit& exit) {
  for (int i = 0; i < 1000; ++i) {
    if (program.Finished(exit)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ProgramLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(dir_.Path() / "in.txt") << "typed by the user\n"; }

  // Starts the probe with `arguments` (after its exit status) as `user`, waits for its end.
  ProbeOutput RunProbe(const LaunchUser& user, std::vector<std::string> arguments,
                       ProgramExit& exit, int status = 0) {
    arguments.insert(arguments.begin(), std::to_string(status));
    LaunchRequest request{ORVANTA_LAUNCH_PROBE, arguments, {{"SSLKEYLOGFILE", "/k/log"}}, user};
    std::unique_ptr<LaunchedProgram> program;
    std::string why;
    {
      RedirectedStreams streams(dir_.Path() / "in.txt", dir_.Path() / "out.txt");
      EXPECT_EQ(launcher_->Launch(request, program, why), LaunchResult::Started) << why;
    }
    if (!program) return {};
    EXPECT_GT(program->Pid(), 0u);
    EXPECT_TRUE(WaitForEnd(*program, exit));
    return ReadProbe(dir_.Path() / "out.txt");
  }

  TempDir dir_;
  std::unique_ptr<ProgramLauncher> launcher_ = OpenProgramLauncher();
};

// Whoever it runs as, the program holds no capability, cannot gain one, and gets the
// recorder's streams and environment plus its key log, and no other descriptor.
TEST_F(ProgramLauncherTest, TheProgramHoldsNoCapabilityAndOnlyTheStandardStreams) {
  struct Case {
    const char* name;
    const char* sudo_uid;
    const char* sudo_gid;
    bool needs_root;
    std::uint32_t uid;  // expected; kOwn: the test's own
    bool ambient;       // the recorder holds CAP_NET_RAW in its inheritable and ambient sets
  };
  constexpr std::uint32_t kOwn = 0xFFFFFFFF;
  const Case kCases[] = {
      {"own_user", nullptr, nullptr, false, kOwn, false},
      {"root_through_sudo_for_nobody", "65534", "65534", true, 65534, false},
      {"sudo_uid_0_stays_root", "0", "0", true, 0, false},
      {"sudo_uid_not_a_number", "65534x", "1", true, 0, false},
      {"root_holding_ambient_net_raw", nullptr, nullptr, true, 0, true},
      {"root_holding_ambient_net_raw_for_nobody", "65534", "65534", true, 65534, true},
  };
  // A descriptor of the recorder's that is not close-on-exec must not reach the program.
  const int leaked = open("/dev/null", O_RDONLY);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) {
      std::printf("skipped %s: needs root\n", c.name);
      continue;
    }
    const LaunchUser user = RunAsInvokingUser(c.sudo_uid, c.sudo_gid);
    const std::uint32_t uid = c.uid == kOwn ? getuid() : c.uid;
    EXPECT_EQ(user.Uid, uid);
    EXPECT_EQ(user.Switches, uid != getuid());
    ProgramExit exit;
    std::optional<AmbientNetRaw> ambient;
    if (c.ambient) {
      ambient.emplace();
      ASSERT_TRUE(ambient->Held());
    }
    const ProbeOutput out = RunProbe(user, {}, exit);
    ambient.reset();
    const std::string id = std::to_string(uid);
    EXPECT_EQ(out.first.count("uid") ? out.first.at("uid") : "", id + " " + id + " " + id);
    if (user.Switches) {
      const std::string gid = std::to_string(user.Gid);
      EXPECT_EQ(out.first.count("gid") ? out.first.at("gid") : "", gid + " " + gid + " " + gid);
      EXPECT_EQ(out.first.count("env") ? 1u : 0u, 1u);
      EXPECT_NE(std::find(out.lines.begin(), out.lines.end(), "env USER=" + user.Name),
                out.lines.end());
    }
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
      SCOPED_TRACE(set);
      EXPECT_EQ(out.Status(set), "0000000000000000");
    }
    EXPECT_EQ(out.Status("NoNewPrivs"), "1");
    EXPECT_EQ(out.first.count("fds") ? out.first.at("fds") : "", "0 1 2");
    EXPECT_NE(std::find(out.lines.begin(), out.lines.end(), "env SSLKEYLOGFILE=/k/log"),
              out.lines.end());
    EXPECT_NE(std::find(out.lines.begin(), out.lines.end(), "in typed by the user"),
              out.lines.end());
    EXPECT_FALSE(exit.Signalled);
    EXPECT_EQ(exit.Code, 0);
  }
  close(leaked);
}

// No shell comes between: what a shell would expand reaches the program as it was written.
TEST_F(ProgramLauncherTest, ArgumentsArePassedAsTheyAre) {
  const std::vector<std::string> arguments = {"two words", "$(touch x)", "*", "'q'", "", "a;b|c"};
  ProgramExit exit;
  const ProbeOutput out = RunProbe(RunAsInvokingUser(nullptr, nullptr), arguments, exit);
  EXPECT_EQ(out.args, arguments);
  EXPECT_FALSE(fs::exists(dir_.Path() / "x"));
  EXPECT_FALSE(fs::exists("x"));
}

TEST_F(ProgramLauncherTest, TheEndIsToldByItsDescriptorWithItsStatusOrSignal) {
  const LaunchUser user = RunAsInvokingUser(nullptr, nullptr);
  {
    SCOPED_TRACE("exit status 3");
    ProgramExit exit;
    static_cast<void>(RunProbe(user, {}, exit, 3));
    EXPECT_FALSE(exit.Signalled);
    EXPECT_EQ(exit.Code, 3);
    EXPECT_EQ(exit.Text(), "exited with status 3");
  }
  SCOPED_TRACE("ended by SIGTERM");
  LaunchRequest request{ORVANTA_LAUNCH_PROBE, {"0", "sleep"}, {}, user};
  std::unique_ptr<LaunchedProgram> program;
  std::string why;
  {
    RedirectedStreams streams(dir_.Path() / "in.txt", dir_.Path() / "out.txt");
    ASSERT_EQ(launcher_->Launch(request, program, why), LaunchResult::Started) << why;
  }
  ASSERT_GE(program->ExitDescriptor(), 0);
  pollfd ready{program->ExitDescriptor(), POLLIN, 0};
  EXPECT_EQ(poll(&ready, 1, 200), 0);  // still running
  ProgramExit exit;
  EXPECT_FALSE(program->Finished(exit));
  program->Terminate();
  EXPECT_EQ(poll(&ready, 1, 10000), 1);
  ASSERT_TRUE(WaitForEnd(*program, exit));
  EXPECT_TRUE(exit.Signalled);
  EXPECT_EQ(exit.Signal, SIGTERM);
  EXPECT_EQ(exit.Text(), "ended by signal 15 (Terminated)");
  program->Kill();  // after the end: nothing, and the same answer
  ProgramExit again;
  EXPECT_TRUE(program->Finished(again));
  EXPECT_EQ(again.Signal, SIGTERM);
}

// A held start makes the process (its pid known) and runs nothing until Release.
TEST_F(ProgramLauncherTest, AHeldStartRunsTheProgramOnlyAtItsRelease) {
  LaunchRequest request{ORVANTA_LAUNCH_PROBE, {"5"}, {}, RunAsInvokingUser(nullptr, nullptr)};
  request.Held = true;
  std::unique_ptr<LaunchedProgram> program;
  std::string why;
  {
    RedirectedStreams streams(dir_.Path() / "in.txt", dir_.Path() / "out.txt");
    ASSERT_EQ(launcher_->Launch(request, program, why), LaunchResult::Started) << why;
  }
  ASSERT_GT(program->Pid(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ProgramExit exit;
  EXPECT_FALSE(program->Finished(exit));
  EXPECT_EQ(fs::file_size(dir_.Path() / "out.txt"), 0u);
  EXPECT_EQ(program->Release(why), LaunchResult::Started) << why;
  ASSERT_TRUE(WaitForEnd(*program, exit));
  EXPECT_EQ(exit.Code, 5);
  EXPECT_FALSE(ReadProbe(dir_.Path() / "out.txt").lines.empty());

  SCOPED_TRACE("a held start never released ends with its object");
  std::unique_ptr<LaunchedProgram> dropped;
  ASSERT_EQ(launcher_->Launch(request, dropped, why), LaunchResult::Started) << why;
  const pid_t pid = static_cast<pid_t>(dropped->Pid());
  const int descriptor = dup(dropped->ExitDescriptor());
  dropped.reset();
  pollfd ready{descriptor, POLLIN, 0};
  EXPECT_EQ(poll(&ready, 1, 10000), 1);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 127);
  close(descriptor);
}

TEST_F(ProgramLauncherTest, AProgramThatCannotStartSaysWhy) {
  std::ofstream(dir_.Path() / "not-executable") << "data\n";
  struct Case {
    const char* name;
    std::string program;
    LaunchResult result;
    const char* why;
  };
  const Case kCases[] = {
      {"name_not_in_path", "orvanta-no-such-program", LaunchResult::NotFound, "not found in PATH"},
      {"path_to_nothing", (dir_.Path() / "missing").string(), LaunchResult::NotFound,
       "no such file"},
      {"not_executable", (dir_.Path() / "not-executable").string(), LaunchResult::Failed,
       "Permission denied"},
      {"a_folder", dir_.Path().string(), LaunchResult::Failed, "Permission denied"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) != "name_not_in_path" && geteuid() == 0) {
      // Root may read anything but exec only what has an execute bit: the same answer.
    }
    LaunchRequest request{c.program, {}, {}, RunAsInvokingUser(nullptr, nullptr)};
    std::unique_ptr<LaunchedProgram> program;
    std::string why;
    EXPECT_EQ(launcher_->Launch(request, program, why), c.result);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(program, nullptr);
  }
}

// A name is looked up in the PATH the program gets, not the recorder's.
TEST_F(ProgramLauncherTest, ANameIsFoundInTheProgramsPath) {
  fs::create_directory(dir_.Path() / "bin");
  fs::copy_file(ORVANTA_LAUNCH_PROBE, dir_.Path() / "bin" / "probe-by-name");
  LaunchRequest request{"probe-by-name",
                        {"4"},
                        {{"PATH", "/nonexistent:" + (dir_.Path() / "bin").string()}},
                        RunAsInvokingUser(nullptr, nullptr)};
  std::unique_ptr<LaunchedProgram> program;
  std::string why;
  {
    RedirectedStreams streams(dir_.Path() / "in.txt", dir_.Path() / "out.txt");
    ASSERT_EQ(launcher_->Launch(request, program, why), LaunchResult::Started) << why;
  }
  ProgramExit exit;
  ASSERT_TRUE(WaitForEnd(*program, exit));
  EXPECT_EQ(exit.Code, 4);
}

}  // namespace
}  // namespace orvanta::platform
