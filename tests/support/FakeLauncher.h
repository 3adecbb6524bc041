#pragma once  // A scripted ProgramLauncher: records what it was asked to start and ends the
              // "program" when the test says, without starting anything.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ProgramLauncher.h"

namespace orvanta::test {

class FakeLauncher final : public platform::ProgramLauncher {
 public:
  /// What each started program is, shared with the test.
  struct Script {
    std::uint32_t Pid = 0;
    bool Ended = false;
    platform::ProgramExit Exit;
    int Terminations = 0;  // Terminate calls
    int Kills = 0;         // Kill calls
    bool EndsOnTerminate = true;
    bool Released = false;
    /// What Release answers; a failed exec ends the program with status 127, as the system's.
    platform::LaunchResult ReleaseResult = platform::LaunchResult::Started;
    std::string ReleaseWhy;
  };

  /// The next Launch answers `result` with `why` (Started: a program with pid `pid`).
  void Answer(platform::LaunchResult result, std::string why = {}, std::uint32_t pid = 4242) {
    result_ = result;
    why_ = std::move(why);
    pid_ = pid;
  }
  [[nodiscard]] const std::vector<platform::LaunchRequest>& Requests() const { return requests_; }
  /// The last started program's script; nullptr before the first.
  [[nodiscard]] Script* Last() { return scripts_.empty() ? nullptr : scripts_.back().get(); }

  platform::LaunchResult Launch(const platform::LaunchRequest& request,
                                std::unique_ptr<platform::LaunchedProgram>& out,
                                std::string& why) override {
    requests_.push_back(request);
    if (result_ != platform::LaunchResult::Started) {
      why = why_;
      return result_;
    }
    auto script = std::make_shared<Script>();
    script->Pid = pid_;
    scripts_.push_back(script);
    out = std::make_unique<Program>(script);
    return result_;
  }

 private:
  class Program final : public platform::LaunchedProgram {
   public:
    explicit Program(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    std::uint32_t Pid() const override { return script_->Pid; }
    int ExitDescriptor() const override { return -1; }
    bool Finished(platform::ProgramExit& out) override {
      if (script_->Ended) out = script_->Exit;
      return script_->Ended;
    }
    void Terminate() override {
      ++script_->Terminations;
      if (!script_->Ended && script_->EndsOnTerminate) {
        script_->Ended = true;
        script_->Exit = {true, 0, 15};
      }
    }
    void Kill() override {
      ++script_->Kills;
      if (!script_->Ended) {
        script_->Ended = true;
        script_->Exit = {true, 0, 9};
      }
    }

    platform::LaunchResult Release(std::string& why) override {
      script_->Released = true;
      if (script_->ReleaseResult != platform::LaunchResult::Started) {
        why = script_->ReleaseWhy;
        script_->Ended = true;
        script_->Exit = {false, 127, 0};
      }
      return script_->ReleaseResult;
    }

   private:
    std::shared_ptr<Script> script_;
  };

  platform::LaunchResult result_ = platform::LaunchResult::Started;
  std::string why_;
  std::uint32_t pid_ = 4242;
  std::vector<platform::LaunchRequest> requests_;
  std::vector<std::shared_ptr<Script>> scripts_;
};

}  // namespace orvanta::test
