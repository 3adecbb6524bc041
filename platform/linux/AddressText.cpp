#include "platform/AddressText.h"

#include <arpa/inet.h>
#include <netinet/in.h>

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

}  // namespace orvanta::platform
