// The system's socket table and process table: the socket table with real sockets on
// loopback (exact look-ups and filtered listings both), the process table over a /proc-like
// folder built by the test and over the test's own process.

#include "platform/SocketOwners.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/AddressText.h"
#include "tests/support/TempDir.h"

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;

// ---- the socket table ----

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  [[nodiscard]] std::uint64_t Inode() const {
    struct stat st {};
    return fstat(fd_, &st) == 0 ? st.st_ino : 0;
  }

 private:
  int fd_;
};

struct Address {
  sockaddr_storage storage{};
  socklen_t size = 0;
};

Address Loopback(bool ipv6, std::uint16_t port = 0) {
  Address a;
  if (ipv6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(a.storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    in6.sin6_port = htons(port);
    a.size = sizeof in6;
  } else {
    auto& in = reinterpret_cast<sockaddr_in&>(a.storage);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(port);
    a.size = sizeof in;
  }
  return a;
}

// The socket's own address (peer false) or its peer's, in Endpoint's layout.
Endpoint EndOf(int fd, bool peer) {
  sockaddr_storage s{};
  socklen_t size = sizeof s;
  Endpoint end;
  if ((peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&s), &size)
            : getsockname(fd, reinterpret_cast<sockaddr*>(&s), &size)) != 0) {
    return end;
  }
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

struct Mode {
  const char* name;
  bool exact;
  bool ipv6;
};
const Mode kModes[] = {
    {"exact_ipv4", true, false},
    {"exact_ipv6", true, true},
    {"listing_ipv4", false, false},
    {"listing_ipv6", false, true},
};

TEST(SocketTableTest, TcpConnectionThroughItsLife) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    auto table = OpenSocketTable(m.exact);
    const int family = m.ipv6 ? AF_INET6 : AF_INET;
    Fd listener(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const Address any_port = Loopback(m.ipv6);
    ASSERT_EQ(
        bind(listener.get(), reinterpret_cast<const sockaddr*>(&any_port.storage), any_port.size),
        0);
    ASSERT_EQ(listen(listener.get(), 4), 0);
    const Endpoint server = EndOf(listener.get(), false);
    Fd client(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const Address to = Loopback(m.ipv6, server.Port);
    ASSERT_EQ(connect(client.get(), reinterpret_cast<const sockaddr*>(&to.storage), to.size), 0);
    const SocketEnds client_side{Transport::Tcp, m.ipv6, EndOf(client.get(), false), server};
    const SocketEnds server_side{Transport::Tcp, m.ipv6, server, client_side.Local};

    SocketRecord r;
    ASSERT_EQ(table->Find(client_side, r), SocketSearch::Found);
    EXPECT_EQ(r.Phase, SocketPhase::Held);
    EXPECT_EQ(r.Inode, client.Inode());
    EXPECT_EQ(r.Uid, geteuid());

    ASSERT_EQ(table->Find(server_side, r), SocketSearch::Found);
    EXPECT_EQ(r.Phase, SocketPhase::AwaitingAccept);
    ASSERT_EQ(table->FindListener(m.ipv6, server, r), SocketSearch::Found);
    EXPECT_EQ(r.Phase, SocketPhase::Listening);
    EXPECT_EQ(r.Inode, listener.Inode());

    Fd accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted.get(), 0);
    ASSERT_EQ(table->Find(server_side, r), SocketSearch::Found);
    EXPECT_EQ(r.Phase, SocketPhase::Held);
    EXPECT_EQ(r.Inode, accepted.Inode());

    client.Close();
    ASSERT_EQ(table->Find(client_side, r), SocketSearch::Found);
    EXPECT_EQ(r.Phase, SocketPhase::Released);

    // Ends that no socket has: a port of the client's end on the server's address.
    const SocketEnds nobody{Transport::Tcp, m.ipv6, server, {server.Address, 1}};
    EXPECT_EQ(table->Find(nobody, r), SocketSearch::NotFound);
    listener.Close();
    EXPECT_EQ(table->FindListener(m.ipv6, server, r), SocketSearch::NotFound);
  }
}

