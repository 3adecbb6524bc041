/*
 * Converts IPv4 and IPv6 addresses between text and binary through the C library, with the binary
 * form in network byte order both ways.
 */
#include "platform/AddressText.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace orvanta::platform {

std::uint32_t ParseIPv4Address(std::string_view text) {
  const std::string terminated(text.substr(0, text.find('\0')));
  return static_cast<std::uint32_t>(inet_addr(terminated.c_str()));
}

std::string FormatIPv4Address(std::uint32_t network_order) {
  in_addr address{};
  address.s_addr = network_order;
  char buffer[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address, buffer, sizeof buffer) == nullptr) return "0.0.0.0";
  return buffer;
}

std::optional<Ipv6Address> ParseIPv6Address(std::string_view text) {
  const std::string terminated(text.substr(0, text.find('\0')));
  in6_addr address{};
  if (inet_pton(AF_INET6, terminated.c_str(), &address) != 1) return std::nullopt;
  Ipv6Address bytes{};
  std::memcpy(bytes.data(), &address, bytes.size());
  return bytes;
}

std::string FormatIPv6Address(const Ipv6Address& address) {
  in6_addr in{};
  std::memcpy(&in, address.data(), address.size());
  char buffer[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &in, buffer, sizeof buffer) == nullptr) return "::";
  return buffer;
}

}  // namespace orvanta::platform
