// Hostile header blocks for one direction's HPACK decoder (http2::HeaderDecoder over
// libnghttp2's inflater): oversized strings, table size games, invalid Huffman, indices past
// the tables. Each block is fed whole to one decoder and byte by byte to another; both must
// give the same states and fields. Once a block is undecodable every later one is too; a
// decoded block keeps within its field bound; the decoders' memory stays bounded.
//
// Input: records, each an operation byte and its fields (op % 4):
//   0 a block: u16 n, then n bytes
//   1 a table size the decoding side allows from the next block on: u32
//   2 a block that loses its bytes after its first u8 n (the rest of the record as 0)
//   3 nothing

#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "http2/HeaderBlock.h"

namespace {

using orvanta::fuzz::InputReader;
namespace h2 = orvanta::http2;

constexpr std::size_t kMaxList = 2048;
constexpr std::uint32_t kMaxTable = 1 << 16;

std::string Text(const h2::HeaderBlock& b) {
  std::string out =
      std::to_string(static_cast<int>(b.State())) + "/" + std::to_string(b.DroppedFields()) + ":";
  std::size_t list = 0;
  for (std::size_t i = 0; i < b.Size(); ++i) {
    const h2::HeaderField f = b.Field(i);
    list += f.Name.size() + f.Value.size() + 32;
    out.append(f.Name).append("=").append(f.Value).append(";");
  }
  FUZZ_CHECK(list <= kMaxList);
  FUZZ_CHECK(b.Decoded() || b.Size() == 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  h2::HeaderDecoder whole(kMaxList, kMaxTable);
  h2::HeaderDecoder bytewise(kMaxList, kMaxTable);
  bool poisoned = false;
  while (!in.Empty()) {
    const std::uint8_t op = in.U8();
    if (op % 4 == 1) {
      const std::uint32_t limit = in.BE32();
      whole.SetTableLimit(limit);
      bytewise.SetTableLimit(limit);
      FUZZ_CHECK(whole.TableLimit() <= kMaxTable);
      continue;
    }
    if (op % 4 == 3) continue;
    const bool cut = op % 4 == 2;
    const auto block = cut ? in.Take(in.U8()) : in.Take(in.BE16());
    whole.Begin();
    bytewise.Begin();
    whole.Feed(block);
    for (std::size_t i = 0; i < block.size(); ++i) bytewise.Feed(block.subspan(i, 1));
    if (cut) {
      whole.Fail();
      bytewise.Fail();
    }
    const std::string a = Text(whole.Finish());
    const std::string b = Text(bytewise.Finish());
    FUZZ_CHECK(a == b);
    FUZZ_CHECK(whole.Poisoned() == bytewise.Poisoned());
    FUZZ_CHECK(!poisoned || whole.Poisoned());  // poisoned for good
    poisoned = whole.Poisoned();
    FUZZ_CHECK(whole.Footprint() <= 4 * kMaxList + 16 * 1024 + kMaxTable);
  }
  return 0;
}