TEST(SocketTableTest, UdpSocketsAnswerForTheDatagramsTheyReceive) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    auto table = OpenSocketTable(m.exact);
    const int family = m.ipv6 ? AF_INET6 : AF_INET;
    Fd receiver(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const Address any_port = Loopback(m.ipv6);
    ASSERT_EQ(
        bind(receiver.get(), reinterpret_cast<const sockaddr*>(&any_port.storage), any_port.size),
        0);
    const Endpoint server = EndOf(receiver.get(), false);
    Fd sender(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const Address to = Loopback(m.ipv6, server.Port);
    ASSERT_EQ(connect(sender.get(), reinterpret_cast<const sockaddr*>(&to.storage), to.size), 0);
    const Endpoint client = EndOf(sender.get(), false);

    SocketRecord r;
    // The connected sender, and the receiver that is connected to nobody.
    ASSERT_EQ(table->Find({Transport::Udp, m.ipv6, client, server}, r), SocketSearch::Found);
    EXPECT_EQ(r.Inode, sender.Inode());
    EXPECT_EQ(r.Phase, SocketPhase::Held);
    ASSERT_EQ(table->Find({Transport::Udp, m.ipv6, server, client}, r), SocketSearch::Found);
    EXPECT_EQ(r.Inode, receiver.Inode());
    // No TCP socket has those ends.
    EXPECT_EQ(table->Find({Transport::Tcp, m.ipv6, client, server}, r), SocketSearch::NotFound);
    sender.Close();
    EXPECT_EQ(table->Find({Transport::Udp, m.ipv6, client, server}, r), SocketSearch::NotFound);
  }
}

// An IPv6 socket that connects to an IPv4 address sends IPv4 datagrams: it is found by them.
TEST(SocketTableTest, Ipv6SocketSpeakingIpv4) {
  for (const bool exact : {true, false}) {
    SCOPED_TRACE(exact ? "exact" : "listing");
    auto table = OpenSocketTable(exact);
    Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const Address any_port = Loopback(false);
    ASSERT_EQ(
        bind(listener.get(), reinterpret_cast<const sockaddr*>(&any_port.storage), any_port.size),
        0);
    ASSERT_EQ(listen(listener.get(), 4), 0);
    const Endpoint server = EndOf(listener.get(), false);
    Fd client(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(server.Port);
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr), 1);
    ASSERT_EQ(connect(client.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    Endpoint local = server;  // the same address, the client's port
    local.Port = EndOf(client.get(), false).Port;

    SocketRecord r;
    ASSERT_EQ(table->Find({Transport::Tcp, false, local, server}, r), SocketSearch::Found);
    EXPECT_EQ(r.Inode, client.Inode());
  }
}

TEST(SocketTableTest, LocalAddresses) {
  struct Case {
    const char* text;
    bool local;
  };
  const Case kCases[] = {
      {"127.0.0.1", true},  {"127.1.2.3", true},    {"::1", true},
      {"192.0.2.1", false}, {"2001:db8::1", false}, {"fe80::1:2:3:4", false},
  };
  auto table = OpenSocketTable();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::array<std::uint8_t, 16> address{};
    const bool ipv6 = std::string_view(c.text).find(':') != std::string_view::npos;
    if (ipv6) {
      address = *ParseIPv6Address(c.text);
    } else {
      const std::uint32_t v4 = ParseIPv4Address(c.text);
      std::memcpy(address.data(), &v4, 4);
    }
    EXPECT_EQ(table->IsLocalAddress(ipv6, address), c.local);
  }
}

// ---- the process table ----

// A /proc-like folder: PID/comm, PID/exe and PID/fd/N as the system lays them out.
class ProcFolder {
 public:
  void Process(std::uint32_t pid, const std::string& comm, const std::string& exe_link,
               const std::vector<std::pair<int, std::string>>& fds) {
    const fs::path dir = Dir(pid);
    fs::create_directories(dir / "fd");
    std::ofstream(dir / "comm") << comm;
    if (!exe_link.empty()) fs::create_symlink(exe_link, dir / "exe");
    for (const auto& [fd, link] : fds) fs::create_symlink(link, dir / "fd" / std::to_string(fd));
  }
  [[nodiscard]] fs::path Dir(std::uint32_t pid) const { return dir_.Path() / std::to_string(pid); }
  [[nodiscard]] std::string Root() const { return dir_.Path().string(); }

 private:
  test::TempDir dir_;
};

