#pragma once  // Which programs a capture records: the names given by --program or OnlyPrograms.

#include <string>
#include <string_view>
#include <vector>

#include "platform/SocketOwners.h"

namespace orvanta::platform {

/// The separator of the names in the setting OnlyPrograms ("curl; firefox-esr"): command
/// names may hold spaces, never a semicolon.
inline constexpr char16_t kProgramSeparator = u';';

/// A list of program names. Empty, it lets every program through.
///
/// A name matches a program when it is the program's command name or the file name of its
/// executable ("firefox-esr" matches both the browser and its "Web Content" processes, whose
/// executable it is). A name holding a "/" is a full path and matches the executable's path
/// only. A command name the system cut to kCommandNameBytes matches every longer name it
/// begins. Letter case counts, as it does for the system's names.
class ProgramFilter {
 public:
  /// Adds one name (UTF-8, as a command-line argument); spaces around it are dropped. False,
  /// adding nothing, for an empty name.
  bool Add(std::string_view name);
  /// The names of a setting value, split at kProgramSeparator; empty names are skipped.
  [[nodiscard]] static ProgramFilter FromSetting(std::u16string_view value);
  /// The setting value of the names: joined by "; ".
  [[nodiscard]] std::u16string ToSetting() const;

  [[nodiscard]] bool Empty() const { return names_.empty(); }
  [[nodiscard]] const std::vector<std::string>& Names() const { return names_; }

  /// True when the filter is empty or one of its names matches the program.
  [[nodiscard]] bool Matches(std::string_view command_name, std::string_view executable) const;
  [[nodiscard]] bool Matches(const ProcessFacts& program) const {
    return Matches(program.Name, program.Exe);
  }

 private:
  std::vector<std::string> names_;
};

}  // namespace orvanta::platform
