#pragma once  // Which local program made a connection, found off the capture's thread.

// The capture's thread hands each new connection to a ProgramResolver and never waits for it:
//
//   platform::ProgramResolver programs(platform::OpenSocketTable(), platform::OpenProcessTree());
//   // at a connection's first datagram (the client's SYN):
//   if (programs.Submit(key, platform::ConnectionEnds::Ipv4(...), now_ms) ==
//       platform::SubmitResult::Busy) { /* reason "busy", now */ }
//   // after each batch of datagrams:
//   programs.Take(answers);  // each answer: the key, the program or the reason there is none
//
// The resolver's own thread asks the socket table for the connection's socket (its inode and
// owner), then looks for the process holding that inode: in its cache of the processes'
// sockets, verified against the process each time; on a miss the processes are read again,
// at most once every scan interval, and the lookups that missed wait for that reading
// together (which reads the latest holders first and stops once it has seen every socket
// wanted). The thread ends with the object.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/AddressText.h"
#include "platform/ProgramReason.h"
#include "platform/SocketOwners.h"
#include "util/SpscRing.h"

namespace orvanta::platform {

/// A connection's ends as its first datagram names them: Source is the end that sent it (the
/// client, whose SYN opens a TCP connection).
struct ConnectionEnds {
  Transport Protocol = Transport::Tcp;
  bool Ipv6 = false;
  Endpoint Source;
  Endpoint Destination;

  /// IPv4 addresses as the capture keeps them (network order), ports in host order.
  static ConnectionEnds Ipv4(Transport protocol, std::uint32_t source_address,
                             std::uint16_t source_port, std::uint32_t destination_address,
                             std::uint16_t destination_port);
  static ConnectionEnds Ipv6Ends(Transport protocol, const Ipv6Address& source_address,
                                 std::uint16_t source_port, const Ipv6Address& destination_address,
                                 std::uint16_t destination_port);
};

/// One finished lookup.
struct ProgramAnswer {
  std::uint64_t Key = 0;     // as submitted
  std::uint32_t TimeMs = 0;  // as submitted
  ProgramReason Reason = ProgramReason::Failed;
  /// Found: every field. NotPermitted: User only (the socket's owner is known, the process
  /// is not). Otherwise empty.
  ProcessFacts Program;
};

/// Which process holds a socket: the processes' sockets, read from the process tree and kept
/// by inode. Single-threaded (the resolver's thread).
class SocketHolders {
 public:
  enum class [[nodiscard]] Outcome{
      Found,    // `out` is filled (all but User)
      Missing,  // not among the sockets as last read
  };

  SocketHolders(ProcessTree& tree, std::uint32_t scan_interval_ms)
      : tree_(tree), scan_interval_ms_(scan_interval_ms) {}

  /// The holder of `inode` from the sockets as last read, checked against the process (so a
  /// holder that has closed the socket or ended since is dropped and Missing).
  Outcome Find(std::uint64_t inode, ProcessFacts& out);
  /// True when the processes may be read again at `now_ms` (the first time, always).
  [[nodiscard]] bool MayScan(std::uint32_t now_ms) const;
  /// The tick at which MayScan turns true.
  [[nodiscard]] std::uint32_t NextScanMs() const { return last_scan_ms_ + scan_interval_ms_; }
  /// Reads the processes' sockets afresh, replacing what was kept, until every inode of
  /// `wanted` has been seen: the processes that held the latest sockets found first, then the
  /// others. So an inode of `wanted` still Missing afterwards is held by no process that could
  /// be looked into (Complete() is true then).
  void Scan(std::uint32_t now_ms, std::span<const std::uint64_t> wanted);
  /// A quick reading between two full ones: only the processes watched (SetWatched) and the
  /// young ones (first listed at most kYoungMs before `now_ms`), the highest pid first, adding
  /// to what was kept. So a short-lived client that the next full reading would find too late
  /// (its download over, its socket closed) is found while it runs. Costs one listing of the
  /// processes and the reading of the few young ones; the full reading's rate bound does not
  /// apply.
  void ScanNew(std::uint32_t now_ms, std::span<const std::uint64_t> wanted);
  static constexpr std::uint32_t kYoungMs = 1000;
  /// Lists the processes without reading them: only those that begin later are young.
  void Prime(std::uint32_t now_ms) { List(now_ms); }
  /// Processes read first by every reading, before the recent holders (a run's launched
  /// program and its descendants): they need not have held a socket yet.
  void SetWatched(std::vector<std::uint32_t> pids) { watched_ = std::move(pids); }
  /// Whether the last reading went through every process.
  [[nodiscard]] bool Complete() const { return complete_; }
  /// The processes of the last reading that could not be looked into.
  [[nodiscard]] std::uint32_t Unreadable() const { return unreadable_; }
  [[nodiscard]] std::uint64_t Scans() const { return scans_; }
  [[nodiscard]] std::uint64_t QuickScans() const { return quick_scans_; }
  /// The user name of `uid` (the uid in decimal when it has none), asked once per uid.
  const std::string& UserName(std::uint32_t uid);

 private:
  struct Holder {
    std::uint32_t Pid;
    std::uint32_t Fd;
  };
  /// How many recent holders are read first.
  static constexpr std::size_t kRecentHolders = 8;

