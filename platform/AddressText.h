#pragma once  // IPv4 and IPv6 addresses as text, with the sockets library's own conversions.

#include <array>
#include <cstdint>
#include <optional>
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

/// An IPv6 address: its 16 bytes in network order.
using Ipv6Address = std::array<std::uint8_t, 16>;

/// inet_pton: IPv6 text ("::1", "fe80::1", "::ffff:192.0.2.1"; no zone, no brackets) to its
/// bytes; nullopt for empty or malformed text. The text ends at its first NUL character.
[[nodiscard]] std::optional<Ipv6Address> ParseIPv6Address(std::string_view text);

/// inet_ntop: the address in its shortest text form ("::1", "2001:db8::2").
[[nodiscard]] std::string FormatIPv6Address(const Ipv6Address& address);

}  // namespace orvanta::platform
