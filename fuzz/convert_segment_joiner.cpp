// JoinSegmentedStreams on an arbitrary playlist (HLS or DASH) and arbitrary captured segments
// named from a small set of URLs, so that entries and captures meet.
//
// Input:
//   0 bit 0 keep the segments, bit 1 the playlist is a second fetch of the first one too
//   1 BE16 playlist length, the playlist text (http://h/p/list.m3u8; a DASH manifest is
//     recognised by its text)
//   then segments until the input ends: 1 byte URL choice (of kNames), BE16 piece offset,
//     BE16 body length, the body
//
// Checked: each result's Bytes is its output's size and no more than all captured bytes times
// the entries written; Complete means nothing missing and no error; with keep_segments no
// segment file is removed, without it every removed file is gone and was a captured segment;
// the playlist files always stay; outputs have the extension the namer was asked for.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "convert/SegmentJoiner.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace orvanta::convert;
using orvanta::fuzz::InputReader;
using orvanta::fuzz::ScratchFolder;
using orvanta::fuzz::WriteFileBytes;

const char* const kNames[] = {"init.mp4", "s0.ts", "s1.ts", "s2.ts",     "s3.ts",
                              "all.mp4",  "a.m4s", "b.m4s", "%73%30.ts", "../p/s1.ts"};
constexpr char kBase[] = "http://h/p/";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ScratchFolder& folder = ScratchFolder::Get();
  folder.Clear();
  InputReader in(data, size);
  const std::uint8_t flags = in.U8();
  const bool keep = (flags & 1) != 0;
  const auto playlist = in.Take(in.BE16());
  std::vector<CapturedResource> playlists;
  const int fetches = (flags & 2) != 0 ? 2 : 1;
  for (int i = 0; i < fetches; ++i) {
    const std::string name = "playlist" + std::to_string(i);
    WriteFileBytes(folder.Path() / name, playlist);
    playlists.push_back({folder.Text(name), std::string(kBase) + "list.m3u8", "", 0});
  }
  std::vector<CapturedResource> segments;
  std::uint64_t captured_bytes = 0;
  while (!in.Empty() && segments.size() < 64) {
    const std::uint8_t choice = in.U8();
    const std::uint16_t offset = in.BE16();
    const auto body = in.Take(in.BE16());
    const std::string name = "segment" + std::to_string(segments.size());
    WriteFileBytes(folder.Path() / name, body);
    captured_bytes += body.size();
    segments.push_back(
        {folder.Text(name), std::string(kBase) + kNames[choice % std::size(kNames)], "", offset});
  }
  std::vector<std::u16string> asked;
  int outputs = 0;
  const OutputNamer namer = [&](std::u16string_view extension) {
    asked.emplace_back(extension);
    return folder.Text("out" + std::to_string(outputs++) +
                       orvanta::util::ToUtf8(std::u16string(extension)));
  };
  const auto results = JoinSegmentedStreams(playlists, segments, namer, keep);
  FUZZ_CHECK(results.size() == asked.size());
  std::set<std::u16string> segment_paths;
  for (const auto& s : segments) segment_paths.insert(s.Path);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const JoinResult& r = results[i];
    if (r.Complete) FUZZ_CHECK(r.Missing.empty() && r.Error == 0 && !r.Output.empty());
    if (!r.Output.empty()) {
      FUZZ_CHECK(r.Output.ends_with(asked[i]));
      std::error_code ec;
      const auto on_disk = std::filesystem::file_size(orvanta::util::ToUtf8(r.Output), ec);
      FUZZ_CHECK(!ec && on_disk == r.Bytes);
    }
    FUZZ_CHECK(r.Bytes <= captured_bytes * r.SegmentsJoined);
    FUZZ_CHECK(!keep || r.Removed.empty());
    for (const auto& removed : r.Removed) {
      FUZZ_CHECK(segment_paths.contains(removed));
      FUZZ_CHECK(!std::filesystem::exists(orvanta::util::ToUtf8(removed)));
    }
  }
  for (const auto& p : playlists)
    FUZZ_CHECK(std::filesystem::exists(orvanta::util::ToUtf8(p.Path)));
  if (keep) {
    for (const auto& s : segments)
      FUZZ_CHECK(std::filesystem::exists(orvanta::util::ToUtf8(s.Path)));
  }
  return 0;
}
