/*
 * Finds translated texts in an ini-style language file, falling back to the program's built-in
 * resources, and can write those resources out as such a file. Load picks the file and reads its
 * general settings; a non-empty path is what marks the object as active. Reads and writes of keys
 * go to one shared current section, so SelectSection has to come before them. GetString adds a
 * cache that hands out lasting pointers. Save walks menus, dialogs and strings through the same
 * section and write helpers, pointing the path at its target for the duration and clearing it at
 * the end.
 */
#include "lang/LanguageFile.h"

#include <algorithm>
#include <vector>

#include "platform/File.h"
#include "platform/Profile.h"
#include "util/Paths.h"
#include "util/Utf16.h"

namespace orvanta::lang {
namespace {

constexpr char16_t kEmptyText[] = u"";
constexpr std::int32_t kMaxStringNumber = 65535;
constexpr std::int32_t kTopPopupKeyBase = 70001;
constexpr std::int32_t kNestedPopupKeyBase = 71000;
constexpr std::size_t kClassNameRoom = 255;

// `room` counts the terminator, as a C buffer size would: 4096 leaves at most 4095 characters, and
// 0 is handled apart so that the subtraction cannot wrap. The result is a view into `text`, not a
// copy.
std::u16string_view CutToRoom(std::u16string_view text, std::size_t room) {
  return text.substr(0, room == 0 ? 0 : room - 1);
}

}  // namespace

// Texts handed out by GetString: copied once into a fixed pool, so the pointers stay valid.
struct LanguageFile::StringCache {
  static constexpr std::int32_t kPoolSize = 32768;  // characters
  static constexpr std::int32_t kMaxEntries = 256;
  static constexpr std::int32_t kScratchSize = 4096;  // characters

  // `start` is an index into the pool, where the text lies with its terminator.
  struct Entry {
    std::uint32_t number;
    std::int32_t start;
  };

