// The program lookup with real programs: curl, wget and python3 fetch from a server of the
// test on loopback, inside a network namespace of the test's own, while the lookup (the probe
// program) runs as root or as an ordinary user; clients that exit at once, clients of another
// user, IPv4 and IPv6, TCP and UDP, exact look-ups and listings. Needs root (the namespace,
// and switching users).

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/ProgramResolver.h"
#include "tests/support/Process.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using platform::ConnectionEnds;
using platform::Endpoint;
using platform::Transport;
using Argv = std::vector<std::string>;

// A network namespace of the test's own with loopback up; deleted with the object.
class TestNamespace {
 public:
  TestNamespace() : name_("orv-prog-" + std::to_string(getpid())) {
    ok_ = Ip({"netns", "add", name_});
    made_ = ok_;
    ok_ = ok_ && Ip({"-n", name_, "link", "set", "lo", "up"});
  }
  ~TestNamespace() {
    if (made_) Ip({"netns", "del", name_});
  }
  TestNamespace(const TestNamespace&) = delete;
  TestNamespace& operator=(const TestNamespace&) = delete;

  [[nodiscard]] bool Ok() const { return ok_; }
  [[nodiscard]] std::string Path() const { return "/run/netns/" + name_; }
  [[nodiscard]] Argv In(Argv argv) const {
    argv.insert(argv.begin(), {"ip", "netns", "exec", name_});
    return argv;
  }

 private:
  static bool Ip(Argv args) {
    args.insert(args.begin(), "ip");
    const ProcessResult r = RunProcess(args);
    return r.Exited && r.ExitCode == 0;
  }
  std::string name_;
  bool ok_ = false;
  bool made_ = false;
};

Endpoint EndOf(const sockaddr_storage& s) {
  Endpoint end;
  if (s.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(s);
    std::memcpy(end.Address.data(), &in6.sin6_addr, 16);
    end.Port = ntohs(in6.sin6_port);
  } else {
    const auto& in = reinterpret_cast<const sockaddr_in&>(s);
    std::memcpy(end.Address.data(), &in.sin_addr, 4);
    end.Port = ntohs(in.sin_port);
  }
  return end;
}

