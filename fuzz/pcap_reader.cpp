// The pcap/pcapng reader on an arbitrary capture file, as orvanta-cli read uses it.
//
// Checked: every datagram handed out is a whole IPv4 datagram of 20 to 4,095 bytes whose total
// length is its size, or a whole IPv6 datagram of 41 to 4,095 bytes whose payload length is
// its size less 40; a file that does not open reports why; reading ends.

#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/PacketCapture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvanta::platform::CaptureError;
  using orvanta::platform::ReadResult;
  const orvanta::fuzz::ScratchFolder& scratch = orvanta::fuzz::ScratchFolder::Get();
  scratch.Clear();
  orvanta::fuzz::WriteFileBytes(scratch.Path() / "in.pcap", {data, size});
  orvanta::platform::CaptureFileReader reader;
  CaptureError error;
  if (!reader.Open(scratch.Text("in.pcap"), error)) {
    FUZZ_CHECK(error.What != CaptureError::Kind::None && !error.Text.empty());
    return 0;
  }
  FUZZ_CHECK(reader.FileSize() == size);
  std::vector<std::uint8_t> buffer(orvanta::platform::kMaxDatagram);
  // A datagram needs at least 20 bytes of the file, so reading must end well before this.
  for (std::size_t reads = 0;; ++reads) {
    FUZZ_CHECK(reads <= size);
    std::size_t count = 0;
    std::uint32_t timestamp = 0;
    const ReadResult result = reader.Read(buffer, count, timestamp, error);
    if (result == ReadResult::EndOfFile) break;
    if (result == ReadResult::Error) {
      FUZZ_CHECK(!error.Text.empty());
      break;
    }
    FUZZ_CHECK(result == ReadResult::Datagram);
    FUZZ_CHECK(count >= 20 && count <= orvanta::platform::kMaxDatagram);
    if ((buffer[0] >> 4) == 6) {
      FUZZ_CHECK(count > 40 && (std::size_t{buffer[4]} << 8 | buffer[5]) == count - 40);
    } else {
      FUZZ_CHECK((buffer[0] >> 4) == 4);
      FUZZ_CHECK((std::size_t{buffer[2]} << 8 | buffer[3]) == count);
    }
    FUZZ_CHECK(reader.BytesConsumed() <= size);
  }
  return 0;
}