  std::unique_ptr<char16_t[]> pool = std::make_unique<char16_t[]>(kPoolSize);
  std::int32_t used = 0;
  std::unique_ptr<Entry[]> entries = std::make_unique<Entry[]>(kMaxEntries);
  std::int32_t count = 0;
  std::unique_ptr<char16_t[]> scratch = std::make_unique<char16_t[]>(kScratchSize);
};

ResourceSet ProgramResources() {
  return {resources::AllMenuTemplates(), resources::AllDialogTemplates(), resources::AllStrings()};
}

LanguageFile::LanguageFile() : resources_(ProgramResources()) {}

namespace {

// A program in a writable folder: everything beside it.
platform::ProgramPlaces BesideThe(std::u16string module_path) {
  platform::ProgramPlaces places;
  places.ModulePath = std::move(module_path);
  return places;
}

}  // namespace

LanguageFile::LanguageFile(std::u16string module_path, ResourceSet resources)
    : places_(BesideThe(std::move(module_path))), resources_(resources) {}

// Only spans of the resources are kept, so the arrays behind them must outlive this object.
LanguageFile::LanguageFile(platform::ProgramPlaces places, ResourceSet resources)
    : places_(std::move(places)), resources_(resources) {}

// Defined here because StringCache is complete only in this file, and the unique_ptr needs the
// complete type to delete it.
LanguageFile::~LanguageFile() = default;

// Without fixed places the platform is asked anew on each call; nothing is remembered.
platform::ProgramPlaces LanguageFile::Places() const {
  return places_ ? *places_ : platform::CurrentProgramPlaces();
}

std::u16string LanguageFile::LanguageFilePath() const {
  return platform::LanguageFileSavePath(Places());
}

void LanguageFile::Load() {
  for (const std::u16string& path : platform::LanguageFileCandidates(Places())) {
    if (!platform::PathExists(path)) continue;
    file_path_ = path;
    break;
  }
  if (file_path_.empty()) return;
  SelectSection(SectionKind::General);
  right_to_left_ = platform::ReadProfileInt(file_path_, section_, u"rtl", 0) == 1;
  translator_name_ = platform::ReadProfileString(file_path_, section_, u"TranslatorName", u"",
                                                 kTranslatorNameRoom);
  translator_url_ =
      platform::ReadProfileString(file_path_, section_, u"TranslatorURL", u"", kTranslatorUrlRoom);
}

void LanguageFile::SelectSection(SectionKind kind, std::int32_t number) {
  switch (kind) {
    case SectionKind::General:
      section_ = u"general";
      break;
    case SectionKind::Strings:
      section_ = u"strings";
      break;
    case SectionKind::Dialog:
      section_ = u"dialog_" + util::DecimalText(number);
      break;
    case SectionKind::Menu:
      section_ = u"menu_" + util::DecimalText(number);
      break;
  }
  // The longest name made above is "dialog_" with an 11-character number, 18 in all, so the cut to
  // 63 does not shorten any of them.
  if (section_.size() > kSectionRoom - 1) section_.resize(kSectionRoom - 1);
}

bool LanguageFile::ReadText(std::u16string_view key, std::u16string& out) {
  // With an empty default, a missing key and an empty value look the same, and both count as no
  // text.
  std::u16string text = platform::ReadProfileString(file_path_, section_, key, u"", kTextRoom);
  if (text.empty()) return false;
  out = std::move(text);
  return true;
}

bool LanguageFile::ReadTextById(std::int32_t number, std::u16string& out) {
  return ReadText(util::DecimalText(number), out);
}

std::u16string LanguageFile::BuiltInString(std::uint32_t number, std::size_t room) const {
  for (const auto& s : resources_.Strings) {
    if (s.Number == number) return std::u16string(CutToRoom(s.Text, room));
  }
  return {};
}

const char16_t* LanguageFile::GetString(std::uint32_t number) {
  if (!cache_) cache_ = std::make_unique<StringCache>();
  StringCache& cache = *cache_;
  // A number found here is answered without touching the file or the current section; a miss with
  // an active file leaves the section on "strings".
  for (std::int32_t i = 0; i < cache.count; ++i) {
    if (cache.entries[i].number == number) return &cache.pool[cache.entries[i].start];
  }

  std::u16string text;
  if (IsActive()) {
    SelectSection(SectionKind::Strings);
    ReadText(util::DecimalText(number), text);
  }
  // The built-in load's buffer of 4095 characters holds its terminator too.
  if (text.empty()) text = BuiltInString(number, StringCache::kScratchSize - 1);
  // At most 4095 characters are taken, so the terminator still fits at the last index of the
  // scratch buffer.
  const auto length =
      static_cast<std::int32_t>(std::min<std::size_t>(text.size(), StringCache::kScratchSize - 1));
  std::copy_n(text.begin(), length, cache.scratch.get());
  cache.scratch[length] = u'\0';

  // The pool never grows or moves, which would break pointers already handed out. With 32000
  // characters used, a text of 765 still fits (32767 < 32768) and one of 766 does not. An empty or
  // unplaced text gets no entry, so it is looked up again on the next call.
  if (length > 0 && cache.used + length + 2 < StringCache::kPoolSize &&
      cache.count < StringCache::kMaxEntries) {
    const std::int32_t start = cache.used;
    std::copy_n(cache.scratch.get(), length + 1, &cache.pool[start]);
    cache.entries[cache.count++] = {number, start};
    cache.used += length + 1;
    return &cache.pool[start];
  }
  return kEmptyText;
}

std::int32_t LanguageFile::WriteTextIfMissing(std::u16string_view key, std::u16string_view text) {
  std::u16string existing;
  if (ReadText(key, existing)) return 0;
  return platform::WriteProfileString(file_path_, section_, key, text) ? 1 : 0;
}

std::int32_t LanguageFile::WriteTextById(std::int32_t number, std::u16string_view text) {
  return WriteTextIfMissing(util::DecimalText(number), text);
}

void LanguageFile::Save(std::span<const std::int32_t> excluded) {
  const platform::ProgramPlaces places = Places();
  // Replaces any path Load had set, since ReadText and the writers work on this member.
  file_path_ = platform::LanguageFileSavePath(places);
  if (file_path_.empty()) return;
  // The configuration folder of an installed program may not exist yet; the program's own
  // folder is never created.
  if (!places.FolderWritable) platform::CreateUserFolder(util::FolderOfPath(file_path_));

  SelectSection(SectionKind::General);
  // An empty value counts as missing, so these keys are written empty until someone fills them in;
  // a filled one is kept.
  WriteTextIfMissing(u"TranslatorName", u"");
  WriteTextIfMissing(u"TranslatorURL", u"");

  // Resources are visited in ascending number, as the platform enumerates them.
  std::vector<const resources::MenuTemplate*> menus;
  for (const auto& m : resources_.Menus) menus.push_back(&m);
  // The sort moves pointers, not the resources, and keeps table order among equal numbers.
  std::stable_sort(menus.begin(), menus.end(),
                   [](const auto* a, const auto* b) { return a->Number < b->Number; });
  for (const auto* menu : menus) WriteMenu(*menu);

  // For the list {102, 0, 105} only 102 is excluded, as the 0 ends it.
  const auto end_of_list = std::find(excluded.begin(), excluded.end(), 0);
  std::vector<const resources::DialogTemplate*> dialogs;
  for (const auto& d : resources_.Dialogs) {
    if (std::find(excluded.begin(), end_of_list, d.Number) == end_of_list) dialogs.push_back(&d);
  }
  std::stable_sort(dialogs.begin(), dialogs.end(),
                   [](const auto* a, const auto* b) { return a->Number < b->Number; });
  for (const auto* dialog : dialogs) WriteDialog(*dialog);

  SelectSection(SectionKind::Strings);
  // The counter is wider than 16 bits, so it can pass 65535 and end the loop. Numbers without a
  // built-in text are skipped.
  for (std::int32_t number = 0; number <= kMaxStringNumber; ++number) {
    const std::u16string text = BuiltInString(static_cast<std::uint32_t>(number), kTextRoom);
    if (!text.empty()) WriteTextById(number, text);
  }

  file_path_.clear();
}

void LanguageFile::WriteMenu(const resources::MenuTemplate& menu) {
  SelectSection(SectionKind::Menu, menu.Number);
  // Nested popup keys start over in each menu; they only need to be unique within its section.
  popup_counter_ = 0;
  WalkMenu(menu.Items, true);
}

// Depth first: a popup's own items are written before the next item of its parent.
void LanguageFile::WalkMenu(std::span<const resources::MenuItemTemplate> items, bool top_level) {
  for (std::size_t position = 0; position < items.size(); ++position) {
    const resources::MenuItemTemplate& item = items[position];
    std::u16string_view text = CutToRoom(item.Text, kTextRoom);
    if (!text.empty()) {
      // Drops the shortcut part: "Open\tCtrl+O" is written as "Open". Without a tab, find gives
      // npos and the whole text stays.
      text = text.substr(0, text.find(u'\t'));
      std::int32_t key = item.CommandId;
      if (item.IsPopup && top_level) {
        // The position counts every item, separators and plain commands included, so a popup that
        // comes third gets 70003.
        key = kTopPopupKeyBase + static_cast<std::int32_t>(position);
      } else if (item.IsPopup) {
        // Raised before use and before descending: the first nested popup gets 71001, one inside
        // it 71002, and the next sibling 71003. Popups without text do not advance the counter.
        key = kNestedPopupKeyBase + ++popup_counter_;
      }
      WriteTextById(key, text);
    }
    // Outside the text check, so the items of a popup without text are still written.
    if (item.IsPopup) WalkMenu(item.Submenu, false);
  }
}

// The texts a dialog created from its template holds, in the order its windows are
// enumerated (template order); controls without an id, without text, and date-and-time
// pickers get no key.
void LanguageFile::WriteDialog(const resources::DialogTemplate& dialog) {
  SelectSection(SectionKind::Dialog, dialog.Number);
  const std::u16string_view caption = CutToRoom(dialog.Caption, kTextRoom);
  if (!caption.empty()) WriteTextIfMissing(u"caption", caption);
  for (const auto& control : dialog.Controls) {
    const std::u16string_view text = CutToRoom(control.Text, kTextRoom);
    if (control.Id <= 0 || text.empty()) continue;
    // The class name is compared without regard to case.
    if (util::EqualsIgnoreCase(CutToRoom(control.ClassName, kClassNameRoom),
                               u"sysdatetimepick32")) {
      continue;
    }
    WriteTextById(control.Id, text);
  }
}

LanguageFile& ProcessLanguageFile() {
  // Built on the first call, without loading a file; until Load finds one, GetString gives the
  // built-in strings.
  static LanguageFile language_file;
  return language_file;
}

}  // namespace orvanta::lang
