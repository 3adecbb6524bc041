#include "app/main/ProgramSwitches.h"

#include <string>

#include "util/Utf16.h"

namespace orvanta::app {

std::int32_t ProgramSwitches::Parse(std::u16string_view text) {
  Clear();
  std::u16string current;
  bool quoted = false;
  bool between_arguments = true;
  for (const char16_t c : text) {
    if (c == u' ' && !quoted) {
      if (!between_arguments) {
        arguments_.Append(current);
        current.clear();
        between_arguments = true;
      }
    } else if (c == u'"') {
      quoted = !quoted;
      between_arguments = false;
    } else {
      // Only a quoted space can get here as a space; at the start of an argument it is dropped.
      if (!(c == u' ' && current.empty())) current.push_back(c);
      between_arguments = false;
    }
  }
  // The last argument has no space after it to end it, so it is added here, even when its quote
  // was never closed. Empty quotes count only if a space follows: "" x gives two arguments, x ""
  // gives one.
  if (!current.empty()) arguments_.Append(current);
  argument_count_ = arguments_.Count();
  return argument_count_;
}

std::int32_t ProgramSwitches::FindSwitch() const {
  for (std::int32_t i = 0; i < arguments_.Count(); ++i) {
    const auto argument = arguments_.Get(i);
    if (argument && util::EqualsIgnoreCase(*argument, kSaveLanguageFileSwitch)) return i;
  }
  return -1;
}

bool ProgramSwitches::HasArgument(std::u16string_view argument) const {
  for (std::int32_t i = 0; i < arguments_.Count(); ++i) {
    const auto candidate = arguments_.Get(i);
    if (candidate && *candidate == argument) return true;
  }
  return false;
}

const char* ProgramUsageText() {
  return "Usage: orvanta [/savelangfile]\n"
         "The Orvanta window: records the videos and streams this computer downloads.\n"
         "\n"
         "  /savelangfile  write every built-in text into the language file and end (any\n"
         "                 letter case; no window, no display needed)\n"
         "  --version      print the version and end\n"
         "  --help, -h     print this help and end\n"
         "\n"
         "orvanta-cli captures, replays pcap files and converts without a display\n"
         "(orvanta-cli --help). The manual: man orvanta.\n";
}

void ProgramSwitches::Clear() {
  arguments_.Clear();
  argument_count_ = 0;
}

}  // namespace orvanta::app
