#pragma once  // Shared helpers of the language-file tests.

#include <string>
#include <utility>
#include <vector>

#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::lang::test_support {

// An executable path inside a fresh folder; its language file is "<folder>/orvanta_lng.ini".
struct LanguageFolder {
  orvanta::test::TempDir dir;
  std::u16string module = dir.Text("orvanta");
  std::filesystem::path file = dir.Path() / "orvanta_lng.ini";

  void Write(std::string_view text) const {
    orvanta::test::WriteAll(file, {text.begin(), text.end()});
  }
  [[nodiscard]] std::string Read() const {
    const auto bytes = orvanta::test::ReadAll(file);
    return {bytes.begin(), bytes.end()};
  }
};

// The file's "section/key" pairs in file order (keys before any section have no section).
inline std::vector<std::string> SectionKeys(const std::string& text) {
  std::vector<std::string> out;
  std::string section;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line[0] == '[') {
      section = line.substr(1, line.find(']') - 1);
      out.push_back("[" + section + "]");
    } else if (const auto eq = line.find('='); eq != std::string::npos) {
      std::string key = line.substr(0, eq);
      while (!key.empty() && key.back() == ' ') key.pop_back();
      out.push_back(section + "/" + key);
    }
  }
  return out;
}

inline std::string Utf8(const char16_t* text) {
  return util::ToUtf8(text);
}

}  // namespace orvanta::lang::test_support
