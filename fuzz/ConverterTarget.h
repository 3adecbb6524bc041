#pragma once  // One converter on an arbitrary source file: the input is the captured file.

#include <cstdint>

#include "convert/ConverterToolkit.h"
#include "fuzz/FuzzSupport.h"
#include "platform/File.h"

namespace orvanta::fuzz {

/// Writes the input to a file, converts it into another and checks what every conversion of a
/// readable file must give: result 0, and the source left as it was.
inline void ConvertOnce(convert::StreamConverter& converter, const std::uint8_t* data,
                        std::size_t size) {
  const ScratchFolder& folder = ScratchFolder::Get();
  folder.Clear();
  WriteFileBytes(folder.Path() / "in", {data, size});
  {
    platform::ErrorCode error = 0;
    convert::SourceFile source = convert::OpenSource(folder.Text("in"), &error);
    FUZZ_CHECK(source.IsOpen());
    convert::TargetFile target = convert::CreateTarget(folder.Text("out"), &error);
    FUZZ_CHECK(target.IsOpen());
    FUZZ_CHECK(converter.Convert(target, source) == 0);
  }
  FUZZ_CHECK(platform::FileSizeOf(folder.Text("in")) == static_cast<std::int64_t>(size));
  FUZZ_CHECK(platform::FileSizeOf(folder.Text("out")) >= 0);
}

}  // namespace orvanta::fuzz
