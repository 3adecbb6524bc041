#pragma once  // The in-place conversion of the captured stream files when a capture stops, and
              // the deletion of small capture files afterwards.

#include <cstdint>
#include <string_view>

#include "convert/ConverterToolkit.h"
#include "util/StringList.h"

namespace orvanta::convert {

/// The temporary name of a file being converted: its path followed by this suffix.
inline constexpr std::u16string_view kTemporarySuffix = u"~0";

/// Converts every file of the three lists in place, in this order, with RtspStreamDecoder,
/// HttpResponseDecoder and AsfPacketSizeFixup; a failure for one file does not stop the others.
/// Each list is emptied after its run.
void ConvertCapturedFiles(util::StringList& RtspFiles, util::StringList& MmsHttpFiles,
                          util::StringList& WmvStreamFiles);

/// The temporary-file protocol for one file: the capture is moved to `path` + "~0" (a stale file
/// of that name is deleted first; the move never replaces a file), converted back into `path`,
/// and the temporary file is deleted once the converter has run. When the converter could not
/// run (the temporary file cannot be opened or `path` cannot be created), or when its output
/// could not be written whole (a full disk), the output is deleted and the capture is moved
/// back to `path`, or stays under the temporary name if that fails; its bytes are never deleted.
/// A path with no room for the suffix within 259 characters is left as it is (ENAMETOOLONG).
/// Returns 0, the converter's result or a system error code.
std::int32_t ConvertFileInPlace(StreamConverter& converter, std::u16string_view path);

/// Opens the temporary path as the source and creates `path` as the target, runs the converter
/// and closes both. Returns the converter's result or a system error code; `converter_ran`
/// (when given) tells which. `output_complete` (when given) is false when a write to the
/// target failed; the result is then that write's error if the converter returned 0.
std::int32_t RunConverter(StreamConverter& converter, std::u16string_view path,
                          std::u16string_view temporary_path, bool* converter_ran = nullptr,
                          bool* output_complete = nullptr);

/// When `AutoDeleteSmallFiles` is nonzero, deletes every file of `AllFiles` whose size is at
/// most `AutoDeleteFileSize` kilobytes (files that cannot be opened, symbolic links and
/// anything but regular files are skipped). Empties `AllFiles` in any case.
void DeleteSmallFiles(util::StringList& AllFiles, std::uint32_t AutoDeleteSmallFiles,
                      std::uint32_t AutoDeleteFileSize);

}  // namespace orvanta::convert
