#pragma once  // Replies of the kernel's socket diagnostics as the kernel lays them out, for tests
              // and fuzz seeds (the layout is in platform/linux/SocketDiagReplies.h).

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace orvanta::test {

class DiagReplyBuilder {
 public:
  using Bytes = std::vector<std::uint8_t>;

  /// One socket: family AF_INET (the address's first four bytes) or AF_INET6.
  DiagReplyBuilder& Socket(std::uint32_t sequence, std::uint8_t family, std::uint8_t state,
                           const std::array<std::uint8_t, 16>& local, std::uint16_t local_port,
                           const std::array<std::uint8_t, 16>& remote, std::uint16_t remote_port,
                           std::uint32_t uid, std::uint32_t inode) {
    Bytes body(72, 0);
    body[0] = family;
    body[1] = state;
    Be16(body, 4, local_port);
    Be16(body, 6, remote_port);
    std::copy(local.begin(), local.end(), body.begin() + 8);
    std::copy(remote.begin(), remote.end(), body.begin() + 24);
    Host32(body, 64, uid);
    Host32(body, 68, inode);
    return Message(SOCK_DIAG_BY_FAMILY, sequence, body);
  }
  DiagReplyBuilder& Error(std::uint32_t sequence, std::int32_t error) {
    Bytes body(20, 0);  // the error, then the request's header
    Host32(body, 0, static_cast<std::uint32_t>(error));
    return Message(NLMSG_ERROR, sequence, body);
  }
  DiagReplyBuilder& Done(std::uint32_t sequence) {
    return Message(NLMSG_DONE, sequence, {0, 0, 0, 0});
  }
  /// Any message; padded to a multiple of 4 unless `pad` is false.
  DiagReplyBuilder& Message(std::uint16_t type, std::uint32_t sequence, const Bytes& body,
                            bool pad = true) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 16);
    Host32(bytes_, at, static_cast<std::uint32_t>(16 + body.size()));
    Host16(bytes_, at + 4, type);
    Host32(bytes_, at + 8, sequence);
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    while (pad && bytes_.size() % 4 != 0) bytes_.push_back(0);
    return *this;
  }
  /// The length field of the message at `at` overwritten.
  DiagReplyBuilder& Length(std::size_t at, std::uint32_t length) {
    Host32(bytes_, at, length);
    return *this;
  }
  [[nodiscard]] const Bytes& Get() const { return bytes_; }

 private:
  static void Be16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
  }
  static void Host16(Bytes& b, std::size_t at, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) {
      const int shift = std::endian::native == std::endian::little ? 8 * i : 8 * (1 - i);
      b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> shift);
    }
  }
  static void Host32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      const int shift = std::endian::native == std::endian::little ? 8 * i : 8 * (3 - i);
      b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> shift);
    }
  }

  Bytes bytes_;
};

}  // namespace orvanta::test
