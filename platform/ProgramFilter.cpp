#include "platform/ProgramFilter.h"

#include "util/Utf16.h"

namespace orvanta::platform {
namespace {

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

bool ProgramFilter::Add(std::string_view name) {
  name = Trimmed(name);
  if (name.empty()) return false;
  names_.emplace_back(name);
  return true;
}

ProgramFilter ProgramFilter::FromSetting(std::u16string_view value) {
  ProgramFilter filter;
  while (true) {
    const auto cut = value.find(kProgramSeparator);
    filter.Add(util::ToUtf8(value.substr(0, cut)));
    if (cut == std::u16string_view::npos) break;
    value.remove_prefix(cut + 1);
  }
  return filter;
}

std::u16string ProgramFilter::ToSetting() const {
  std::u16string value;
  for (const std::string& name : names_) {
    if (!value.empty()) value += u"; ";
    value += util::FromUtf8(name);
  }
  return value;
}

bool ProgramFilter::Matches(std::string_view command_name, std::string_view executable) const {
  if (names_.empty()) return true;
  const auto slash = executable.rfind('/');
  const std::string_view file_name =
      slash == std::string_view::npos ? executable : executable.substr(slash + 1);
  for (const std::string& name : names_) {
    if (name.find('/') != std::string::npos) {
      if (name == executable) return true;
      continue;
    }
    if (name == command_name || (!file_name.empty() && name == file_name)) return true;
    if (command_name.size() == kCommandNameBytes && name.size() > kCommandNameBytes &&
        name.starts_with(command_name)) {
      return true;
    }
  }
  return false;
}

}  // namespace orvanta::platform
