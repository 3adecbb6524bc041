#pragma once  // IPv4 addresses as text, with the sockets library's own conversions.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta::platform {

/// The parser's no-address value (255.255.255.255 parses to the same value).
inline constexpr std::uint32_t kNoAddress = 0xFFFFFFFF;

/// inet_addr: dotted text ("a.b.c.d", "a.b.c", "a.b", "a", each part decimal, octal with a
/// leading 0 or hexadecimal with 0x) to an address in network byte order; kNoAddress for empty
/// or malformed text. The text ends at its first NUL character.
[[nodiscard]] std::uint32_t ParseIPv4Address(std::string_view text);

/// inet_ntoa: an address in network byte order as dotted decimal text ("0.0.0.0" for 0).
[[nodiscard]] std::string FormatIPv4Address(std::uint32_t network_order);

}  // namespace orvanta::platform