// The test's server, on a thread that has joined the namespace: TCP and UDP on 127.0.0.1 and
// ::1. Each TCP connection and each UDP sender is noted with its ends (as the client's first
// datagram names them) and held without an answer until Release, unless told to answer at
// once; the answer is a tiny HTTP/1.0 response (TCP) or one datagram (UDP).
class HoldingServer {
 public:
  explicit HoldingServer(const std::string& namespace_path) {
    if (pipe2(control_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this, namespace_path] { Run(namespace_path); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
  }
  ~HoldingServer() {
    if (thread_.joinable()) {
      Command('q');
      thread_.join();
    }
    for (const int fd : control_)
      if (fd >= 0) close(fd);
  }
  HoldingServer(const HoldingServer&) = delete;
  HoldingServer& operator=(const HoldingServer&) = delete;

  [[nodiscard]] bool Ready() const { return ready_; }
  [[nodiscard]] std::uint16_t Port(Transport protocol, bool ipv6) const {
    return ports_[protocol == Transport::Udp ? 1 : 0][ipv6 ? 1 : 0];
  }
  void AnswerAtOnce(bool at_once) {
    const std::lock_guard lock(mutex_);
    at_once_ = at_once;
  }
  /// The next client's connection; none after `seconds` (a readiness wait).
  std::optional<ConnectionEnds> NextClient(int seconds = 20) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(seconds),
                           [this] { return !clients_.empty(); }))
      return std::nullopt;
    const ConnectionEnds ends = clients_.front();
    clients_.pop_front();
    return ends;
  }
  /// Answers every client held so far.
  void Release() { Command('r'); }

 private:
  void Command(char c) {
    while (write(control_[1], &c, 1) < 0 && errno == EINTR) {
    }
  }

  void Started(bool ready) {
    const std::lock_guard lock(mutex_);
    ready_ = ready;
    started_ = true;
    changed_.notify_all();
  }

  static int Listen(Transport protocol, bool ipv6) {
    const int fd =
        socket(ipv6 ? AF_INET6 : AF_INET,
               (protocol == Transport::Tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_storage s{};
    socklen_t size;
    if (ipv6) {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(s);
      in6.sin6_family = AF_INET6;
      in6.sin6_addr = in6addr_loopback;
      size = sizeof in6;
    } else {
      auto& in = reinterpret_cast<sockaddr_in&>(s);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof in;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&s), size) != 0 ||
        (protocol == Transport::Tcp && listen(fd, 16) != 0)) {
      close(fd);
      return -1;
    }
    return fd;
  }

  static std::uint16_t PortOf(int fd) {
    sockaddr_storage s{};
    socklen_t size = sizeof s;
    getsockname(fd, reinterpret_cast<sockaddr*>(&s), &size);
    return EndOf(s).Port;
  }

  static void AnswerTcp(int fd) {
    char request[4096];
    while (recv(fd, request, sizeof request, MSG_DONTWAIT) > 0) {
    }
    static constexpr char kResponse[] =
        "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    (void)send(fd, kResponse, sizeof kResponse - 1, MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
  }

  void Run(const std::string& namespace_path) {
    const int ns = open(namespace_path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool joined = ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
    if (ns >= 0) close(ns);
    int fds[2][2] = {{-1, -1}, {-1, -1}};  // [tcp, udp][ipv4, ipv6]
    bool ready = joined;
    for (int p = 0; p < 2 && ready; ++p) {
      for (int v = 0; v < 2 && ready; ++v) {
        fds[p][v] = Listen(p == 0 ? Transport::Tcp : Transport::Udp, v == 1);
        ready = fds[p][v] >= 0;
        if (ready) ports_[p][v] = PortOf(fds[p][v]);
      }
    }
    Started(ready);

    std::vector<int> held;                                       // TCP, not yet answered
    std::vector<int> answered;                                   // TCP, closed at the end
    std::vector<std::pair<int, sockaddr_storage>> held_senders;  // UDP socket and sender
    bool running = ready;
    while (running) {
      pollfd polled[5] = {{control_[0], POLLIN, 0}};
      for (int i = 0; i < 4; ++i) polled[1 + i] = {fds[i / 2][i % 2], POLLIN, 0};
      if (poll(polled, 5, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if ((polled[0].revents & POLLIN) != 0) {
        char c = 0;
        if (read(control_[0], &c, 1) != 1 || c == 'q') break;
        for (const int fd : held) AnswerTcp(fd);
        answered.insert(answered.end(), held.begin(), held.end());
        held.clear();
        for (const auto& [fd, to] : held_senders) {
          (void)sendto(fd, "ok", 2, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        held_senders.clear();
      }
      for (int i = 0; i < 4; ++i) {
        if ((polled[1 + i].revents & POLLIN) == 0) continue;
        const int fd = fds[i / 2][i % 2];
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        sockaddr_storage local{};
        socklen_t local_size = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size);
        int accepted = -1;
        if (i / 2 == 0) {
          accepted = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
          if (accepted < 0) continue;
        } else {
          char datagram[512];
          if (recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&peer),
                       &size) < 0) {
            continue;
          }
        }
        const ConnectionEnds ends{i / 2 == 0 ? Transport::Tcp : Transport::Udp, i % 2 == 1,
                                  EndOf(peer), EndOf(local)};
        std::unique_lock lock(mutex_);
        clients_.push_back(ends);
        const bool at_once = at_once_;
        changed_.notify_all();
        lock.unlock();
        if (accepted >= 0) {
          if (at_once) AnswerTcp(accepted);
          (at_once ? answered : held).push_back(accepted);
        } else if (at_once) {
          (void)sendto(fd, "ok", 2, 0, reinterpret_cast<const sockaddr*>(&peer), size);
        } else {
          held_senders.emplace_back(fd, peer);
        }
      }
    }
    for (const int fd : held) close(fd);
    for (const int fd : answered) close(fd);
    for (auto& pair : fds)
      for (const int fd : pair)
        if (fd >= 0) close(fd);
  }

  int control_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool ready_ = false;
  bool at_once_ = false;
  std::deque<ConnectionEnds> clients_;
  std::uint16_t ports_[2][2] = {};
};

std::string AddressText(const ConnectionEnds& ends, const Endpoint& end) {
  if (ends.Ipv6) return platform::FormatIPv6Address(end.Address);
  std::uint32_t v4 = 0;
  std::memcpy(&v4, end.Address.data(), 4);
  return platform::FormatIPv4Address(v4);
}

// The probe's answer, field by field.
std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::stringstream in(line.substr(0, line.find('\n')));
  std::string field;
  while (std::getline(in, field, '\t')) {
    const auto eq = field.find('=');
    if (eq != std::string::npos) fields[field.substr(0, eq)] = field.substr(eq + 1);
  }
  return fields;
}

// setpriv before a command: run it as `user` (nothing for root).
Argv AsUser(const std::string& user, Argv argv) {
  if (user == "root") return argv;
  const std::string group = user == "nobody" ? "nogroup" : user;
  argv.insert(argv.begin(),
              {"setpriv", "--reuid=" + user, "--regid=" + group, "--clear-groups", "--"});
  return argv;
}

