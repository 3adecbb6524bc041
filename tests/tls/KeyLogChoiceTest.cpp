// Which key log a capture reads, and the start message that names it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tls/KeyLogChoice.h"

namespace orvanta::tls {
namespace {

TEST(KeyLogChoice, GivenFilesWinThenTheEnvironment) {
  struct Row {
    const char* Name;
    std::vector<std::string> Given;
    const char* Environment;
    KeyLogSource Source;
    std::vector<std::string> Files;
    const char* Message;
  };
  const Row rows[] = {
      {"nothing",
       {},
       nullptr,
       KeyLogSource::None,
       {},
       "TLS keys: no key log (set SSLKEYLOGFILE or pass --keylog FILE); encrypted connections "
       "are reported without their content"},
      {"empty_environment", {}, "", KeyLogSource::None, {}, nullptr},
      {"environment",
       {},
       "/home/u/keys.log",
       KeyLogSource::Environment,
       {"/home/u/keys.log"},
       "TLS keys: reading the key log /home/u/keys.log (from SSLKEYLOGFILE)"},
      {"option_wins",
       {"/tmp/a.log"},
       "/home/u/keys.log",
       KeyLogSource::Configured,
       {"/tmp/a.log"},
       "TLS keys: reading the key log /tmp/a.log (from --keylog)"},
      {"several_once_each",
       {"a.log", "", "b.log", "a.log"},
       nullptr,
       KeyLogSource::Configured,
       {"a.log", "b.log"},
       "TLS keys: reading the key logs a.log, b.log (from --keylog)"},
      {"only_empty_given", {""}, "/e.log", KeyLogSource::Environment, {"/e.log"}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const KeyLogChoice choice = ChooseKeyLogFiles(row.Given, row.Environment);
    EXPECT_EQ(choice.Source, row.Source);
    EXPECT_EQ(choice.Files, row.Files);
    if (row.Message != nullptr) {
      EXPECT_EQ(KeyLogStartMessage(choice), row.Message);
    }
  }
  EXPECT_EQ(KeyLogStartMessage(ChooseKeyLogFiles({"k.log"}, nullptr), "the TlsKeyLogFile setting"),
            "TLS keys: reading the key log k.log (from the TlsKeyLogFile setting)");
}

}  // namespace
}  // namespace orvanta::tls
