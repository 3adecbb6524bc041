#include "capture/PacketSniffer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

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
  void OnPacket(const std::uint8_t* datagram, int count) override {
    packets.emplace_back(datagram, datagram + count);
    trailing_zero = trailing_zero && datagram[count] == 0 && datagram[count + 1] == 0;
    if (throw_next) {
      throw_next = false;
      throw std::runtime_error("classifier failed");
    }
  }
  std::vector<std::vector<std::uint8_t>> packets;
  bool trailing_zero = true;
  bool throw_next = false;
};

constexpr std::uint32_t kAddress = 0x0100007F;  // 127.0.0.1 in network byte order

SnifferParams Raw(std::uint32_t address = kAddress) {
  SnifferParams params{};
  params.LocalAddress = address;
  params.Mode = kRawSocketMode;
  return params;
}

std::vector<std::uint8_t> Datagram(std::size_t size, std::uint8_t fill) {
  std::vector<std::uint8_t> d(size, fill);
  d[0] = 0x45;
  return d;
}

TEST(PacketSniffer, EverySnifferGetsItsOwnWindowOfTheOneClass) {
  ScriptedOpener opener;
  platform::WindowHandle first_handle = nullptr, second_handle = nullptr;
  {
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
    if (!c.running) sniffer.Running = 0;
    EXPECT_EQ(sniffer.OnSocketMessage(c.message, 0, c.lparam), 0);
    EXPECT_EQ(sniffer.packets.size(), c.reads ? 1u : 0u);
    // The datagram, then the read that finds nothing pending and ends the batch.
    EXPECT_EQ(opener.state.reads, c.reads ? 2 : 0);
    sniffer.Stop();
  }
}

TEST(PacketSniffer, DatagramsUpTo4095BytesArriveWholeWithZerosBehind) {
  ScriptedOpener opener;
  RecordingSniffer sniffer(opener);
  ASSERT_TRUE(sniffer.Start(Raw()));
  opener.state.pending.push_back(Datagram(4095, 0xEE));
  opener.state.pending.push_back(Datagram(4096, 0xEE));  // a failed read: nothing passed on
  opener.state.pending.push_back(Datagram(20, 0xEE));
  for (int i = 0; i < 3; ++i) sniffer.OnSocketMessage(kSocketMessage, 0, platform::kReadEvent);
  ASSERT_EQ(sniffer.packets.size(), 2u);
  EXPECT_EQ(sniffer.packets[0], Datagram(4095, 0xEE));
  EXPECT_EQ(sniffer.packets[1], Datagram(20, 0xEE));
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

platform::FaultDecision CountingFilter(const platform::FaultInfo&, platform::WindowHandle) {
  return platform::FaultDecision::Continue;
}

TEST(PacketSniffer, AFaultWhileHandlingADatagramIsCaughtAndCapturingGoesOn) {
  platform::SetFaultFilter(CountingFilter);
  ScriptedOpener opener;
  RecordingSniffer sniffer(opener);
  ASSERT_TRUE(sniffer.Start(Raw()));
  sniffer.throw_next = true;
  opener.state.Push(Datagram(30, 1));
  opener.state.Push(Datagram(31, 2));
  platform::DispatchPostedMessages(100);
  EXPECT_EQ(sniffer.packets.size(), 2u);
  EXPECT_EQ(platform::LastFault().Kind, platform::FaultKind::CppException);
  EXPECT_EQ(sniffer.Running, 1u);
  sniffer.Stop();
  platform::SetFaultFilter(nullptr);
}

}  // namespace
}  // namespace orvanta::capture