enum class Client { Curl, Wget, PythonUrllib, ConnectAndExit, PythonUdp, Undumpable };

Argv ClientArgv(Client client, bool ipv6, std::uint16_t port) {
  const std::string host = ipv6 ? "::1" : "127.0.0.1";
  const std::string url =
      std::string("http://") + (ipv6 ? "[::1]" : "127.0.0.1") + ":" + std::to_string(port) + "/x";
  switch (client) {
    case Client::Curl:
      return {"/usr/bin/curl", "-sS", "-o", "/dev/null", "--max-time", "20", url};
    case Client::Wget:
      return {"/usr/bin/wget", "-q", "--no-hsts", "-t", "1", "-T", "20", "-O", "/dev/null", url};
    case Client::PythonUrllib:
      return {"/usr/bin/python3", "-c",
              "import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=20).read()",
              url};
    case Client::ConnectAndExit:
      return {"/usr/bin/python3", "-c",
              "import socket, sys; socket.create_connection((sys.argv[1], int(sys.argv[2])))", host,
              std::to_string(port)};
    case Client::Undumpable:
      // Makes itself undumpable (PR_SET_DUMPABLE, 0), as ssh-agent does, then fetches.
      return {"/usr/bin/python3", "-c",
              "import ctypes, sys, urllib.request\n"
              "ctypes.CDLL(None).prctl(4, 0, 0, 0, 0)\n"
              "urllib.request.urlopen(sys.argv[1], timeout=20).read()",
              url};
    case Client::PythonUdp:
      return {"/usr/bin/python3", "-c",
              "import socket, sys\n"
              "s = socket.socket(socket.AF_INET6 if ':' in sys.argv[1] else socket.AF_INET,"
              " socket.SOCK_DGRAM)\n"
              "s.connect((sys.argv[1], int(sys.argv[2])))\n"
              "s.send(b'x')\ns.settimeout(20)\ns.recv(16)",
              host, std::to_string(port)};
  }
  return {};
}

class ProgramLookupLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root: a network namespace of the test's own and clients run as "
                      "other users";
    }
    ASSERT_TRUE(ns_.Ok()) << "ip netns add failed";
    server_ = std::make_unique<HoldingServer>(ns_.Path());
    ASSERT_TRUE(server_->Ready()) << "the test's server could not start in the namespace";
  }

  // The probe's answer for `ends`, run as `user` in the namespace.
  std::map<std::string, std::string> Probe(const ConnectionEnds& ends, const std::string& user,
                                           bool listing = false) {
    Argv argv = {ORVANTA_PROGRAM_PROBE};
    if (listing) argv.push_back("--listing");
    argv.insert(argv.end(),
                {ends.Protocol == Transport::Tcp ? "tcp" : "udp", AddressText(ends, ends.Source),
                 std::to_string(ends.Source.Port), AddressText(ends, ends.Destination),
                 std::to_string(ends.Destination.Port)});
    const ProcessResult r = RunProcess(ns_.In(AsUser(user, argv)));
    EXPECT_TRUE(r.Exited && r.ExitCode == 0) << r.Stderr;
    return Fields(r.Stdout);
  }

  TestNamespace ns_;
  std::unique_ptr<HoldingServer> server_;
  TempDir dir_;
};

