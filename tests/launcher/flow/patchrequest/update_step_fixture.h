#pragma once
// A version-update container standing in the root's top slot, over an installed game in a
// temporary folder, with the window timers and the clock on virtual time. The steps of the
// update container are tested on it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "basic/clock.h"
#include "basic/global_var.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/harness/flow_harness.h"
#include "launcher/flow/main/containers.h"
#include "launcher/params/app_params.h"
#include "support/game_version_writer.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace UpdateStepTest {

inline int64_t& VirtualNow() {
  static int64_t now = 0;
  return now;
}
inline int64_t ReadVirtualNow() { return VirtualNow(); }

using Calls = std::vector<std::pair<std::string, std::vector<std::string>>>;

class UpdateStepFixture : public testing::Test {
 protected:
  void SetUp() override {
    VirtualNow() = 1000000;
    Clock::SetTestSource(&ReadVirtualNow);
    params_ = Strong<AppParams>(new AppParams);
    params_->gameRoot = FlowTest::Wide(dir_.Path() + "/");
    params_->gameVersionFile = L"Profiles/game.version";
    params_->patchesDir = FlowTest::Wide(dir_ / "Patches/");
    params_->fullVersionConfirmed->SetBool(false);
    GameContentFormat() = 4;
    SetAppParams(params_.Get());
    root_ = window_.CreateRoot();
    container_ = Strong<VersionUpdateState>(new VersionUpdateState(&window_));
    root_->SetSlot(MainState::kTopSlot, container_.Get());
  }
  void TearDown() override {
    container_.Reset();
    window_.ReleaseRoot();
    SetAppParams(nullptr);
    GameContentFormat() = 5;
    params_->fullVersionConfirmed->SetBool(false);
    GlobalRegistrator::Instance().SetValueByName("prepatch_ready", GlobalValue(""));
    Clock::SetTestSource(nullptr);
  }

  // Writes the version file of an installed game with `files` (relative paths and contents).
  void InstallGame(const std::string& version,
                   const std::vector<std::pair<std::string, std::string>>& files = {}) {
    std::vector<TestSupport::VersionFolder> folders;
    for (const auto& [path, content] : files) {
      dir_.Write(path, content);
      std::string folder = path.substr(0, path.find('/') + 1);
      if (folders.empty() || folders.back().name != folder) folders.push_back({.name = folder});
      folders.back().entries.push_back(
          TestSupport::Entry4(path.substr(folder.size()), dir_ / path));
    }
    dir_.Write("Profiles/game.version", TestSupport::MakeVersion4(version, folders));
  }

  // One round of the window timers: the clock moves `clockMs` forward, then `timerMs` of
  // timer time pass (one tick of a timer with that period).
  void Tick(int64_t clockMs, uint64_t timerMs = 10) {
    VirtualNow() += clockMs;
    timers_.Advance(timerMs);
  }
  // Ticks without moving the clock until `done` holds or five seconds of real time have passed
  // (the loopback server and the workers run on threads of their own).
  template <class Done>
  bool TickUntil(Done done, uint64_t timerMs = 10) {
    return TestSupport::WaitUntil(done, std::chrono::seconds(5), [&] { Tick(0, timerMs); });
  }

  Calls PageCalls() {
    Calls calls;
    for (const FlowTest::PageCall& call : window_.Page().Calls()) {
      calls.emplace_back(call.name, call.args);
    }
    return calls;
  }
  size_t CountOf(const std::string& name) { return window_.Page().CountOf(name); }
  bool Command(int id, const wchar_t* arg = L" ") { return root_->HandleCommand(id, arg); }

 public:  // for the table-driven cases
  TestSupport::TempDir dir_;
  FlowTest::ManualTimers timers_;
  FlowTest::FakeMainWindow window_;
  Strong<AppParams> params_;
  MainState* root_ = nullptr;
  Strong<VersionUpdateState> container_;
};

}  // namespace UpdateStepTest
