// Sends the frames of a pcap file (Ethernet link, as tcpdump writes it) out of an interface
// at a given bit rate, for the replay tests: the capture on the other end of a veth pair
// sees them arrive as recorded.
//
// Usage: orv_e2e_replay_onto INTERFACE FILE BITS_PER_SECOND
// Prints "sent N frames, B bytes in S s" at the end.

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s INTERFACE FILE BITS_PER_SECOND\n", argv[0]);
    return 2;
  }
  const unsigned index = if_nametoindex(argv[1]);
  const double bits_per_second = std::strtod(argv[3], nullptr);
  std::ifstream in(argv[2], std::ios::binary);
  std::vector<std::uint8_t> header(24);
  if (index == 0 || bits_per_second <= 0 || !in.read(reinterpret_cast<char*>(header.data()), 24) ||
      Le32(header.data()) != 0xA1B2C3D4u || Le32(header.data() + 20) != 1) {
    std::fprintf(stderr, "need an interface, a little-endian Ethernet pcap file and a rate\n");
    return 2;
  }
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = static_cast<int>(index);
  to.sll_halen = ETH_ALEN;
  if (fd < 0) {
    std::perror("socket(AF_PACKET)");
    return 1;
  }
  std::vector<std::uint8_t> frame(262144);
  std::uint64_t frames = 0, bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint8_t record[16]; in.read(reinterpret_cast<char*>(record), 16);) {
    const std::uint32_t length = Le32(record + 8);
    if (length > frame.size() || !in.read(reinterpret_cast<char*>(frame.data()), length)) break;
    if (length < ETH_HLEN) continue;
    std::copy(frame.begin(), frame.begin() + ETH_ALEN, to.sll_addr);
    while (sendto(fd, frame.data(), length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
      if (errno != ENOBUFS && errno != EAGAIN && errno != EINTR) {
        std::perror("sendto");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ++frames;
    bytes += length;
    // On the wire a frame takes its bytes plus 24 more (preamble, check sequence, gap).
    const auto due = start + std::chrono::duration<double>(
                                 static_cast<double>(bytes + 24 * frames) * 8 / bits_per_second);
    if (frames % 16 == 0) std::this_thread::sleep_until(due);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("sent %llu frames, %llu bytes in %.2f s\n", static_cast<unsigned long long>(frames),
              static_cast<unsigned long long>(bytes), seconds);
  return 0;
}
