#include "capture/PacketSniffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/FaultGuard.h"
#include "platform/Window.h"
#include "tests/support/ScriptedCapture.h"

namespace orvanta::capture {
namespace {

using test::ScriptedOpener;

// Records every datagram, with the two bytes that follow it in the read buffer.
class RecordingSniffer : public PacketSniffer {
 public:
  explicit RecordingSniffer(platform::CaptureOpener& opener) : PacketSniffer(opener) {}
  // The datagram is stored before any throw, so one whose handling fails still counts in packets.
  // Both trailing flags are sticky: a single nonzero byte behind any datagram leaves them false
  // for good.
  void OnPacket(const std::uint8_t* datagram, int count) override {
    packets.emplace_back(datagram, datagram + count);
    // Scans on to kReadBufferSize, which holds only while datagram points at the start of the read
    // buffer.
    trailing_zero_all =
        trailing_zero_all && std::all_of(datagram + count, datagram + kReadBufferSize,
                                         [](std::uint8_t b) { return b == 0; });
    trailing_zero = trailing_zero && datagram[count] == 0 && datagram[count + 1] == 0;
    // The count already includes the current datagram. Both triggers are cleared before the throw,
    // so one setting gives one fault and the following datagrams pass.
    if (throw_next || packets.size() == throw_at) {
      throw_next = false;
      throw_at = 0;
      throw std::runtime_error("classifier failed");
    }
  }
  void OnBatchDone() override {
    // Stores the growth since the previous call: with 2 packets then and 6 now it adds 4. A call
    // without new datagrams adds 0.
    batch_sizes.push_back(packets.size() - packets_at_last_batch);
    packets_at_last_batch = packets.size();
    batch_times.push_back(std::chrono::steady_clock::now());
  }
  std::vector<std::vector<std::uint8_t>> packets;
  bool trailing_zero = true;
  bool trailing_zero_all = true;
  bool throw_next = false;
  std::size_t throw_at = 0;  // throws once this many datagrams have arrived (0: never)
  // Datagrams handed over before each OnBatchDone, and when it came.
  std::vector<std::size_t> batch_sizes;
  std::size_t packets_at_last_batch = 0;
  std::vector<std::chrono::steady_clock::time_point> batch_times;
};

constexpr std::uint32_t kAddress = 0x0100007F;  // 127.0.0.1 in network byte order

SnifferParams Raw(std::uint32_t address = kAddress) {
  SnifferParams params{};
  params.LocalAddress = address;
  params.Mode = kRawSocketMode;
  return params;
}

// The size must be at least 1, because the first byte is overwritten with 0x45 (IPv4, five header
// words). The fill value and size let a test tell one datagram from another.
std::vector<std::uint8_t> Datagram(std::size_t size, std::uint8_t fill) {
  std::vector<std::uint8_t> d(size, fill);
  d[0] = 0x45;
  return d;
}

TEST(PacketSniffer, EverySnifferGetsItsOwnWindowOfTheOneClass) {
  ScriptedOpener opener;
  platform::WindowHandle first_handle = nullptr, second_handle = nullptr;
  {
    // The inner scope destroys both sniffers, and the handles copied outside it then show that
    // their windows went with them.
    RecordingSniffer first(opener), second(opener);
    first_handle = first.Window.Handle;
    second_handle = second.Window.Handle;
    ASSERT_NE(first_handle, nullptr);
    ASSERT_NE(second_handle, nullptr);
    EXPECT_NE(first_handle, second_handle);
    EXPECT_EQ(platform::WindowMap().Find(first_handle), &first.Window);
    EXPECT_EQ(platform::WindowMap().Find(second_handle), &second.Window);
    EXPECT_EQ(first.Window.Owner, &first);
    // The class exists once; registering it again is refused.
    EXPECT_FALSE(platform::RegisterClass({kSnifferClassName, platform::WindowProcedure, nullptr}));
    EXPECT_EQ(first.Running, 0u);
    EXPECT_EQ(first.ReceiveBufferSize, 65536);
    EXPECT_EQ(first.StartParams.Mode, 0);
    EXPECT_FALSE(first.Socket);
  }
  EXPECT_FALSE(platform::IsWindow(first_handle));
  EXPECT_FALSE(platform::IsWindow(second_handle));
  EXPECT_EQ(opener.state.opens, 0);
}

TEST(PacketSniffer, StartOpensOnTheAddressAndAsksForNotifications) {
  ScriptedOpener opener;
  RecordingSniffer sniffer(opener);
  // Set before Start, since the size is handed to the source when the capture is opened.
  sniffer.ReceiveBufferSize = 256 * 1024;
  ASSERT_TRUE(sniffer.Start(Raw()));
  EXPECT_EQ(sniffer.Running, 1u);
  EXPECT_EQ(opener.state.address, kAddress);
  EXPECT_EQ(opener.state.buffer_bytes, 256 * 1024);
  EXPECT_EQ(opener.state.window, sniffer.Window.Handle);
  EXPECT_EQ(opener.state.message, 1075u);
  EXPECT_EQ(sniffer.StartParams.LocalAddress, kAddress);
  EXPECT_EQ(sniffer.LastStartError().What, platform::CaptureError::Kind::None);
}

TEST(PacketSniffer, StartFailuresLeaveItIdleWithNothingOpen) {
  ScriptedOpener opener;
  RecordingSniffer sniffer(opener);
  SnifferParams other{};
  other.LocalAddress = kAddress;
  // Mode 0 is refused before the opener is used, yet the parameters are stored all the same, as
  // the StartParams check shows.
  other.Mode = 0;
  EXPECT_FALSE(sniffer.Start(other));
  EXPECT_EQ(opener.state.opens, 0);  // mode 0 opens nothing
  EXPECT_EQ(sniffer.StartParams.LocalAddress, kAddress);

  opener.fail = true;
  EXPECT_FALSE(sniffer.Start(Raw()));
  EXPECT_EQ(sniffer.Running, 0u);
  EXPECT_FALSE(sniffer.Socket);
  EXPECT_EQ(sniffer.LastStartError().What, platform::CaptureError::Kind::NoPermission);

  // A sniffer whose window is gone cannot ask for notifications: the opened capture is
  // closed again.
  opener.fail = false;
  // The handle keeps its old value here, so Start gets as far as opening the capture and fails
  // only at the request for notifications.
  platform::DestroyWindow(sniffer.Window.Handle);
  EXPECT_FALSE(sniffer.Start(Raw()));
  EXPECT_FALSE(opener.state.open);
  EXPECT_FALSE(sniffer.Socket);
  sniffer.Window.Handle = nullptr;
}

TEST(PacketSniffer, ModeZeroLeavesARunningCaptureAsItWas) {
  ScriptedOpener opener;
  RecordingSniffer sniffer(opener);
  ASSERT_TRUE(sniffer.Start(Raw()));
  SnifferParams other{};
  EXPECT_FALSE(sniffer.Start(other));
  EXPECT_TRUE(sniffer.Socket);
  EXPECT_TRUE(opener.state.open);
  // A refused Start still drops Running to 0 while the socket stays open. It is therefore no
  // replacement for Stop, and read notifications are ignored in this state.
  EXPECT_EQ(sniffer.Running, 0u);
}

TEST(PacketSniffer, OnlyAReadNotificationWhileRunningReadsTheDatagramsWaiting) {
  struct Case {
    const char* name;
    std::uint32_t message;
    platform::LParam lparam;
    bool running;
    bool reads;
  };
  // The low 16 bits of lparam carry the event and the high 16 an error code: 0x27400001 is event 1
  // with an error set, and it reads just like a plain 1.
  const Case kCases[] = {
      {"read_event", 1075, 1, true, true},
      {"error_half_is_not_examined", 1075, 0x2740'0001, true, true},
      {"other_event", 1075, 32, true, false},
      {"other_message", 1076, 1, true, false},
      {"not_running", 1075, 1, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedOpener opener;
    RecordingSniffer sniffer(opener);
    ASSERT_TRUE(sniffer.Start(Raw()));
    opener.state.pending.push_back(Datagram(60, 1));
    // The capture itself stays open, so Running alone decides that nothing is read.
    if (!c.running) sniffer.Running = 0;
    EXPECT_EQ(sniffer.OnSocketMessage(c.message, 0, c.lparam), 0);
    EXPECT_EQ(sniffer.packets.size(), c.reads ? 1u : 0u);
    // The datagram, then the read that finds nothing pending and ends the batch.
    EXPECT_EQ(opener.state.reads, c.reads ? 2 : 0);
    sniffer.Stop();
  }
}

// TCP comes in pieces of at most 4,095 bytes, a UDP datagram whole: the buffer holds the
// largest.
TEST(PacketSniffer, DatagramsUpToTheLargestUdpArriveWholeWithZerosBehind) {
  ScriptedOpener opener;
  RecordingSniffer sniffer(opener);
  ASSERT_TRUE(sniffer.Start(Raw()));
  const std::size_t largest = platform::kMaxUdpDatagram;
  opener.state.pending.push_back(Datagram(4095, 0xEE));
  opener.state.pending.push_back(Datagram(largest, 0xEF));
  opener.state.pending.push_back(Datagram(largest + 1, 0xEE));  // a failed read: nothing passed on
  opener.state.pending.push_back(Datagram(20, 0xEE));
  for (int i = 0; i < 4; ++i) sniffer.OnSocketMessage(kSocketMessage, 0, platform::kReadEvent);
  ASSERT_EQ(sniffer.packets.size(), 3u);
  EXPECT_EQ(sniffer.packets[0], Datagram(4095, 0xEE));
  EXPECT_EQ(sniffer.packets[1], Datagram(largest, 0xEF));
  EXPECT_EQ(sniffer.packets[2], Datagram(20, 0xEE));
  EXPECT_TRUE(sniffer.trailing_zero);
  sniffer.Stop();
}

TEST(PacketSniffer, PostedNotificationsDeliverEveryDatagramInOrder) {
  ScriptedOpener opener;
  RecordingSniffer sniffer(opener);
  ASSERT_TRUE(sniffer.Start(Raw()));
  for (std::uint8_t i = 1; i <= 5; ++i) opener.state.Push(Datagram(40 + i, i));
  EXPECT_EQ(platform::PostedMessageCount(), 1u);  // one notification at a time
  platform::DispatchPostedMessages(100);
  ASSERT_EQ(sniffer.packets.size(), 5u);
  for (std::uint8_t i = 1; i <= 5; ++i) EXPECT_EQ(sniffer.packets[i - 1], Datagram(40 + i, i));
  EXPECT_EQ(platform::PostedMessageCount(), 0u);
  sniffer.Stop();
}

TEST(PacketSniffer, StopClearsRunningBeforeClosingSoQueuedNotificationsAreIgnored) {
  ScriptedOpener opener;
  RecordingSniffer sniffer(opener);
  ASSERT_TRUE(sniffer.Start(Raw()));
  opener.state.Push(Datagram(50, 3));
  ASSERT_EQ(platform::PostedMessageCount(), 1u);
  sniffer.Stop();
  EXPECT_EQ(sniffer.Running, 0u);
  EXPECT_FALSE(opener.state.open);
  EXPECT_FALSE(sniffer.Socket);
  // Notifications were turned off before the capture closed.
  ASSERT_EQ(opener.state.selected.size(), 2u);
  EXPECT_EQ(opener.state.selected[1], nullptr);
  platform::DispatchPostedMessages(100);
  EXPECT_TRUE(sniffer.packets.empty());

  sniffer.Running = 1;  // stop on an idle sniffer changes nothing but Running
  sniffer.Stop();
  EXPECT_EQ(sniffer.Running, 0u);
  EXPECT_EQ(opener.state.opens, 1);
}

TEST(PacketSniffer, ANotificationReadsABatchAndEachBatchEndsWithOnBatchDone) {
  struct Case {
    const char* name;
    std::size_t waiting;
    std::vector<std::size_t> batches;  // datagrams per OnBatchDone
  };
  const Case kCases[] = {
      {"one", 1, {1}},
      {"a few", 5, {5}},
      {"exactly_one_batch", kBatchDatagrams, {kBatchDatagrams}},
      {"cut_into_three", 2 * kBatchDatagrams + 7, {kBatchDatagrams, kBatchDatagrams, 7}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedOpener opener;
    RecordingSniffer sniffer(opener);
    // Batches cut by their count only: a slow (sanitizer) build may pass the time bound.
    sniffer.BatchMilliseconds = 60'000;
    ASSERT_TRUE(sniffer.Start(Raw()));
    // Sizes that go down and up again: each datagram has zeros behind it.
    for (std::size_t i = 0; i < c.waiting; ++i) {
      opener.state.Push(Datagram(i % 3 == 0 ? 4095 : 20 + i % 100, static_cast<std::uint8_t>(i)));
    }
    EXPECT_EQ(opener.state.notifications, 1);
    platform::DispatchPostedMessages(100);
    EXPECT_EQ(sniffer.packets.size(), c.waiting);
    EXPECT_EQ(sniffer.batch_sizes, c.batches);
    EXPECT_TRUE(sniffer.trailing_zero_all);
    // Only the source's one notification: the cut batches went on with the sniffer's own.
    EXPECT_EQ(opener.state.notifications, 1);
    EXPECT_EQ(platform::PostedMessageCount(), 0u);
    // Drained: the next datagram brings the next notification.
    opener.state.Push(Datagram(60, 9));
    EXPECT_EQ(opener.state.notifications, 2);
    platform::DispatchPostedMessages(10);
    EXPECT_EQ(sniffer.packets.size(), c.waiting + 1);
    sniffer.Stop();
  }
}

TEST(PacketSniffer, StopReadsWhatTheSourceStillHoldsBack) {
  struct Case {
    const char* name;
    std::uint32_t hold_back_ms;
    std::size_t read_at_stop;
  };
  const Case kCases[] = {
      // A source that hands everything over at once: what the queued notification would
      // have read is left, as the notification is ignored once stopped.
      {"nothing_held_back", 0, 0},
      // The kernel's block ring: the pending datagram and the block handed over late.
      {"held_back_block", 30, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedOpener opener;
    opener.state.hold_back_ms = c.hold_back_ms;
    RecordingSniffer sniffer(opener);
    ASSERT_TRUE(sniffer.Start(Raw()));
    // Push also queues a notification, which is still waiting when Stop runs. It is dispatched at
    // the end of the loop and must add nothing.
    opener.state.Push(Datagram(50, 1));
    opener.state.held.push_back(Datagram(51, 2));
    opener.state.held.push_back(Datagram(52, 3));
    sniffer.Stop();
    EXPECT_EQ(sniffer.packets.size(), c.read_at_stop);
    if (c.read_at_stop > 0) {
      EXPECT_EQ(sniffer.packets.back(), Datagram(52, 3));
      // The pending datagram and the two held ones make a single batch of 3.
      EXPECT_EQ(sniffer.batch_sizes.back(), c.read_at_stop);  // OnBatchDone after the last
      EXPECT_GE(opener.state.waits, 1);
    }
    EXPECT_FALSE(opener.state.open);
    platform::DispatchPostedMessages(10);
    EXPECT_EQ(sniffer.packets.size(), c.read_at_stop);
  }
}

TEST(PacketSniffer, TheKernelCountersAreKeptWhenTheCaptureCloses) {
  ScriptedOpener opener;
  RecordingSniffer sniffer(opener);
  opener.state.has_statistics = true;
  opener.state.statistics = {1000, 7, 2};
  ASSERT_TRUE(sniffer.Start(Raw()));
  EXPECT_EQ(sniffer.LastKernelDrops(), 0u);
  opener.state.statistics = {5000, 30, 4, 5};
  sniffer.Stop();
  EXPECT_EQ(sniffer.LastCaptureStatistics().Received, 5000u);
  EXPECT_EQ(sniffer.LastCaptureStatistics().Dropped, 30u);
  EXPECT_EQ(sniffer.LastCaptureStatistics().InterfaceDropped, 4u);
  EXPECT_EQ(sniffer.LastCaptureStatistics().Unread, 5u);
  EXPECT_EQ(sniffer.LastKernelDrops(), 39u);  // everything lost, whichever way

  // The next start begins from zero; a source without counters leaves zeros.
  opener.state.has_statistics = false;
  ASSERT_TRUE(sniffer.Start(Raw()));
  EXPECT_EQ(sniffer.LastKernelDrops(), 0u);
  sniffer.Stop();
  EXPECT_EQ(sniffer.LastCaptureStatistics().Received, 0u);
  EXPECT_EQ(sniffer.LastKernelDrops(), 0u);
}

TEST(PacketSniffer, OnBatchDoneComesAtLeastEvery100MsWhileRunningWithoutDatagrams) {
  platform::EventLoop loop;
  ScriptedOpener opener;
  RecordingSniffer sniffer(opener);
  ASSERT_TRUE(sniffer.Start(Raw()));
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(450)) {
    loop.ProcessPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  sniffer.Stop();
  // Counted after Stop, so a call made by Stop itself is included and the later comparison sees
  // only calls that come too late.
  const std::size_t calls = sniffer.batch_times.size();
  // With gaps of at most 100 ms, calls are due by 100, 200, 300 and 400 ms, which makes four
  // within the 450 ms.
  ASSERT_GE(calls, 4u);
  auto previous = start;
  for (const auto& at : sniffer.batch_times) {
    // The first gap is measured from the start, so a late first call fails as well.
    EXPECT_LE(at - previous, std::chrono::milliseconds(100));
    previous = at;
  }
  // None after the stop.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
  while (std::chrono::steady_clock::now() < until) loop.ProcessPending();
  EXPECT_EQ(sniffer.batch_times.size(), calls);
}

// Answers Continue for every fault and looks at neither argument.
platform::FaultDecision CountingFilter(const platform::FaultInfo&, platform::WindowHandle) {
  return platform::FaultDecision::Continue;
}

TEST(PacketSniffer, AFaultWhileHandlingADatagramIsCaughtAndCapturingGoesOn) {
  platform::SetFaultFilter(CountingFilter);
  ScriptedOpener opener;
  RecordingSniffer sniffer(opener);
  ASSERT_TRUE(sniffer.Start(Raw()));
  // The first of the two datagrams throws, and the second must still arrive.
  sniffer.throw_next = true;
  opener.state.Push(Datagram(30, 1));
  opener.state.Push(Datagram(31, 2));
  platform::DispatchPostedMessages(100);
  EXPECT_EQ(sniffer.packets.size(), 2u);
  // A fault in the middle of a batch: the rest of it is read all the same, and the batch
  // ends with its OnBatchDone.
  sniffer.throw_at = 4;
  for (std::uint8_t i = 3; i <= 6; ++i) opener.state.Push(Datagram(30 + i, i));
  platform::DispatchPostedMessages(100);
  EXPECT_EQ(sniffer.packets.size(), 6u);
  // Reaching 6 means OnBatchDone ran after the last datagram, not just at the fault.
  EXPECT_EQ(sniffer.packets_at_last_batch, 6u);
  // And the notifications go on.
  opener.state.Push(Datagram(40, 7));
  platform::DispatchPostedMessages(100);
  EXPECT_EQ(sniffer.packets.size(), 7u);
  EXPECT_EQ(platform::LastFault().Kind, platform::FaultKind::CppException);
  EXPECT_EQ(sniffer.Running, 1u);
  sniffer.Stop();
  // The filter is not tied to this sniffer, so it is removed here to keep it from staying set for
  // later tests.
  platform::SetFaultFilter(nullptr);
}

}  // namespace
}  // namespace orvanta::capture
