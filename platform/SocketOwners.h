#pragma once  // Who holds a socket of this computer: the system's socket table and process table.

// Two services of the system, each an interface with one implementation per system and a
// scripted fake for tests (tests/support/FakeSocketOwners.h):
//   SocketTable: a connection's addresses and ports -> the socket, its inode and owner's uid;
//   ProcessTree: the processes, the sockets each holds, a process's name and executable.
// ProgramResolver (platform/ProgramResolver.h) puts the two together off the capture's thread.
// Nothing here needs a capability: the socket table answers every user, and the process
// table shows the own user's processes (another user's come back NotPermitted).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::platform {

enum class Transport : std::uint8_t { Tcp, Udp };

/// An address and port. An IPv4 address is its four bytes in network order in Address[0..3],
/// the other twelve zero; an IPv6 address fills all sixteen.
struct Endpoint {
  std::array<std::uint8_t, 16> Address{};
  std::uint16_t Port = 0;  // host order

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

/// A connection as one of its two sockets sees it.
struct SocketEnds {
  Transport Protocol = Transport::Tcp;
  bool Ipv6 = false;
  Endpoint Local;
  Endpoint Remote;
};

/// Where a socket the table found stands.
enum class SocketPhase : std::uint8_t {
  Held,            // a process holds it: Inode and Uid are set
  AwaitingAccept,  // a listener has queued the connection; no process has accepted it yet
  Released,        // no process holds it any more: it was closed and the connection winds down
  Listening,       // a listening socket (FindListener): Inode and Uid are set
};

struct SocketRecord {
  std::uint64_t Inode = 0;
  std::uint32_t Uid = 0;  // the user who made the socket
  SocketPhase Phase = SocketPhase::Released;
};

enum class [[nodiscard]] SocketSearch{
    Found,     // `out` is set
    NotFound,  // no socket of this computer has those ends
    Failed,    // the table could not be asked
};

/// The system's table of its sockets (of the network namespace it was opened in).
class SocketTable {
 public:
  virtual ~SocketTable() = default;
  /// The socket with exactly these ends. A UDP socket answers for the datagrams it would
  /// receive: one bound to the any address for each local address, one not connected for each
  /// remote end.
  virtual SocketSearch Find(const SocketEnds& ends, SocketRecord& out) = 0;
  /// The TCP listener that takes connections to `local` (bound to that address or to the any
  /// address); Phase Listening.
  virtual SocketSearch FindListener(bool ipv6, const Endpoint& local, SocketRecord& out) = 0;
  /// True when `address` (Endpoint's layout) is one of this computer's own, loopback included.
  [[nodiscard]] virtual bool IsLocalAddress(bool ipv6,
                                            const std::array<std::uint8_t, 16>& address) = 0;
};

/// The system's table, with exact look-ups by the four addresses and ports where the system
/// has them and a listing of the sockets on the ports otherwise. `exact_lookups` false always
/// lists (to test that way on a system that has both). Never nullptr; a table that cannot be
/// opened answers Failed.
std::unique_ptr<SocketTable> OpenSocketTable(bool exact_lookups = true);

/// A socket one process holds: the descriptor that refers to it and the socket's inode.
struct HeldSocket {
  std::uint32_t Fd = 0;
  std::uint64_t Inode = 0;
};

/// The longest command name the system keeps; a longer one is cut to this many bytes.
inline constexpr std::size_t kCommandNameBytes = 15;

/// A process as the report names it.
struct ProcessFacts {
  std::uint32_t Pid = 0;
  std::string Name;         // command name, at most kCommandNameBytes bytes
  std::string Exe;          // full path of the executable; empty when the system gives none
  bool ExeDeleted = false;  // the file at Exe was removed or replaced since the process began
  std::string User;         // the socket owner's user name, or the uid in decimal when it has none
};

enum class [[nodiscard]] TreeRead{
    Ok,
    Gone,          // the process has ended (or, for Describe, no longer holds the socket)
    NotPermitted,  // this process may not look into that one (another user's, or undumpable)
};

/// The system's processes, read on demand. Nothing of it is opened for writing, and no path
/// read from it is ever used to open anything.
class ProcessTree {
 public:
  virtual ~ProcessTree() = default;
  /// Replaces `pids` with the ids of the processes running now, in no particular order.
  virtual void ListProcesses(std::vector<std::uint32_t>& pids) = 0;
  /// Appends the sockets process `pid` holds to `out` (on Gone: nothing; on NotPermitted:
  /// nothing, or those read before a descriptor was refused).
  virtual TreeRead ListSockets(std::uint32_t pid, std::vector<HeldSocket>& out) = 0;
  /// Ok when descriptor `fd` of process `pid` holds socket `inode` (still): `out` gets Pid,
  /// Name, Exe and ExeDeleted (User is left alone). Gone when the process has ended or the
  /// descriptor refers to something else now.
  virtual TreeRead Describe(std::uint32_t pid, std::uint32_t fd, std::uint64_t inode,
                            ProcessFacts& out) = 0;
  /// The name of user `uid`; empty when it has none.
  virtual std::string UserName(std::uint32_t uid) = 0;
};

/// The system's process table (`root`: where the system shows it; another folder holding the
/// same layout, for tests).
std::unique_ptr<ProcessTree> OpenProcessTree(std::string_view root = "/proc");

}  // namespace orvanta::platform
