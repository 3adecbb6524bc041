#pragma once  // The program's command line split into arguments, and the search for its one switch.

#include <cstdint>
#include <string_view>

#include "util/StringList.h"

namespace orvanta::app {

/// The switch that writes the language file and ends the program.
inline constexpr std::u16string_view kSaveLanguageFileSwitch = u"/savelangfile";
/// The switch that prints the program's name and version and ends the program.
inline constexpr std::u16string_view kVersionSwitch = u"--version";
/// The switches that print what the program takes and end it, without a window.
inline constexpr std::u16string_view kHelpSwitch = u"--help";
inline constexpr std::u16string_view kShortHelpSwitch = u"-h";

/// The text --help prints.
[[nodiscard]] const char* ProgramUsageText();

class ProgramSwitches {
 public:
  /// Clears the list and splits `text` into arguments: only spaces separate them (a tab is an
  /// ordinary character), a double quote toggles quoting wherever it stands and is dropped,
  /// runs of spaces make no empty arguments, and a quoted space at the very start of an
  /// argument is dropped. Returns the argument count.
  std::int32_t Parse(std::u16string_view text);
  /// The index of the first argument equal to "/savelangfile" ignoring letter case, or -1.
  [[nodiscard]] std::int32_t FindSwitch() const;
  /// True when some argument is exactly `argument` (letter case counts).
  [[nodiscard]] bool HasArgument(std::u16string_view argument) const;

  [[nodiscard]] const util::StringList& Arguments() const { return arguments_; }
  [[nodiscard]] std::int32_t ArgumentCount() const { return argument_count_; }
  /// Frees the argument list.
  void Clear();

 private:
  util::StringList arguments_;
  std::int32_t argument_count_ = 0;
};

}  // namespace orvanta::app
