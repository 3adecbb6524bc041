// Cost of one text looked up in a language-like INI file of 100 and 2,000 lines, the key in
// its last section:
//
//   parse_per_lookup  the file read and parsed whole for the lookup, as every lookup did before
//                     the reader kept files
//   settled           ReadProfileString on a file last changed more than two seconds ago: one
//                     look at the file's stamp, then the kept text
//   just_changed      ReadProfileString on a file rewritten (with the same bytes) less than two
//                     seconds ago: the stamp, the bytes read again and compared, the kept text
//
//   orv_platform_bench [benchmark options]     files in a temporary folder, removed at the end
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/Profile.h"
#include "platform/ProfileText.h"
#include "util/Utf16.h"

namespace {

namespace fs = std::filesystem;

// A folder of this run's own, removed at exit.
const fs::path& Folder() {
  static const struct Scratch {
    fs::path path;
    Scratch() {
      std::string pattern = (fs::temp_directory_path() / "orvanta-bench-XXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~Scratch() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } scratch;
  return scratch.path;
}

// Sections of twenty texts each, as a language file's dialogs and strings are.
std::string LanguageText(int lines) {
  std::string text;
  for (int line = 0, section = 0; line < lines; ++section) {
    text += "[dialog_" + std::to_string(100 + section) + "]\n";
    for (int key = 0; key < 19 && ++line < lines; ++key) {
      text += std::to_string(1000 + key) + "=Text number " + std::to_string(key) + "\n";
    }
    ++line;
  }
  return text;
}

// The last section's name in LanguageText(lines).
std::u16string LastSection(int lines) {
  return orvanta::util::FromUtf8("dialog_" + std::to_string(100 + (lines - 1) / 20));
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::uint8_t> ReadAll(std::u16string_view path) {
  orvanta::platform::FileHandle file =
      orvanta::platform::FileHandle::Open(path, orvanta::platform::OpenMode::ReadExisting);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.Size()));
  bytes.resize(static_cast<std::size_t>(file.Read(bytes)));
  return bytes;
}

void ParsePerLookup(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const fs::path path = Folder() / ("parse" + std::to_string(lines) + ".ini");
  Write(path, LanguageText(lines));
  const std::u16string name = orvanta::util::FromUtf8(path.string());
  const std::u16string section = LastSection(lines);
  for (auto _ : state) {
    const orvanta::platform::ProfileText text(ReadAll(name));
    benchmark::DoNotOptimize(text.ReadString(section, u"1001", u"", 4096));
  }
}

void Settled(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const fs::path path = Folder() / ("settled" + std::to_string(lines) + ".ini");
  Write(path, LanguageText(lines));
  const std::u16string name = orvanta::util::FromUtf8(path.string());
  const std::u16string section = LastSection(lines);
  sleep(3);  // past the two seconds after the change
  (void)orvanta::platform::ReadProfileString(name, section, u"1001", u"", 4096);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        orvanta::platform::ReadProfileString(name, section, u"1001", u"", 4096));
  }
}

void JustChanged(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const fs::path path = Folder() / ("changed" + std::to_string(lines) + ".ini");
  const std::string text = LanguageText(lines);
  Write(path, text);
  const std::u16string name = orvanta::util::FromUtf8(path.string());
  const std::u16string section = LastSection(lines);
  std::int64_t count = 0;
  for (auto _ : state) {
    if (++count % 1024 == 0) {  // keeps the file inside its two seconds
      state.PauseTiming();
      Write(path, text);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(
        orvanta::platform::ReadProfileString(name, section, u"1001", u"", 4096));
  }
}

BENCHMARK(ParsePerLookup)->Name("parse_per_lookup")->Arg(100)->Arg(2000);
BENCHMARK(Settled)->Name("settled")->Arg(100)->Arg(2000);
BENCHMARK(JustChanged)->Name("just_changed")->Arg(100)->Arg(2000);

}  // namespace

BENCHMARK_MAIN();
