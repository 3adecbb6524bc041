// The cost of the program lookups, piece by piece:
//
//   submit/N        ProgramResolver::Submit on the owner's thread (tables that answer at once);
//                   after every N submissions the timer stops while the owner takes the answers
//                   (which starts the lookups of the N). N = 4096: the resolver sleeps while the
//                   owner submits; N = 32: it works through each batch on another core while
//                   the owner submits the next
//   find_socket     one socket-table look-up of a live loopback connection: exact (1) or by
//                   listing the sockets on its ports (0)
//   describe        checking one socket's holder and reading its name and executable
//   scan            one reading of every process's sockets on this machine (counters: processes
//                   seen, sockets held, processes not readable)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/ProgramResolver.h"

namespace {

using namespace orvanta::platform;

class InstantSockets final : public SocketTable {
 public:
  SocketSearch Find(const SocketEnds&, SocketRecord&) override { return SocketSearch::NotFound; }
  SocketSearch FindListener(bool, const Endpoint&, SocketRecord&) override {
    return SocketSearch::NotFound;
  }
  bool IsLocalAddress(bool, const std::array<std::uint8_t, 16>&) override { return false; }
};

class NoProcesses final : public ProcessTree {
 public:
  void ListProcesses(std::vector<std::uint32_t>& pids) override { pids.clear(); }
  TreeRead ListSockets(std::uint32_t, std::vector<HeldSocket>&) override { return TreeRead::Gone; }
  TreeRead Describe(std::uint32_t, std::uint32_t, std::uint64_t, ProcessFacts&) override {
    return TreeRead::Gone;
  }
  std::string UserName(std::uint32_t) override { return {}; }
};

void BM_Submit(benchmark::State& state) {
  const auto batch = static_cast<std::uint64_t>(state.range(0));
  constexpr std::uint32_t kCapacity = 8192;
  ProgramResolver resolver(std::make_unique<InstantSockets>(), std::make_unique<NoProcesses>(),
                           {.Capacity = kCapacity, .ScanIntervalMs = 200});
  const auto ends =
      ConnectionEnds::Ipv4(Transport::Tcp, htonl(0x7F000001), 40000, htonl(0x7F000001), 80);
  std::vector<ProgramAnswer> answers;
  answers.reserve(kCapacity);
  std::uint64_t key = 0;
  std::uint64_t in_flight = 0;
  std::uint64_t since_take = 0;
  std::uint64_t busy = 0;
  for (auto _ : state) {
    if (resolver.Submit(++key, ends, 0) == SubmitResult::Queued) {
      ++in_flight;
    } else {
      ++busy;
    }
    if (++since_take == batch) {
      // The owner takes the answers after its batch, which starts the batch's lookups; with
      // small batches the resolver works through them while the next ones are submitted.
      state.PauseTiming();
      since_take = 0;
      answers.clear();
      in_flight -= resolver.Take(answers);
      while (in_flight + batch > kCapacity) {
        std::this_thread::yield();
        answers.clear();
        in_flight -= resolver.Take(answers);
      }
      state.ResumeTiming();
    }
  }
  state.counters["busy"] = static_cast<double>(busy);
}
BENCHMARK(BM_Submit)->Arg(4096)->Arg(32);

struct Connection {
  int listener = -1, client = -1, server = -1;
  SocketEnds ends;
  Connection() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), size) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      return;
    }
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    sockaddr_in local{};
    size = sizeof local;
    getsockname(client, reinterpret_cast<sockaddr*>(&local), &size);
    ends.Protocol = Transport::Tcp;
    std::memcpy(ends.Local.Address.data(), &local.sin_addr, 4);
    ends.Local.Port = ntohs(local.sin_port);
    std::memcpy(ends.Remote.Address.data(), &a.sin_addr, 4);
    ends.Remote.Port = ntohs(a.sin_port);
  }
  ~Connection() {
    for (const int fd : {listener, client, server})
      if (fd >= 0) close(fd);
  }
  [[nodiscard]] std::uint64_t Inode() const {
    struct stat st {};
    return fstat(client, &st) == 0 ? st.st_ino : 0;
  }
};

void BM_FindSocket(benchmark::State& state) {
  Connection c;
  auto table = OpenSocketTable(state.range(0) != 0);
  SocketRecord record;
  for (auto _ : state) {
    if (table->Find(c.ends, record) != SocketSearch::Found || record.Inode != c.Inode()) {
      state.SkipWithError("the connection's socket was not found");
      break;
    }
  }
}
BENCHMARK(BM_FindSocket)->Arg(1)->Arg(0);

void BM_Describe(benchmark::State& state) {
  Connection c;
  auto tree = OpenProcessTree();
  ProcessFacts facts;
  const auto pid = static_cast<std::uint32_t>(getpid());
  for (auto _ : state) {
    if (tree->Describe(pid, static_cast<std::uint32_t>(c.client), c.Inode(), facts) !=
        TreeRead::Ok) {
      state.SkipWithError("the own socket was not described");
      break;
    }
  }
}
BENCHMARK(BM_Describe);

void BM_Scan(benchmark::State& state) {
  auto tree = OpenProcessTree();
  SocketHolders holders(*tree, 0);
  std::uint32_t tick = 0;
  const std::uint64_t no_socket[] = {0};  // never seen: every process is read
  for (auto _ : state) holders.Scan(++tick, no_socket);
  std::vector<std::uint32_t> pids;
  tree->ListProcesses(pids);
  std::vector<HeldSocket> sockets;
  for (const std::uint32_t pid : pids) (void)tree->ListSockets(pid, sockets);
  state.counters["processes"] = static_cast<double>(pids.size());
  state.counters["sockets"] = static_cast<double>(sockets.size());
  state.counters["unreadable"] = holders.Unreadable();
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
