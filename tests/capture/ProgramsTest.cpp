// Which program made each connection, through the engine: the lookups' answers on the files
// started before and after them, and a capture of some programs that holds a connection's
// bytes until its answer, then records them or follows the connection no further.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ProgramResolver.h"
#include "tests/capture/Connection.h"
#include "tests/capture/EngineRig.h"
#include "tests/capture/Switches.h"
#include "tests/support/FakeSocketOwners.h"
#include "tests/support/FakeTicks.h"
#include "tests/support/TempDir.h"

namespace orvanta::capture {
namespace {

using platform::ProgramReason;
using test::Cat;
using test::Connection;
using test::FakeProcessTree;
using test::FakeSocketTable;
using test::FakeTicks;
using test::TempDir;
using test::TextBytes;

constexpr CaptureOptions kAllOn = test::AllKinds();
const std::vector<std::uint8_t> kRequest = TextBytes("GET /clip.flv HTTP/1.1\r\nHost: a\r\n\r\n");
constexpr std::uint32_t kClientIsn = 7000;
constexpr std::uint32_t kServerIsn = 500;
constexpr std::uint32_t kAlice = 1000;

// Who holds the client's socket of a scene's download.
enum class Holder : std::uint8_t {
  Curl,
  Wget,
  Gone,          // the client exited before the lookup: no socket left
  AnotherUsers,  // a process this one may not look into
};

const std::uint32_t kServer4 = test::Ipv4(10, 0, 0, 2);
const std::uint32_t kClient4 = test::Ipv4(10, 0, 0, 1);
const test::Ipv6Bytes kServer6 = test::Ipv6({0xfd00, 0, 0, 0, 0, 0, 0, 2});
const test::Ipv6Bytes kClient6 = test::Ipv6({0xfd00, 0, 0, 0, 0, 0, 0, 1});

platform::ConnectionEnds ClientEnds(bool ipv6, std::uint16_t port) {
  return ipv6 ? platform::ConnectionEnds::Ipv6Ends(platform::Transport::Tcp, kClient6, port,
                                                   kServer6, 80)
              : platform::ConnectionEnds::Ipv4(platform::Transport::Tcp, kClient4, port, kServer4,
                                               80);
}

// This computer as the fakes tell it: the client's address is its own, and `holder` holds the
// socket of the download from `port`.
std::unique_ptr<platform::ProgramResolver> ResolverFor(Holder holder, bool ipv6,
                                                       std::uint16_t port) {
  auto sockets = std::make_unique<FakeSocketTable>();
  auto tree = std::make_unique<FakeProcessTree>();
  const platform::ConnectionEnds ends = ClientEnds(ipv6, port);
  sockets->local_addresses.push_back({ipv6, ends.Source.Address});
  tree->users[kAlice] = "alice";
  tree->users[kAlice + 1] = "bob";
  constexpr std::uint64_t kInode = 777;
  tree->Add(1, "systemd", "/usr/lib/systemd/systemd");
  if (holder != Holder::Gone) {
    const std::uint32_t uid = holder == Holder::AnotherUsers ? kAlice + 1 : kAlice;
    sockets->Add({platform::Transport::Tcp, ipv6, ends.Source, ends.Destination},
                 {kInode, uid, platform::SocketPhase::Held});
    FakeProcessTree::Process& p = holder == Holder::Wget
                                      ? tree->Add(4321, "wget", "/usr/bin/wget", {{3, kInode}})
                                      : tree->Add(4321, "curl", "/usr/bin/curl", {{3, kInode}});
    p.Permitted = holder != Holder::AnotherUsers;
  }
  return std::make_unique<platform::ProgramResolver>(std::move(sockets), std::move(tree));
}

// Takes the answers until none is out; fails after ten seconds (a readiness wait).
void AwaitAnswers(CaptureEngine& engine) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    engine.TakeProgramAnswers();
    if (engine.UnansweredLookups() == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < deadline);
  ADD_FAILURE() << engine.UnansweredLookups() << " lookups never answered";
}

std::vector<std::uint8_t> Body() {
  auto body = test::PatternBytes(60000, 5);
  std::copy(test::kFlvBody.begin(), test::kFlvBody.end(), body.begin());
  return body;
}

// A whole download from port `port`: the handshake, the request, the response in segments of
// 1,400 bytes, and both FINs. With `answer_first` the lookups' answers are taken after the
// handshake (before any byte); otherwise only after the connection closed.
void Download(test::EngineRig& rig, bool ipv6, std::uint16_t port, bool answer_first) {
  auto c = ipv6 ? std::make_unique<Connection>(rig, kServerIsn, port, kServer6, kClient6)
                : std::make_unique<Connection>(rig, kServerIsn, port, kServer4, kClient4);
  c->Open(kClientIsn);
  if (answer_first) AwaitAnswers(rig.Engine());
  const auto acked = static_cast<std::uint32_t>(kClientIsn + 1 + kRequest.size());
  c->FromClient(kClientIsn + 1, kRequest);
  c->FromClient(acked, {});
  const auto response = Cat({test::HttpHeader("Content-Length: 60000\r\n"), Body()});
  for (std::size_t at = 0; at < response.size(); at += 1400) {
    c->Data(static_cast<std::uint32_t>(at),
            {response.begin() + static_cast<std::ptrdiff_t>(at),
             response.begin() + static_cast<std::ptrdiff_t>(std::min(response.size(), at + 1400))});
  }
  const auto end = static_cast<std::uint32_t>(kServerIsn + 1 + response.size());
  c->Send(end, {}, test::kFin | test::kAck);
  c->FromClient(acked, {}, test::kFin | test::kAck);
}

// Every program recorded, or curl's only: each download's file names its program whether the
// answer came before its first byte or after it had closed; a capture of curl's holds the
// download until the answer and records it whole, and follows no other program's (nor one whose
// program cannot be named) any further, counting them apart.
TEST(Programs, EachFileNamesItsProgramAndACaptureOfOneRecordsOnlyIts) {
  struct Case {
    const char* name;
    Holder holder;
    bool only_curl;
    bool answer_first;
    bool ipv6;
    // Expected.
    bool recorded;
    ProgramReason reason;
    const char* program;  // its command name when found
    std::uint64_t other_program;
    std::uint64_t unknown;
  };
  const Case kCases[] = {
      {"all, answered after the file started", Holder::Curl, false, false, false, true,
       ProgramReason::Found, "curl", 0, 0},
      {"all, answered before the first byte", Holder::Wget, false, true, false, true,
       ProgramReason::Found, "wget", 0, 0},
      {"all, over IPv6", Holder::Curl, false, false, true, true, ProgramReason::Found, "curl", 0,
       0},
      {"all, the client exited", Holder::Gone, false, false, false, true, ProgramReason::Exited, "",
       0, 0},
      {"all, another user's client", Holder::AnotherUsers, false, false, false, true,
       ProgramReason::NotPermitted, "", 0, 0},
      {"curl only, curl's held until its answer", Holder::Curl, true, false, false, true,
       ProgramReason::Found, "curl", 0, 0},
      {"curl only, curl's answered first", Holder::Curl, true, true, false, true,
       ProgramReason::Found, "curl", 0, 0},
      {"curl only, curl's over IPv6", Holder::Curl, true, false, true, true, ProgramReason::Found,
       "curl", 0, 0},
      {"curl only, wget's", Holder::Wget, true, false, false, false, ProgramReason::Found, "", 1,
       0},
      {"curl only, wget's answered first", Holder::Wget, true, true, false, false,
       ProgramReason::Found, "", 1, 0},
      {"curl only, the client exited", Holder::Gone, true, false, false, false,
       ProgramReason::Exited, "", 0, 1},
      {"curl only, another user's client", Holder::AnotherUsers, true, false, false, false,
       ProgramReason::NotPermitted, "", 0, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeTicks ticks(1000);
    test::EngineRig rig(ticks);
    rig.PrepareCapture(kAllOn, dir.Text(), u"p");
    const std::uint16_t port = 40000;
    const auto resolver = ResolverFor(c.holder, c.ipv6, port);
    platform::ProgramFilter curl;
    if (c.only_curl) {
      ASSERT_TRUE(curl.Add("curl"));
    }
    rig.Engine().LookUpPrograms(resolver.get(), &curl);

    Download(rig, c.ipv6, port, c.answer_first);
    if (c.only_curl && !c.answer_first) {
      EXPECT_EQ(rig.AllFiles().Count(), 0) << "nothing is written before the answer";
      EXPECT_EQ(rig.Engine().WaitingConnections(), 1u);
      EXPECT_NE(rig.Engine().Waiting().TotalHeld(), 0u);
    }
    AwaitAnswers(rig.Engine());
    EXPECT_EQ(rig.Engine().WaitingConnections(), 0u);
    EXPECT_EQ(rig.Engine().Waiting().TotalHeld(), 0u);
    EXPECT_EQ(rig.Engine().Programs().OtherProgram(), c.other_program);
    EXPECT_EQ(rig.Engine().Programs().Unknown(), c.unknown);
    // A finished connection leaves nothing in the table, whichever way it was decided.
    EXPECT_EQ(rig.Streams().FindStream(Connection(rig, kServerIsn, port).Key()), nullptr);
    rig.CloseStreams();

    if (!c.recorded) {
      EXPECT_EQ(rig.AllFiles().Count(), 0);
      EXPECT_TRUE(rig.Facts().empty());
      EXPECT_FALSE(std::filesystem::exists(dir.Path() / "p0.flv"));
      continue;
    }
    ASSERT_EQ(rig.Facts().size(), 1u);
    const CaptureFileFacts& f = rig.Facts()[0];
    EXPECT_EQ(test::ReadAll(dir.Path() / "p0.flv"), Body());
    EXPECT_TRUE(f.Complete());
    EXPECT_TRUE(f.SenderFinished) << "the FIN seen while waiting is on the file";
    EXPECT_EQ(f.Program.Lookup, ProgramLookup::Answered);
    EXPECT_EQ(f.Program.Reason, c.reason);
    EXPECT_EQ(f.Program.Process.Name, c.program);
    if (c.reason == ProgramReason::Found) {
      EXPECT_EQ(f.Program.Process.Pid, 4321u);
      EXPECT_EQ(f.Program.Process.User, "alice");
    }
    if (c.reason == ProgramReason::NotPermitted) {
      EXPECT_EQ(f.Program.Process.User, "bob");
    }
  }
}

// A capture of some programs that stops before a connection's answer came: the connection is
// not recorded (program unknown), and nothing of it stays held.
TEST(Programs, AConnectionStillWaitingAtTheStopIsNotRecorded) {
  TempDir dir;
  FakeTicks ticks(1000);
  test::EngineRig rig(ticks);
  rig.PrepareCapture(kAllOn, dir.Text(), u"p");
  const auto resolver = ResolverFor(Holder::Curl, false, 40000);
  platform::ProgramFilter curl;
  ASSERT_TRUE(curl.Add("curl"));
  rig.Engine().LookUpPrograms(resolver.get(), &curl);
  // The lookups start only once the answers are taken: none comes before the stop here.
  Download(rig, false, 40000, false);
  ASSERT_EQ(rig.Engine().WaitingConnections(), 1u);
  rig.Engine().GiveUpWaiting();
  EXPECT_EQ(rig.Engine().WaitingConnections(), 0u);
  EXPECT_EQ(rig.Engine().Waiting().TotalHeld(), 0u);
  EXPECT_EQ(rig.Engine().Programs().Unknown(), 1u);
  rig.CloseStreams();
  EXPECT_EQ(rig.AllFiles().Count(), 0);
  // An answer that comes after it is no one's.
  AwaitAnswers(rig.Engine());
  EXPECT_EQ(rig.Engine().Programs().Unknown(), 1u);
  EXPECT_EQ(rig.Engine().Programs().OtherProgram(), 0u);
}

// Without a resolver (a replay) no lookup is made; a new capture forgets the last one's.
TEST(Programs, AReplayMarksItsFilesAndMakesNoLookup) {
  TempDir dir;
  FakeTicks ticks(1000);
  test::EngineRig rig(ticks);
  rig.PrepareCapture(kAllOn, dir.Text(), u"p");
  rig.Engine().Prepare(true);
  Download(rig, false, 40000, false);
  EXPECT_EQ(rig.Engine().UnansweredLookups(), 0u);
  rig.CloseStreams();
  ASSERT_EQ(rig.Facts().size(), 1u);
  EXPECT_EQ(rig.Facts()[0].Program.Lookup, ProgramLookup::Replay);
  EXPECT_EQ(rig.Facts()[0].Program.ReasonText(), "replay");
}

}  // namespace
}  // namespace orvanta::capture
