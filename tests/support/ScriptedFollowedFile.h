#pragma once  // A followed file that hands out scripted results, for the users of FollowedFile.

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/FollowedFile.h"

namespace orvanta::test {

class ScriptedFollowedFile final : public platform::FollowedFile {
 public:
  struct Step {
    platform::FollowResult Result;
    std::string Bytes;
  };
  /// The steps are shared with the test, which may add to them while the file is in use.
  explicit ScriptedFollowedFile(std::deque<Step>& steps) : steps_(steps) {}

  platform::FollowResult ReadAppended(std::vector<std::uint8_t>& out) override {
    ++calls;
    out.clear();
    if (steps_.empty()) return platform::FollowResult::Nothing;
    const Step step = std::move(steps_.front());
    steps_.pop_front();
    out.assign(step.Bytes.begin(), step.Bytes.end());
    return step.Result;
  }
  int calls = 0;

 private:
  std::deque<Step>& steps_;
};

}  // namespace orvanta::test
