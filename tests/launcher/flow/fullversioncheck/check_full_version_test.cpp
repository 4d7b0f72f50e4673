/*
 * Tests the full-version check step that command 500 builds under the update-step fixture. A game
 * already confirmed as full gets a step with no worker, which reports success after one second of
 * ticks and does not read the files. An unconfirmed game gets a worker that checks every installed
 * file, then reports success or completion and updates the confirmation. No step is built without
 * installed game content, and a step released mid-check leaves no timers and makes no further page
 * calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/flow/fullversioncheck/check_full_version_state.h"
#include "launcher/flow/patchrequest/update_step_fixture.h"

namespace {

using namespace UpdateStepTest;

class CheckFullVersionTest : public UpdateStepFixture {
 protected:
  // Yields null when the container has no child or the child is not a CheckFullVersionState, so
  // tests assert non-null before using it.
  CheckFullVersionFunctor* Functor() {
    auto* state = dynamic_cast<CheckFullVersionState*>(container_->GetChild());
    return state ? state->GetFunctor() : nullptr;
  }
  bool Confirmed() { return params_->fullVersionConfirmed->Value().AsBool(); }
};

TEST_F(CheckFullVersionTest, AConfirmedFullVersionSucceedsAfterASecondWithoutChecking) {
  InstallGame("1.0", {{"bin/a.exe", "a"}});
  // A check would fail on this file, so the success reported later shows that no check ran.
  dir_.Write("bin/a.exe", "damaged");  // would fail a check
  params_->fullVersionConfirmed->SetBool(true);
  *GetMinimumCheckFlag() = 1;
  EXPECT_TRUE(Command(500));
  // The flag was set to 1 beforehand and command 500 clears it.
  EXPECT_EQ(*GetMinimumCheckFlag(), 0);
  EXPECT_EQ(container_->GetStateId(), 355);
  ASSERT_NE(Functor(), nullptr);
  EXPECT_FALSE(Functor()->HasWorker());
  EXPECT_EQ(PageCalls(), (Calls{{"CheckFullVersion.OnStart", {}}}));
  // 999 ms pass with only OnStart heard; the 1000th ms delivers OnSuccess.
  Tick(999, 999);
  EXPECT_EQ(PageCalls().size(), 1u);
  Tick(1, 1);
  EXPECT_EQ(PageCalls(),
            (Calls{{"CheckFullVersion.OnStart", {}}, {"CheckFullVersion.OnSuccess", {}}}));
  EXPECT_EQ(timers_.Service().Count(), 0u);
}

TEST_F(CheckFullVersionTest, ChecksEveryFileAndReportsTheOutcome) {
  struct Case {
    const char* what;
    bool damage;
    const char* report;
  };
  const Case cases[] = {
      {"good", false, "CheckFullVersion.OnSuccess"},
      {"damaged", true, "CheckFullVersion.OnComplete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window_.Page().Clear();
    // Each case resets the game and the confirmation, so the previous case's outcome cannot carry
    // over.
    params_->game.Reset();
    params_->fullVersionConfirmed->SetBool(false);
    InstallGame("1.0", {{"bin/a.exe", "a"}, {"data/b.pak", "bb"}});
    if (c.damage) dir_.Write("data/b.pak", "xx");
    EXPECT_TRUE(Command(500));
    ASSERT_NE(Functor(), nullptr);
    EXPECT_TRUE(Functor()->HasWorker());
    ASSERT_TRUE(TickUntil([&] { return CountOf(c.report) > 0; }, 500));
    Calls calls = PageCalls();
    EXPECT_EQ(calls.front().first, "CheckFullVersion.OnStart");
    EXPECT_EQ(calls.size(), 2u);
    // The confirmation is set only when every file matched; damaging b.pak leaves it false.
    EXPECT_EQ(Confirmed(), !c.damage);
    EXPECT_EQ(timers_.Service().Count(), 0u);
  }
}

TEST_F(CheckFullVersionTest, NotBuiltWithoutGameContent) {
  EXPECT_FALSE(Command(500));
  EXPECT_EQ(container_->GetChild(), nullptr);
  EXPECT_TRUE(PageCalls().empty());
}

TEST_F(CheckFullVersionTest, ReleasedWhileCheckingItSaysNothing) {
  InstallGame("1.0", {{"bin/a.exe", "a"}, {"data/b.pak", "bb"}});
  EXPECT_TRUE(Command(500));
  EXPECT_TRUE(Command(0));
  container_.Reset();
  EXPECT_EQ(timers_.Service().Count(), 0u);
  Tick(0, 5000);
  // After release, 5000 ms of ticks add nothing beyond the first OnStart.
  EXPECT_EQ(PageCalls().size(), 1u);
}

}  // namespace
