#pragma once
// A game installed below a temporary root and published through AppParams, with the flow's root
// on a fake window with manual timers, for the steps that check the installed files. The test's
// thread plays the user-interface thread; the checks run on the workers' threads.

#include <gtest/gtest.h>

#include <string>

#include "basic/log_stream.h"
#include "launcher/flow/harness/flow_harness.h"
#include "launcher/flow/main/main_state.h"
#include "launcher/params/app_params.h"
#include "support/game_version_writer.h"
#include "support/temp_dir.h"

namespace FlowTest {

class InstalledGameTest : public testing::Test {
 protected:
  void SetUp() override {
    // The logs go below the game, never into the folder ctest runs in.
    SetLogBaseFolder(nstl::string(dir_.Path().c_str()));
    params_ = new AppParams;
    params_->gameRoot = Wide(dir_.Path() + "/");
    params_->gameVersionFile = L"Profiles/game.version";
    SetAppParams(params_.Get());
    BeforeRoot();
    root_ = window_.CreateRoot();
  }
  void TearDown() override {
    window_.ReleaseRoot();
    SetAppParams(nullptr);
    GameContentFormat() = 5;
    SetLogBaseFolder(nstl::string());
  }
  // What a step's tests set up once the parameters are published and before the root is made.
  virtual void BeforeRoot() {}

  RecordingPage& Page() { return window_.Page(); }
  // A file written below the root and its entry in a format-4 or format-5 version file.
  TestSupport::VersionEntry File4(const std::string& relative, const std::string& content,
                                  uint8_t flags = 3) {
    dir_.Write(relative, content);
    return TestSupport::Entry4(relative.substr(relative.find('/') + 1), dir_ / relative, flags);
  }
  TestSupport::VersionEntry File5(const std::string& relative, const std::string& content,
                                  uint8_t flags = 3) {
    dir_.Write(relative, content);
    return TestSupport::Entry5(relative.substr(relative.find('/') + 1), dir_ / relative, flags);
  }

  ManualTimers timers_;
  TestSupport::TempDir dir_;
  Strong<AppParams> params_;
  FakeMainWindow window_;
  MainState* root_ = nullptr;
};

}  // namespace FlowTest
