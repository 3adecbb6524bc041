#pragma once  // Builders for captured HTTP bodies: chunk framing and zlib-made gzip and deflate
              // data.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/convert/CaptureBuilders.h"

namespace orvanta::convert::test {

/// `n` bytes that compress a little (runs and a slow pattern), different for each seed.
inline Bytes Media(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 16 == 0) x = x * 1103515245u + 12345u;
    b[i] = static_cast<std::uint8_t>((x >> 16) + (i % 16 < 8 ? 0 : i));
  }
  return b;
}

inline Bytes Slice(const Bytes& b, std::size_t from, std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = b[from + i];
  return out;
}

inline Bytes Prefix(const Bytes& b, std::size_t n) {
  return Slice(b, 0, n);
}

/// Chunk framing of `body`: chunks of the given sizes in turn (the last size repeats), each
/// size line in lower-case hexadecimal followed by `extension` (e.g. ";name=value"), the line
/// ends `eol`, then the last chunk "0", the trailer lines and the empty line.
struct Chunker {
  std::vector<std::size_t> Sizes = {4096};
  std::string Extension;
  std::vector<std::string> Trailers;
  std::string Eol = "\r\n";
  bool UpperCase = false;
  bool FinalEmptyLine = true;

  [[nodiscard]] Bytes Frame(const Bytes& body) const {
    Bytes out;
    std::size_t at = 0;
    for (std::size_t k = 0; at < body.size(); ++k) {
      const std::size_t n = std::min(Sizes[std::min(k, Sizes.size() - 1)], body.size() - at);
      char size[32];
      std::snprintf(size, sizeof size, UpperCase ? "%zX" : "%zx", n);
      Append(out, std::string(size) + Extension + Eol);
      Append(out, Slice(body, at, n));
      Append(out, Eol);
      at += n;
    }
    Append(out, "0" + Extension + Eol);
    for (const auto& line : Trailers) Append(out, line + Eol);
    if (FinalEmptyLine) Append(out, Eol);
    return out;
  }
};

enum class Wrapper { Gzip, Zlib, Raw };

/// A compressed stream of the pieces one after another, with a full flush after each piece but
/// the last, so that a decoder has put out every earlier piece once it has read up to
/// PieceEnds[i] (the stream offset after piece i).
struct Compressed {
  Bytes Stream;
  std::vector<std::size_t> PieceEnds;
};

inline Compressed Compress(const std::vector<Bytes>& pieces, Wrapper wrapper, int level = 6) {
  z_stream z{};
  const int bits = wrapper == Wrapper::Gzip ? 31 : wrapper == Wrapper::Zlib ? 15 : -15;
  Compressed out;
  if (deflateInit2(&z, level, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return out;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Bytes piece = pieces[i];
    z.next_in = piece.data();
    z.avail_in = static_cast<uInt>(piece.size());
    const int flush = i + 1 == pieces.size() ? Z_FINISH : Z_FULL_FLUSH;
    int rc = Z_OK;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z, flush);
      const std::size_t made = buffer.size() - z.avail_out;
      for (std::size_t k = 0; k < made; ++k) out.Stream.push_back(buffer[k]);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    out.PieceEnds.push_back(out.Stream.size());
  }
  deflateEnd(&z);
  return out;
}

inline Bytes Gzip(const Bytes& body, int level = 6) {
  return Compress({body}, Wrapper::Gzip, level).Stream;
}

}  // namespace orvanta::convert::test
