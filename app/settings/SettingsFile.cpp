#include "app/settings/SettingsFile.h"

#include "platform/AddressText.h"
#include "platform/File.h"
#include "platform/Profile.h"
#include "platform/ProgramPlaces.h"
#include "util/Paths.h"
#include "util/Utf16.h"

namespace orvanta::settings {
namespace {

constexpr std::u16string_view kSection = u"General";
constexpr std::size_t kAddressRoom = 20;  // characters, terminator included
constexpr std::size_t kTextRoom = 260;
constexpr std::size_t kIpv6AddressRoom = 46;  // characters, terminator included

// The 32-bit unsigned fields go through the signed integer operations bit for bit.
void Bool(ProfileStore& store, std::u16string_view key, std::uint32_t& field,
          std::int32_t default_value) {
  std::int32_t value = static_cast<std::int32_t>(field);
  store.BoolValue(key, value, default_value);
  field = static_cast<std::uint32_t>(value);
}

void Int(ProfileStore& store, std::u16string_view key, std::uint32_t& field,
         std::int32_t default_value) {
  std::int32_t value = static_cast<std::int32_t>(field);
  store.IntValue(key, value, default_value);
  field = static_cast<std::uint32_t>(value);
}

void Address(ProfileStore& store, CaptureSettings& settings) {
  std::u16string text;
  if (store.IsWriting()) text = util::FromAscii(platform::FormatIPv4Address(settings.IPAddress));
  store.StringValue(u"IPAddress", text, u"", kAddressRoom);
  if (store.IsWriting()) return;
  std::string narrow = util::ToUtf8(text);
  if (narrow.size() > kAddressRoom - 1) narrow.resize(kAddressRoom - 1);
  settings.IPAddress = platform::ParseIPv4Address(narrow);
}

// The IPv6 choice, a key beside the thirteen: written only while one is chosen, read back only
// when it is IPv6 text (anything else reads as none).
void Ipv6Address(ProfileStore& store, CaptureSettings& settings) {
  if (store.IsWriting()) {
    if (!settings.IPv6Address.empty()) {
      store.StringValue(u"IPv6Address", settings.IPv6Address, u"", kIpv6AddressRoom);
    }
    return;
  }
  std::u16string text;
  store.StringValue(u"IPv6Address", text, u"", kIpv6AddressRoom);
  std::string narrow;
  for (const char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  const auto address = platform::ParseIPv6Address(narrow);
  settings.IPv6Address =
      address ? util::FromAscii(platform::FormatIPv6Address(*address)) : std::u16string();
}

// A key of the newer inputs: written only while it holds something, so a file of a user who
// never set it keeps the keys it had; at most 4,095 characters (a path's limit) either way.
void NewerText(ProfileStore& store, std::u16string_view key, std::u16string& field) {
  constexpr std::size_t kRoom = 4096;
  if (store.IsWriting() && field.empty()) return;
  store.StringValue(key, field, u"", kRoom);
}

// The write side of a text field holds at most 259 characters, as its record field does.
void Text(ProfileStore& store, std::u16string_view key, std::u16string& field,
          std::u16string_view default_value) {
  store.StringValue(key, field, default_value, kTextRoom);
}

bool CreateEmptyFile(std::u16string_view path) {
  return platform::FileHandle::Open(path, platform::OpenMode::WriteCreateAlways).IsOpen();
}

enum class NewFile { NotCreated, WriteFailed, Written };

// Creates `path` anew and writes every key into it. The keys are set in memory, so the file is
// written once, not once a key.
NewFile WriteNewFile(const CaptureSettings& settings, std::u16string_view path) {
  if (!CreateEmptyFile(path)) return NewFile::NotCreated;
  platform::ProfileText text;
  CaptureSettings copy = settings;
  ProfileStore store(ProfileStore::kWriteMode, text, kSection);
  ExchangeSettings(store, copy);
  const bool written = platform::WriteProfileFile(path, text);
  return written && !store.WriteFailed() ? NewFile::Written : NewFile::WriteFailed;
}

}  // namespace

void ExchangeSettings(ProfileStore& store, CaptureSettings& settings) {
  capture::CaptureOptions& options = settings.Options;
  Address(store, settings);
  Int(store, u"CaptureBufferSize", settings.CaptureBufferSize, 64);
  Text(store, u"SaveFolder", settings.SaveFolder, u"");
  Text(store, u"FilenamePrefix", settings.FilenamePrefix, u"V");
  Bool(store, u"AutoOpenFolder", settings.AutoOpenFolder, 1);
  Bool(store, u"CaptureFLV", options.CaptureFLV, 1);
  Bool(store, u"CaptureWMV", options.CaptureWMV, 1);
  Bool(store, u"CaptureWMVStreams", options.CaptureWMVStreams, 1);
  Bool(store, u"CaptureRTSP", options.CaptureRTSP, 1);
  Bool(store, u"CaptureMMS", options.CaptureMMS, 1);
  Bool(store, u"AutoDeleteSmallFiles", options.AutoDeleteSmallFiles, 0);
  Int(store, u"AutoDeleteFileSize", options.AutoDeleteFileSize, 100);
  Bool(store, u"KeepFilesOpened", options.KeepFilesOpened, 0);
  // The media families, after the thirteen keys of old; a file without them turns them on.
  Bool(store, u"CaptureMP4", options.CaptureMP4, 1);
  Bool(store, u"CaptureWebM", options.CaptureWebM, 1);
  Bool(store, u"CaptureTS", options.CaptureTS, 1);
  Bool(store, u"CaptureAudio", options.CaptureAudio, 1);
  Bool(store, u"CaptureSegments", options.CaptureSegments, 1);
  // Whether the single segments of a joined HLS or DASH stream stay; a file without it removes
  // them.
  Bool(store, u"KeepSegments", options.KeepSegments, 0);
  Ipv6Address(store, settings);
  // The inputs of a capture besides its options: the TLS key log and the programs to record.
  NewerText(store, u"TlsKeyLogFile", settings.TlsKeyLogFile);
  NewerText(store, u"OnlyPrograms", settings.OnlyPrograms);
}

std::u16string SettingsPathFor(std::u16string_view module_path) {
  return platform::BesideProgram(module_path, u".cfg");
}

std::u16string SettingsPath() {
  return platform::SettingsFilePath(platform::CurrentProgramPlaces());
}

void LoadSettings(CaptureSettings& settings) {
  LoadSettings(settings, SettingsPath());
}

void LoadSettings(CaptureSettings& settings, std::u16string_view settings_path) {
  // Every key from one version of the file, however it changes meanwhile.
  platform::ProfileText text;
  (void)platform::ReadProfileFile(settings_path, text);
  ProfileStore store(ProfileStore::kReadMode, text, kSection);
  ExchangeSettings(store, settings);
}

void SaveSettings(const CaptureSettings& settings) {
  const platform::ProgramPlaces places = platform::CurrentProgramPlaces();
  const std::u16string path = platform::SettingsFilePath(places);
  if (path.empty()) return;
  // The configuration folder of an installed program may not exist yet.
  if (!places.FolderWritable) platform::CreateUserFolder(util::FolderOfPath(path));
  SaveSettings(settings, path);
}

void SaveSettings(const CaptureSettings& settings, std::u16string_view settings_path) {
  // The new file is written beside the old one and moved over it, so a write that fails
  // half-way (a full disk) keeps the previous settings. Where no file can be made beside it,
  // the file itself is created anew and written.
  std::u16string staging(settings_path);
  staging += u".new";
  switch (WriteNewFile(settings, staging)) {
    case NewFile::Written:
      if (platform::ReplacePath(staging, settings_path) == 0) return;
      platform::DeletePath(staging);
      break;
    case NewFile::WriteFailed:
      platform::DeletePath(staging);
      if (platform::PathExists(settings_path)) return;
      break;
    case NewFile::NotCreated:
      break;
  }
  WriteNewFile(settings, settings_path);
}

}  // namespace orvanta::settings
