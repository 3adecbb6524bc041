#pragma once  // pcapng blocks of either byte order, for tests and seeds of the secrets reader.

#include <cstdint>
#include <string>
#include <vector>

namespace orvanta::tls::test {

using Bytes = std::vector<std::uint8_t>;

/// pcapng blocks in one byte order.
struct Pcapng {
  bool Little = true;
  Bytes Out;

  void U16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i)
      Out.push_back(static_cast<std::uint8_t>(v >> (Little ? 8 * i : 8 * (1 - i))));
  }
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      Out.push_back(static_cast<std::uint8_t>(v >> (Little ? 8 * i : 8 * (3 - i))));
  }
  Pcapng& Block(std::uint32_t type, const Bytes& body) {
    const std::uint32_t padded = static_cast<std::uint32_t>((body.size() + 3) / 4 * 4);
    U32(type);
    U32(12 + padded);
    Out.insert(Out.end(), body.begin(), body.end());
    Out.resize(Out.size() + padded - body.size(), 0);
    U32(12 + padded);
    return *this;
  }
  Pcapng& Section() {
    Pcapng body{Little, {}};
    body.U32(0x1A2B3C4D);
    body.U16(1);
    body.U16(0);
    body.U32(0xFFFFFFFF);
    body.U32(0xFFFFFFFF);
    return Block(0x0A0D0D0A, body.Out);
  }
  Pcapng& Interface() {
    Pcapng body{Little, {}};
    body.U16(101);  // raw IP
    body.U16(0);
    body.U32(65535);
    return Block(1, body.Out);
  }
  Pcapng& Packet(std::size_t size) {
    Pcapng body{Little, {}};
    for (std::uint32_t v :
         {0u, 0u, 0u, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size)})
      body.U32(v);
    body.Out.resize(body.Out.size() + size, 0x45);
    return Block(6, body.Out);
  }
  Pcapng& Secrets(std::uint32_t type, const std::string& text, std::int64_t declared = -1) {
    Pcapng body{Little, {}};
    body.U32(type);
    body.U32(declared < 0 ? static_cast<std::uint32_t>(text.size())
                          : static_cast<std::uint32_t>(declared));
    body.Out.insert(body.Out.end(), text.begin(), text.end());
    return Block(0x0000000A, body.Out);
  }
};

}  // namespace orvanta::tls::test
