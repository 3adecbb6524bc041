// LanguageFile loading and lookups on an arbitrary language file.
//
// Input:
//   0 count of lookups n (at most 64), then n lookups of three bytes: a kind (bit 0 set: a
//     dialog section's key, else a string number) and a BE16 number
//   then the language file's bytes
//
// Checked: GetString never gives null, and every text it handed out keeps its place and its
// characters to the end; texts stay within their rooms; translator name and address are cut to
// theirs.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "lang/LanguageFile.h"

namespace {

using orvanta::fuzz::InputReader;
using orvanta::fuzz::ScratchFolder;
using orvanta::lang::LanguageFile;
using orvanta::lang::SectionKind;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ScratchFolder& scratch = ScratchFolder::Get();
  scratch.Clear();
  InputReader in(data, size);
  struct Lookup {
    bool dialog;
    std::uint16_t number;
  };
  std::vector<Lookup> lookups;
  const std::size_t n = std::min<std::size_t>(in.U8(), 64);
  for (std::size_t i = 0; i < n; ++i) {
    const bool dialog = in.U8() & 1;
    lookups.push_back({dialog, in.BE16()});
  }
  LanguageFile language(scratch.Text("orvanta"));
  const auto file = in.Rest();
  orvanta::fuzz::WriteFileBytes(scratch.Path() / "orvanta_lng.ini", file);
  FUZZ_CHECK(language.LanguageFilePath() == scratch.Text("orvanta_lng.ini"));
  language.Load();
  FUZZ_CHECK(language.IsActive());
  FUZZ_CHECK(language.TranslatorName().size() < LanguageFile::kTranslatorNameRoom);
  FUZZ_CHECK(language.TranslatorUrl().size() < LanguageFile::kTranslatorUrlRoom);

  std::vector<std::pair<const char16_t*, std::u16string>> handed_out;
  for (const Lookup& lookup : lookups) {
    if (lookup.dialog) {
      language.SelectSection(SectionKind::Dialog, lookup.number);
      std::u16string text = u"unchanged";
      if (language.ReadTextById(lookup.number % 2000, text)) {
        FUZZ_CHECK(!text.empty() && text.size() < LanguageFile::kTextRoom);
      } else {
        FUZZ_CHECK(text == u"unchanged");
      }
      FUZZ_CHECK(language.CurrentSection().size() < LanguageFile::kSectionRoom);
    } else {
      const char16_t* text = language.GetString(lookup.number);
      FUZZ_CHECK(text != nullptr);
      const std::u16string copy(text);
      FUZZ_CHECK(copy.size() < LanguageFile::kTextRoom);
      if (!copy.empty()) handed_out.emplace_back(text, copy);
      FUZZ_CHECK(language.GetString(lookup.number) == text || copy.empty());
    }
  }
  for (const auto& [pointer, copy] : handed_out) FUZZ_CHECK(std::u16string(pointer) == copy);
  return 0;
}
