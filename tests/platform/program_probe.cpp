// The program lookup as a program of its own, so that a test can run it as another user or in
// a network namespace:
//
//   program_probe [--listing] tcp|udp SOURCE SOURCE_PORT DESTINATION DESTINATION_PORT
//
// looks up the connection whose first datagram went from SOURCE to DESTINATION through a
// ProgramResolver on the system's tables and writes its answer as one line of tab-separated
// fields: reason=found|<reason text>, pid=, name=, exe=, deleted=0|1, user=. --listing makes
// the socket table list the sockets instead of asking for the one. Exit code 0 with an answer,
// 1 without one in ten seconds, 2 for wrong arguments.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ProgramResolver.h"

namespace {

using namespace orvanta::platform;

bool ParseEnd(std::string_view address, std::string_view port, bool& ipv6, Endpoint& out) {
  ipv6 = address.find(':') != std::string_view::npos;
  if (ipv6) {
    const auto parsed = ParseIPv6Address(address);
    if (!parsed) return false;
    out.Address = *parsed;
  } else {
    const std::uint32_t parsed = ParseIPv4Address(address);
    if (parsed == kNoAddress) return false;
    std::memcpy(out.Address.data(), &parsed, 4);
  }
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), out.Port);
  return error == std::errc() && end == port.data() + port.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const bool listing = !args.empty() && args[0] == "--listing";
  if (listing) args.erase(args.begin());
  ConnectionEnds ends;
  bool source_v6 = false;
  bool destination_v6 = false;
  if (args.size() != 5 || (args[0] != "tcp" && args[0] != "udp") ||
      !ParseEnd(args[1], args[2], source_v6, ends.Source) ||
      !ParseEnd(args[3], args[4], destination_v6, ends.Destination) ||
      source_v6 != destination_v6) {
    std::fprintf(stderr, "usage: program_probe [--listing] tcp|udp SOURCE PORT DESTINATION PORT\n");
    return 2;
  }
  ends.Protocol = args[0] == "tcp" ? Transport::Tcp : Transport::Udp;
  ends.Ipv6 = source_v6;

  ProgramResolver resolver(OpenSocketTable(!listing), OpenProcessTree());
  if (resolver.Submit(1, ends, 0) != SubmitResult::Queued) return 1;
  std::vector<ProgramAnswer> answers;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (resolver.Take(answers) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const ProgramAnswer& a = answers.front();
  const std::string_view reason =
      a.Reason == ProgramReason::Found ? "found" : ProgramReasonText(a.Reason);
  std::printf("reason=%.*s\tpid=%u\tname=%s\texe=%s\tdeleted=%d\tuser=%s\n",
              static_cast<int>(reason.size()), reason.data(), a.Program.Pid, a.Program.Name.c_str(),
              a.Program.Exe.c_str(), a.Program.ExeDeleted ? 1 : 0, a.Program.User.c_str());
  return 0;
}
