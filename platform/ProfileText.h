#pragma once  // The text of a private-profile (INI) file in memory: its lines, read and changed by
              // the rules that platform/Profile.h states for files.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::platform {

class ProfileText {
 public:
  /// No lines.
  ProfileText() = default;
  /// The text that a file's bytes hold: UTF-8, with or without a byte-order mark, or UTF-16LE
  /// after one (an odd last byte dropped).
  explicit ProfileText(std::span<const std::uint8_t> bytes);

  /// The value of `key` in `section`, trimmed and unquoted; false when either is missing.
  [[nodiscard]] bool Find(std::u16string_view section, std::u16string_view key,
                          std::u16string& value) const;
  /// As ReadProfileString and ReadProfileInt read a file holding this text.
  [[nodiscard]] std::u16string ReadString(std::u16string_view section, std::u16string_view key,
                                          std::u16string_view default_text, std::size_t room) const;
  [[nodiscard]] std::int32_t ReadInt(std::u16string_view section, std::u16string_view key,
                                     std::int32_t default_value) const;

  enum class [[nodiscard]] Change{
      Made,     // a line was replaced, added or removed
      None,     // the text already says so
      Refused,  // the section, key or value cannot be stored on one line
  };
  /// Sets key=value as WriteProfileString does.
  Change Write(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  /// Removes the first matching key's line from the first matching section.
  Change Delete(std::u16string_view section, std::u16string_view key);

  /// The bytes of a file holding the text: every line in UTF-8, each ending in "\n", after a
  /// UTF-8 byte-order mark only when the text itself begins with the bytes of one (or of the
  /// UTF-16LE one), so that the file reads back as this text.
  [[nodiscard]] std::vector<std::uint8_t> Bytes() const;

 private:
  enum class LineKind : std::uint8_t { Other, Section, Key };
  struct Line {
    LineKind kind = LineKind::Other;
    bool blank = false;    // nothing but blanks
    std::u16string name;   // section or key name, trimmed
    std::u16string value;  // trimmed, quotes still on
  };
  struct Location {
    std::ptrdiff_t section_line = -1;
    std::ptrdiff_t key_line = -1;
    std::size_t insert_at = 0;  // after the section's last non-blank line; without the key only
  };

  static Line Parse(const std::string& raw);
  [[nodiscard]] Location Locate(std::u16string_view section, std::u16string_view key) const;
  void Insert(std::size_t at, std::string raw);

  // Each line as raw bytes without its "\n" (a "\r" before it kept), so that lines a change
  // does not touch are written back byte for byte; `lines_` says what each of them holds.
  std::vector<std::string> raw_;
  std::vector<Line> lines_;
  std::vector<std::size_t> sections_;  // the section lines' indices, in order
  bool crlf_ = false;                  // new lines get "\r\n" when the first line has it
};

}  // namespace orvanta::platform
