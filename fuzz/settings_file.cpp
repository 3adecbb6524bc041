// The settings file: load an arbitrary file, save the record, load it again.
//
// Checked: the texts stay within their fields, and what is saved loads back as the same record.

#include <cstdint>

#include "app/settings/SettingsFile.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool Same(const orvanta::settings::CaptureSettings& a,
          const orvanta::settings::CaptureSettings& b) {
  const auto& x = a.Options;
  const auto& y = b.Options;
  return a.SaveFolder == b.SaveFolder && a.FilenamePrefix == b.FilenamePrefix &&
         a.IPAddress == b.IPAddress && a.IPv6Address == b.IPv6Address &&
         a.TlsKeyLogFile == b.TlsKeyLogFile && a.OnlyPrograms == b.OnlyPrograms &&
         a.AutoOpenFolder == b.AutoOpenFolder && a.CaptureBufferSize == b.CaptureBufferSize &&
         x.CaptureFLV == y.CaptureFLV && x.CaptureWMV == y.CaptureWMV &&
         x.CaptureWMVStreams == y.CaptureWMVStreams && x.CaptureRTSP == y.CaptureRTSP &&
         x.CaptureMMS == y.CaptureMMS && x.CaptureSWF == y.CaptureSWF &&
         x.AutoDeleteSmallFiles == y.AutoDeleteSmallFiles &&
         x.AutoDeleteFileSize == y.AutoDeleteFileSize && x.KeepFilesOpened == y.KeepFilesOpened &&
         x.CaptureMP4 == y.CaptureMP4 && x.CaptureWebM == y.CaptureWebM &&
         x.CaptureTS == y.CaptureTS && x.CaptureAudio == y.CaptureAudio &&
         x.CaptureSegments == y.CaptureSegments && x.CaptureSWFVariants == y.CaptureSWFVariants &&
         x.KeepSegments == y.KeepSegments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const orvanta::fuzz::ScratchFolder& scratch = orvanta::fuzz::ScratchFolder::Get();
  scratch.Clear();
  orvanta::fuzz::WriteFileBytes(scratch.Path() / "orvanta.cfg", {data, size});
  const std::u16string path = scratch.Text("orvanta.cfg");
  orvanta::settings::CaptureSettings loaded;
  orvanta::settings::LoadSettings(loaded, path);
  FUZZ_CHECK(loaded.SaveFolder.size() <= 259 && loaded.FilenamePrefix.size() <= 259);
  FUZZ_CHECK(loaded.IPv6Address.size() <= 45);
  FUZZ_CHECK(loaded.TlsKeyLogFile.size() <= 4095 && loaded.OnlyPrograms.size() <= 4095);
  orvanta::settings::SaveSettings(loaded, path);
  orvanta::settings::CaptureSettings again;
  again.CaptureBufferSize = loaded.CaptureBufferSize + 1;  // so that a key left unread shows
  again.IPv6Address = u"::9";
  again.TlsKeyLogFile = again.OnlyPrograms = u"unread";
  orvanta::settings::LoadSettings(again, path);
  FUZZ_CHECK(Same(loaded, again));
  return 0;
}
