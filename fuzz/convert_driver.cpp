// The conversion driver's temporary-file protocol and the small-file clean-up, on a capture file
// in every state the stop sequence can find it: present, missing or a folder, with or without
// a stale temporary file or folder, listed once, twice or in two lists.
//
// Input:
//   0 bits 0-1 lists that hold the path (0 RTSP, 1 MMS, 2 WMV streams, 3 RTSP and WMV streams),
//     bit 2 listed twice, bits 3-4 the path (0 or 3 a file, 1 missing, 2 a folder),
//     bits 5-6 the temporary path (0 or 3 nothing, 1 a stale file, 2 a folder), bit 7 the
//     clean-up switch
//   1 the clean-up limit in KB
//   2 the captured bytes
//
// Checked against the converters run by hand on copies: a file ends up as the output of each of
// its conversions in turn, or is removed (and taken out of the list of all files) by the first
// conversion that finds no media packet; a folder, a missing path and a temporary folder are
// left as they were; each list entry is reported with its outcome; no temporary file remains;
// the clean-up deletes exactly the files at or below the limit.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/AsfPacketSizeFixup.h"
#include "convert/ConversionDriver.h"
#include "convert/HttpResponseDecoder.h"
#include "convert/RtspStreamDecoder.h"
#include "fuzz/FuzzSupport.h"
#include "util/StringList.h"

namespace {

namespace fs = std::filesystem;
using orvanta::fuzz::InputReader;
using orvanta::fuzz::ReadFileBytes;
using orvanta::fuzz::ScratchFolder;
using orvanta::fuzz::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;

enum class PathState { File, Missing, Folder };

// Runs `converter` outside the driver on a copy: `from` (a file of the reference folder) into
// the next file of that folder, whose path it returns; the media packets placed go to `packets`.
fs::path Converted(orvanta::convert::StreamConverter& converter, const fs::path& from,
                   std::int64_t& packets) {
  static int step = 0;
  const fs::path to = from.parent_path() / ("step" + std::to_string(++step));
  bool ran = false;
  bool complete = false;
  FUZZ_CHECK(orvanta::convert::RunConverter(converter, orvanta::util::FromUtf8(to.string()),
                                            orvanta::util::FromUtf8(from.string()), &ran, &complete,
                                            &packets) == 0 &&
             ran && complete);
  return to;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ScratchFolder& scratch = ScratchFolder::Get();
  scratch.Clear();
  InputReader in(data, size);
  const std::uint8_t flags = in.U8();
  const std::uint32_t limit_kb = in.U8();
  const auto rest = in.Rest();
  const Bytes captured(rest.begin(), rest.end());

  const int lists = flags & 3;
  const bool twice = (flags >> 2) & 1;
  const int path_bits = (flags >> 3) & 3;
  const PathState state = path_bits == 1   ? PathState::Missing
                          : path_bits == 2 ? PathState::Folder
                                           : PathState::File;
  const int temporary_bits = (flags >> 5) & 3;
  const bool stale_file = temporary_bits == 1;
  const bool temporary_folder = temporary_bits == 2;
  const std::uint32_t clean_up = (flags >> 7) & 1;

  const fs::path work = scratch.Path() / "work";
  fs::create_directory(work);
  const fs::path path = work / "0.wmv";
  const fs::path temporary = work / "0.wmv~0";
  const std::u16string path_text = orvanta::util::FromUtf8(path.string());
  if (state == PathState::File) WriteFileBytes(path, captured);
  if (state == PathState::Folder) {
    fs::create_directory(path);
    WriteFileBytes(path / "inside", captured);
  }
  if (stale_file) WriteFileBytes(temporary, Bytes{'s', 't', 'a', 'l', 'e'});
  if (temporary_folder) fs::create_directory(temporary);

  orvanta::util::StringList rtsp, mms, wmv, all;
  const int times = twice ? 2 : 1;
  for (int i = 0; i < times; ++i) {
    if (lists == 0 || lists == 3) rtsp.Append(path_text);
    if (lists == 1) mms.Append(path_text);
    if (lists == 2 || lists == 3) wmv.Append(path_text);
    all.Append(path_text);
  }

  // The expected content: each conversion in list order, unless the temporary name is blocked.
  const fs::path reference = scratch.Path() / "reference";
  fs::create_directory(reference);
  fs::path expected = reference / "captured";
  WriteFileBytes(expected, captured);
  // The outcome of each list entry in turn; the first conversion without media removes the file.
  using Outcome = orvanta::convert::ConversionOutcome;
  std::vector<Outcome> outcomes;
  bool removed = false;
  auto step = [&](orvanta::convert::StreamConverter& converter) {
    if (state != PathState::File || temporary_folder || removed) {
      outcomes.push_back(Outcome::Failed);
      return;
    }
    std::int64_t packets = -1;
    expected = Converted(converter, expected, packets);
    removed = packets == 0;
    outcomes.push_back(removed ? Outcome::NoMedia : Outcome::Converted);
  };
  orvanta::convert::RtspStreamDecoder rtsp_decoder;
  orvanta::convert::HttpResponseDecoder http_decoder;
  orvanta::convert::AsfPacketSizeFixup fixup;
  for (int i = 0; i < times && (lists == 0 || lists == 3); ++i) step(rtsp_decoder);
  for (int i = 0; i < times && lists == 1; ++i) step(http_decoder);
  for (int i = 0; i < times && (lists == 2 || lists == 3); ++i) step(fixup);
  const std::uintmax_t expected_size = fs::file_size(expected);

  const auto converted = orvanta::convert::ConvertCapturedFiles(rtsp, mms, wmv, &all);
  FUZZ_CHECK(rtsp.Count() == 0 && mms.Count() == 0 && wmv.Count() == 0);
  FUZZ_CHECK(converted.size() == outcomes.size());
  for (std::size_t i = 0; i < converted.size(); ++i) {
    FUZZ_CHECK(converted[i].Path == path_text && converted[i].Outcome == outcomes[i]);
    FUZZ_CHECK((converted[i].Error != 0) == (outcomes[i] == Outcome::Failed));
  }
  FUZZ_CHECK(all.Count() == (removed ? 0 : times));
  switch (state) {
    case PathState::File:
      if (removed) {
        FUZZ_CHECK(!fs::exists(fs::symlink_status(path)));
        break;
      }
      FUZZ_CHECK(fs::is_regular_file(path));
      FUZZ_CHECK(orvanta::fuzz::SameContent(path, expected));
      break;
    case PathState::Missing:
      FUZZ_CHECK(!fs::exists(fs::symlink_status(path)));
      break;
    case PathState::Folder:
      FUZZ_CHECK(fs::is_directory(path));
      FUZZ_CHECK(ReadFileBytes(path / "inside") == captured);
      break;
  }
  if (temporary_folder) {
    FUZZ_CHECK(fs::is_directory(temporary) && fs::is_empty(temporary));
  } else {
    FUZZ_CHECK(!fs::exists(fs::symlink_status(temporary)));
  }

  orvanta::convert::DeleteSmallFiles(all, clean_up, limit_kb);
  FUZZ_CHECK(all.Count() == 0);
  if (state == PathState::File) {
    const bool small = expected_size <= std::uint64_t{limit_kb} * 1024;
    FUZZ_CHECK(fs::exists(path) == !(removed || (clean_up != 0 && small)));
  } else if (state == PathState::Folder) {
    FUZZ_CHECK(fs::is_directory(path));
  }
  return 0;
}
