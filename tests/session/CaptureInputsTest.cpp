// The record a capture is handed besides its options: which key logs, which programs, and
// which key logs a replay cannot read.

#include "session/CaptureInputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace orvanta::session {
namespace {

platform::ProgramFilter Names(std::vector<std::string> names) {
  platform::ProgramFilter filter;
  for (const std::string& name : names) EXPECT_TRUE(filter.Add(name));
  return filter;
}

TEST(CaptureInputs, TheFilesGivenWinOverTheEnvironmentAndTheProgramsAreKept) {
  struct Case {
    const char* name;
    std::vector<std::string> given;
    const char* environment;
    tls::KeyLogSource source;
    std::vector<std::string> files;
  };
  const Case kCases[] = {
      {"given",
       {"/k/a.log", "", "/k/b.log", "/k/a.log"},
       "/k/env.log",
       tls::KeyLogSource::Configured,
       {"/k/a.log", "/k/b.log"}},
      {"an_empty_setting_falls_back",
       {""},
       "/k/env.log",
       tls::KeyLogSource::Environment,
       {"/k/env.log"}},
      {"none", {}, nullptr, tls::KeyLogSource::None, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const CaptureInputs inputs = MakeCaptureInputs(c.given, c.environment, Names({"curl", "wget"}));
    EXPECT_EQ(inputs.KeyLogs.Source, c.source);
    EXPECT_EQ(inputs.KeyLogs.Files, c.files);
    EXPECT_EQ(inputs.Programs.Names(), (std::vector<std::string>{"curl", "wget"}));
  }
}

TEST(CaptureInputs, AReplayNamesTheFirstKeyLogItCannotRead) {
  test::TempDir dir;
  const std::string readable = (dir.Path() / "keys.log").string();
  test::WriteAll(dir.Path() / "keys.log", {'#', '\n'});
  const std::string missing = (dir.Path() / "later.log").string();
  const std::string folder = dir.Path().string();
  struct Case {
    const char* name;
    std::vector<std::string> given;
    const char* environment;
    std::string problem;
  };
  const Case kCases[] = {
      {"readable", {readable}, nullptr, ""},
      {"missing",
       {readable, missing},
       nullptr,
       "cannot read the key log " + missing + ": No such file or directory"},
      {"folder", {folder, missing}, nullptr, "cannot read the key log " + folder + ": is a folder"},
      // SSLKEYLOGFILE may name a file of another program's run: a replay does not fail for it.
      {"environment_not_checked", {}, missing.c_str(), ""},
      {"none", {}, nullptr, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UnreadableKeyLog(MakeCaptureInputs(c.given, c.environment, {})), c.problem);
  }
}

}  // namespace
}  // namespace orvanta::session
