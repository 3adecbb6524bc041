#include "convert/ConversionDriver.h"

#include <cerrno>
#include <string>

#include "convert/AsfPacketSizeFixup.h"
#include "convert/HttpResponseDecoder.h"
#include "convert/RtspStreamDecoder.h"
#include "platform/File.h"
#include "util/Paths.h"

namespace orvanta::convert {
namespace {

void ConvertList(StreamConverter& converter, util::StringList& files) {
  for (std::int32_t i = 0; i < files.Count(); ++i) {
    const auto path = files.Get(i);
    if (path) (void)ConvertFileInPlace(converter, std::u16string(*path));
  }
  files.Clear();
}

}  // namespace

void ConvertCapturedFiles(util::StringList& RtspFiles, util::StringList& MmsHttpFiles,
                          util::StringList& WmvStreamFiles) {
  RtspStreamDecoder rtsp;
  HttpResponseDecoder http;
  AsfPacketSizeFixup fixup;
  ConvertList(rtsp, RtspFiles);
  ConvertList(http, MmsHttpFiles);
  ConvertList(fixup, WmvStreamFiles);
}

std::int32_t ConvertFileInPlace(StreamConverter& converter, std::u16string_view path) {
  std::u16string temporary_path = util::CutToPathField(path);
  if (temporary_path.size() != path.size() ||
      !util::AppendBounded(temporary_path, kTemporarySuffix)) {
    return ENAMETOOLONG;
  }
  (void)platform::DeletePath(temporary_path);
  if (const auto error = platform::MovePathNoReplace(path, temporary_path); error != 0) {
    return error;
  }
  bool converter_ran = false;
  bool output_complete = true;
  const std::int32_t result =
      RunConverter(converter, path, temporary_path, &converter_ran, &output_complete);
  if (converter_ran && output_complete) {
    (void)platform::DeletePath(temporary_path);
    return result;
  }
  // The temporary file holds the only copy of the capture: give it back its name. An output
  // cut short by a full disk is worth less than the capture it would replace.
  if (converter_ran) (void)platform::DeletePath(path);
  (void)platform::MovePathNoReplace(temporary_path, path);
  return result;
}

std::int32_t RunConverter(StreamConverter& converter, std::u16string_view path,
                          std::u16string_view temporary_path, bool* converter_ran,
                          bool* output_complete) {
  if (converter_ran) *converter_ran = false;
  if (output_complete) *output_complete = true;
  ErrorCode error = 0;
  SourceFile source = OpenSource(temporary_path, &error);
  if (!source.IsOpen()) return error != 0 ? error : EIO;
  TargetFile target = CreateTarget(path, &error);
  if (!target.IsOpen()) {
    source.Close();
    return error != 0 ? error : EIO;
  }
  std::int32_t result = converter.Convert(target, source);
  if (converter_ran) *converter_ran = true;
  target.Close();
  source.Close();
  if (target.Failed()) {
    if (output_complete) *output_complete = false;
    if (result == 0) result = target.LastError() != 0 ? target.LastError() : EIO;
  }
  return result;
}

void DeleteSmallFiles(util::StringList& AllFiles, std::uint32_t AutoDeleteSmallFiles,
                      std::uint32_t AutoDeleteFileSize) {
  if (AutoDeleteSmallFiles != 0) {
    const std::uint64_t limit = std::uint64_t{AutoDeleteFileSize} * 1024;
    for (std::int32_t i = 0; i < AllFiles.Count(); ++i) {
      const auto view = AllFiles.Get(i);
      if (!view) continue;
      const std::u16string path(*view);
      auto file = platform::FileHandle::Open(path, platform::OpenMode::ReadExistingFile);
      if (!file.IsOpen()) continue;
      const std::int64_t size = file.Size();
      file.Close();
      if (size >= 0 && static_cast<std::uint64_t>(size) <= limit) {
        (void)platform::DeletePath(path);
      }
    }
  }
  AllFiles.Clear();
}

}  // namespace orvanta::convert