TEST(ProcessTreeTest, AFolderLaidOutAsTheSystemShowsIt) {
  ProcFolder proc;
  proc.Process(42, "curl\n", "/usr/bin/curl",
               {{0, "/dev/pts/0"},
                {3, "socket:[5001]"},
                {4, "pipe:[77]"},
                {7, "socket:[5002]"},
                {8, "socket:[]"},
                {9, "socket:[12x]"},
                {10, "socket:5003"}});
  proc.Process(43, "Web Content\n", "/usr/lib/firefox-esr/firefox-esr (deleted)",
               {{25, "socket:[6001]"}});
  proc.Process(44, "kworker/0:1\n", "", {});
  fs::create_directories(proc.Dir(0).parent_path() / "net");
  fs::create_directories(proc.Dir(0).parent_path() / "12ab");
  fs::create_directory_symlink("42", proc.Dir(0).parent_path() / "self");

  auto tree = OpenProcessTree(proc.Root());
  std::vector<std::uint32_t> pids{99};
  tree->ListProcesses(pids);
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(pids, (std::vector<std::uint32_t>{42, 43, 44}));

  std::vector<HeldSocket> held;
  ASSERT_EQ(tree->ListSockets(42, held), TreeRead::Ok);
  std::sort(held.begin(), held.end(), [](auto& a, auto& b) { return a.Fd < b.Fd; });
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].Fd, 3u);
  EXPECT_EQ(held[0].Inode, 5001u);
  EXPECT_EQ(held[1].Fd, 7u);
  EXPECT_EQ(held[1].Inode, 5002u);
  EXPECT_EQ(tree->ListSockets(45, held), TreeRead::Gone);
  EXPECT_EQ(held.size(), 2u);

  struct Case {
    const char* name;
    std::uint32_t pid, fd;
    std::uint64_t inode;
    TreeRead read;
    const char* comm;
    const char* exe;
    bool deleted;
  };
  const Case kCases[] = {
      {"holder", 42, 7, 5002, TreeRead::Ok, "curl", "/usr/bin/curl", false},
      {"other_socket_at_that_descriptor", 42, 7, 5001, TreeRead::Gone, "", "", false},
      {"descriptor_closed", 42, 5, 5002, TreeRead::Gone, "", "", false},
      {"process_ended", 45, 3, 5001, TreeRead::Gone, "", "", false},
      {"executable_replaced", 43, 25, 6001, TreeRead::Ok, "Web Content",
       "/usr/lib/firefox-esr/firefox-esr", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ProcessFacts facts;
    EXPECT_EQ(tree->Describe(c.pid, c.fd, c.inode, facts), c.read);
    if (c.read != TreeRead::Ok) continue;
    EXPECT_EQ(facts.Pid, c.pid);
    EXPECT_EQ(facts.Name, c.comm);
    EXPECT_EQ(facts.Exe, c.exe);
    EXPECT_EQ(facts.ExeDeleted, c.deleted);
  }
}

TEST(ProcessTreeTest, TheOwnProcessAndItsSocket) {
  Fd socket_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(socket_fd.get(), 0);
  auto tree = OpenProcessTree();
  const auto pid = static_cast<std::uint32_t>(getpid());
  std::vector<std::uint32_t> pids;
  tree->ListProcesses(pids);
  EXPECT_NE(std::find(pids.begin(), pids.end(), pid), pids.end());

  std::vector<HeldSocket> held;
  ASSERT_EQ(tree->ListSockets(pid, held), TreeRead::Ok);
  const HeldSocket mine{static_cast<std::uint32_t>(socket_fd.get()), socket_fd.Inode()};
  EXPECT_NE(
      std::find_if(held.begin(), held.end(),
                   [&](const HeldSocket& h) { return h.Fd == mine.Fd && h.Inode == mine.Inode; }),
      held.end());
  ProcessFacts facts;
  ASSERT_EQ(tree->Describe(pid, mine.Fd, mine.Inode, facts), TreeRead::Ok);
  EXPECT_EQ(facts.Pid, pid);
  EXPECT_EQ(facts.Name, std::string(program_invocation_short_name).substr(0, kCommandNameBytes));
  EXPECT_EQ(fs::path(facts.Exe), fs::read_symlink("/proc/self/exe"));
  EXPECT_FALSE(facts.ExeDeleted);
  socket_fd.Close();
  EXPECT_EQ(tree->Describe(pid, mine.Fd, mine.Inode, facts), TreeRead::Gone);

  EXPECT_EQ(tree->UserName(0), "root");
  EXPECT_EQ(tree->UserName(4000000000u), "");
}

}  // namespace
}  // namespace orvanta::platform
