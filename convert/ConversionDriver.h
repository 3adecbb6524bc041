#pragma once  // The in-place conversion of the captured stream files when a capture stops, and
              // the deletion of small capture files afterwards.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/ConverterToolkit.h"
#include "convert/HttpBodyDecoder.h"
#include "util/Paths.h"
#include "util/StringList.h"

namespace orvanta::convert {

/// The temporary name of a file being converted: its path followed by this suffix.
using util::kTemporarySuffix;

/// What became of one capture file at the stop.
enum class ConversionOutcome {
  Converted,  // the output replaced the capture and holds at least one media packet
  NoMedia,    // the conversion found no media packet at all: the file was removed
  Failed,     // not converted; the file is kept (see ConvertedFile::Error)
};

struct ConvertedFile {
  std::u16string Path;
  ConversionOutcome Outcome = ConversionOutcome::Failed;
  /// For Failed, the system error code or the converter's result: the capture was kept as it
  /// was captured, except after a converter's own error (its partial output is kept) or when a
  /// no-media output could not be removed. 0 otherwise.
  std::int32_t Error = 0;
};

/// Converts every file of the three lists in place, in this order, with RtspStreamDecoder,
/// HttpResponseDecoder and AsfPacketSizeFixup; a failure for one file does not stop the others.
/// An output without a single media packet (an RTSP session whose media went another way, the
/// header-only reply of an MMS session) is removed, and when `AllFiles` is given its path is
/// taken out of that list too. Each of the three lists is emptied after its run. Returns one
/// record per list entry, in the order converted.
std::vector<ConvertedFile> ConvertCapturedFiles(util::StringList& RtspFiles,
                                                util::StringList& MmsHttpFiles,
                                                util::StringList& WmvStreamFiles,
                                                util::StringList* AllFiles = nullptr);

/// A captured HTTP response body to decode in place: the body as it came off the connection.
struct HttpBodyFile {
  std::u16string Path;
  bool Chunked = false;  // Transfer-Encoding: chunked
  ContentCoding Coding = ContentCoding::None;
};

/// What became of one body at the stop.
enum class BodyOutcome {
  Decoded,     // the file holds the whole decoded body
  Incomplete,  // the file holds the bytes decoded before the damage (see DecodedBody::Damage)
  Failed,      // the file is kept as it was captured (see Error and Damage)
};

struct DecodedBody {
  std::u16string Path;
  BodyOutcome Outcome = BodyOutcome::Failed;
  /// The size of the decoded body in the file; for Incomplete, the offset from which the
  /// media is missing.
  std::uint64_t DecodedSize = 0;
  /// For Incomplete, and for Failed after a damaged body: why, and the offset in the captured
  /// body where the decoding stopped.
  BodyDamage Damage = BodyDamage::None;
  std::uint64_t StoppedAt = 0;
  /// For Failed, the system error code when the file could not be converted or a read of it
  /// failed midway; 0 when the body was damaged before its first decoded byte.
  std::int32_t Error = 0;
};

/// Decodes every body in place with HttpBodyDecoder, one after the other; a failure for one
/// does not stop the others. A body that is neither chunked nor coded is left as it is
/// (Decoded, its size). A damaged body keeps what decoded before the damage (Incomplete); when
/// nothing decoded at all, or the capture could not be read to its end, the capture is kept
/// as it was (Failed). Returns one record per file, in order.
std::vector<DecodedBody> DecodeHttpBodies(std::span<const HttpBodyFile> files);

/// The temporary-file protocol for one file: the capture is moved to `path` + "~0" (a stale file
/// of that name is deleted first; the move never replaces a file), converted back into `path`,
/// and the temporary file is deleted once the converter has run. When the converter could not
/// run (the temporary file cannot be opened or `path` cannot be created), or when its output
/// could not be written whole (a full disk), the output is deleted and the capture is moved
/// back to `path`, or stays under the temporary name if that fails; its bytes are never deleted.
/// A path with no room for the suffix within 259 characters is left as it is (ENAMETOOLONG).
/// Returns 0, the converter's result or a system error code. `packets` (when given) receives the
/// media packets placed in the output when the converter ran and its whole output replaced the
/// capture, else -1. `keep_output` (when given) is asked once the converter has run and its
/// output was written whole: false treats that output as one that could not be written (it is
/// deleted and the capture moved back), with the same result.
std::int32_t ConvertFileInPlace(StreamConverter& converter, std::u16string_view path,
                                std::int64_t* packets = nullptr,
                                const std::function<bool()>& keep_output = {});

/// Opens the temporary path as the source and creates `path` as the target, runs the converter
/// and closes both. Returns the converter's result or a system error code; `converter_ran`
/// (when given) tells which. `output_complete` (when given) is false when a write to the
/// target failed; the result is then that write's error if the converter returned 0. `packets`
/// (when given) receives the media packets the converter placed in the target (0 when it did
/// not run).
std::int32_t RunConverter(StreamConverter& converter, std::u16string_view path,
                          std::u16string_view temporary_path, bool* converter_ran = nullptr,
                          bool* output_complete = nullptr, std::int64_t* packets = nullptr);

/// When `AutoDeleteSmallFiles` is nonzero, deletes every file of `AllFiles` whose size is at
/// most `AutoDeleteFileSize` kilobytes (files that cannot be opened, symbolic links and
/// anything but regular files are skipped). Empties `AllFiles` in any case.
void DeleteSmallFiles(util::StringList& AllFiles, std::uint32_t AutoDeleteSmallFiles,
                      std::uint32_t AutoDeleteFileSize);

}  // namespace orvanta::convert
