// The program lookups under load: new loopback connections at a steady rate, each looked up
// as the capture would look it up at its first datagram.
//
//   orv_program_lookup_load [--rate N (1000)] [--seconds S (5)] [--hold-ms H (1000)]
//                           [--no-lookup]
//
// The main thread plays the capture's thread: it opens the connections on schedule (one
// every 1/N s, to a listener of its own on 127.0.0.1), submits each one's four addresses and
// ports right after connect() and takes the answers every 20 ms, as the capture takes them
// after each batch of datagrams. A second thread accepts. Each connection stays open H ms, so
// about N * H / 1000 of them (twice as many sockets) are open at any time, all in this process.
// --no-lookup makes the same connections without a resolver, for the CPU time they cost alone.
//
// Reported: lookups answered per second and their reasons; the time from Submit to the Take
// that handed the answer over (percentiles); the time spent in Submit on the main thread; CPU
// time of the whole process, of the two threads above, and the rest (the resolver's thread).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ProgramResolver.h"

namespace {

using namespace orvanta::platform;
using Clock = std::chrono::steady_clock;

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

double Percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[at];
}

struct Open {
  int fd;
  Clock::time_point since;
};

void CloseOlderThan(std::deque<Open>& open, Clock::time_point cut) {
  while (!open.empty() && open.front().since < cut) {
    close(open.front().fd);
    open.pop_front();
  }
}

}  // namespace

int main(int argc, char** argv) {
  double rate = 1000;
  double seconds = 5;
  int hold_ms = 1000;
  bool lookups = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--rate" && has_value) {
      rate = std::atof(argv[++i]);
    } else if (a == "--seconds" && has_value) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--hold-ms" && has_value) {
      hold_ms = std::atoi(argv[++i]);
    } else if (a == "--no-lookup") {
      lookups = false;
    } else {
      std::fprintf(stderr,
                   "usage: orv_program_lookup_load [--rate N] [--seconds S] [--hold-ms H] "
                   "[--no-lookup]\n");
      return 2;
    }
  }
  const auto hold = std::chrono::milliseconds(hold_ms);

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof server;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&server), size) != 0 ||
      listen(listener, 4096) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&server), &size) != 0) {
    std::perror("listener");
    return 1;
  }

  const double cpu_start = ProcessCpuMs();
  std::atomic<bool> stop{false};
  double acceptor_cpu_ms = 0;
  std::thread acceptor([&] {
    std::deque<Open> accepted;
    while (!stop.load()) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      const auto now = Clock::now();
      if (fd >= 0) accepted.push_back({fd, now});
      CloseOlderThan(accepted, now - hold);
    }
    CloseOlderThan(accepted, Clock::time_point::max());
    acceptor_cpu_ms = ThreadCpuMs();
  });

  std::unique_ptr<ProgramResolver> resolver;
  if (lookups) resolver = std::make_unique<ProgramResolver>(OpenSocketTable(), OpenProcessTree());
  const double main_cpu_start = ThreadCpuMs();

  std::vector<Clock::time_point> submitted;
  std::vector<double> latency_ms;
  std::vector<ProgramAnswer> answers;
  std::map<std::string, std::uint64_t> reasons;
  std::uint64_t busy = 0;
  std::uint64_t failed_connects = 0;
  std::chrono::nanoseconds in_submit{0};
  const auto take = [&] {
    if (!resolver) return;
    answers.clear();
    resolver->Take(answers);
    const auto now = Clock::now();
    for (const ProgramAnswer& a : answers) {
      latency_ms.push_back(
          std::chrono::duration<double, std::milli>(now - submitted[a.Key]).count());
      ++reasons[a.Reason == ProgramReason::Found ? "found (" + a.Program.Name + ")"
                                                 : std::string(ProgramReasonText(a.Reason))];
    }
  };

  std::deque<Open> clients;
  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto next_take = start;
  std::uint64_t made = 0;
  for (auto now = start; now < end; now = Clock::now()) {
    const auto due =
        static_cast<std::uint64_t>(std::chrono::duration<double>(now - start).count() * rate);
    for (; made < due; ++made) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ++failed_connects;
        close(fd);
        continue;
      }
      clients.push_back({fd, Clock::now()});
      if (!resolver) continue;
      sockaddr_in local{};
      socklen_t local_size = sizeof local;
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size);
      const auto ends =
          ConnectionEnds::Ipv4(Transport::Tcp, local.sin_addr.s_addr, ntohs(local.sin_port),
                               server.sin_addr.s_addr, ntohs(server.sin_port));
      const auto before = Clock::now();
      const SubmitResult r = resolver->Submit(submitted.size(), ends, 0);
      const auto after = Clock::now();
      in_submit += after - before;
      if (r == SubmitResult::Queued) {
        submitted.push_back(before);
      } else {
        ++busy;
      }
    }
    if (now >= next_take) {
      take();
      next_take = now + std::chrono::milliseconds(20);
    }
    CloseOlderThan(clients, now - hold);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double run_s = std::chrono::duration<double>(Clock::now() - start).count();
  const auto drain_end = Clock::now() + std::chrono::seconds(10);
  while (resolver && latency_ms.size() < submitted.size() && Clock::now() < drain_end) {
    take();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double main_cpu_ms = ThreadCpuMs() - main_cpu_start;
  const double wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  CloseOlderThan(clients, Clock::time_point::max());
  stop.store(true);
  shutdown(listener, SHUT_RDWR);
  acceptor.join();
  resolver.reset();
  const double total_cpu_ms = ProcessCpuMs() - cpu_start;
  close(listener);

  // What two clock reads cost, to take from the time measured around Submit.
  const auto clock_start = Clock::now();
  for (int i = 0; i < 1000000; ++i) (void)Clock::now();
  const double clock_ns =
      std::chrono::duration<double, std::nano>(Clock::now() - clock_start).count() / 1e6;

  std::printf("connections: %llu in %.2f s (%.0f/s), %llu failed\n",
              static_cast<unsigned long long>(made), run_s, static_cast<double>(made) / run_s,
              static_cast<unsigned long long>(failed_connects));
  if (lookups) {
    std::sort(latency_ms.begin(), latency_ms.end());
    std::printf("lookups: %zu submitted, %zu answered, %llu busy; %.0f answered/s\n",
                submitted.size(), latency_ms.size(), static_cast<unsigned long long>(busy),
                static_cast<double>(latency_ms.size()) / run_s);
    for (const auto& [reason, count] : reasons) {
      std::printf("  %s: %llu\n", reason.c_str(), static_cast<unsigned long long>(count));
    }
    std::printf("submit to answer taken (ms): p50 %.1f  p90 %.1f  p99 %.1f  max %.1f\n",
                Percentile(latency_ms, 0.5), Percentile(latency_ms, 0.9),
                Percentile(latency_ms, 0.99), latency_ms.empty() ? 0.0 : latency_ms.back());
    const double per_submit =
        static_cast<double>(in_submit.count()) / static_cast<double>(submitted.size() + busy);
    std::printf("Submit on the main thread: %.0f ns each as timed, %.0f ns of it one clock read\n",
                per_submit, clock_ns);
  }
  const double rest_ms = total_cpu_ms - main_cpu_ms - acceptor_cpu_ms;
  std::printf(
      "CPU ms over %.2f s: process %.0f, main %.0f, acceptor %.0f, rest %.0f (%.1f%% of one "
      "core)\n",
      wall_s, total_cpu_ms, main_cpu_ms, acceptor_cpu_ms, rest_ms,
      100.0 * rest_ms / (wall_s * 1e3));
  return 0;
}
