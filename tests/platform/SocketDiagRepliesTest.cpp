// The kernel's socket-diagnostics replies as ReadDiagReplies reads them, sound and broken.

#include "platform/linux/SocketDiagReplies.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/platform/DiagReplyBuilder.h"

namespace orvanta::platform::diag {
namespace {

using test::DiagReplyBuilder;
using Address = std::array<std::uint8_t, 16>;

const Address kV4 = {127, 0, 0, 1};
const Address kV4Other = {10, 0, 0, 7};
const Address kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
const Address kV6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
const Address kAny = {};

TEST(SocketDiagRepliesTest, Replies) {
  constexpr std::uint32_t kSeq = 41;
  struct Case {
    const char* name;
    DiagReplyBuilder reply;
    bool listing;
    bool ipv6;
    DiagStep step;
    std::vector<std::uint32_t> inodes;  // of the sockets found, in order
  };
  const Case kCases[] = {
      {"exact_reply",
       DiagReplyBuilder().Socket(kSeq, AF_INET, 1, kV4, 40000, kV4, 80, 1000, 77),
       false,
       false,
       DiagStep::Done,
       {77}},
      {"listing_goes_on",
       DiagReplyBuilder()
           .Socket(kSeq, AF_INET, 1, kV4, 1, kV4, 2, 0, 1)
           .Socket(kSeq, AF_INET, 10, kV4, 3, kAny, 0, 0, 2),
       true,
       false,
       DiagStep::More,
       {1, 2}},
      {"listing_ends",
       DiagReplyBuilder().Socket(kSeq, AF_INET, 1, kV4, 1, kV4, 2, 0, 1).Done(kSeq),
       true,
       false,
       DiagStep::Done,
       {1}},
      {"other_request_passed_over",
       DiagReplyBuilder().Socket(kSeq - 1, AF_INET, 1, kV4, 1, kV4, 2, 0, 1).Done(kSeq - 1),
       false,
       false,
       DiagStep::More,
       {}},
      {"not_found", DiagReplyBuilder().Error(kSeq, -ENOENT), false, false, DiagStep::NotFound, {}},
      {"unsupported",
       DiagReplyBuilder().Error(kSeq, -EOPNOTSUPP),
       false,
       true,
       DiagStep::Unsupported,
       {}},
      {"refused", DiagReplyBuilder().Error(kSeq, -EPERM), true, false, DiagStep::Failed, {}},
      {"ipv6_socket_speaking_ipv4",
       DiagReplyBuilder().Socket(kSeq, AF_INET6, 1, kMapped, 5, kMapped, 6, 0, 9),
       false,
       false,
       DiagStep::Done,
       {9}},
      {"ipv6_listener_for_ipv4",
       DiagReplyBuilder().Socket(kSeq, AF_INET6, 10, kAny, 5, kAny, 0, 0, 9),
       true,
       false,
       DiagStep::More,
       {9}},
      {"ipv6_socket_not_for_ipv4",
       DiagReplyBuilder().Socket(kSeq, AF_INET6, 1, kV6, 5, kV6, 6, 0, 9),
       true,
       false,
       DiagStep::More,
       {}},
      {"ipv4_socket_not_for_ipv6",
       DiagReplyBuilder().Socket(kSeq, AF_INET, 1, kV4, 5, kV4, 6, 0, 9),
       true,
       true,
       DiagStep::More,
       {}},
      {"unknown_family_left_out",
       DiagReplyBuilder().Socket(kSeq, 99, 1, kV4, 5, kV4, 6, 0, 9),
       true,
       false,
       DiagStep::More,
       {}},
      {"unknown_message_passed_over",
       DiagReplyBuilder()
           .Message(NLMSG_NOOP, kSeq, {1, 2, 3})
           .Socket(kSeq, AF_INET, 1, kV4, 1, kV4, 2, 0, 4),
       false,
       false,
       DiagStep::Done,
       {4}},
      {"last_message_unpadded",
       DiagReplyBuilder()
           .Socket(kSeq, AF_INET, 1, kV4, 1, kV4, 2, 0, 4)
           .Message(NLMSG_NOOP, kSeq, {1}, false),
       true,
       false,
       DiagStep::More,
       {4}},
      {"length_past_the_datagram",
       DiagReplyBuilder().Socket(kSeq, AF_INET, 1, kV4, 1, kV4, 2, 0, 4).Length(0, 89),
       false,
       false,
       DiagStep::Malformed,
       {}},
      {"length_below_the_header",
       DiagReplyBuilder().Done(kSeq).Length(0, 15),
       true,
       false,
       DiagStep::Malformed,
       {}},
      {"socket_message_too_short",
       DiagReplyBuilder().Message(SOCK_DIAG_BY_FAMILY, kSeq, std::vector<std::uint8_t>(71)),
       false,
       false,
       DiagStep::Malformed,
       {}},
      {"error_without_its_number",
       DiagReplyBuilder().Message(NLMSG_ERROR, kSeq, {0, 0}),
       false,
       false,
       DiagStep::Malformed,
       {}},
      {"bytes_after_the_last_message",
       DiagReplyBuilder()
           .Socket(kSeq, AF_INET, 1, kV4, 1, kV4, 2, 0, 4)
           .Message(0, 0, {})
           .Length(88, 0),
       true,
       false,
       DiagStep::Malformed,
       {4}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<DiagSocket> found;
    EXPECT_EQ(ReadDiagReplies(c.reply.Get(), kSeq, c.listing, c.ipv6, found), c.step);
    std::vector<std::uint32_t> inodes;
    for (const DiagSocket& s : found) inodes.push_back(static_cast<std::uint32_t>(s.Inode));
    EXPECT_EQ(inodes, c.inodes);
  }
}

TEST(SocketDiagRepliesTest, TheFieldsOfASocket) {
  const Address mapped_other = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 7};
  const auto reply =
      DiagReplyBuilder().Socket(5, AF_INET6, 8, kMapped, 40000, mapped_other, 443, 1001, 123456);
  std::vector<DiagSocket> found;
  ASSERT_EQ(ReadDiagReplies(reply.Get(), 5, false, false, found), DiagStep::Done);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].State, 8);
  EXPECT_EQ(found[0].Local.Address, kV4);
  EXPECT_EQ(found[0].Local.Port, 40000);
  EXPECT_EQ(found[0].Remote.Address, kV4Other);
  EXPECT_EQ(found[0].Remote.Port, 443);
  EXPECT_EQ(found[0].Uid, 1001u);
  EXPECT_EQ(found[0].Inode, 123456u);

  found.clear();
  ASSERT_EQ(ReadDiagReplies(reply.Get(), 5, false, true, found), DiagStep::Done);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Local.Address, kMapped);
  EXPECT_EQ(found[0].Remote.Address, mapped_other);
}

}  // namespace
}  // namespace orvanta::platform::diag