TEST_F(ProgramLookupLiveTest, RealClients) {
  struct Case {
    const char* name;
    Client client;
    bool ipv6;
    const char* client_user;
    const char* lookup_user;
    bool listing;
    // The client is done before the lookup: it exits at once, or its answer comes at once.
    bool ended_before_lookup;
    const char* reason;
    const char* program;  // the client's executable (its command name is python3 for Python)
  };
  const Case kCases[] = {
      {"curl_ipv4", Client::Curl, false, "root", "root", false, false, "found", "curl"},
      {"wget_ipv6", Client::Wget, true, "root", "root", false, false, "found", "wget"},
      {"python3_urllib_ipv4", Client::PythonUrllib, false, "root", "root", false, false, "found",
       "python3"},
      {"python3_urllib_ipv6", Client::PythonUrllib, true, "root", "root", false, false, "found",
       "python3"},
      {"own_user_ipv4", Client::Curl, false, "nobody", "nobody", false, false, "found", "curl"},
      {"own_user_ipv6", Client::Wget, true, "nobody", "nobody", false, false, "found", "wget"},
      {"another_user_ipv4", Client::Curl, false, "daemon", "nobody", false, false, "not permitted",
       ""},
      {"another_user_ipv6", Client::PythonUrllib, true, "daemon", "nobody", false, false,
       "not permitted", ""},
      {"another_user_seen_by_root", Client::Wget, false, "daemon", "root", false, false, "found",
       "wget"},
      {"own_user_undumpable", Client::Undumpable, false, "nobody", "nobody", false, false,
       "not permitted", ""},
      {"undumpable_seen_by_root", Client::Undumpable, true, "nobody", "root", false, false, "found",
       "python3"},
      {"exits_at_once_ipv4", Client::ConnectAndExit, false, "root", "root", false, true, "exited",
       ""},
      {"exits_at_once_ipv6_own_user", Client::ConnectAndExit, true, "nobody", "nobody", false, true,
       "exited", ""},
      {"tiny_download_then_exit", Client::Curl, false, "root", "root", false, true, "exited", ""},
      {"udp_ipv4", Client::PythonUdp, false, "root", "root", false, false, "found", "python3"},
      {"udp_ipv6_own_user", Client::PythonUdp, true, "nobody", "nobody", false, false, "found",
       "python3"},
      {"listing_curl_ipv6", Client::Curl, true, "root", "root", true, false, "found", "curl"},
      {"listing_udp_ipv4", Client::PythonUdp, false, "root", "root", true, false, "found",
       "python3"},
      {"listing_another_user", Client::Curl, false, "daemon", "nobody", true, false,
       "not permitted", ""},
      {"listing_exits_at_once", Client::ConnectAndExit, true, "root", "root", true, true, "exited",
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Transport protocol = c.client == Client::PythonUdp ? Transport::Udp : Transport::Tcp;
    server_->AnswerAtOnce(c.ended_before_lookup && c.client != Client::ConnectAndExit);
    const Argv argv = ClientArgv(c.client, c.ipv6, server_->Port(protocol, c.ipv6));
    Process client(ns_.In(AsUser(c.client_user, argv)), dir_.Path() / "out", dir_.Path() / "err");
    ASSERT_TRUE(client.Started());
    const auto ends = server_->NextClient();
    ASSERT_TRUE(ends.has_value()) << client.Err();
    EXPECT_EQ(ends->Protocol, protocol);
    if (c.ended_before_lookup) {
      EXPECT_EQ(client.Wait(), 0) << client.Err();
    }

    const auto answer = Probe(*ends, c.lookup_user, c.listing);
    server_->Release();
    EXPECT_EQ(client.Wait(), 0) << client.Err();

    EXPECT_EQ(answer.count("reason") ? answer.at("reason") : "(no answer)", c.reason);
    if (std::string_view(c.reason) == "found") {
      const fs::path exe = fs::canonical(argv[0]);
      EXPECT_EQ(answer.at("pid"), std::to_string(client.Pid()));
      EXPECT_EQ(answer.at("name"), c.program);
      EXPECT_EQ(answer.at("exe"), exe.string());
      EXPECT_EQ(answer.at("deleted"), "0");
      EXPECT_EQ(answer.at("user"), c.client_user);
    } else if (std::string_view(c.reason) == "not permitted") {
      EXPECT_EQ(answer.at("pid"), "0");
      EXPECT_EQ(answer.at("name"), "");
      EXPECT_EQ(answer.at("user"), c.client_user);
    }
  }
}

// Ends that no socket of the namespace has, on addresses it does not have.
TEST_F(ProgramLookupLiveTest, NotLocal) {
  for (const bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "ipv6" : "ipv4");
    const ConnectionEnds ends =
        ipv6 ? ConnectionEnds::Ipv6Ends(Transport::Tcp, *platform::ParseIPv6Address("2001:db8::5"),
                                        40000, *platform::ParseIPv6Address("2001:db8::9"), 80)
             : ConnectionEnds::Ipv4(Transport::Tcp, platform::ParseIPv4Address("192.0.2.5"), 40000,
                                    platform::ParseIPv4Address("192.0.2.9"), 80);
    EXPECT_EQ(Probe(ends, "nobody")["reason"], "not local");
    // The same ends from the namespace's own address: gone, not foreign.
    ConnectionEnds own = ends;
    if (ipv6) {
      own.Source.Address = *platform::ParseIPv6Address("::1");
    } else {
      const std::uint32_t loopback = platform::ParseIPv4Address("127.0.0.1");
      std::memcpy(own.Source.Address.data(), &loopback, 4);
    }
    EXPECT_EQ(Probe(own, "nobody")["reason"], "exited");
  }
}

}  // namespace
}  // namespace orvanta::test
