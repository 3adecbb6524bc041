// The program lookups over a scripted socket table and process tree: every reason, the cache
// by inode and its rate-limited readings, the bounded queue.

#include "platform/ProgramResolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/support/FakeSocketOwners.h"

namespace orvanta::platform {
namespace {

using test::FakeProcessTree;
using test::FakeSocketTable;

Endpoint V4(const char* text, std::uint16_t port) {
  Endpoint end;
  const std::uint32_t address = ParseIPv4Address(text);
  std::memcpy(end.Address.data(), &address, 4);
  end.Port = port;
  return end;
}

Endpoint V6(const char* text, std::uint16_t port) {
  Endpoint end;
  end.Address = *ParseIPv6Address(text);
  end.Port = port;
  return end;
}

SocketRecord Held(std::uint64_t inode, std::uint32_t uid) {
  return {inode, uid, SocketPhase::Held};
}

// The scene of most rows: a client on 10.0.0.5 fetching from a server on 10.0.0.9.
const Endpoint kClient = V4("10.0.0.5", 40000);
const Endpoint kServer = V4("10.0.0.9", 80);
const SocketEnds kClientSide{Transport::Tcp, false, kClient, kServer};
const SocketEnds kServerSide{Transport::Tcp, false, kServer, kClient};
const ConnectionEnds kConnection{Transport::Tcp, false, kClient, kServer};

void LocalClient(FakeSocketTable& sockets) {
  sockets.local_addresses.push_back({false, kClient.Address});
}
void LocalServer(FakeSocketTable& sockets) {
  sockets.local_addresses.push_back({false, kServer.Address});
}

// Takes answers until `count` have come; fails the test after ten seconds (a readiness wait).
std::vector<ProgramAnswer> TakeAnswers(ProgramResolver& resolver, std::size_t count) {
  std::vector<ProgramAnswer> answers;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (answers.size() < count && std::chrono::steady_clock::now() < deadline) {
    if (resolver.Take(answers) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(answers.size(), count);
  return answers;
}

struct Scene {
  std::unique_ptr<FakeSocketTable> sockets = std::make_unique<FakeSocketTable>();
  std::unique_ptr<FakeProcessTree> processes = std::make_unique<FakeProcessTree>();
};

TEST(ProgramResolverTest, EachWayALookupEnds) {
  struct Case {
    const char* name;
    void (*setup)(FakeSocketTable&, FakeProcessTree&);
    ConnectionEnds connection;
    ProgramReason reason;
    std::uint32_t pid;  // 0: no process in the answer
    const char* program;
    const char* user;
  };
  const Case kCases[] = {
      {"client_socket_held",
       [](FakeSocketTable& s, FakeProcessTree& p) {
         LocalClient(s);
         s.Add(kClientSide, Held(500, 1000));
         p.Add(7, "bash", "/usr/bin/bash", {{0, 11}});
         p.Add(42, "curl", "/usr/bin/curl", {{3, 12}, {5, 500}});
         p.users[1000] = "alice";
       },
       kConnection, ProgramReason::Found, 42, "curl", "alice"},
      {"owner_without_name_is_its_uid",
       [](FakeSocketTable& s, FakeProcessTree& p) {
         s.Add(kClientSide, Held(500, 1234));
         p.Add(42, "wget", "/usr/bin/wget", {{4, 500}});
       },
       kConnection, ProgramReason::Found, 42, "wget", "1234"},
      {"ipv6_client",
       [](FakeSocketTable& s, FakeProcessTree& p) {
         s.Add({Transport::Tcp, true, V6("2001:db8::5", 40000), V6("2001:db8::9", 443)},
               Held(600, 0));
         p.Add(9, "python3", "/usr/bin/python3.11", {{6, 600}});
         p.users[0] = "root";
       },
       {Transport::Tcp, true, V6("2001:db8::5", 40000), V6("2001:db8::9", 443)},
       ProgramReason::Found,
       9,
       "python3",
       "root"},
      {"udp_client",
       [](FakeSocketTable& s, FakeProcessTree& p) {
         s.Add({Transport::Udp, false, kClient, kServer}, Held(700, 0));
         s.Add(kClientSide, Held(701, 0));  // a TCP socket with the same ends is not it
         p.Add(9, "quic", "/usr/bin/quic", {{6, 700}, {7, 701}});
       },
       {Transport::Udp, false, kClient, kServer},
       ProgramReason::Found,
       9,
       "quic",
       "0"},
      {"client_closed_its_socket",
       [](FakeSocketTable& s, FakeProcessTree&) {
         LocalClient(s);
         s.Add(kClientSide, {0, 0, SocketPhase::Released});
       },
       kConnection, ProgramReason::Exited, 0, "", ""},
      {"client_socket_gone_from_a_local_address",
       [](FakeSocketTable& s, FakeProcessTree&) {
         LocalClient(s);
         // The server's end lingers on; it is not the program that made the connection.
         LocalServer(s);
         s.Add(kServerSide, Held(800, 0));
       },
       kConnection, ProgramReason::Exited, 0, "", ""},
      {"neither_end_on_this_computer", [](FakeSocketTable&, FakeProcessTree&) {}, kConnection,
       ProgramReason::NotLocal, 0, "", ""},
      {"server_end_gone_from_a_local_address",
       [](FakeSocketTable& s, FakeProcessTree&) { LocalServer(s); }, kConnection,
       ProgramReason::Exited, 0, "", ""},
      {"remote_client_of_a_local_server",
       [](FakeSocketTable& s, FakeProcessTree& p) {
         LocalServer(s);
         s.Add(kServerSide, Held(900, 33));
         p.Add(300, "nginx", "/usr/sbin/nginx", {{12, 900}});
         p.users[33] = "www-data";
       },
       kConnection, ProgramReason::Found, 300, "nginx", "www-data"},
      {"connection_not_yet_accepted_is_the_listeners",
       [](FakeSocketTable& s, FakeProcessTree& p) {
         LocalServer(s);
         s.Add(kServerSide, {0, 0, SocketPhase::AwaitingAccept});
         s.AddListener(false, kServer, 901, 33);
         p.Add(300, "nginx", "/usr/sbin/nginx", {{6, 901}});
       },
       kConnection, ProgramReason::Found, 300, "nginx", "33"},
      {"listener_closed_before_accepting",
       [](FakeSocketTable& s, FakeProcessTree&) {
         LocalServer(s);
         s.Add(kServerSide, {0, 0, SocketPhase::AwaitingAccept});
       },
       kConnection, ProgramReason::Exited, 0, "", ""},
      {"another_users_process",
       [](FakeSocketTable& s, FakeProcessTree& p) {
         s.Add(kClientSide, Held(500, 1001));
         p.Add(42, "curl", "/usr/bin/curl", {{5, 500}}).Permitted = false;
         p.Add(43, "bash", "/usr/bin/bash", {{0, 10}});
         p.users[1001] = "bob";
       },
       kConnection, ProgramReason::NotPermitted, 0, "", "bob"},
      {"held_by_no_process_in_sight",
       [](FakeSocketTable& s, FakeProcessTree& p) {
         s.Add(kClientSide, Held(500, 0));
         p.Add(43, "bash", "/usr/bin/bash", {{0, 10}});
       },
       kConnection, ProgramReason::NotVisible, 0, "", ""},
      {"socket_closed_while_the_processes_were_read",
       [](FakeSocketTable& s, FakeProcessTree& p) {
         s.Add(kClientSide, Held(500, 1001)).Finds = 1;
         p.Add(42, "curl", "/usr/bin/curl").Permitted = false;
       },
       kConnection, ProgramReason::Exited, 0, "", ""},
      {"holder_ended_while_the_processes_were_read",
       [](FakeSocketTable& s, FakeProcessTree& p) {
         s.Add(kClientSide, Held(500, 0)).Finds = 1;
         p.Add(42, "curl", "/usr/bin/curl", {{5, 500}}).Ended = true;
       },
       kConnection, ProgramReason::Exited, 0, "", ""},
      {"holder_let_go_after_a_short_reading",
       [](FakeSocketTable& s, FakeProcessTree& p) {
         s.Add(kClientSide, Held(500, 0));
         p.Add(42, "parent", "/bin/parent", {{5, 500}}).EndsWhenRead = true;
         p.Add(43, "child", "/bin/parent", {{5, 500}});
       },
       kConnection, ProgramReason::Found, 43, "child", "0"},
      {"socket_table_failed", [](FakeSocketTable& s, FakeProcessTree&) { s.fail = true; },
       kConnection, ProgramReason::Failed, 0, "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    c.setup(*scene.sockets, *scene.processes);
    ProgramResolver resolver(std::move(scene.sockets), std::move(scene.processes));
    ASSERT_EQ(resolver.Submit(77, c.connection, 123456), SubmitResult::Queued);
    const auto answers = TakeAnswers(resolver, 1);
    ASSERT_EQ(answers.size(), 1u);
    const ProgramAnswer& a = answers[0];
    EXPECT_EQ(a.Key, 77u);
    EXPECT_EQ(a.TimeMs, 123456u);
    EXPECT_EQ(a.Reason, c.reason) << ProgramReasonText(a.Reason);
    EXPECT_EQ(a.Program.Pid, c.pid);
    EXPECT_EQ(a.Program.Name, c.program);
    EXPECT_EQ(a.Program.User, c.user);
  }
}

TEST(ProgramResolverTest, ReasonTexts) {
  const std::pair<ProgramReason, const char*> kTexts[] = {
      {ProgramReason::Found, ""},
      {ProgramReason::Exited, "exited"},
      {ProgramReason::NotPermitted, "not permitted"},
      {ProgramReason::NotLocal, "not local"},
      {ProgramReason::NotVisible, "not visible"},
      {ProgramReason::Busy, "busy"},
      {ProgramReason::Failed, "failed"},
  };
  for (const auto& [reason, text] : kTexts) EXPECT_EQ(ProgramReasonText(reason), text);
}

// Lookups that miss the cache together wait for one reading of the processes; a later lookup
// of a socket already read is answered from the cache, checked against its process.
TEST(ProgramResolverTest, OneReadingForTheMissesOfABatchThenTheCache) {
  Scene scene;
  FakeProcessTree& processes = *scene.processes;
  FakeSocketTable& sockets = *scene.sockets;
  std::vector<HeldSocket> held;
  for (std::uint16_t i = 0; i < 20; ++i) {
    sockets.Add({Transport::Tcp, false, V4("127.0.0.1", 40000 + i), V4("127.0.0.1", 80)},
                Held(1000 + i, 0));
    held.push_back({3u + i, 1000u + i});
  }
  processes.Add(5, "browser", "/usr/lib/browser/browser", held);
  ProgramResolver resolver(std::move(scene.sockets), std::move(scene.processes),
                           {.Capacity = 64, .ScanIntervalMs = 60000});
  for (std::uint16_t i = 0; i < 20; ++i) {
    const auto c = ConnectionEnds::Ipv4(Transport::Tcp, ParseIPv4Address("127.0.0.1"), 40000 + i,
                                        ParseIPv4Address("127.0.0.1"), 80);
    ASSERT_EQ(resolver.Submit(i, c, 0), SubmitResult::Queued);
  }
  auto answers = TakeAnswers(resolver, 20);
  for (const ProgramAnswer& a : answers) {
    SCOPED_TRACE(a.Key);
    EXPECT_EQ(a.Reason, ProgramReason::Found);
    EXPECT_EQ(a.Program.Name, "browser");
  }
  // One reading of the browser for all of them.
  EXPECT_EQ(std::count(processes.read_order.begin(), processes.read_order.end(), 5u), 1);
  const int listings = processes.scans;

  // The same sockets again, well within the scan interval: no new reading is needed.
  for (std::uint16_t i = 0; i < 20; ++i) {
    const auto c = ConnectionEnds::Ipv4(Transport::Tcp, ParseIPv4Address("127.0.0.1"), 40000 + i,
                                        ParseIPv4Address("127.0.0.1"), 80);
    ASSERT_EQ(resolver.Submit(100 + i, c, 0), SubmitResult::Queued);
  }
  answers = TakeAnswers(resolver, 20);
  for (const ProgramAnswer& a : answers) EXPECT_EQ(a.Reason, ProgramReason::Found);
  EXPECT_EQ(processes.scans, listings);
  EXPECT_EQ(std::count(processes.read_order.begin(), processes.read_order.end(), 5u), 1);
  EXPECT_EQ(processes.describes, 40);
}

TEST(ProgramResolverTest, AFullQueueIsBusyWithoutWaiting) {
  Scene scene;
  scene.sockets->Add(kClientSide, Held(500, 0));
  scene.processes->Add(42, "curl", "/usr/bin/curl", {{5, 500}});
  ProgramResolver resolver(std::move(scene.sockets), std::move(scene.processes),
                           {.Capacity = 4, .ScanIntervalMs = 200});
  for (int i = 0; i < 4; ++i) ASSERT_EQ(resolver.Submit(i, kConnection, 0), SubmitResult::Queued);
  // Until the owner takes the answers, its four lookups fill the queue.
  EXPECT_EQ(resolver.Submit(4, kConnection, 0), SubmitResult::Busy);
  EXPECT_EQ(resolver.Submit(5, kConnection, 0), SubmitResult::Busy);
  EXPECT_EQ(resolver.Dropped(), 2u);
  const auto answers = TakeAnswers(resolver, 4);
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].Key, i);
  EXPECT_EQ(resolver.Submit(6, kConnection, 0), SubmitResult::Queued);
  const auto more = TakeAnswers(resolver, 1);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0].Key, 6u);
  EXPECT_EQ(more[0].Reason, ProgramReason::Found);
  EXPECT_EQ(resolver.Dropped(), 2u);
}

// A lookup waiting for the next reading of the processes does not hold up the end.
TEST(ProgramResolverTest, EndsWhileALookupWaits) {
  Scene scene;
  FakeSocketTable& sockets = *scene.sockets;
  // Held by no process: its lookup takes the first full reading.
  sockets.Add(kClientSide, Held(500, 0));
  const auto start = std::chrono::steady_clock::now();
  {
    ProgramResolver resolver(std::move(scene.sockets), std::move(scene.processes),
                             {.Capacity = 16, .ScanIntervalMs = 3600 * 1000});
    ASSERT_EQ(resolver.Submit(1, kConnection, 0), SubmitResult::Queued);
    ASSERT_EQ(TakeAnswers(resolver, 1).size(), 1u);
    // Another such socket, opened after the reading: the quick reading misses it, and its
    // lookup waits an hour for the next full one. (The resolver is idle between an answer and the
    // next Take, so the scene may change.)
    const SocketEnds second{Transport::Tcp, false, V4("10.0.0.5", 40001), kServer};
    sockets.Add(second, Held(501, 0));
    ASSERT_EQ(resolver.Submit(2, {Transport::Tcp, false, second.Local, second.Remote}, 0),
              SubmitResult::Queued);
    std::vector<ProgramAnswer> none;
    resolver.Take(none);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(resolver.Take(none), 0u);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// ---- SocketHolders: the cache by inode over a process tree, read at the caller's times ----

TEST(SocketHoldersTest, ReadingsAtMostOncePerInterval) {
  struct Case {
    const char* name;
    std::uint32_t first_ms;
    std::uint32_t later_ms;
    bool may_scan;
  };
  const Case kCases[] = {
      {"just_before", 1000, 1199, false},
      {"at_the_interval", 1000, 1200, true},
      {"same_tick", 1000, 1000, false},
      {"across_the_wrap_too_soon", 0xFFFFFF00u, 0xFFFFFF00u + 199, false},
      {"across_the_wrap", 0xFFFFFF00u, 0xFFFFFF00u + 200, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeProcessTree tree;
    SocketHolders holders(tree, 200);
    EXPECT_TRUE(holders.MayScan(c.first_ms));
    holders.Scan(c.first_ms, {});
    EXPECT_EQ(holders.MayScan(c.later_ms), c.may_scan);
    EXPECT_EQ(holders.NextScanMs(), c.first_ms + 200);
  }
}

TEST(SocketHoldersTest, AHolderIsCheckedAgainstItsProcess) {
  FakeProcessTree tree;
  tree.Add(10, "first", "/bin/first", {{3, 500}});
  tree.Add(11, "child", "/bin/first", {{3, 500}, {4, 501}});  // 500 inherited across a fork
  tree.Add(12, "other", "/bin/other").Permitted = false;
  tree.Add(13, "gone", "/bin/gone").Ended = true;
  SocketHolders holders(tree, 200);
  ProcessFacts facts;
  EXPECT_EQ(holders.Find(500, facts), SocketHolders::Outcome::Missing);  // nothing read yet
  const std::uint64_t wanted[] = {500, 501, 999};                        // 999: no process holds it
  holders.Scan(0, wanted);
  EXPECT_TRUE(holders.Complete());
  EXPECT_EQ(holders.Unreadable(), 1u);
  // A shared socket is named after the first of its holders read: the newest.
  ASSERT_EQ(holders.Find(500, facts), SocketHolders::Outcome::Found);
  EXPECT_EQ(facts.Pid, 11u);
  EXPECT_EQ(facts.Name, "child");
  ASSERT_EQ(holders.Find(501, facts), SocketHolders::Outcome::Found);
  EXPECT_EQ(facts.Pid, 11u);

  // The child closes 501 and the descriptor is reused for another socket: the cache is not
  // trusted, and the entry is dropped rather than asked again.
  tree.Get(11)->Sockets[1].Inode = 777;
  const int describes = tree.describes;
  EXPECT_EQ(holders.Find(501, facts), SocketHolders::Outcome::Missing);
  EXPECT_EQ(holders.Find(501, facts), SocketHolders::Outcome::Missing);
  EXPECT_EQ(tree.describes, describes + 1);
  EXPECT_EQ(holders.Find(777, facts), SocketHolders::Outcome::Missing);
  const std::uint64_t replaced[] = {777};
  holders.Scan(200, replaced);
  EXPECT_EQ(holders.Find(777, facts), SocketHolders::Outcome::Found);
  EXPECT_EQ(holders.Scans(), 2u);
}

// A reading ends once every socket wanted was seen, and reads the latest holders first.
TEST(SocketHoldersTest, AReadingStopsOnceEveryWantedSocketWasSeen) {
  FakeProcessTree tree;
  tree.Add(10, "a", "/bin/a", {{3, 1}});
  tree.Add(11, "b", "/bin/b", {{3, 2}});
  tree.Add(12, "c", "/bin/c", {{3, 3}});
  SocketHolders holders(tree, 200);
  ProcessFacts facts;
  struct Step {
    const char* name;
    std::vector<std::uint64_t> wanted;
    std::vector<std::uint32_t> read;  // the processes read, in order
    bool complete;                    // every process was read
    std::uint64_t found;              // a socket Find gives afterwards (0: none)
    std::uint64_t missing;            // one it does not have (0: none)
  };
  const Step kSteps[] = {
      {"first_reading_the_newest_first", {1}, {12, 11, 10}, true, 1, 0},
      {"the_latest_holder_first_then_the_newest", {4}, {10, 12}, false, 4, 2},
      {"two_recent_holders_first", {2}, {12, 10, 11}, true, 2, 0},
      {"every_process_for_a_socket_nobody_holds", {99}, {11, 12, 10}, true, 1, 99},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    if (step.wanted[0] == 4) tree.Get(12)->Sockets.push_back({4, 4});
    tree.read_order.clear();
    holders.Scan(0, step.wanted);
    EXPECT_EQ(tree.read_order, step.read);
    EXPECT_EQ(holders.Complete(), step.complete);
    if (step.found != 0) {
      EXPECT_EQ(holders.Find(step.found, facts), SocketHolders::Outcome::Found);
    }
    if (step.missing != 0) {
      EXPECT_EQ(holders.Find(step.missing, facts), SocketHolders::Outcome::Missing);
    }
  }
}

// Between two full readings a quick one reads the watched processes and those first listed
// within kYoungMs only, adding to what was kept: a client that just began is found at once.
TEST(SocketHoldersTest, AQuickReadingLooksAtWatchedAndYoungProcessesOnly) {
  FakeProcessTree tree;
  tree.Add(10, "a", "/bin/a", {{3, 1}});
  tree.Add(11, "b", "/bin/b", {{3, 2}});
  SocketHolders holders(tree, 200);
  ProcessFacts facts;
  holders.Scan(0, std::vector<std::uint64_t>{99});
  tree.Add(20, "curl", "/usr/bin/curl", {{3, 5}});
  struct Step {
    const char* name;
    std::uint32_t now_ms;
    std::vector<std::uint32_t> watched;
    std::uint64_t wanted;
    std::vector<std::uint32_t> read;  // in order
    bool found;
  };
  const Step kSteps[] = {
      {"a_new_client", 5000, {}, 5, {20}, true},
      {"a_watched_process_first", 5100, {10}, 6, {10}, true},
      {"the_watched_then_the_young", 5200, {10}, 77, {10, 20}, false},
      {"none_young_any_more", 7000, {}, 77, {}, false},
  };
  tree.Get(10)->Sockets.push_back({4, 6});
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    holders.SetWatched(step.watched);
    tree.read_order.clear();
    holders.ScanNew(step.now_ms, std::vector<std::uint64_t>{step.wanted});
    EXPECT_EQ(tree.read_order, step.read);
    EXPECT_EQ(holders.Find(step.wanted, facts) == SocketHolders::Outcome::Found, step.found);
  }
  // What the full reading kept stays.
  EXPECT_EQ(holders.Find(2, facts), SocketHolders::Outcome::Found);
  EXPECT_EQ(holders.QuickScans(), 4u);
  EXPECT_EQ(holders.Scans(), 1u);
}

TEST(SocketHoldersTest, UserNamesAreAskedOnce) {
  FakeProcessTree tree;
  tree.users[1000] = "alice";
  SocketHolders holders(tree, 200);
  EXPECT_EQ(holders.UserName(1000), "alice");
  EXPECT_EQ(holders.UserName(1000), "alice");
  EXPECT_EQ(holders.UserName(65533), "65533");
  EXPECT_EQ(holders.UserName(65533), "65533");
  EXPECT_EQ(tree.user_lookups, 2);
}

}  // namespace
}  // namespace orvanta::platform
