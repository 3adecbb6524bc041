// Many connections that each stop in the middle of a response's header block: the cost in time
// and peak memory of 100,000, 300,000 and 1,000,000 of them (or the counts given), each count
// in a process of its own. Every connection gets its SYN/ACK and then one segment with an
// unfinished header block (a status line and part of a long cookie), so each one asks for a
// look-ahead buffer and keeps it; the buffers stop at their budget, so memory grows with the
// connection table alone, and the time per connection stays flat.
//
//   orv_unfinished_headers_bench [CONNECTIONS ...]
//
// One Markdown row per count: the wall time, the time per connection, the peak RSS, the bytes
// of peak RSS per connection, the look-ahead buffers held and those refused.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/LookAheads.h"
#include "platform/TickSource.h"
#include "session/StreamCapturer.h"

namespace {

using orvanta::session::StreamCapturer;

class FixedTicks final : public orvanta::platform::TickSource {
 public:
  std::uint32_t NowMs() override { return 1000; }
};

// An IPv4 TCP datagram from 10.0.0.2:80 to client 10.x.y.z:port, PSH and ACK set.
std::vector<std::uint8_t> Datagram(std::uint32_t client, std::uint16_t port, std::uint32_t seq,
                                   const std::string& payload) {
  std::vector<std::uint8_t> d(40 + payload.size(), 0);
  const std::size_t total = d.size();
  d[0] = 0x45;
  d[2] = static_cast<std::uint8_t>(total >> 8);
  d[3] = static_cast<std::uint8_t>(total);
  d[9] = 6;
  d[12] = 10, d[13] = 0, d[14] = 0, d[15] = 2;
  d[16] = 10, d[17] = static_cast<std::uint8_t>(client >> 16),
  d[18] = static_cast<std::uint8_t>(client >> 8), d[19] = static_cast<std::uint8_t>(client);
  d[20] = 0, d[21] = 80;
  d[22] = static_cast<std::uint8_t>(port >> 8), d[23] = static_cast<std::uint8_t>(port);
  for (int i = 0; i < 4; ++i) d[24 + i] = static_cast<std::uint8_t>(seq >> (24 - 8 * i));
  d[32] = 0x50;
  d[33] = 0x18;
  std::copy(payload.begin(), payload.end(), d.begin() + 40);
  return d;
}

// The child's work: the connections, then what the look-aheads hold, on stdout.
int RunConnections(std::uint32_t connections) {
  FixedTicks ticks;
  StreamCapturer capturer(ticks);
  // A folder text of 255 characters leaves no room for a name: nothing is written.
  capturer.PrepareCapture(orvanta::capture::kDefaultCaptureOptions, std::u16string(255, u'x'),
                          u"b");
  const std::string unfinished = "HTTP/1.1 200 OK\r\nSet-Cookie: " + std::string(200, 'c');
  for (std::uint32_t i = 0; i < connections; ++i) {
    const std::uint32_t client = 0x000100 + i;  // one client address per connection
    const auto port = static_cast<std::uint16_t>(40000 + i % 20000);
    const std::uint32_t isn = 0x1000 + i;
    const auto open = Datagram(client, port, isn, {});
    capturer.OnPacket(open.data(), static_cast<int>(open.size()));
    const auto head = Datagram(client, port, isn + 1, unfinished);
    capturer.OnPacket(head.data(), static_cast<int>(head.size()));
  }
  const auto& buffers = capturer.Engine().Buffers();
  std::printf("%zu %llu %d\n", buffers.Lent(), static_cast<unsigned long long>(buffers.Refused()),
              capturer.Streams().Count());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint32_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(static_cast<std::uint32_t>(std::stoul(argv[i])));
  if (counts.empty()) counts = {100000, 300000, 1000000};
  std::printf(
      "| connections | seconds | us per connection | peak RSS MB | peak RSS bytes per connection "
      "| look-aheads held | refused | table entries |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const std::uint32_t n : counts) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return 1;
    std::fflush(stdout);  // nothing of the parent's left for the child to write again
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      close(pipe_ends[0]);
      dup2(pipe_ends[1], STDOUT_FILENO);
      std::_Exit(RunConnections(n));
    }
    close(pipe_ends[1]);
    char line[128] = {};
    const ssize_t got = read(pipe_ends[0], line, sizeof line - 1);
    close(pipe_ends[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unsigned long long held = 0, refused = 0;
    long entries = 0;
    if (got <= 0 || std::sscanf(line, "%llu %llu %ld", &held, &refused, &entries) != 3 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("| %u | failed | | | | | | |\n", n);
      continue;
    }
    const double rss = static_cast<double>(usage.ru_maxrss) * 1024.0;
    std::printf("| %u | %.2f | %.2f | %.0f | %.0f | %llu | %llu | %ld |\n", n, seconds,
                seconds * 1e6 / n, rss / (1 << 20), rss / n, held, refused, entries);
    std::fflush(stdout);
  }
  return 0;
}
