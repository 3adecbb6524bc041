#include "platform/ProgramResolver.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <utility>

#include "platform/TickSource.h"

namespace orvanta::platform {

namespace {

Endpoint Ipv4Endpoint(std::uint32_t network_order, std::uint16_t port) {
  Endpoint end;
  std::memcpy(end.Address.data(), &network_order, sizeof network_order);
  end.Port = port;
  return end;
}

Endpoint Ipv6Endpoint(const Ipv6Address& address, std::uint16_t port) {
  Endpoint end;
  end.Address = address;
  end.Port = port;
  return end;
}

}  // namespace

ConnectionEnds ConnectionEnds::Ipv4(Transport protocol, std::uint32_t source_address,
                                    std::uint16_t source_port, std::uint32_t destination_address,
                                    std::uint16_t destination_port) {
  return {protocol, false, Ipv4Endpoint(source_address, source_port),
          Ipv4Endpoint(destination_address, destination_port)};
}

ConnectionEnds ConnectionEnds::Ipv6Ends(Transport protocol, const Ipv6Address& source_address,
                                        std::uint16_t source_port,
                                        const Ipv6Address& destination_address,
                                        std::uint16_t destination_port) {
  return {protocol, true, Ipv6Endpoint(source_address, source_port),
          Ipv6Endpoint(destination_address, destination_port)};
}

std::string_view ProgramReasonText(ProgramReason reason) {
  switch (reason) {
    case ProgramReason::Found:
      return "";
    case ProgramReason::Exited:
      return "exited";
    case ProgramReason::NotPermitted:
      return "not permitted";
    case ProgramReason::NotLocal:
      return "not local";
    case ProgramReason::NotVisible:
      return "not visible";
    case ProgramReason::Busy:
      return "busy";
    case ProgramReason::Failed:
      return "failed";
  }
  return "failed";
}

// ---- SocketHolders ----

SocketHolders::Outcome SocketHolders::Find(std::uint64_t inode, ProcessFacts& out) {
  const auto it = by_inode_.find(inode);
  if (it == by_inode_.end()) return Outcome::Missing;
  const Holder holder = it->second;
  if (tree_.Describe(holder.Pid, holder.Fd, inode, out) != TreeRead::Ok) {
    by_inode_.erase(it);
    return Outcome::Missing;
  }
  const auto known = std::find(recent_.begin(), recent_.end(), holder.Pid);
  if (known != recent_.end()) {
    std::rotate(recent_.begin(), known, known + 1);
  } else {
    if (recent_.size() == kRecentHolders) recent_.pop_back();
    recent_.insert(recent_.begin(), holder.Pid);
  }
  return Outcome::Found;
}

bool SocketHolders::MayScan(std::uint32_t now_ms) const {
  return !scanned_ || static_cast<std::uint32_t>(now_ms - last_scan_ms_) >= scan_interval_ms_;
}

void SocketHolders::Read(std::uint32_t pid) {
  sockets_.clear();
  switch (tree_.ListSockets(pid, sockets_)) {
    case TreeRead::Ok:
      for (const HeldSocket& socket : sockets_) {
        // A socket shared by several processes (inherited across a fork) is named after the
        // first of them read (the newest, in a full reading).
        by_inode_.try_emplace(socket.Inode, Holder{pid, socket.Fd});
        const auto at = std::lower_bound(unseen_.begin(), unseen_.end(), socket.Inode);
        if (at != unseen_.end() && *at == socket.Inode) unseen_.erase(at);
      }
      break;
    case TreeRead::NotPermitted:
      ++unreadable_;
      break;
    case TreeRead::Gone:
      break;
  }
}

void SocketHolders::Scan(std::uint32_t now_ms, std::span<const std::uint64_t> wanted) {
  List(now_ms);
  // The others newest first (the highest pids, until the numbers wrap): a client that just
  // began is read before the long-running services.
  std::sort(pids_.begin(), pids_.end(), std::greater<>());
  // The watched processes, then the recent holders (those still running) to the front, the
  // latest first.
  auto front = pids_.begin();
  for (const std::vector<std::uint32_t>* first : {&watched_, &recent_}) {
    for (const std::uint32_t pid : *first) {
      const auto it = std::find(front, pids_.end(), pid);
      if (it != pids_.end()) std::rotate(front++, it, it + 1);
    }
  }
  unseen_.assign(wanted.begin(), wanted.end());
  std::sort(unseen_.begin(), unseen_.end());
  unseen_.erase(std::unique(unseen_.begin(), unseen_.end()), unseen_.end());

  by_inode_.clear();
  unreadable_ = 0;
  complete_ = true;
  for (std::size_t i = 0; i < pids_.size(); ++i) {
    if (unseen_.empty()) {
      complete_ = false;
      break;
    }
    Read(pids_[i]);
  }
  scanned_ = true;
  last_scan_ms_ = now_ms;
  ++scans_;
}

void SocketHolders::List(std::uint32_t now_ms) {
  tree_.ListProcesses(pids_);
  std::sort(pids_.begin(), pids_.end());
  // Each process keeps the time it was first listed.
  listing_.clear();
  auto known = listed_.begin();
  for (const std::uint32_t pid : pids_) {
    while (known != listed_.end() && known->Pid < pid) ++known;
    const bool seen = known != listed_.end() && known->Pid == pid;
    listing_.push_back({pid, seen ? known->FirstListedMs : now_ms});
  }
  listed_.swap(listing_);
}

void SocketHolders::ScanNew(std::uint32_t now_ms, std::span<const std::uint64_t> wanted) {
  List(now_ms);
  unseen_.assign(wanted.begin(), wanted.end());
  std::sort(unseen_.begin(), unseen_.end());
  unseen_.erase(std::unique(unseen_.begin(), unseen_.end()), unseen_.end());
  const std::uint32_t unreadable = unreadable_;
  for (const std::uint32_t pid : watched_) {
    if (unseen_.empty()) break;
    Read(pid);
  }
  // The young ones, newest first.
  for (auto it = listed_.rbegin(); it != listed_.rend() && !unseen_.empty(); ++it) {
    if (static_cast<std::uint32_t>(now_ms - it->FirstListedMs) <= kYoungMs) Read(it->Pid);
  }
  // The full reading's count of processes not looked into stands: this one read few.
  unreadable_ = unreadable;
  ++quick_scans_;
}

const std::string& SocketHolders::UserName(std::uint32_t uid) {
  auto [it, added] = users_.try_emplace(uid);
  if (added) {
    it->second = tree_.UserName(uid);
    if (it->second.empty()) it->second = std::to_string(uid);
  }
  return it->second;
}

// ---- ProgramResolver ----

ProgramResolver::ProgramResolver(std::unique_ptr<SocketTable> sockets,
                                 std::unique_ptr<ProcessTree> processes)
    : ProgramResolver(std::move(sockets), std::move(processes), Limits{}) {}

ProgramResolver::ProgramResolver(std::unique_ptr<SocketTable> sockets,
                                 std::unique_ptr<ProcessTree> processes, Limits limits)
    : sockets_(std::move(sockets)),
      processes_(std::move(processes)),
      holders_(*processes_, limits.ScanIntervalMs),
      queries_(limits.Capacity),
      answers_(limits.Capacity),
      capacity_(limits.Capacity),
      thread_(&ProgramResolver::Run, this) {}

ProgramResolver::~ProgramResolver() {
  {
    const std::lock_guard lock(wake_mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

SubmitResult ProgramResolver::Submit(std::uint64_t key, const ConnectionEnds& ends,
                                     std::uint32_t time_ms) {
  // Queries in the queue, lookups under way and answers not yet taken together never exceed
  // the capacity, so neither queue can overflow and the resolver never waits for room.
  Query query{key, time_ms, ends};
  if (in_flight_ >= capacity_ || !queries_.TryPush(query)) {
    ++dropped_;
    return SubmitResult::Busy;
  }
  ++in_flight_;
  submitted_ = true;
  return SubmitResult::Queued;
}

std::size_t ProgramResolver::Take(std::vector<ProgramAnswer>& out) {
  std::size_t taken = 0;
  ProgramAnswer answer;
  while (answers_.TryPop(answer)) {
    out.push_back(std::move(answer));
    ++taken;
  }
  in_flight_ -= taken;
  if (submitted_) {
    submitted_ = false;
    {
      const std::lock_guard lock(wake_mutex_);
      woken_ = true;
    }
    wake_.notify_one();
  }
  return taken;
}

std::uint32_t ProgramResolver::NowMs() {
  return SystemTicks().NowMs();
}

void ProgramResolver::WatchProcesses(std::vector<std::uint32_t> pids) {
  const std::lock_guard lock(wake_mutex_);
  watched_ = std::move(pids);
  watched_changed_ = true;
}

void ProgramResolver::Run() {
  // The processes running now are not young to the quick readings.
  holders_.Prime(NowMs());
  while (true) {
    Query query;
    missed_ = false;
    while (queries_.TryPop(query)) Start(query);
    if (!waiting_.empty()) {
      // The lookups that missed the cache: at once a quick reading of the young processes (a
      // short-lived client is gone by the time a full reading reaches it), then one full
      // reading for every lookup still waiting when the scan interval allows.
      wanted_.clear();
      for (const Waiting& waiting : waiting_) wanted_.push_back(waiting.Socket.Inode);
      if (missed_) {
        holders_.ScanNew(NowMs(), wanted_);
        std::erase_if(waiting_, [this](const Waiting& waiting) { return FinishFound(waiting); });
      }
      if (!waiting_.empty() && holders_.MayScan(NowMs())) {
        wanted_.clear();
        for (const Waiting& waiting : waiting_) wanted_.push_back(waiting.Socket.Inode);
        holders_.Scan(NowMs(), wanted_);
        std::erase_if(waiting_, [this](const Waiting& waiting) { return Finish(waiting); });
      }
    }

    std::unique_lock lock(wake_mutex_);
    const auto woken = [this] { return woken_ || stop_; };
    if (waiting_.empty()) {
      wake_.wait(lock, woken);
    } else if (const std::uint32_t now = NowMs(); !holders_.MayScan(now)) {
      // Until the next reading is due: then within the scan interval.
      const std::uint32_t left = holders_.NextScanMs() - now;
      wake_.wait_for(lock, std::chrono::milliseconds(left), woken);
    }
    if (stop_) return;
    woken_ = false;
    if (watched_changed_) {
      watched_changed_ = false;
      holders_.SetWatched(watched_);
    }
  }
}

void ProgramResolver::Start(const Query& query) {
  const ConnectionEnds& c = query.Ends;
  // The sender of the first datagram is the program that made the connection. Only when its
  // address is not this computer's is the connection one that a local server took.
  Waiting waiting{query, {c.Protocol, c.Ipv6, c.Source, c.Destination}, false, {}};
  SocketSearch search = sockets_->Find(waiting.Ends, waiting.Socket);
  if (search == SocketSearch::NotFound) {
    if (sockets_->IsLocalAddress(c.Ipv6, c.Source.Address)) {
      return Answer(query, ProgramReason::Exited);
    }
    waiting.Ends = {c.Protocol, c.Ipv6, c.Destination, c.Source};
    search = sockets_->Find(waiting.Ends, waiting.Socket);
    if (search == SocketSearch::NotFound) {
      const bool local = sockets_->IsLocalAddress(c.Ipv6, c.Destination.Address);
      return Answer(query, local ? ProgramReason::Exited : ProgramReason::NotLocal);
    }
  }
  if (search == SocketSearch::Failed) return Answer(query, ProgramReason::Failed);

  switch (waiting.Socket.Phase) {
    case SocketPhase::Released:
      return Answer(query, ProgramReason::Exited);
    case SocketPhase::AwaitingAccept:
      // Nobody holds the connection's socket yet; the listener that will hand it over does.
      search = sockets_->FindListener(c.Ipv6, waiting.Ends.Local, waiting.Socket);
      if (search == SocketSearch::Failed) return Answer(query, ProgramReason::Failed);
      if (search == SocketSearch::NotFound) return Answer(query, ProgramReason::Exited);
      waiting.Listener = true;
      break;
    case SocketPhase::Held:
    case SocketPhase::Listening:
      break;
  }
  ProcessFacts program;
  if (holders_.Find(waiting.Socket.Inode, program) == SocketHolders::Outcome::Found) {
    program.User = holders_.UserName(waiting.Socket.Uid);
    return Answer(query, ProgramReason::Found, std::move(program));
  }
  waiting_.push_back(std::move(waiting));
  missed_ = true;
}

bool ProgramResolver::FinishFound(const Waiting& waiting) {
  ProcessFacts program;
  if (holders_.Find(waiting.Socket.Inode, program) != SocketHolders::Outcome::Found) return false;
  program.User = holders_.UserName(waiting.Socket.Uid);
  Answer(waiting.Asked, ProgramReason::Found, std::move(program));
  return true;
}

bool ProgramResolver::Finish(const Waiting& waiting) {
  ProcessFacts program;
  if (holders_.Find(waiting.Socket.Inode, program) == SocketHolders::Outcome::Found) {
    program.User = holders_.UserName(waiting.Socket.Uid);
    Answer(waiting.Asked, ProgramReason::Found, std::move(program));
    return true;
  }
  // A reading that stopped early saw the socket, but its holder let it go since: the next
  // reading, which looks for it in every process, tells.
  if (!holders_.Complete()) return false;
  // Every process was read after the socket was seen, and none of those looked into holds it.
  ProgramReason reason = ProgramReason::NotPermitted;
  if (!StillHeld(waiting)) {
    reason = ProgramReason::Exited;
  } else if (holders_.Unreadable() == 0) {
    reason = ProgramReason::NotVisible;
  } else {
    program.User = holders_.UserName(waiting.Socket.Uid);
  }
  Answer(waiting.Asked, reason, std::move(program));
  return true;
}

bool ProgramResolver::StillHeld(const Waiting& waiting) {
  SocketRecord now;
  const SocketSearch search =
      waiting.Listener ? sockets_->FindListener(waiting.Ends.Ipv6, waiting.Ends.Local, now)
                       : sockets_->Find(waiting.Ends, now);
  return search == SocketSearch::Found && now.Inode == waiting.Socket.Inode &&
         (now.Phase == SocketPhase::Held || now.Phase == SocketPhase::Listening);
}

void ProgramResolver::Answer(const Query& query, ProgramReason reason, ProcessFacts program) {
  ProgramAnswer answer{query.Key, query.TimeMs, reason, std::move(program)};
  // Room is certain (see Submit); the loop only guards that promise.
  while (!answers_.TryPush(answer)) std::this_thread::yield();
}

}  // namespace orvanta::platform
