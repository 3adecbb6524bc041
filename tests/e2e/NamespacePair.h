#pragma once  // Two network namespaces of a test joined by a veth pair: one for the program under
              // test, one for the test's servers. Both are deleted with the object.

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/RunProcess.h"

namespace orvanta::test {

class NamespacePair {
 public:
  /// Names are made unique with the PID; `tag` tells the tests apart (a few letters).
  explicit NamespacePair(const std::string& tag)
      : client_("orv-" + tag + "-c" + std::to_string(getpid())),
        server_("orv-" + tag + "-s" + std::to_string(getpid())),
        client_link_("ov" + tag.substr(0, 3) + "c" + std::to_string(getpid() % 100000)),
        server_link_("ov" + tag.substr(0, 3) + "s" + std::to_string(getpid() % 100000)) {}
  ~NamespacePair() {
    if (client_made_) Ip({"netns", "del", client_});
    if (server_made_) Ip({"netns", "del", server_});
  }
  NamespacePair(const NamespacePair&) = delete;
  NamespacePair& operator=(const NamespacePair&) = delete;

  /// Creates both namespaces, the veth pair between them with the two addresses (/24) and
  /// brings every link up, loopback included. Returns an error text, empty on success.
  std::string Create(const std::string& client_address, const std::string& server_address) {
    if (!Ip({"netns", "add", client_})) return "ip netns add " + client_ + " failed";
    client_made_ = true;
    if (!Ip({"netns", "add", server_})) return "ip netns add " + server_ + " failed";
    server_made_ = true;
    const std::vector<std::vector<std::string>> steps = {
        {"link", "add", client_link_, "netns", client_, "type", "veth", "peer", "name",
         server_link_, "netns", server_},
        {"-n", client_, "addr", "add", client_address + "/24", "dev", client_link_},
        {"-n", server_, "addr", "add", server_address + "/24", "dev", server_link_},
        {"-n", client_, "link", "set", client_link_, "up"},
        {"-n", server_, "link", "set", server_link_, "up"},
        {"-n", client_, "link", "set", "lo", "up"},
        {"-n", server_, "link", "set", "lo", "up"},
    };
    for (const auto& step : steps) {
      if (!Ip(step)) return "ip " + step[0] + " " + step[1] + " ... failed";
    }
    return {};
  }

  /// The names of the veth ends, in the client's and in the server's namespace.
  [[nodiscard]] const std::string& ClientLink() const { return client_link_; }
  [[nodiscard]] const std::string& ServerLink() const { return server_link_; }

  /// argv run inside a namespace: "ip netns exec NAME argv...".
  [[nodiscard]] std::vector<std::string> InClient(std::vector<std::string> argv) const {
    return Wrap(client_, std::move(argv));
  }
  [[nodiscard]] std::vector<std::string> InServer(std::vector<std::string> argv) const {
    return Wrap(server_, std::move(argv));
  }

 private:
  static bool Ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    const ProcessResult r = RunProcess(args);
    return r.Exited && r.ExitCode == 0;
  }
  static std::vector<std::string> Wrap(const std::string& name, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", name});
    return argv;
  }

  std::string client_, server_, client_link_, server_link_;
  bool client_made_ = false;
  bool server_made_ = false;
};

}  // namespace orvanta::test
