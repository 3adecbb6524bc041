// ProgramSwitches::Parse and FindSwitch on an arbitrary command line.
//
// Input: bit 0 of the first byte chooses how the rest becomes text: UTF-8, or UTF-16LE code
// units (any value, unpaired surrogates included).
//
// Checked: the count returned is the list's; no argument starts with a space; the arguments
// hold exactly the text's characters other than quotes and spaces, in order; parsing again
// gives the same list; FindSwitch names the first argument equal to the switch.

#include <cstdint>
#include <string>
#include <vector>

#include "app/main/ProgramSwitches.h"
#include "fuzz/FuzzSupport.h"
#include "util/Utf16.h"

namespace {

using orvanta::app::ProgramSwitches;

std::vector<std::u16string> ArgumentsOf(const ProgramSwitches& line) {
  std::vector<std::u16string> out;
  for (std::int32_t i = 0; i < line.Arguments().Count(); ++i)
    out.emplace_back(*line.Arguments().Get(i));
  return out;
}

std::u16string WithoutQuotesAndSpaces(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c != u'"' && c != u' ') out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::u16string text;
  if (data[0] & 1) {
    for (std::size_t i = 1; i + 1 < size; i += 2)
      text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  } else {
    text = orvanta::util::FromUtf8(
        std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  }
  ProgramSwitches line;
  const std::int32_t count = line.Parse(text);
  FUZZ_CHECK(count == line.ArgumentCount() && count == line.Arguments().Count());
  const auto arguments = ArgumentsOf(line);
  std::u16string joined;
  for (const auto& argument : arguments) {
    FUZZ_CHECK(argument.empty() || argument.front() != u' ');
    joined += argument;
  }
  FUZZ_CHECK(WithoutQuotesAndSpaces(joined) == WithoutQuotesAndSpaces(text));

  const std::int32_t found = line.FindSwitch();
  for (std::int32_t i = 0; i < count; ++i) {
    const bool is_switch = orvanta::util::EqualsIgnoreCase(arguments[static_cast<std::size_t>(i)],
                                                           orvanta::app::kSaveLanguageFileSwitch);
    if (i < found) FUZZ_CHECK(!is_switch);
    if (i == found) FUZZ_CHECK(is_switch);
  }
  if (found < 0) {
    for (const auto& argument : arguments)
      FUZZ_CHECK(!orvanta::util::EqualsIgnoreCase(argument, orvanta::app::kSaveLanguageFileSwitch));
  }

  FUZZ_CHECK(line.Parse(text) == count && ArgumentsOf(line) == arguments);
  line.Clear();
  FUZZ_CHECK(line.ArgumentCount() == 0 && line.Arguments().Count() == 0);
  return 0;
}