  ProcessTree& tree_;
  std::uint32_t scan_interval_ms_;
  std::unordered_map<std::uint64_t, Holder> by_inode_;
  std::unordered_map<std::uint32_t, std::string> users_;
  /// Reads the sockets of `pid` into the kept ones, striking those found off unseen_.
  void Read(std::uint32_t pid);
  /// Lists the processes into pids_ (sorted) and listed_.
  void List(std::uint32_t now_ms);
  struct Listed {
    std::uint32_t Pid;
    std::uint32_t FirstListedMs;
  };

  std::vector<std::uint32_t> recent_;  // pids, the latest holder first
  std::vector<std::uint32_t> watched_;
  std::vector<std::uint32_t> pids_;
  std::vector<Listed> listed_;  // the last listing, by pid
  std::vector<Listed> listing_;
  std::vector<HeldSocket> sockets_;
  std::vector<std::uint64_t> unseen_;
  bool scanned_ = false;
  bool complete_ = false;
  std::uint32_t last_scan_ms_ = 0;
  std::uint32_t unreadable_ = 0;
  std::uint64_t scans_ = 0;
  std::uint64_t quick_scans_ = 0;
};

enum class [[nodiscard]] SubmitResult{
    Queued,  // the answer comes through Take
    Busy,    // the queue is full: no lookup, no answer (reason Busy; counted in Dropped)
};

/// The lookups' thread and its two queues.
///
/// Thread rules: Submit, Take and Dropped are called from one thread, the owner's (the
/// capture's); neither ever waits: Submit moves the lookup into a queue without a lock or a
/// system call, Take moves finished answers out and wakes the resolver when anything was
/// submitted since the last Take, so the lookups of a batch of datagrams start when the
/// owner takes the answers after it. The tables are used only on the resolver's thread; they
/// answer for the network namespace the constructor runs in.
class ProgramResolver {
 public:
  struct Limits {
    /// Lookups submitted and not yet taken as answers; more are Busy.
    std::uint32_t Capacity = 4096;
    /// The least time between two readings of the process table.
    std::uint32_t ScanIntervalMs = 200;
  };

  ProgramResolver(std::unique_ptr<SocketTable> sockets, std::unique_ptr<ProcessTree> processes);
  ProgramResolver(std::unique_ptr<SocketTable> sockets, std::unique_ptr<ProcessTree> processes,
                  Limits limits);
  /// Ends the thread; lookups not yet answered are dropped.
  ~ProgramResolver();
  ProgramResolver(const ProgramResolver&) = delete;
  ProgramResolver& operator=(const ProgramResolver&) = delete;

  /// The processes every reading looks at first (SocketHolders::SetWatched), from the next
  /// lookup on: a run of one program names its processes here as they come. Takes a lock the
  /// resolver's thread holds only briefly; not for the packet path.
  void WatchProcesses(std::vector<std::uint32_t> pids);

  /// Queues a lookup of the connection `ends`; `key` and `time_ms` come back with its answer.
  SubmitResult Submit(std::uint64_t key, const ConnectionEnds& ends, std::uint32_t time_ms);
  /// Appends the answers finished since the last call to `out`; returns their count.
  std::size_t Take(std::vector<ProgramAnswer>& out);
  /// Lookups refused as Busy so far.
  [[nodiscard]] std::uint64_t Dropped() const { return dropped_; }

 private:
  struct Query {
    std::uint64_t Key = 0;
    std::uint32_t TimeMs = 0;
    ConnectionEnds Ends;
  };
  // A lookup whose socket is known and whose holder is being looked for.
  struct Waiting {
    Query Asked;
    SocketEnds Ends;        // the socket's view of the connection
    bool Listener = false;  // the socket is the listener that queued the connection
    SocketRecord Socket;
  };

  void Run();
  void Start(const Query& query);
  /// Answers a lookup after a reading of the processes; false when it waits for the next.
  bool Finish(const Waiting& waiting);
  /// Answers a lookup whose holder a quick reading found; false (it waits) otherwise.
  bool FinishFound(const Waiting& waiting);
  void Answer(const Query& query, ProgramReason reason, ProcessFacts program = {});
  /// Whether the socket of `waiting` is there still (and held), as the table says now.
  [[nodiscard]] bool StillHeld(const Waiting& waiting);
  [[nodiscard]] static std::uint32_t NowMs();

  std::unique_ptr<SocketTable> sockets_;
  std::unique_ptr<ProcessTree> processes_;
  SocketHolders holders_;
  util::SpscRing<Query> queries_;
  util::SpscRing<ProgramAnswer> answers_;
  std::uint32_t capacity_;

  // The owner's counters.
  std::uint64_t in_flight_ = 0;
  std::uint64_t dropped_ = 0;
  bool submitted_ = false;

  // The resolver thread's own.
  std::vector<Waiting> waiting_;
  std::vector<std::uint64_t> wanted_;

  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool woken_ = false;                  // under wake_mutex_
  bool stop_ = false;                   // under wake_mutex_
  std::vector<std::uint32_t> watched_;  // under wake_mutex_
  bool watched_changed_ = false;        // under wake_mutex_
  bool missed_ = false;  // the resolver thread's: lookups missed since the last reading
  std::thread thread_;   // last: started when everything else is ready
};

}  // namespace orvanta::platform
