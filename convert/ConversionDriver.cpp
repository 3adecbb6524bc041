/*
 * Replaces captured files by their converted form under the same name and deletes small files
 * afterwards. Both list functions go through ConvertFileInPlace, which moves the capture aside,
 * has RunConverter write the output and then keeps either the output or the capture. The packet
 * count carries the verdict back: -1 means the output did not replace the capture, 0 that it holds
 * no media. DeleteSmallFiles empties its list, so whatever needs those paths must read them first.
 */
#include "convert/ConversionDriver.h"

#include <cerrno>
#include <string>
#include <unordered_set>
#include <utility>

#include "convert/AsfPacketSizeFixup.h"
#include "convert/HttpResponseDecoder.h"
#include "convert/RtspStreamDecoder.h"
#include "platform/File.h"
#include "util/Paths.h"

namespace orvanta::convert {
namespace {

ConvertedFile ConvertOne(StreamConverter& converter, std::u16string path) {
  std::int64_t packets = -1;
  const std::int32_t result = ConvertFileInPlace(converter, path, &packets);
  ConvertedFile file{std::move(path), ConversionOutcome::Converted, 0};
  // A result of 0 is not enough for success: packets stays at -1 when the output did not take the
  // capture's place, and EIO then stands in for the missing error code.
  if (result != 0 || packets < 0) {
    file.Outcome = ConversionOutcome::Failed;
    file.Error = result != 0 ? result : EIO;
  } else if (packets == 0) {
    // At this point the path holds the output, so this removes a file without media. If it cannot
    // be removed, the file is reported as Failed with the deletion's error.
    const ErrorCode error = platform::DeletePath(file.Path);
    file.Outcome = error == 0 ? ConversionOutcome::NoMedia : ConversionOutcome::Failed;
    file.Error = error;
  }
  return file;
}

void ConvertList(StreamConverter& converter, util::StringList& files,
                 std::vector<ConvertedFile>& outcomes) {
  for (std::int32_t i = 0; i < files.Count(); ++i) {
    const auto path = files.Get(i);
    // The record needs a path of its own, because the list is cleared at the end of this function.
    if (path) outcomes.push_back(ConvertOne(converter, std::u16string(*path)));
  }
  files.Clear();
}

// Rebuilds the list without the paths of removed files.
void TakeOutRemoved(util::StringList& files, const std::vector<ConvertedFile>& outcomes) {
  // The set holds views into the paths of outcomes, so that vector must not change while the set
  // is in use.
  std::unordered_set<std::u16string_view> removed;
  for (const auto& file : outcomes) {
    if (file.Outcome == ConversionOutcome::NoMedia) removed.insert(file.Path);
  }
  if (removed.empty()) return;
  // The list is rebuilt in its old order; entries that Get does not return are left out as well.
  util::StringList kept;
  for (std::int32_t i = 0; i < files.Count(); ++i) {
    const auto path = files.Get(i);
    if (path && !removed.contains(*path)) (void)kept.Append(*path);
  }
  files = std::move(kept);
}

}  // namespace

std::vector<ConvertedFile> ConvertCapturedFiles(util::StringList& RtspFiles,
                                                util::StringList& MmsHttpFiles,
                                                util::StringList& WmvStreamFiles,
                                                util::StringList* AllFiles) {
  // One converter object serves all files of its list, so nothing left over from one Convert call
  // may affect the next.
  RtspStreamDecoder rtsp;
  HttpResponseDecoder http;
  AsfPacketSizeFixup fixup;
  std::vector<ConvertedFile> outcomes;
  ConvertList(rtsp, RtspFiles, outcomes);
  ConvertList(http, MmsHttpFiles, outcomes);
  ConvertList(fixup, WmvStreamFiles, outcomes);
  if (AllFiles != nullptr) TakeOutRemoved(*AllFiles, outcomes);
  return outcomes;
}

std::vector<DecodedBody> DecodeHttpBodies(std::span<const HttpBodyFile> files) {
  std::vector<DecodedBody> outcomes;
  outcomes.reserve(files.size());
  for (const auto& file : files) {
    DecodedBody body{file.Path, BodyOutcome::Failed, 0, BodyDamage::None, 0, 0};
    // Nothing needs decoding here, so the file is not moved or rewritten and its size on disk
    // counts as the decoded size.
    if (!file.Chunked && file.Coding == ContentCoding::None) {
      const std::int64_t size = platform::FileSizeOf(file.Path);
      if (size >= 0) {
        body.Outcome = BodyOutcome::Decoded;
        body.DecodedSize = static_cast<std::uint64_t>(size);
        body.StoppedAt = body.DecodedSize;
      } else {
        body.Error = ENOENT;
      }
      outcomes.push_back(std::move(body));
      continue;
    }
    // Each body gets a new decoder, whose Report is read both by the callback during the
    // conversion and by the code after it.
    HttpBodyDecoder decoder(file.Chunked, file.Coding);
    // Damage before the first decoded byte, or a read that failed midway, leaves nothing
    // worth more than the capture.
    auto keep = [&decoder] {
      const auto& report = decoder.Report();
      // Damage after 700 decoded bytes keeps those 700, damage at 0 bytes brings the capture back,
      // and a read error does so however much was decoded.
      return report.ReadError == 0 && (report.Damage == BodyDamage::None || report.DecodedSize > 0);
    };
    std::int64_t packets = -1;
    const std::int32_t result = ConvertFileInPlace(decoder, file.Path, &packets, keep);
    const auto& report = decoder.Report();
    body.Damage = report.Damage;
    body.StoppedAt = report.StoppedAt;
    // An output refused by the callback can still come with result 0; it shows only in packets
    // having stayed at -1.
    if (result != 0 || packets < 0) {
      body.Error = result != 0 ? result : report.ReadError;
      // An error of 0 is left standing when Damage already explains the failure. EIO is used only
      // when nothing else does.
      if (body.Error == 0 && report.Damage == BodyDamage::None) body.Error = EIO;
    } else {
      body.DecodedSize = report.DecodedSize;
      body.Outcome =
          report.Damage == BodyDamage::None ? BodyOutcome::Decoded : BodyOutcome::Incomplete;
    }
    outcomes.push_back(std::move(body));
  }
  return outcomes;
}

std::int32_t ConvertFileInPlace(StreamConverter& converter, std::u16string_view path,
                                std::int64_t* packets, const std::function<bool()>& keep_output) {
  if (packets) *packets = -1;
  std::u16string temporary_path = util::CutToPathField(path);
  // A changed size means that the path was cut, and moving a cut path would touch another file.
  // With the limit of 259 characters, a path of 257 still has room for the suffix and one of 258
  // does not.
  if (temporary_path.size() != path.size() ||
      !util::AppendBounded(temporary_path, kTemporarySuffix)) {
    return ENAMETOOLONG;
  }
  (void)platform::DeletePath(temporary_path);
  // If a stale temporary file could not be deleted, this move fails instead of overwriting it, and
  // the capture keeps its name.
  if (const auto error = platform::MovePathNoReplace(path, temporary_path); error != 0) {
    return error;
  }
  bool converter_ran = false;
  bool output_complete = true;
  std::int64_t placed = 0;
  const std::int32_t result =
      RunConverter(converter, path, temporary_path, &converter_ran, &output_complete, &placed);
  // The callback is asked only about an output that was written whole; its refusal then takes the
  // same way back as a failed write.
  if (converter_ran && output_complete && keep_output && !keep_output()) output_complete = false;
  // The converter's own result is not tested here. A converter that returns an error after writing
  // without failures still replaces the capture, so a nonzero result can come with a packet count
  // of 0 or more.
  if (converter_ran && output_complete) {
    (void)platform::DeletePath(temporary_path);
    if (packets) *packets = placed;
    return result;
  }
  // The temporary file holds the only copy of the capture: give it back its name. An output
  // cut short by a full disk (or refused by the caller) is worth less than the capture it would
  // replace.
  if (converter_ran) (void)platform::DeletePath(path);
  (void)platform::MovePathNoReplace(temporary_path, path);
  return result;
}

std::int32_t RunConverter(StreamConverter& converter, std::u16string_view path,
                          std::u16string_view temporary_path, bool* converter_ran,
                          bool* output_complete, std::int64_t* packets) {
  if (converter_ran) *converter_ran = false;
  if (output_complete) *output_complete = true;
  if (packets) *packets = 0;
  ErrorCode error = 0;
  SourceFile source = OpenSource(temporary_path, &error);
  // Returning before the converter has run leaves converter_ran false, which tells
  // ConvertFileInPlace not to delete anything at the path before moving the capture back.
  if (!source.IsOpen()) return error != 0 ? error : EIO;
  TargetFile target = CreateTarget(path, &error);
  if (!target.IsOpen()) {
    source.Close();
    return error != 0 ? error : EIO;
  }
  std::int32_t result = converter.Convert(target, source);
  if (converter_ran) *converter_ran = true;
  if (packets) *packets = target.Packets();
  target.Close();
  source.Close();
  // Asked only after Close, so a failure recorded while closing counts too. An error returned by
  // the converter itself takes precedence over the write error.
  if (target.Failed()) {
    if (output_complete) *output_complete = false;
    if (result == 0) result = target.LastError() != 0 ? target.LastError() : EIO;
  }
  return result;
}

void DeleteSmallFiles(util::StringList& AllFiles, std::uint32_t AutoDeleteSmallFiles,
                      std::uint32_t AutoDeleteFileSize) {
  if (AutoDeleteSmallFiles != 0) {
    // Widened before the multiplication: 4194304 KB times 1024 is 2^32, which would become 0 in 32
    // bits.
    const std::uint64_t limit = std::uint64_t{AutoDeleteFileSize} * 1024;
    for (std::int32_t i = 0; i < AllFiles.Count(); ++i) {
      const auto view = AllFiles.Get(i);
      if (!view) continue;
      const std::u16string path(*view);
      auto file = platform::FileHandle::Open(path, platform::OpenMode::ReadExistingFile);
      if (!file.IsOpen()) continue;
      const std::int64_t size = file.Size();
      file.Close();
      // The limit is inclusive: with 1 KB a file of 1024 bytes goes and one of 1025 stays, and
      // with 0 only empty files go. A negative size is no usable size, so that file is left alone.
      if (size >= 0 && static_cast<std::uint64_t>(size) <= limit) {
        (void)platform::DeletePath(path);
      }
    }
  }
  AllFiles.Clear();
}

}  // namespace orvanta::convert
