// Capturing needs CAP_NET_RAW and nothing more: a live capture opens for an unprivileged user
// that holds only that capability, and fails with the permission error without it. The right
// is in effect only while a capture opens.

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "platform/PacketCapture.h"

namespace orvanta {
namespace {

constexpr uid_t kNobody = 65534;

// Becomes user and group "nobody" with only the capabilities `permitted` (a bit mask), of which
// `effective` are in effect.
bool DropToNobody(std::uint32_t permitted, std::uint32_t effective) {
  if (prctl(PR_SET_KEEPCAPS, 1) != 0) return false;
  if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
      setresuid(kNobody, kNobody, kNobody) != 0) {
    return false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  data[0].effective = effective;
  data[0].permitted = permitted;
  return syscall(SYS_capset, &header, data) == 0 && getuid() == kNobody;
}

std::uint32_t Effective() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return ~0u;
  return data[0].effective;
}

enum Outcome { kOpened = 0, kNoPermission = 1, kOtherError = 2, kNoDrop = 3, kRightLeftOn = 4 };

// In a child: drops to nobody, lowers the capture right as the program does at its start, opens
// a live capture on the loopback address and tells how it went.
int CaptureAs(std::uint32_t permitted, std::uint32_t effective) {
  const pid_t child = fork();
  if (child == 0) {
    if (!DropToNobody(permitted, effective)) _exit(kNoDrop);
    platform::LowerCaptureRight();
    if (Effective() != 0) _exit(kRightLeftOn);
    platform::CaptureError error;
    const auto socket = platform::LiveCapture().Open(htonl(0x7F000001), 1 << 20, error);
    if (Effective() != 0) _exit(kRightLeftOn);
    if (socket) _exit(kOpened);
    std::fprintf(stderr, "capture as nobody: %s\n", error.Text.c_str());
    _exit(error.What == platform::CaptureError::Kind::NoPermission ? kNoPermission : kOtherError);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(LeastPrivilege, CapNetRawAloneOpensALiveCaptureAndIsInEffectOnlyMeanwhile) {
  if (geteuid() != 0) GTEST_SKIP() << "becoming another user with chosen capabilities needs root";
  constexpr std::uint32_t kRaw = 1u << CAP_NET_RAW;
  EXPECT_EQ(CaptureAs(kRaw, kRaw), kOpened);  // as a file capability "=ep" gives it
  EXPECT_EQ(CaptureAs(kRaw, 0), kOpened);
  EXPECT_EQ(CaptureAs(0, 0), kNoPermission);
}

}  // namespace
}  // namespace orvanta
