// HttpBodyDecoder on an arbitrary captured body, and on bodies framed and compressed here from
// arbitrary media.
//
// Input:
//   0 bit 0 chunked, bits 1-2 the coding (0 none, 1 gzip, 2 deflate, 3 deflate made raw),
//     bit 3 build mode, bits 4-7 the compression level (build mode)
//   1 where to cut the body for the prefix check, in 256ths of its length
//   2 the chunk sizes (build mode)
//   3 the body (build mode: the media)
//
// Checked: result 0; the reported decoded size is the size of the output; decoding stops
// inside the body; a body cut short decodes to a prefix of what the whole body decodes to; an
// uncoded, unchunked body comes out unchanged. In build mode the body is the media framed and
// compressed with zlib, and it must decode to exactly the media, complete.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "convert/HttpBodyDecoder.h"
#include "fuzz/FuzzSupport.h"

namespace {

using orvanta::convert::BodyDamage;
using orvanta::convert::BodyDecodeReport;
using orvanta::convert::ContentCoding;
using orvanta::convert::HttpBodyDecoder;
using orvanta::fuzz::InputReader;
using orvanta::fuzz::ReadFileBytes;
using orvanta::fuzz::ScratchFolder;
using orvanta::fuzz::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;

struct Result {
  BodyDecodeReport Report;
  Bytes Output;
};

Result Decode(const Bytes& body, bool chunked, ContentCoding coding) {
  const ScratchFolder& folder = ScratchFolder::Get();
  folder.Clear();
  WriteFileBytes(folder.Path() / "in", body);
  HttpBodyDecoder decoder(chunked, coding);
  {
    orvanta::platform::ErrorCode error = 0;
    auto source = orvanta::convert::OpenSource(folder.Text("in"), &error);
    FUZZ_CHECK(source.IsOpen());
    auto target = orvanta::convert::CreateTarget(folder.Text("out"), &error);
    FUZZ_CHECK(target.IsOpen());
    FUZZ_CHECK(decoder.Convert(target, source) == 0);
  }
  Result result{decoder.Report(), ReadFileBytes(folder.Path() / "out")};
  FUZZ_CHECK(result.Report.DecodedSize == result.Output.size());
  FUZZ_CHECK(result.Report.StoppedAt <= body.size());
  FUZZ_CHECK(result.Report.ReadError == 0);
  return result;
}

Bytes Compressed(const Bytes& media, int window_bits, int level) {
  z_stream z{};
  FUZZ_CHECK(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  Bytes out(deflateBound(&z, media.size()) + 64);
  Bytes in = media;
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// Chunks of 1 to 256 bytes, their sizes stepping through a pattern chosen by `seed`, with an
// extension on every third size line and a trailer when the seed is odd.
Bytes Chunked(const Bytes& body, std::uint8_t seed) {
  Bytes out;
  auto put = [&out](const std::string& text) { out.insert(out.end(), text.begin(), text.end()); };
  std::size_t at = 0;
  for (std::size_t k = 0; at < body.size(); ++k) {
    const std::size_t n = std::min<std::size_t>(1 + (seed * (k + 1) * 37) % 256, body.size() - at);
    char line[32];
    std::snprintf(line, sizeof line, "%zx%s\r\n", n, k % 3 == 2 ? ";x=y" : "");
    put(line);
    out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(at),
               body.begin() + static_cast<std::ptrdiff_t>(at + n));
    put("\r\n");
    at += n;
  }
  put("0\r\n");
  if (seed % 2 == 1) put("X-Trailer: 1\r\n");
  put("\r\n");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const std::uint8_t mode = in.U8();
  const std::uint8_t cut = in.U8();
  const std::uint8_t chunk_seed = in.U8();
  const auto rest = in.Rest();
  const bool chunked = (mode & 1) != 0;
  const int coding_bits = (mode >> 1) & 3;
  const ContentCoding coding = coding_bits == 0   ? ContentCoding::None
                               : coding_bits == 1 ? ContentCoding::Gzip
                                                  : ContentCoding::Deflate;
  const bool build = (mode & 8) != 0;

  Bytes body(rest.begin(), rest.end());
  if (build) {
    const int level = (mode >> 4) % 10;
    if (coding == ContentCoding::Gzip) body = Compressed(body, 31, level);
    if (coding_bits == 2) body = Compressed(body, 15, level);
    if (coding_bits == 3) body = Compressed(body, -15, level);
    if (chunked) body = Chunked(body, chunk_seed);
  }

  const Result whole = Decode(body, chunked, coding);
  if (!chunked && coding == ContentCoding::None) FUZZ_CHECK(whole.Output == body);
  if (build) {
    FUZZ_CHECK(whole.Report.Damage == BodyDamage::None);
    FUZZ_CHECK(whole.Output == Bytes(rest.begin(), rest.end()));
  }

  const Bytes prefix(body.begin(),
                     body.begin() + static_cast<std::ptrdiff_t>(body.size() * cut / 256));
  const Result part = Decode(prefix, chunked, coding);
  FUZZ_CHECK(part.Output.size() <= whole.Output.size());
  FUZZ_CHECK(std::equal(part.Output.begin(), part.Output.end(), whole.Output.begin()));
  return 0;
}
