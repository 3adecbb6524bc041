#pragma once  // Starting a program for the user (`orvanta-cli run`, the GUI's browser button): as
              // the invoking user, without any capability, never through a shell.

// The recorder holds CAP_NET_RAW (or runs as root); the program it starts for the user must
// not. The launcher starts it as the invoking user (RunAsInvokingUser) with every capability
// set empty (effective, permitted, inheritable, ambient) and no_new_privs set, so that no
// later exec can gain one back; with the recorder's environment plus the variables asked for;
// with the recorder's standard streams and no other descriptor; with its arguments as given.
//
//   auto launcher = platform::OpenProgramLauncher();
//   platform::LaunchRequest request{"curl", {"-O", url}, {{"SSLKEYLOGFILE", path}}, user};
//   std::unique_ptr<platform::LaunchedProgram> program;
//   if (launcher->Launch(request, program, why) != platform::LaunchResult::Started) ...
//   // later: watch program->ExitDescriptor(), then program->Finished(status)

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::platform {

/// Who a launched program runs as.
struct LaunchUser {
  std::uint32_t Uid = 0;
  std::uint32_t Gid = 0;
  /// The user's supplementary groups (getgrouplist); replaces the recorder's when it may.
  std::vector<std::uint32_t> Groups;
  std::string Name;  // the user name; USER and LOGNAME when the recorder runs as another user
  std::string Home;  // HOME when the recorder runs as another user; empty: left as it is
  /// True when the recorder switches to this user (it runs as root for a user of sudo); false
  /// when the program runs as the recorder's own real user.
  bool Switches = false;
};

/// The user the program runs as, decided from the recorder's real uid and the sudo variables
/// (`sudo_uid`, `sudo_gid`: their values, nullptr when unset):
///   - an ordinary user (a recorder given CAP_NET_RAW by setcap): that user;
///   - root started by sudo (SUDO_UID a number other than 0): the user of SUDO_UID, in the
///     group of SUDO_GID (the user's own primary group when SUDO_GID is not a number);
///   - root otherwise (a root shell, a service): root, and the program still holds no
///     capability (it is root's files the program may reach, not the system's rights).
/// The user's name, home and groups come from the user database; a uid without an entry
/// keeps its number as the name, no home and no supplementary group.
[[nodiscard]] LaunchUser RunAsInvokingUser(const char* sudo_uid, const char* sudo_gid);

struct LaunchRequest {
  /// A path (holding a "/"), or a name looked up in the PATH the program gets.
  std::string Program;
  /// The arguments after the program's name, each passed as it is.
  std::vector<std::string> Arguments;
  /// Variables set for the program, replacing the recorder's of the same name.
  std::vector<std::pair<std::string, std::string>> Environment;
  LaunchUser User;
  /// True: the process is made (its pid known, its rights already dropped) but holds before
  /// the program's exec until Release, so that the caller can watch the pid before the
  /// program makes its first connection.
  bool Held = false;
};

enum class [[nodiscard]] LaunchResult{
    Started,   // `out` holds the program
    NotFound,  // no such program (not in PATH, or the path names no file)
    Failed,    // it could not be started (`why` says why: not executable, rights, limits)
};

/// How a program ended.
struct ProgramExit {
  bool Signalled = false;  // ended by a signal (Signal); otherwise it exited with Code
  int Code = 0;
  int Signal = 0;

  /// "exited with status 0", "ended by signal 15 (Terminated)".
  [[nodiscard]] std::string Text() const;
};

/// A started program. The object does not end the program; the destructor of one still
/// running leaves it running (reaped by no one until it ends, then by the system's init or the
/// recorder's subreaper).
class LaunchedProgram {
 public:
  virtual ~LaunchedProgram() = default;
  [[nodiscard]] virtual std::uint32_t Pid() const = 0;
  /// A descriptor that turns readable once the program has ended (for a ReadinessWatch);
  /// -1 when there is none (then Finished is to be polled).
  [[nodiscard]] virtual int ExitDescriptor() const = 0;
  /// True once the program has ended, with how in `out` (the first call that sees the end
  /// reaps it; later calls give the same). Never waits.
  virtual bool Finished(ProgramExit& out) = 0;
  /// Asks the program to end (SIGTERM); nothing once it has ended.
  virtual void Terminate() = 0;
  /// Ends it at once (SIGKILL); nothing once it has ended.
  virtual void Kill() = 0;
  /// A held start (LaunchRequest::Held) goes on to the program's exec. Started once the
  /// program runs; NotFound or Failed (with `why`) when its exec failed (then it has ended
  /// with status 127). Started at once for a start that was not held, and on later calls.
  virtual LaunchResult Release(std::string& why) = 0;
};

class ProgramLauncher {
 public:
  virtual ~ProgramLauncher() = default;
  /// Starts the program (or its held process); on NotFound and Failed, `why` holds the reason
  /// in a few words.
  virtual LaunchResult Launch(const LaunchRequest& request, std::unique_ptr<LaunchedProgram>& out,
                              std::string& why) = 0;
};

/// The system's launcher.
std::unique_ptr<ProgramLauncher> OpenProgramLauncher();

/// Makes this process the reaper of its descendants that lose their parent, so that a
/// launched program's children stay in its process tree (a browser's helpers, a daemonising
/// client) rather than pass to the system's init. False when the system refuses.
bool AdoptOrphans();

}  // namespace orvanta::platform
