#pragma once  // The bytes the capture's tests send: pieces joined, repeated, a few signatures and
              // an HTTP response header block.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/DatagramBuilder.h"

namespace orvanta::test {

inline std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::vector<std::uint8_t> Repeat(std::uint8_t byte, std::size_t n) {
  return std::vector<std::uint8_t>(n, byte);
}

inline const std::vector<std::uint8_t> kFlvBody = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
inline const std::vector<std::uint8_t> kAsfGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

/// An HTTP/1.1 200 response header block with the given extra header lines.
inline std::vector<std::uint8_t> HttpHeader(std::string_view extra_lines = "") {
  std::string text = "HTTP/1.1 200 OK\r\nServer: test\r\n";
  text += extra_lines;
  text += "\r\n";
  return TextBytes(text);
}

}  // namespace orvanta::test
