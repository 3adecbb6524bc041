// Which programs --program and OnlyPrograms let through.

#include "platform/ProgramFilter.h"

#include <gtest/gtest.h>

namespace orvanta::platform {
namespace {

TEST(ProgramFilterTest, Matches) {
  struct Case {
    const char* name;
    std::vector<const char*> names;
    const char* command_name;
    const char* executable;
    bool matches;
  };
  const Case kCases[] = {
      {"command_name", {"wget", "curl"}, "curl", "/usr/bin/curl", true},
      {"other_program", {"wget", "curl"}, "python3", "/usr/bin/python3.11", false},
      {"executable_file_name",
       {"firefox-esr"},
       "Web Content",
       "/usr/lib/firefox-esr/firefox-esr",
       true},
      {"full_path", {"/usr/bin/curl"}, "curl", "/usr/bin/curl", true},
      {"full_path_elsewhere", {"/usr/bin/curl"}, "curl", "/opt/curl/bin/curl", false},
      {"path_is_not_a_command_name", {"/usr/bin/curl"}, "/usr/bin/curl", "", false},
      {"a_beginning_is_no_name", {"cur"}, "curl", "/usr/bin/curl", false},
      {"folder_name_is_no_name", {"bin"}, "curl", "/usr/bin/curl", false},
      {"letter_case_counts", {"Curl"}, "curl", "/usr/bin/curl", false},
      {"command_name_cut_by_the_system",
       {"python3-longname-tool"},
       "python3-longnam",
       "/usr/bin/python3.11",
       true},
      {"shorter_command_name_is_not_cut",
       {"python3-longname-tool"},
       "python3-longna",
       "/usr/bin/python3.11",
       false},
      {"cut_name_of_another_program",
       {"python3-longname-tool"},
       "python3-longxyz",
       "/usr/bin/python3.11",
       false},
      {"no_executable", {"kworker/0:1"}, "kworker/0:1", "", false},
      {"no_executable_by_name", {"kthreadd"}, "kthreadd", "", true},
      {"empty_filter_lets_all_through", {}, "anything", "/bin/anything", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ProgramFilter filter;
    for (const char* name : c.names) ASSERT_TRUE(filter.Add(name));
    EXPECT_EQ(filter.Matches(c.command_name, c.executable), c.matches);
    ProcessFacts facts;
    facts.Name = c.command_name;
    facts.Exe = c.executable;
    EXPECT_EQ(filter.Matches(facts), c.matches);
  }
}

TEST(ProgramFilterTest, NamesFromTheCommandLineAndTheSetting) {
  ProgramFilter given;
  EXPECT_TRUE(given.Add("  curl "));
  EXPECT_FALSE(given.Add(""));
  EXPECT_FALSE(given.Add(" \t "));
  EXPECT_EQ(given.Names(), std::vector<std::string>{"curl"});

  struct Case {
    const char* name;
    std::u16string setting;
    std::vector<std::string> names;
    std::u16string written;
  };
  const Case kCases[] = {
      {"two", u"curl; wget", {"curl", "wget"}, u"curl; wget"},
      {"spaces_inside_a_name",
       u"Web Content;firefox-esr",
       {"Web Content", "firefox-esr"},
       u"Web Content; firefox-esr"},
      {"empty_names_skipped", u" ; ;curl;", {"curl"}, u"curl"},
      {"empty", u"", {}, u""},
      {"not_ascii",
       u"\u0432\u0438\u0434\u0435\u043e",
       {"\xd0\xb2\xd0\xb8\xd0\xb4\xd0\xb5\xd0\xbe"},
       u"\u0432\u0438\u0434\u0435\u043e"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ProgramFilter filter = ProgramFilter::FromSetting(c.setting);
    EXPECT_EQ(filter.Names(), c.names);
    EXPECT_EQ(filter.Empty(), c.names.empty());
    EXPECT_EQ(filter.ToSetting(), c.written);
    EXPECT_EQ(ProgramFilter::FromSetting(filter.ToSetting()).Names(), c.names);
  }
}

}  // namespace
}  // namespace orvanta::platform
