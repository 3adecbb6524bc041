// orvanta-cli's ParseCommandLine on an arbitrary argument list.
//
// Input: the arguments one after another, each ended by a zero byte (a last one without it
// counts too).
//
// Checked: a refusal carries a one-line message; an accepted command has what its kind
// needs (a capture file for read; a protocol and files for convert), option values inside
// their ranges, switches of 0 or 1, folder and prefix within 259 characters; parsing again
// gives the same result.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CommandLine.h"
#include "fuzz/FuzzSupport.h"
#include "util/Utf16.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> arguments;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  using namespace orvanta::cli;
  const ParseResult r = ParseCommandLine(arguments);
  if (!r.Ok) {
    FUZZ_CHECK(!r.Error.empty() && r.Error.find('\n') == std::string::npos);
    return 0;
  }
  const Command& c = r.Parsed;
  const orvanta::capture::CaptureOptions& o = c.Options;
  for (std::uint32_t word :
       {o.CaptureFLV, o.CaptureWMV, o.CaptureWMVStreams, o.CaptureRTSP, o.CaptureMMS, o.CaptureSWF,
        o.AutoDeleteSmallFiles, o.KeepFilesOpened}) {
    FUZZ_CHECK(word == 0 || word == 1);
  }
  FUZZ_CHECK(!c.Folder.empty() && orvanta::util::FromUtf8(c.Folder).size() < 260);
  FUZZ_CHECK(orvanta::util::FromUtf8(c.Prefix).size() < 260);
  FUZZ_CHECK(c.BufferKb >= kMinBufferKb && c.BufferKb <= kMaxBufferKb);
  FUZZ_CHECK(c.Seconds <= 2'000'000);
  FUZZ_CHECK(!c.HasAddress || c.Address != 0);
  if (c.Kind == CommandKind::Read) FUZZ_CHECK(!c.CapturePath.empty());
  if (c.Kind == CommandKind::Convert) {
    FUZZ_CHECK(c.ConvertProtocol != Protocol::None && !c.Files.empty());
  } else if (c.Kind != CommandKind::Help) {  // --help may follow files of convert
    FUZZ_CHECK(c.Files.empty());
  }
  const ParseResult again = ParseCommandLine(arguments);
  FUZZ_CHECK(again.Ok && again.Parsed.Kind == c.Kind && again.Parsed.Files == c.Files &&
             again.Parsed.CapturePath == c.CapturePath && again.Parsed.Folder == c.Folder);
  return 0;
}
