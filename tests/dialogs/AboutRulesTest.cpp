/*
 * Checks, over one table of name and address pairs, when the translator's line is shown and when
 * the name in it acts as a link. A row first goes through DecideTranslatorLine, and the resulting
 * TranslatorLine is then handed to IsAboutLink, so the decision and the answer per control are
 * held to the same expectation.
 */
#include "app/dialogs/AboutRules.h"

#include <gtest/gtest.h>

namespace orvanta::dialogs {
namespace {

TEST(AboutRules, TranslatorLineFollowsTheLanguageFile) {
  struct Case {
    const char* name;
    std::u16string_view translator_name, translator_address;
    bool shown, name_is_link;
  };
  const Case kCases[] = {
      {"no_language_file", u"", u"", false, false},
      {"name_without_address_is_plain_text", u"Ann", u"", true, false},
      {"name_and_address_make_a_link", u"Ann", u"https://example.org/ann", true, true},
      {"address_without_name_stays_hidden_and_inert", u"", u"https://example.org/ann", false,
       false},
      {"plain_http_in_capitals", u"Ann", u"HTTP://example.org/", true, true},
      {"a_local_file_is_no_link", u"Ann", u"/home/ann/run.desktop", true, false},
      {"a_file_address_is_no_link", u"Ann", u"file:///home/ann/run.sh", true, false},
      {"another_scheme_is_no_link", u"Ann", u"smb://host/share", true, false},
      {"a_bare_host_is_no_link", u"Ann", u"www.example.org", true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const TranslatorLine line = DecideTranslatorLine(c.translator_name, c.translator_address);
    EXPECT_EQ(line.Shown, c.shown);
    EXPECT_EQ(line.IsLink, c.name_is_link);
    EXPECT_TRUE(IsAboutLink(about_id::kLink, line)) << "the address line is always a link";
    EXPECT_EQ(IsAboutLink(about_id::kTranslatorName, line), c.name_is_link);
    EXPECT_FALSE(IsAboutLink(about_id::kTranslatorLabel, line));
    EXPECT_FALSE(IsAboutLink(about_id::kAboutText, line));
  }
}

}  // namespace
}  // namespace orvanta::dialogs
