/*
 * Tests CheckResult, the handoff through which a worker thread reports progress, success or
 * failure and the user interface thread later takes the outcome with TakeResult, and tests the
 * flow harness's recording page. CheckFunctor shows the intended order: Run creates and connects a
 * 100 ms timer and starts the worker, and only OnTimer, on the thread that advances the timers,
 * calls the page once a result is there. The recording page tests confirm that calls from another
 * thread are caught and that queued answers arrive only when delivered.
 */
#include "launcher/flow/core/check_result.h"

#include <gtest/gtest.h>

#include <thread>

#include "launcher/flow/core/abstract_functor.h"
#include "launcher/flow/core/state.h"
#include "launcher/flow/core/view.h"
#include "launcher/flow/harness/flow_harness.h"

namespace {

using namespace FlowTest;

class CheckView : public IView {
 public:
  explicit CheckView(IMainWindow* window) : IView(window, TimerId::kFastCheck) {}
};

// A check step as the quick check builds it: the worker reports through the checker side, the
// tick takes the result and tells the page.
class CheckFunctor : public AbstractFunctor::IAbstractFunctor, public CheckResult {
 public:
  explicit CheckFunctor(IMainWindow* window) : view_(new CheckView(window)) {}
  // The worker captures this, so it is joined before the object goes; the timer handler is
  // disconnected for the same reason.
  ~CheckFunctor() override {
    if (worker_.joinable()) worker_.join();
    if (timer_) timer_->TickEvent.Disconnect(this);
  }

  bool Run(const wchar_t* arg) override {
    timer_ = view_->CreateTimer();
    if (!timer_) return false;
    timer_->TickEvent.Connect<&CheckFunctor::OnTimer>(this);
    // An argument starting with 'f' makes the worker fail; null or any other text succeeds.
    bool fail = arg && arg[0] == L'f';
    worker_ = std::thread([this, fail] {
      OnProgress(50);
      if (fail) {
        OnFail(nullptr);
      } else {
        OnSuccess();
      }
    });
    return timer_->Start(100);
  }
  void Join() { worker_.join(); }

 private:
  bool OnTimer(int64_t elapsed) {
    int32_t result = 0;
    // With no result yet the timer keeps running; the first result taken stops it, so the page
    // hears it once.
    if (!TakeResult(&result)) return true;
    timer_->Stop();
    view_->Call(L"FastCheck.OnResult", {DecimalText(result)});
    return true;
  }

  Strong<CheckView> view_;
  Strong<Timer> timer_;
  std::thread worker_;
};

TEST(CheckResultTest, WorkerResultsReachThePageOnTheUserInterfaceThread) {
  // Success must reach the page as "1" and failure as "2".
  for (auto [arg, expected] : {std::pair{L"ok", "1"}, {L"fail", "2"}}) {
    ManualTimers timers;
    FakeMainWindow window;
    Strong<CheckFunctor> functor(new CheckFunctor(&window));
    ASSERT_TRUE(functor->Run(arg));
    // Joining first ensures the result is waiting before the single 100 ms advance.
    functor->Join();
    EXPECT_TRUE(window.Page().Calls().empty());  // nothing from the worker's thread itself
    timers.Advance(100);
    ASSERT_EQ(window.Page().CountOf("FastCheck.OnResult"), 1u);
    EXPECT_EQ(window.Page().Last()->args, std::vector<std::string>{expected});
    EXPECT_EQ(window.Page().Last()->thread, std::this_thread::get_id());
    EXPECT_TRUE(window.Page().AllOnUiThread());
  }
}

TEST(CheckResultTest, NothingIsTakenBeforeTheWorkerReports) {
  CheckResult side;
  int32_t result = -1;
  // OnProgress alone leaves nothing to take; only OnFail or OnSuccess does.
  EXPECT_FALSE(side.TakeResult(&result));
  side.OnProgress(40);
  EXPECT_FALSE(side.TakeResult(&result));
  side.OnFail(nullptr);
  EXPECT_TRUE(side.TakeResult(&result));
  EXPECT_EQ(result, CheckResult::kFailed);
}

TEST(RecordingPageTest, CallsFromAnotherThreadAreCaught) {
  FakeMainWindow window;
  std::thread([&] { window.GetScript().CallScript(L"Wrong.Thread"); }).join();
  EXPECT_FALSE(window.Page().AllOnUiThread());
}

TEST(RecordingPageTest, AnswersArriveLaterInOrder) {
  FakeMainWindow window;
  window.CreateRoot();
  // Both answers queue for AppReady; they stay pending after the call and reach the window only on
  // DeliverAll, in the order given.
  window.Page().AnswerWith("AppReady", 666);
  window.Page().AnswerWith("AppReady", 7835, "frame");
  window.GetScript().CallScript(L"AppReady");
  EXPECT_FALSE(window.PageReady());
  EXPECT_EQ(window.Page().Pending(), 2u);
  window.Page().DeliverAll();
  EXPECT_TRUE(window.PageReady());
  ASSERT_EQ(window.Page().CountOf("Launcher.OnFrameLoad"), 1u);
  EXPECT_EQ(window.Page().Last()->args, std::vector<std::string>{"frame"});
}

}  // namespace
