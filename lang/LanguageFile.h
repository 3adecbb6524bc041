#pragma once  // The language file: translated texts that replace the built-in ones, the
              // right-to-left switch, the translator's credit, and the writer that produces a
              // file holding every built-in text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ProgramPlaces.h"
#include "resources/DialogTemplate.h"
#include "resources/MenuTemplate.h"
#include "resources/StringTable.h"

namespace orvanta::lang {

/// The resources whose texts the writer puts into a language file and whose strings GetString
/// falls back to.
struct ResourceSet {
  std::span<const resources::MenuTemplate> Menus;
  std::span<const resources::DialogTemplate> Dialogs;
  std::span<const resources::StringResource> Strings;
};

/// The program's own resources.
[[nodiscard]] ResourceSet ProgramResources();

enum class SectionKind { General, Strings, Dialog, Menu };

class LanguageFile {
 public:
  static constexpr std::size_t kTextRoom = 4096;  // characters of a text, terminator included
  static constexpr std::size_t kSectionRoom = 64;
  static constexpr std::size_t kTranslatorNameRoom = 63;
  static constexpr std::size_t kTranslatorUrlRoom = 255;

  /// For the running executable and the program's resources.
  LanguageFile();
  /// For an executable at `module_path` in a writable folder, with the given resources.
  explicit LanguageFile(std::u16string module_path, ResourceSet resources = ProgramResources());
  /// For an executable placed as `places` says, with the given resources.
  explicit LanguageFile(platform::ProgramPlaces places, ResourceSet resources = ProgramResources());
  ~LanguageFile();
  LanguageFile(const LanguageFile&) = delete;
  LanguageFile& operator=(const LanguageFile&) = delete;

  /// Activates the first of the language files (platform::LanguageFileCandidates: beside the
  /// program, the user's configuration folder for an installed program, the installed English
  /// file unless the locale is Chinese) under whose path something exists, and reads its
  /// "general" section: rtl, TranslatorName, TranslatorURL.
  void Load();

  /// Text number `number`: the language file's "strings" entry, else the built-in string.
  /// Never null; the empty text when nothing is available. The text stays valid and unchanged
  /// for the object's lifetime once it has been returned non-empty.
  [[nodiscard]] const char16_t* GetString(std::uint32_t number);

  /// Sets the section that the following reads and writes use: "general", "strings",
  /// "dialog_<number>" or "menu_<number>".
  void SelectSection(SectionKind kind, std::int32_t number = 0);
  [[nodiscard]] const std::u16string& CurrentSection() const { return section_; }

  /// Reads `key` of the current section (at most 4095 characters). A non-empty value goes to
  /// `out` and gives true; otherwise `out` is left unchanged and the result is false.
  bool ReadText(std::u16string_view key, std::u16string& out);
  /// ReadText with `number` in signed decimal as the key.
  bool ReadTextById(std::int32_t number, std::u16string& out);

  /// The file Save writes: the executable's own name up to its last "." followed by "_lng.ini",
  /// beside the program when its folder is writable, else in the user's configuration folder
  /// (platform::LanguageFileSavePath); empty when no such folder is known.
  [[nodiscard]] std::u16string LanguageFilePath() const;
  /// The active file's path; empty when no language file is active.
  [[nodiscard]] const std::u16string& FilePath() const { return file_path_; }
  [[nodiscard]] bool IsActive() const { return !file_path_.empty(); }
  /// True only when the file's "rtl" reads as exactly 1.
  [[nodiscard]] bool RightToLeft() const { return right_to_left_; }
  [[nodiscard]] const std::u16string& TranslatorName() const { return translator_name_; }
  [[nodiscard]] const std::u16string& TranslatorUrl() const { return translator_url_; }

  /// Writes every built-in text into the language file without overwriting a non-empty value:
  /// "general", the menus, the dialogs not listed in `excluded` (the list ends at its first 0
  /// or at its end), then strings 0 to 65,535, creating the configuration folder when it is
  /// missing (never the program's own folder). Failures are ignored. The file is active only
  /// while this runs.
  void Save(std::span<const std::int32_t> excluded);

  /// Writes key=text into the current section unless the key already holds a non-empty value.
  /// Returns 0 when it held one or the write failed, non-zero when it was written.
  std::int32_t WriteTextIfMissing(std::u16string_view key, std::u16string_view text);
  /// WriteTextIfMissing with `number` in signed decimal as the key.
  std::int32_t WriteTextById(std::int32_t number, std::u16string_view text);

 private:
  struct StringCache;

  void WriteMenu(const resources::MenuTemplate& menu);
  void WalkMenu(std::span<const resources::MenuItemTemplate> items, bool top_level);
  void WriteDialog(const resources::DialogTemplate& dialog);
  [[nodiscard]] std::u16string BuiltInString(std::uint32_t number, std::size_t room) const;

  [[nodiscard]] platform::ProgramPlaces Places() const;

  std::optional<platform::ProgramPlaces> places_;  // none: ask the platform
  ResourceSet resources_;
  std::u16string file_path_;
  std::u16string section_;
  bool right_to_left_ = false;
  std::u16string translator_name_;
  std::u16string translator_url_;
  std::int32_t popup_counter_ = 0;  // nested popups met so far in the current menu resource
  std::unique_ptr<StringCache> cache_;
};

/// The one process-wide language file of the program.
[[nodiscard]] LanguageFile& ProcessLanguageFile();

}  // namespace orvanta::lang
