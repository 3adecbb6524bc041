#pragma once  // The body of the bulk download: an FLV header, then deterministic bytes.

// Byte i of the body is a function of i alone, so the server makes any part of it on the fly
// and a test checks a saved copy without a second copy on disk. Every 8-byte word differs from
// its neighbours, so a piece written at the wrong place shows.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvanta::test {

/// A real FLV file header (version 1, audio and video, 9 bytes) and the first tag size of 0.
inline constexpr std::uint8_t kBulkFlvHeader[] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};

inline std::uint64_t BulkWord(std::uint64_t index) {
  std::uint64_t z = index * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

/// Fills `out` with the body bytes from `offset` on.
inline void FillBulkBody(std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  constexpr std::uint64_t kHeader = sizeof kBulkFlvHeader;
  while (done < out.size() && offset + done < kHeader) {
    out[done] = kBulkFlvHeader[offset + done];
    ++done;
  }
  while (done < out.size()) {
    const std::uint64_t at = offset + done - kHeader;
    const std::uint64_t word = BulkWord(at / 8);
    const std::size_t from = static_cast<std::size_t>(at % 8);
    const std::size_t n = std::min<std::size_t>(8 - from, out.size() - done);
    for (std::size_t i = 0; i < n; ++i) {
      out[done + i] = static_cast<std::uint8_t>(word >> (8 * (from + i)));
    }
    done += n;
  }
}

}  // namespace orvanta::test
