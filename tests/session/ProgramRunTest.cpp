// A run's program over the scripted launcher: what it is asked to start, the inputs the
// capture gets, and what the summary says of the program and its key log.

#include "session/ProgramRun.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/FakeLauncher.h"
#include "tests/support/TempDir.h"

namespace orvanta::session {
namespace {

namespace fs = std::filesystem;
using test::FakeLauncher;

ProgramRunRequest RequestIn(const test::TempDir& dir) {
  ProgramRunRequest request;
  request.Program = "curl";
  request.Arguments = {"-O", "https://example.test/a b.mp4"};
  request.User = platform::RunAsInvokingUser(nullptr, nullptr);
  request.TemporaryFolder = dir.Path().string();
  return request;
}

TEST(ProgramRun, StartsTheProgramHeldWithItsKeyLogAndWatchesItsPid) {
  test::TempDir dir;
  FakeLauncher launcher;
  launcher.Answer(platform::LaunchResult::Started, {}, 4321);
  ProgramRun run(launcher);
  ASSERT_EQ(run.Prepare(RequestIn(dir)), "");
  const std::string key_log = run.KeyLogPath();
  EXPECT_TRUE(fs::exists(key_log));
  ASSERT_EQ(run.Launch(), "");
  ASSERT_EQ(launcher.Requests().size(), 1u);
  const platform::LaunchRequest& asked = launcher.Requests().front();
  EXPECT_EQ(asked.Program, "curl");
  EXPECT_EQ(asked.Arguments, (std::vector<std::string>{"-O", "https://example.test/a b.mp4"}));
  EXPECT_TRUE(asked.Held);
  EXPECT_EQ(asked.Environment,
            (std::vector<std::pair<std::string, std::string>>{{"SSLKEYLOGFILE", key_log}}));
  EXPECT_EQ(asked.User.Uid, getuid());
  EXPECT_FALSE(launcher.Last()->Released);

  CaptureInputs inputs = MakeCaptureInputs({"/elsewhere.keys"}, nullptr, {});
  run.AddTo(inputs);
  EXPECT_EQ(inputs.KeyLogs.Source, tls::KeyLogSource::Configured);
  EXPECT_EQ(inputs.KeyLogs.Files, std::vector<std::string>{key_log});
  EXPECT_EQ(inputs.Watched.Roots(), std::vector<std::uint32_t>{4321});

  EXPECT_EQ(run.Release(), "");
  EXPECT_TRUE(launcher.Last()->Released);
  EXPECT_FALSE(run.Ended());
  launcher.Last()->Ended = true;
  launcher.Last()->Exit = {false, 6, 0};
  EXPECT_TRUE(run.Ended());
  EXPECT_EQ(run.Finish(1000), (std::vector<std::string>{"curl (pid 4321) exited with status 6",
                                                        "the key log was removed"}));
  EXPECT_EQ(launcher.Last()->Terminations, 0);
  EXPECT_FALSE(fs::exists(key_log));
  EXPECT_FALSE(fs::exists(fs::path(key_log).parent_path()));
  ASSERT_TRUE(run.Exit().has_value());
  EXPECT_EQ(run.Exit()->Code, 6);
}

TEST(ProgramRun, AProgramStillRunningAtTheStopIsEndedAndTheKeyLogKeptWhereAsked) {
  struct Case {
    const char* name;
    bool ends_on_terminate;
    const char* keep;                // relative to the test's folder; nullptr: removed
    std::vector<std::string> lines;  // "{keep}" stands for the kept file's path
    int kills;
  };
  const Case kCases[] = {
      {"ends_at_sigterm",
       true,
       nullptr,
       {"curl (pid 4242) was ended at the stop: ended by signal 15 (Terminated)",
        "the key log was removed"},
       0},
      {"ignores_sigterm_and_is_killed",
       false,
       nullptr,
       {"curl (pid 4242) was ended at the stop: ended by signal 9 (Killed)",
        "the key log was removed"},
       1},
      {"key_log_kept",
       true,
       "kept.keys",
       {"curl (pid 4242) was ended at the stop: ended by signal 15 (Terminated)",
        "the key log was kept in {keep}: it holds the TLS secrets of every connection of the "
        "run; anyone who reads it can decrypt them"},
       0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    FakeLauncher launcher;
    ProgramRun run(launcher);
    ProgramRunRequest request = RequestIn(dir);
    const std::string keep = c.keep != nullptr ? (dir.Path() / c.keep).string() : "";
    request.KeepKeyLog = keep;
    ASSERT_EQ(run.Prepare(request), "");
    ASSERT_EQ(run.Launch(), "");
    ASSERT_EQ(run.Release(), "");
    std::ofstream(run.KeyLogPath()) << "CLIENT_RANDOM aa bb\n";
    const std::string key_log = run.KeyLogPath();
    launcher.Last()->EndsOnTerminate = c.ends_on_terminate;
    std::vector<std::string> expected = c.lines;
    for (std::string& line : expected) {
      if (const auto at = line.find("{keep}"); at != std::string::npos) line.replace(at, 6, keep);
    }
    EXPECT_EQ(run.Finish(50), expected);
    EXPECT_EQ(launcher.Last()->Terminations, 1);
    EXPECT_EQ(launcher.Last()->Kills, c.kills);
    EXPECT_FALSE(fs::exists(key_log));
    if (!keep.empty()) {
      EXPECT_EQ(test::ReadText(keep), "CLIENT_RANDOM aa bb\n");
    }
    EXPECT_EQ(run.Finish(50), std::vector<std::string>{});  // once
  }
}

TEST(ProgramRun, WhatCannotStartIsSaidAndLeavesNoKeyLog) {
  test::TempDir dir;
  std::ofstream(dir.Path() / "taken.keys") << "mine\n";
  {
    SCOPED_TRACE("program not found");
    FakeLauncher launcher;
    launcher.Answer(platform::LaunchResult::NotFound, "not found in PATH");
    ProgramRun run(launcher);
    ASSERT_EQ(run.Prepare(RequestIn(dir)), "");
    const std::string key_log = run.KeyLogPath();
    EXPECT_EQ(run.Launch(), "cannot start curl: not found in PATH");
    EXPECT_EQ(run.Pid(), 0u);
    EXPECT_TRUE(run.Ended());
    EXPECT_EQ(run.Finish(0), std::vector<std::string>{"the key log was removed"});
    EXPECT_FALSE(fs::exists(key_log));
  }
  {
    SCOPED_TRACE("exec failed at the release");
    FakeLauncher launcher;
    ProgramRun run(launcher);
    ASSERT_EQ(run.Prepare(RequestIn(dir)), "");
    ASSERT_EQ(run.Launch(), "");
    launcher.Last()->ReleaseResult = platform::LaunchResult::Failed;
    launcher.Last()->ReleaseWhy = "Permission denied";
    EXPECT_EQ(run.Release(), "cannot start curl: Permission denied");
    EXPECT_EQ(run.Finish(0)[0], "curl (pid 4242) exited with status 127");
  }
  struct Case {
    const char* name;
    std::string keep;
    std::string temporary;
    std::string message;
  };
  const std::string taken = (dir.Path() / "taken.keys").string();
  const std::string no_folder = (dir.Path() / "none" / "k.keys").string();
  const Case kCases[] = {
      {"keep_over_a_file", taken, dir.Path().string(),
       "--keep-keylog " + taken + ": the file exists; the key log is never written over a file"},
      {"keep_in_no_folder", no_folder, dir.Path().string(),
       "--keep-keylog " + no_folder + ": no folder " + (dir.Path() / "none").string()},
      {"no_temporary_folder", "", (dir.Path() / "gone").string(),
       "cannot make the key log for curl: No such file or directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeLauncher launcher;
    ProgramRun run(launcher);
    ProgramRunRequest request = RequestIn(dir);
    request.KeepKeyLog = c.keep;
    request.TemporaryFolder = c.temporary;
    EXPECT_EQ(run.Prepare(request), c.message);
    EXPECT_TRUE(run.KeyLogPath().empty());
  }
  EXPECT_EQ(test::ReadText(dir.Path() / "taken.keys"), "mine\n");
}

TEST(ProgramRun, TheBrowserCommandIsSplitIntoItsWordsWithoutAShell) {
  struct Case {
    const char* name;
    std::string_view setting;
    std::string program;
    std::vector<std::string> arguments;
  };
  const Case kCases[] = {
      {"empty_is_the_default_browser", "", "x-www-browser", {}},
      {"blanks_only", " \t ", "x-www-browser", {}},
      {"program_only", "chromium", "chromium", {}},
      {"words", "  firefox-esr   --profile /tmp/rec ", "firefox-esr", {"--profile", "/tmp/rec"}},
      {"quoted_path",
       "\"/opt/My Browser/browser\" --incognito",
       "/opt/My Browser/browser",
       {"--incognito"}},
      {"quotes_inside_a_word",
       "chromium --user-data-dir=\"/tmp/a b\"",
       "chromium",
       {"--user-data-dir=/tmp/a b"}},
      {"empty_quoted_word", "prog \"\" x", "prog", {"", "x"}},
      {"no_shell_expansion", "prog $HOME * `id`", "prog", {"$HOME", "*", "`id`"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ProgramCommand command = BrowserCommandOf(c.setting);
    EXPECT_EQ(command.Program, c.program);
    EXPECT_EQ(command.Arguments, c.arguments);
  }
}

// An already running browser takes the address over and ignores the new key log: no key
// written although encrypted connections were seen, or an end at once with status 0.
TEST(ProgramRun, AnIgnoredKeyLogIsToldByNoKeyAfterTlsOrByAnEndAtOnce) {
  struct Case {
    const char* name;
    std::uint64_t tls;
    std::int64_t bytes;
    bool handed_over;
    bool ignored;
  };
  const Case kCases[] = {
      {"tls_without_a_key", 3, 0, false, true},
      {"tls_with_keys", 3, 250, false, false},
      {"no_tls_no_key", 0, 0, false, false},
      {"handed_over_at_once", 0, 0, true, true},
      {"handed_over_but_wrote_keys", 0, 90, true, false},
      {"no_key_log", 2, -1, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeyLogIgnored(c.tls, c.bytes, c.handed_over), c.ignored);
  }
  EXPECT_EQ(KeyLogIgnoredText("chromium"),
            "chromium wrote no TLS key: a browser that is already running ignores a new key log; "
            "close all browser windows first, or give a separate profile (chromium "
            "--user-data-dir=DIR, firefox --profile DIR)");

  // The run's own view: the key log's size, and whether the program ended at once by itself.
  test::TempDir dir;
  FakeLauncher launcher;
  ProgramRun run(launcher);
  ASSERT_EQ(run.Prepare(RequestIn(dir)), "");
  EXPECT_EQ(run.KeyLogBytes(), 0);
  ASSERT_EQ(run.Launch(), "");
  ASSERT_EQ(run.Release(), "");
  std::ofstream(run.KeyLogPath()) << "CLIENT_RANDOM aa bb\n";
  EXPECT_EQ(run.KeyLogBytes(), 20);
  EXPECT_FALSE(run.EndedSoonAfterStart(kHandOverMs));  // still running
  launcher.Last()->Ended = true;
  launcher.Last()->Exit = {false, 0, 0};
  ASSERT_TRUE(run.Ended());
  EXPECT_TRUE(run.EndedSoonAfterStart(kHandOverMs));
  static_cast<void>(run.Finish(0));
  EXPECT_EQ(run.KeyLogBytes(), -1);

  ProgramRun failing(launcher);
  ASSERT_EQ(failing.Prepare(RequestIn(dir)), "");
  ASSERT_EQ(failing.Launch(), "");
  ASSERT_EQ(failing.Release(), "");
  launcher.Last()->Ended = true;
  launcher.Last()->Exit = {false, 1, 0};
  ASSERT_TRUE(failing.Ended());
  EXPECT_FALSE(failing.EndedSoonAfterStart(kHandOverMs));  // it failed: no hand-over
}

}  // namespace
}  // namespace orvanta::session
