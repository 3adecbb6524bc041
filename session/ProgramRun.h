#pragma once  // A capture that runs a program (`orvanta-cli run`, the GUI's browser button): the
              // program's own key log, its start without the recorder's rights, the inputs
              // that keep the capture to its process tree, and its end.

// The order of a run:
//
//   session::ProgramRun run(launcher);
//   if (std::string problem = run.Prepare(request); !problem.empty()) ...  // the key log
//   if (std::string problem = run.Launch(); !problem.empty()) ...   // its process, held
//   run.AddTo(inputs);          // the key log to follow, the process tree to record
//   ... start the capture ...
//   if (std::string problem = run.Release(); !problem.empty()) ...  // the program runs
//   ... capture until run.Ended() or a stop asked for ...
//   for (const std::string& line : run.Finish(kGraceMs)) ...        // the summary's lines
//
// The key log and the program's process (its rights dropped, its pid known) are made before
// the capture starts, so that the capture follows the key log and knows the pid from its
// start; the program itself runs only after the capture started, so its first connection is
// seen whole.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PrivateKeyLog.h"
#include "platform/ProcessFamily.h"
#include "platform/ProgramLauncher.h"
#include "session/CaptureInputs.h"

namespace orvanta::session {

/// A program and its arguments.
struct ProgramCommand {
  std::string Program;
  std::vector<std::string> Arguments;
};

/// The browser that the GUI's "Start a browser" runs, from the setting BrowserCommand (UTF-8):
/// words separated by blanks, a word in double quotes holding blanks as they are
/// ("\"/opt/My Browser/browser\" --incognito"); no other quoting, no shell. An empty setting
/// (or one of blanks only) gives kDefaultBrowser.
[[nodiscard]] ProgramCommand BrowserCommandOf(std::string_view setting);
/// The system's default browser: the alternative the system points at the browser its user
/// chose.
inline constexpr std::string_view kDefaultBrowser = "x-www-browser";

/// How long after its start a browser that ends with status 0 having written no key is taken
/// to have handed its address to an instance already running.
inline constexpr std::uint32_t kHandOverMs = 10000;

/// Whether the program ignored its key log: it wrote not a byte into it (`key_log_bytes`)
/// although it made TLS connections (`tls_connections`, the encrypted connections the capture
/// saw of it), or it ended at once (`handed_over`: ended by itself with status 0 within
/// kHandOverMs, as a browser does that hands the address to its running instance).
[[nodiscard]] bool KeyLogIgnored(std::uint64_t tls_connections, std::int64_t key_log_bytes,
                                 bool handed_over);
/// The CLI's line for it: "PROGRAM wrote no TLS key: a browser that is already running ignores
/// a new key log; close all browser windows first, or give a separate profile (chromium
/// --user-data-dir=DIR, firefox --profile DIR)".
[[nodiscard]] std::string KeyLogIgnoredText(std::string_view program);

struct ProgramRunRequest {
  std::string Program;                 // as the user gave it
  std::vector<std::string> Arguments;  // after it, as given
  platform::LaunchUser User;
  /// --keep-keylog: where the key log goes at the end; empty: it is removed.
  std::string KeepKeyLog;
  /// XDG_RUNTIME_DIR's value (nullptr when unset) and the folder used otherwise.
  const char* RuntimeFolder = nullptr;
  std::string TemporaryFolder = "/tmp";
};

class ProgramRun {
 public:
  explicit ProgramRun(platform::ProgramLauncher& launcher) : launcher_(launcher) {}
  /// A program still running is ended (as Finish does, without grace), and the key log goes.
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  /// Makes the key log; the message why it cannot be made ("cannot make the key log in /tmp:
  /// REASON"), or why the file to keep it in will not do, or empty.
  [[nodiscard]] std::string Prepare(const ProgramRunRequest& request);
  /// Makes the program's process, held before its exec, with SSLKEYLOGFILE naming the key
  /// log; the message why it cannot ("cannot start PROGRAM: not found in PATH"), or empty.
  [[nodiscard]] std::string Launch();
  /// The key log as the inputs' only key log, and the program's process tree as the processes
  /// to record (the recorder's adopted orphans too, when it is their reaper).
  void AddTo(CaptureInputs& inputs) const;
  /// Lets the held program run; the message why its exec failed, or empty.
  [[nodiscard]] std::string Release();

  [[nodiscard]] const std::string& KeyLogPath() const { return key_log_.Path(); }
  /// The program's pid; 0 before it started.
  [[nodiscard]] std::uint32_t Pid() const { return program_ ? program_->Pid() : 0; }
  /// The descriptor that turns readable when the program ends; -1 when there is none (then
  /// Ended is to be polled).
  [[nodiscard]] int ExitDescriptor() const { return program_ ? program_->ExitDescriptor() : -1; }
  /// True once the program has ended (or never started).
  [[nodiscard]] bool Ended();

  /// A program still running is asked to end (SIGTERM), and killed (SIGKILL) when it has not
  /// after `grace_ms`; nothing when it has ended.
  void StopProgram(std::uint32_t grace_ms);
  /// After the capture stopped: a program still running is asked to end, and killed after
  /// `grace_ms`; then the key log is removed or kept. Returns the summary's lines:
  ///   "PROGRAM (pid N) exited with status 0"             (or "ended by signal 9 (Killed)",
  ///                                                     "was ended at the stop: ...")
  ///   "the key log was removed"
  ///   "the key log was kept in FILE: it holds the TLS secrets of every connection of the
  ///    run; anyone who reads it can decrypt them"
  ///   "cannot keep the key log in FILE: REASON; it was removed"
  std::vector<std::string> Finish(std::uint32_t grace_ms);
  /// The bytes in the key log now; -1 when there is none (or it cannot be read).
  [[nodiscard]] std::int64_t KeyLogBytes() const;
  /// True when the program ended by itself with status 0 within `within_ms` of its release
  /// (Ended must have seen the end).
  [[nodiscard]] bool EndedSoonAfterStart(std::uint32_t within_ms) const;
  /// How the program ended; nullopt before Finish or when it never started.
  [[nodiscard]] const std::optional<platform::ProgramExit>& Exit() const { return exit_; }

 private:
  platform::ProgramLauncher& launcher_;
  ProgramRunRequest request_;
  platform::PrivateKeyLog key_log_;
  std::unique_ptr<platform::LaunchedProgram> program_;
  std::optional<platform::ProgramExit> exit_;
  bool adopts_ = false;
  std::chrono::steady_clock::time_point released_at_{};
  std::optional<std::chrono::steady_clock::time_point> ended_at_;
  bool ended_ok_ = false;
  bool ended_at_stop_ = false;
  bool finished_ = false;
};

}  // namespace orvanta::session
