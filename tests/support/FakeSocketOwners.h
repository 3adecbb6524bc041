#pragma once  // A scripted socket table and process tree, for the tests of the program lookups.

// Both are filled by the test before the resolver runs and read by it on its own thread; the
// test looks at their counters only after it has taken the answers.

#include <map>
#include <string>
#include <vector>

#include "platform/SocketOwners.h"

namespace orvanta::test {

class FakeSocketTable final : public platform::SocketTable {
 public:
  struct Entry {
    platform::SocketEnds Ends;
    platform::SocketRecord Record;
    /// Found this many times, then gone (a socket closed between two questions); -1: always.
    int Finds = -1;
  };

  /// A socket with these ends; the reference is valid until the next Add.
  Entry& Add(const platform::SocketEnds& ends, platform::SocketRecord record) {
    sockets.push_back({ends, record});
    return sockets.back();
  }
  /// A listener on `local`.
  void AddListener(bool ipv6, const platform::Endpoint& local, std::uint64_t inode,
                   std::uint32_t uid) {
    listeners.push_back({{platform::Transport::Tcp, ipv6, local, {}},
                         {inode, uid, platform::SocketPhase::Listening}});
  }

  platform::SocketSearch Find(const platform::SocketEnds& ends,
                              platform::SocketRecord& out) override {
    ++finds;
    if (fail) return platform::SocketSearch::Failed;
    for (Entry& e : sockets) {
      if (e.Ends.Protocol != ends.Protocol || e.Ends.Ipv6 != ends.Ipv6 ||
          !(e.Ends.Local == ends.Local) || !(e.Ends.Remote == ends.Remote) || e.Finds == 0) {
        continue;
      }
      if (e.Finds > 0) --e.Finds;
      out = e.Record;
      return platform::SocketSearch::Found;
    }
    return platform::SocketSearch::NotFound;
  }
  platform::SocketSearch FindListener(bool ipv6, const platform::Endpoint& local,
                                      platform::SocketRecord& out) override {
    if (fail) return platform::SocketSearch::Failed;
    for (const Entry& e : listeners) {
      if (e.Ends.Ipv6 == ipv6 && e.Ends.Local == local) {
        out = e.Record;
        return platform::SocketSearch::Found;
      }
    }
    return platform::SocketSearch::NotFound;
  }
  bool IsLocalAddress(bool ipv6, const std::array<std::uint8_t, 16>& address) override {
    for (const auto& [v6, a] : local_addresses)
      if (v6 == ipv6 && a == address) return true;
    return false;
  }

  std::vector<Entry> sockets;
  std::vector<Entry> listeners;
  std::vector<std::pair<bool, std::array<std::uint8_t, 16>>> local_addresses;
  bool fail = false;
  int finds = 0;
};

class FakeProcessTree final : public platform::ProcessTree {
 public:
  struct Process {
    std::uint32_t Pid = 0;
    std::string Name;
    std::string Exe;
    std::vector<platform::HeldSocket> Sockets;
    bool Permitted = true;      // false: another user's, not to be looked into
    bool Ended = false;         // listed, but gone once looked at
    bool EndsWhenRead = false;  // its sockets are read, then it ends
  };

  /// A process; the reference is valid until the next Add.
  Process& Add(std::uint32_t pid, std::string name, std::string exe,
               std::vector<platform::HeldSocket> sockets = {}) {
    processes.push_back({pid, std::move(name), std::move(exe), std::move(sockets)});
    return processes.back();
  }
  Process* Get(std::uint32_t pid) {
    for (Process& p : processes)
      if (p.Pid == pid) return &p;
    return nullptr;
  }

  void ListProcesses(std::vector<std::uint32_t>& pids) override {
    ++scans;
    pids.clear();
    for (const Process& p : processes) pids.push_back(p.Pid);
  }
  platform::TreeRead ListSockets(std::uint32_t pid,
                                 std::vector<platform::HeldSocket>& out) override {
    read_order.push_back(pid);
    const Process* p = Get(pid);
    if (p == nullptr || p->Ended) return platform::TreeRead::Gone;
    if (!p->Permitted) return platform::TreeRead::NotPermitted;
    out.insert(out.end(), p->Sockets.begin(), p->Sockets.end());
    if (p->EndsWhenRead) Get(pid)->Ended = true;
    return platform::TreeRead::Ok;
  }
  platform::TreeRead Describe(std::uint32_t pid, std::uint32_t fd, std::uint64_t inode,
                              platform::ProcessFacts& out) override {
    ++describes;
    const Process* p = Get(pid);
    if (p == nullptr || p->Ended) return platform::TreeRead::Gone;
    if (!p->Permitted) return platform::TreeRead::NotPermitted;
    for (const platform::HeldSocket& s : p->Sockets) {
      if (s.Fd != fd || s.Inode != inode) continue;
      out.Pid = p->Pid;
      out.Name = p->Name;
      out.Exe = p->Exe;
      return platform::TreeRead::Ok;
    }
    return platform::TreeRead::Gone;
  }
  std::string UserName(std::uint32_t uid) override {
    ++user_lookups;
    const auto it = users.find(uid);
    return it == users.end() ? std::string() : it->second;
  }

  std::vector<Process> processes;
  std::map<std::uint32_t, std::string> users;
  int scans = 0;
  std::vector<std::uint32_t> read_order;  // every ListSockets, in order
  int describes = 0;
  int user_lookups = 0;
};

}  // namespace orvanta::test
