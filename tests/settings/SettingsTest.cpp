#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/settings/SettingsFile.h"
#include "platform/AddressText.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::settings {
namespace {

using test::TempDir;

std::string Contents(const TempDir& dir, const std::string& name) {
  const auto bytes = test::ReadAll(dir.Path() / name);
  return {bytes.begin(), bytes.end()};
}

void WriteText(const TempDir& dir, const std::string& name, std::string_view text) {
  test::WriteAll(dir.Path() / name, {text.begin(), text.end()});
}

std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return htonl((std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d);
}

// Every field, so that a mismatch names the field.
void ExpectSame(const CaptureSettings& got, const CaptureSettings& want) {
  EXPECT_EQ(util::ToUtf8(got.SaveFolder), util::ToUtf8(want.SaveFolder));
  EXPECT_EQ(util::ToUtf8(got.FilenamePrefix), util::ToUtf8(want.FilenamePrefix));
  EXPECT_EQ(got.IPAddress, want.IPAddress);
  EXPECT_EQ(util::ToUtf8(got.IPv6Address), util::ToUtf8(want.IPv6Address));
  EXPECT_EQ(got.AutoOpenFolder, want.AutoOpenFolder);
  EXPECT_EQ(got.CaptureBufferSize, want.CaptureBufferSize);
  EXPECT_EQ(got.Options.CaptureFLV, want.Options.CaptureFLV);
  EXPECT_EQ(got.Options.CaptureWMV, want.Options.CaptureWMV);
  EXPECT_EQ(got.Options.CaptureWMVStreams, want.Options.CaptureWMVStreams);
  EXPECT_EQ(got.Options.CaptureRTSP, want.Options.CaptureRTSP);
  EXPECT_EQ(got.Options.CaptureMMS, want.Options.CaptureMMS);
  EXPECT_EQ(got.Options.CaptureSWF, want.Options.CaptureSWF);
  EXPECT_EQ(got.Options.AutoDeleteSmallFiles, want.Options.AutoDeleteSmallFiles);
  EXPECT_EQ(got.Options.AutoDeleteFileSize, want.Options.AutoDeleteFileSize);
  EXPECT_EQ(got.Options.KeepFilesOpened, want.Options.KeepFilesOpened);
  EXPECT_EQ(got.Options.CaptureMP4, want.Options.CaptureMP4);
  EXPECT_EQ(got.Options.CaptureWebM, want.Options.CaptureWebM);
  EXPECT_EQ(got.Options.CaptureTS, want.Options.CaptureTS);
  EXPECT_EQ(got.Options.CaptureAudio, want.Options.CaptureAudio);
  EXPECT_EQ(got.Options.CaptureSegments, want.Options.CaptureSegments);
  EXPECT_EQ(got.Options.CaptureSWFVariants, want.Options.CaptureSWFVariants);
  EXPECT_EQ(got.Options.KeepSegments, want.Options.KeepSegments);
  EXPECT_EQ(util::ToUtf8(got.TlsKeyLogFile), util::ToUtf8(want.TlsKeyLogFile));
  EXPECT_EQ(util::ToUtf8(got.OnlyPrograms), util::ToUtf8(want.OnlyPrograms));
}

TEST(CaptureSettings, NewRecordValues) {
  const CaptureSettings s;
  EXPECT_TRUE(s.SaveFolder.empty());
  EXPECT_TRUE(s.FilenamePrefix.empty());
  EXPECT_EQ(s.IPAddress, 0u);
  EXPECT_EQ(s.AutoOpenFolder, 0u);
  EXPECT_EQ(s.CaptureBufferSize, 64u);
  const capture::CaptureOptions& o = s.Options;
  EXPECT_EQ(o.CaptureFLV + o.CaptureWMV + o.CaptureWMVStreams + o.CaptureRTSP + o.CaptureMMS, 5u);
  EXPECT_EQ(o.CaptureSWF, 0u);
  EXPECT_EQ(o.AutoDeleteSmallFiles, 0u);
  EXPECT_EQ(o.AutoDeleteFileSize, 100u);
  EXPECT_EQ(o.KeepFilesOpened, 0u);
  // Six flags of 1 give 6. CaptureSWFVariants has no line in kSavedDefaults, unlike the other
  // five, so its starting value is not covered by that text.
  EXPECT_EQ(o.CaptureMP4 + o.CaptureWebM + o.CaptureTS + o.CaptureAudio + o.CaptureSegments +
                o.CaptureSWFVariants,
            6u);
  EXPECT_EQ(o.KeepSegments, 0u);
}

TEST(SettingsPath, ReplacesTheProgramsOwnExtension) {
  struct Case {
    const char* name;
    std::u16string_view module, expected;
  };
  // The part replaced starts at the last dot after the last slash, so tool.tar.gz loses just .gz.
  // A leading dot counts too: .tool becomes .cfg, where replace_extension of std::filesystem would
  // give .tool.cfg.
  const Case kCases[] = {
      {"no_extension", u"/opt/orvanta/orvanta", u"/opt/orvanta/orvanta.cfg"},
      {"extension", u"/opt/tools/capture.exe", u"/opt/tools/capture.cfg"},
      {"two_extensions", u"/opt/tool.tar.gz", u"/opt/tool.tar.cfg"},
      // A dot in a folder name is no extension: the file stays beside the program.
      {"dot_in_folder", u"/a.b/tool", u"/a.b/tool.cfg"},
      {"dot_in_folder_and_name", u"/home/u/.local/bin/orvanta.bin",
       u"/home/u/.local/bin/orvanta.cfg"},
      {"hidden_program", u"/opt/.tool", u"/opt/.cfg"},
      {"empty", u"", u".cfg"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(util::ToUtf8(SettingsPathFor(c.module)), util::ToUtf8(c.expected));
  }
}

TEST(LoadSettings, FileContentsToRecord) {
  // Each row edits the record that a file without keys gives.
  CaptureSettings defaults;
  defaults.IPAddress = platform::kNoAddress;
  defaults.FilenamePrefix = u"V";
  defaults.AutoOpenFolder = 1;
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    void (*edit)(CaptureSettings&);
  };
  const Case kCases[] = {
      {"no_file", nullptr, [](CaptureSettings&) {}},
      {"empty_file", "", [](CaptureSettings&) {}},
      {"other_section_only", "[Other]\nCaptureBufferSize=5\n", [](CaptureSettings&) {}},
      {"buffer_size_not_clamped", "[General]\nCaptureBufferSize=1\n",
       [](CaptureSettings& s) { s.CaptureBufferSize = 1; }},
      {"huge_buffer_size_not_clamped", "[General]\nCaptureBufferSize=999999\n",
       [](CaptureSettings& s) { s.CaptureBufferSize = 999999; }},
      {"negative_buffer_size_kept_bitwise", "[General]\nCaptureBufferSize=-5\n",
       [](CaptureSettings& s) { s.CaptureBufferSize = 0xFFFFFFFBu; }},
      {"empty_prefix_is_not_V", "[General]\nFilenamePrefix=\n",
       [](CaptureSettings& s) { s.FilenamePrefix.clear(); }},
      {"prefix", "[General]\nFilenamePrefix=clip_\n",
       [](CaptureSettings& s) { s.FilenamePrefix = u"clip_"; }},
      {"chinese_folder", "[General]\nSaveFolder=/home/用户/视频\n",
       [](CaptureSettings& s) { s.SaveFolder = u"/home/用户/视频"; }},
      {"any_nonzero_flag_is_kept", "[general]\ncaptureflv=0\nAutoOpenFolder=7\n",
       [](CaptureSettings& s) {
         s.Options.CaptureFLV = 0;
         s.AutoOpenFolder = 7;
       }},
      {"address", "[General]\nIPAddress=192.168.1.20\n",
       [](CaptureSettings& s) { s.IPAddress = Address(192, 168, 1, 20); }},
      {"address_zero", "[General]\nIPAddress=0.0.0.0\n",
       [](CaptureSettings& s) { s.IPAddress = 0; }},
      {"address_short_form", "[General]\nIPAddress=10.7\n",
       [](CaptureSettings& s) { s.IPAddress = Address(10, 0, 0, 7); }},
      {"address_malformed", "[General]\nIPAddress=not an address\n", [](CaptureSettings&) {}},
      {"address_empty", "[General]\nIPAddress=\n", [](CaptureSettings&) {}},
      // Only 19 characters are read: the octal 1 of the first part, then nothing.
      {"address_cut_to_19", "[General]\nIPAddress=0000000000000000001.2.3.4\n",
       [](CaptureSettings& s) { s.IPAddress = Address(0, 0, 0, 1); }},
      {"swf_key_ignored", "[General]\nCaptureSWF=1\n", [](CaptureSettings&) {}},
      {"delete_small_files", "[General]\nAutoDeleteSmallFiles=1\nAutoDeleteFileSize=250\n",
       [](CaptureSettings& s) {
         s.Options.AutoDeleteSmallFiles = 1;
         s.Options.AutoDeleteFileSize = 250;
       }},
      {"keep_open", "[General]\nKeepFilesOpened=1\n",
       [](CaptureSettings& s) { s.Options.KeepFilesOpened = 1; }},
      {"media_families_off",
       "[General]\nCaptureMP4=0\nCaptureWebM=0\nCaptureTS=0\nCaptureAudio=0\nCaptureSegments=0\n",
       [](CaptureSettings& s) {
         s.Options.CaptureMP4 = 0;
         s.Options.CaptureWebM = 0;
         s.Options.CaptureTS = 0;
         s.Options.CaptureAudio = 0;
         s.Options.CaptureSegments = 0;
       }},
      {"one_media_family_off_others_default", "[General]\ncapturets=0\nCaptureFLV=0\n",
       [](CaptureSettings& s) {
         s.Options.CaptureTS = 0;
         s.Options.CaptureFLV = 0;
       }},
      {"swf_variants_key_ignored", "[General]\nCaptureSWFVariants=0\n", [](CaptureSettings&) {}},
      {"keep_segments", "[General]\nKeepSegments=1\n",
       [](CaptureSettings& s) { s.Options.KeepSegments = 1; }},
      {"key_log_and_programs",
       "[General]\nonlyprograms=curl; Web Content\nTlsKeyLogFile=/home/用户/keys.log\n",
       [](CaptureSettings& s) {
         s.TlsKeyLogFile = u"/home/用户/keys.log";
         s.OnlyPrograms = u"curl; Web Content";
       }},
      {"key_log_empty", "[General]\nTlsKeyLogFile=\nOnlyPrograms=\n", [](CaptureSettings&) {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file != nullptr) WriteText(dir, "o.cfg", c.file);
    CaptureSettings loaded;
    LoadSettings(loaded, dir.Text("o.cfg"));
    CaptureSettings expected = defaults;
    c.edit(expected);
    ExpectSame(loaded, expected);
  }
}

TEST(LoadSettings, NeverTouchesCaptureSwf) {
  TempDir dir;
  WriteText(dir, "o.cfg", "[General]\nCaptureSWF=0\n");
  CaptureSettings s;
  // Reading the key or resetting the field to its default would both give 0, so the 1 survives
  // only if loading leaves the field alone.
  s.Options.CaptureSWF = 1;
  LoadSettings(s, dir.Text("o.cfg"));
  EXPECT_EQ(s.Options.CaptureSWF, 1u);
}

// Compared byte for byte, so key order and the final newline count. The empty FilenamePrefix= line
// matters: without it a later load would give V instead of the empty prefix that was saved.
constexpr const char* kSavedDefaults =
    "[General]\n"
    "IPAddress=0.0.0.0\n"
    "CaptureBufferSize=64\n"
    "SaveFolder=\n"
    "FilenamePrefix=\n"
    "AutoOpenFolder=0\n"
    "CaptureFLV=1\n"
    "CaptureWMV=1\n"
    "CaptureWMVStreams=1\n"
    "CaptureRTSP=1\n"
    "CaptureMMS=1\n"
    "AutoDeleteSmallFiles=0\n"
    "AutoDeleteFileSize=100\n"
    "KeepFilesOpened=0\n"
    "CaptureMP4=1\n"
    "CaptureWebM=1\n"
    "CaptureTS=1\n"
    "CaptureAudio=1\n"
    "CaptureSegments=1\n"
    "KeepSegments=0\n";

// The thirteen keys of old first, in their order, then the media families' keys.
TEST(SaveSettings, WritesExactlyTheThirteenKeysInOrderThenTheMediaKeys) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
  };
  const Case kCases[] = {
      {"no_file", nullptr},
      {"extra_keys_and_sections_gone",
       "; old comment\n[Window]\nX=10\n[General]\nExtra=1\nCaptureSWF=1\nIPAddress=1.2.3.4\n"},
      {"garbage", "\xFF\xFE\x00garbage\n[[[\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.before != nullptr) WriteText(dir, "o.cfg", c.before);
    SaveSettings(CaptureSettings{}, dir.Text("o.cfg"));
    EXPECT_EQ(Contents(dir, "o.cfg"), kSavedDefaults);
    // The staging file must be gone after a successful save.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "o.cfg.new"));
  }
}

TEST(SaveSettings, LoadGivesBackWhatWasSaved) {
  TempDir dir;
  CaptureSettings s;
  s.SaveFolder = u"/srv/捕获 文件/ ";  // trailing blank kept
  s.FilenamePrefix = u" v_";
  s.IPAddress = Address(172, 16, 0, 9);
  s.AutoOpenFolder = 1;
  s.CaptureBufferSize = 16384;
  s.Options = {.CaptureFLV = 0,
               .CaptureWMV = 1,
               .CaptureWMVStreams = 0,
               .CaptureRTSP = 1,
               .CaptureMMS = 0,
               .CaptureSWF = 1,
               .AutoDeleteSmallFiles = 1,
               .AutoDeleteFileSize = 4294967295u,
               .KeepFilesOpened = 1,
               .CaptureMP4 = 0,
               .CaptureWebM = 1,
               .CaptureTS = 0,
               .CaptureAudio = 1,
               .CaptureSegments = 0,
               .CaptureSWFVariants = 0,
               .KeepSegments = 1};
  SaveSettings(s, dir.Text("o.cfg"));
  CaptureSettings loaded;
  LoadSettings(loaded, dir.Text("o.cfg"));
  CaptureSettings expected = s;
  expected.Options.CaptureSWF = 0;          // never written
  expected.Options.CaptureSWFVariants = 1;  // never written
  ExpectSame(loaded, expected);
  EXPECT_EQ(Contents(dir, "o.cfg").find("SWF"), std::string::npos);
}

TEST(SaveSettings, TheIpv6ChoiceIsAKeyOfItsOwnWrittenOnlyWhenChosen) {
  TempDir dir;
  CaptureSettings s;
  s.IPAddress = 0;
  s.IPv6Address = u"2001:db8::7";
  SaveSettings(s, dir.Text("o.cfg"));
  // The thirteen keys as before, then the IPv6 choice.
  EXPECT_EQ(Contents(dir, "o.cfg"), std::string(kSavedDefaults) + "IPv6Address=2001:db8::7\n");
  CaptureSettings loaded;
  LoadSettings(loaded, dir.Text("o.cfg"));
  EXPECT_EQ(loaded.IPv6Address, u"2001:db8::7");
  EXPECT_EQ(loaded.IPAddress, 0u);

  struct Case {
    const char* name;
    const char* file;
    std::u16string expected;
  };
  const Case kCases[] = {
      {"long_spelling_read_short", "[General]\nIPv6Address=2001:0db8:0000::0007\n", u"2001:db8::7"},
      {"not_an_address", "[General]\nIPv6Address=10.0.0.1\n", u""},
      {"missing", "[General]\nIPAddress=10.0.0.1\n", u""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteText(dir, "in.cfg", c.file);
    CaptureSettings read;
    // Starting from ::5 shows that loading clears the field when the key is missing or its value
    // is no IPv6 address; otherwise an old choice would remain in force.
    read.IPv6Address = u"::5";
    LoadSettings(read, dir.Text("in.cfg"));
    EXPECT_EQ(read.IPv6Address, c.expected);
  }
}

TEST(SaveSettings, TheKeyLogAndTheProgramsAreKeysOfTheirOwnWrittenOnlyWhenSet) {
  struct Case {
    const char* name;
    std::u16string key_log;
    std::u16string programs;
    std::string after;  // what follows the keys every file has
  };
  // A path may be longer than the 259 characters of the older text keys.
  const std::u16string long_path = u"/" + std::u16string(400, u'k') + u"/keys.log";
  const Case kCases[] = {
      {"neither", u"", u"", ""},
      {"key_log", u"/home/u/tls keys.log", u"", "TlsKeyLogFile=/home/u/tls keys.log\n"},
      {"programs", u"", u"curl; firefox-esr", "OnlyPrograms=curl; firefox-esr\n"},
      {"both_long_path", long_path, u"wget",
       "TlsKeyLogFile=" + util::ToUtf8(long_path) + "\nOnlyPrograms=wget\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CaptureSettings s;
    s.TlsKeyLogFile = c.key_log;
    s.OnlyPrograms = c.programs;
    SaveSettings(s, dir.Text("o.cfg"));
    EXPECT_EQ(Contents(dir, "o.cfg"), std::string(kSavedDefaults) + c.after);
    CaptureSettings loaded;
    LoadSettings(loaded, dir.Text("o.cfg"));
    EXPECT_EQ(loaded.TlsKeyLogFile, c.key_log);
    EXPECT_EQ(loaded.OnlyPrograms, c.programs);
  }
}

TEST(SaveSettings, AddressZeroRoundTrips) {
  TempDir dir;
  CaptureSettings s;
  s.IPAddress = 0;
  SaveSettings(s, dir.Text("o.cfg"));
  EXPECT_NE(Contents(dir, "o.cfg").find("\nIPAddress=0.0.0.0\n"), std::string::npos);
  CaptureSettings loaded;
  // A new record already holds 0, so without this the last check would pass even if loading did
  // nothing.
  loaded.IPAddress = 12345;
  LoadSettings(loaded, dir.Text("o.cfg"));
  EXPECT_EQ(loaded.IPAddress, 0u);
}

TEST(SaveSettings, TextFieldsAreCutTo259Characters) {
  TempDir dir;
  CaptureSettings s;
  s.SaveFolder = std::u16string(300, u'f');
  SaveSettings(s, dir.Text("o.cfg"));
  CaptureSettings loaded;
  LoadSettings(loaded, dir.Text("o.cfg"));
  // The length is checked after both steps, so this does not tell whether saving or loading makes
  // the cut.
  EXPECT_EQ(loaded.SaveFolder, std::u16string(259, u'f'));
}

// A pair of surrogates across the limit is left out whole: half of one would be saved as
// another character, and the next load would not give back what was loaded.
TEST(SaveSettings, ACutTextKeepsEveryCharacterWhole) {
  TempDir dir;
  CaptureSettings s;
  s.SaveFolder = std::u16string(258, u'f') + u"\U0001F3AC";
  SaveSettings(s, dir.Text("o.cfg"));
  CaptureSettings loaded;
  LoadSettings(loaded, dir.Text("o.cfg"));
  EXPECT_EQ(loaded.SaveFolder, std::u16string(258, u'f'));

  WriteText(dir, "o.cfg", "[General]\nSaveFolder=" + std::string(258, 'g') + "\U0001F3AC\n");
  LoadSettings(loaded, dir.Text("o.cfg"));
  EXPECT_EQ(loaded.SaveFolder, std::u16string(258, u'g'));
  SaveSettings(loaded, dir.Text("o.cfg"));
  CaptureSettings again;
  LoadSettings(again, dir.Text("o.cfg"));
  EXPECT_EQ(again.SaveFolder, loaded.SaveFolder);
}

TEST(SaveSettings, AFailedWriteKeepsThePreviousFile) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  TempDir dir;
  WriteText(dir, "o.cfg", "[General]\nCaptureBufferSize=512\n");
  // The staging file is a link to a device on which every write fails (disk full).
  std::filesystem::create_symlink("/dev/full", dir.Path() / "o.cfg.new");
  // The write fails in the staging file, before o.cfg is replaced, so the old text with 512 stays.
  SaveSettings(CaptureSettings{}, dir.Text("o.cfg"));
  EXPECT_EQ(Contents(dir, "o.cfg"), "[General]\nCaptureBufferSize=512\n");
  // is_symlink looks at the link itself, not at the device behind it. A leftover link would send
  // the next save to the full device again.
  EXPECT_FALSE(std::filesystem::is_symlink(dir.Path() / "o.cfg.new"));
}

TEST(SaveSettings, WritesInPlaceWhenNothingCanBeStagedBesideTheFile) {
  TempDir dir;
  WriteText(dir, "o.cfg", "[Old]\nA=1\n");
  std::filesystem::create_directory(dir.Path() / "o.cfg.new");  // blocks the staging file
  // Here staging cannot even start, unlike the failed write above, and the save falls back to
  // overwriting o.cfg directly.
  SaveSettings(CaptureSettings{}, dir.Text("o.cfg"));
  EXPECT_EQ(Contents(dir, "o.cfg"), kSavedDefaults);
}

TEST(SaveSettings, APathLongerThan260CharactersIsUsedWhole) {
  TempDir dir;
  std::filesystem::path folder = dir.Path();
  // Six folders of 50 letters add 306 characters with their slashes and the file name adds 12
  // more, while each single name stays short enough for common file systems.
  for (int i = 0; i < 6; ++i) folder /= std::string(50, static_cast<char>('a' + i));
  std::filesystem::create_directories(folder);
  const std::u16string path = util::FromUtf8((folder / "orvanta.cfg").string());
  // ASSERT ends the test here, since with a short path the rest would prove nothing.
  ASSERT_GT(path.size(), 300u);
  CaptureSettings s;
  s.CaptureBufferSize = 777;
  SaveSettings(s, path);
  EXPECT_TRUE(std::filesystem::exists(folder / "orvanta.cfg"));
  CaptureSettings loaded;
  LoadSettings(loaded, path);
  EXPECT_EQ(loaded.CaptureBufferSize, 777u);
}

TEST(SaveSettings, AnUnwritableLocationIsIgnored) {
  TempDir dir;
  // The parent folders are not created, and the call must return normally: an exception would fail
  // the test.
  SaveSettings(CaptureSettings{}, dir.Text("missing/folder/o.cfg"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing"));
}

}  // namespace
}  // namespace orvanta::settings
