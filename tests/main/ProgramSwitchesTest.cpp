/*
 * Feeds command-line texts to ProgramSwitches and checks the arguments it splits them into and the
 * two lookups on them. Parse has to come first, since FindSwitch and HasArgument look at the list
 * it leaves. FindSwitch ignores case and gives a position, whereas HasArgument respects case and
 * gives yes or no.
 */
#include "app/main/ProgramSwitches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta::app {
namespace {

// Copies the texts out of the list, so a whole result can be compared at once and a mismatch is
// printed in full.
std::vector<std::u16string> ArgumentsOf(const ProgramSwitches& line) {
  std::vector<std::u16string> out;
  for (std::int32_t i = 0; i < line.Arguments().Count(); ++i) {
    out.emplace_back(*line.Arguments().Get(i));
  }
  return out;
}

TEST(ProgramSwitches, ParseSplitsOnSpacesAndDropsQuotes) {
  struct Case {
    const char* name;
    std::u16string text;
    std::vector<std::u16string> arguments;
  };
  // A quote switches quoting on or off and is dropped, wherever it stands: a" "b becomes one
  // argument, a b. Leading spaces are dropped even inside quotes, so "  x y" gives x y. An empty
  // pair makes an argument only when a space follows it. A backslash is kept and does not protect
  // the quote after it.
  const Case kCases[] = {
      {"empty", u"", {}},
      {"only_spaces", u"    ", {}},
      {"one", u"/savelangfile", {u"/savelangfile"}},
      {"runs_of_spaces_make_no_empty_arguments", u"  a   b  ", {u"a", u"b"}},
      {"tab_is_an_ordinary_character", u"a\tb c", {u"a\tb", u"c"}},
      {"quoted_space_stays", u"\"a b\" c", {u"a b", u"c"}},
      {"quote_inside_an_argument_is_dropped", u"\"/save\"langfile", {u"/savelangfile"}},
      {"quotes_anywhere", u"/sa\"ve\"lang\"file\"", {u"/savelangfile"}},
      {"quoted_leading_space_dropped", u"\"  x y\"", {u"x y"}},
      {"quote_joins_words", u"a\" \"b", {u"a b"}},
      {"unclosed_quote_runs_to_the_end", u"\"a b", {u"a b"}},
      {"empty_quotes_before_a_space_make_an_empty_argument", u"\"\" x", {u"", u"x"}},
      {"empty_quotes_at_the_end_make_nothing", u"x \"\"", {u"x"}},
      {"no_escape_character", u"a\\\"b c\"", {u"a\\b c"}},
      {"chinese_text", u"视频 文件", {u"视频", u"文件"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProgramSwitches line;
    // Parse returns the same number that ArgumentCount reports afterwards.
    EXPECT_EQ(line.Parse(c.text), static_cast<std::int32_t>(c.arguments.size()));
    EXPECT_EQ(line.ArgumentCount(), static_cast<std::int32_t>(c.arguments.size()));
    EXPECT_EQ(ArgumentsOf(line), c.arguments);
  }
}

TEST(ProgramSwitches, ParseStartsFromAnEmptyListEachTime) {
  ProgramSwitches line;
  line.Parse(u"a b c");
  // Would be 4 if the three earlier arguments were kept.
  EXPECT_EQ(line.Parse(u"d"), 1);
  EXPECT_EQ(ArgumentsOf(line), std::vector<std::u16string>{u"d"});
  EXPECT_EQ(line.Parse(u""), 0);
  EXPECT_EQ(line.Arguments().Count(), 0);
}

TEST(ProgramSwitches, FindSwitchMatchesTheWholeArgumentInAnyCase) {
  struct Case {
    const char* name;
    std::u16string text;
    std::int32_t index;
  };
  // Positions count from 0, and -1 means not found. With two matches the first one counts.
  const Case kCases[] = {
      {"none", u"", -1},
      {"first", u"/savelangfile", 0},
      {"capitals", u"/SAVELANGFILE", 0},
      {"mixed_case_third", u"a b /SaveLangFile", 2},
      {"quoted", u"x \"/savelangfile\"", 1},
      {"quote_pair_inside", u"\"/save\"langfile", 0},
      {"first_of_two", u"/savelangfile /savelangfile", 0},
      {"longer_name_does_not_count", u"/savelangfile.txt", -1},
      {"dash_does_not_count", u"-savelangfile", -1},
      {"prefix_does_not_count", u"/savelang", -1},
      {"quoted_space_inside_does_not_count", u"\"/save langfile\"", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProgramSwitches line;
    line.Parse(c.text);
    EXPECT_EQ(line.FindSwitch(), c.index);
  }
}

TEST(ProgramSwitches, HasArgumentWantsTheWholeArgumentInItsOwnCase) {
  struct Case {
    const char* name;
    std::u16string text;
    bool found;
  };
  // Quotes are gone before the comparison, so "--version" in quotes matches, while "x --version"
  // is one longer argument and does not.
  const Case kCases[] = {
      {"alone", u"--version", true},
      {"among_others", u"a --version b", true},
      {"quoted", u"\"--version\"", true},
      {"capitals_do_not_count", u"--VERSION", false},
      {"longer_does_not_count", u"--versions", false},
      {"inside_a_quoted_argument", u"\"x --version\"", false},
      {"none", u"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProgramSwitches line;
    line.Parse(c.text);
    EXPECT_EQ(line.HasArgument(kVersionSwitch), c.found);
  }
}

TEST(ProgramSwitches, ClearFreesTheArguments) {
  ProgramSwitches line;
  line.Parse(u"/savelangfile");
  line.Clear();
  EXPECT_EQ(line.ArgumentCount(), 0);
  // The switch was found at 0 before Clear, so -1 shows that the lookup no longer sees the old
  // list.
  EXPECT_EQ(line.FindSwitch(), -1);
}

}  // namespace
}  // namespace orvanta::app
