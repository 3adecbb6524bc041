// orvanta-cli's ParseCommandLine on arbitrary arguments.
//
// Input: the arguments, separated by zero bytes.
//
// Checked: a failure always says why in one line; a success has no error text, a buffer size
// within the range the options allow, switches of 0 or 1, and for read a capture file named.

#include <cstdint>
#include <string_view>
#include <vector>

#include "cli/CommandLine.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvanta::cli::CommandKind;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> arguments;
  for (std::size_t begin = 0; begin <= text.size();) {
    const std::size_t end = std::min(text.find('\0', begin), text.size());
    arguments.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  if (size == 0) arguments.clear();
  const auto result = orvanta::cli::ParseCommandLine(arguments);
  if (!result.Ok) {
    FUZZ_CHECK(!result.Error.empty() && result.Error.find('\n') == std::string::npos);
    return 0;
  }
  FUZZ_CHECK(result.Error.empty());
  const auto& command = result.Parsed;
  FUZZ_CHECK(command.BufferKb >= orvanta::cli::kMinBufferKb &&
             command.BufferKb <= orvanta::cli::kMaxBufferKb);
  const auto& o = command.Options;
  for (std::uint32_t flag : {o.CaptureFLV, o.CaptureWMV, o.CaptureWMVStreams, o.CaptureRTSP,
                             o.CaptureMMS, o.CaptureSWF, o.AutoDeleteSmallFiles, o.KeepFilesOpened})
    FUZZ_CHECK(flag <= 1);
  if (command.Kind == CommandKind::Read) FUZZ_CHECK(!command.CapturePath.empty());
  FUZZ_CHECK(!orvanta::cli::UsageText().empty());
  return 0;
}
