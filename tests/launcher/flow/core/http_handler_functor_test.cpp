/*
 * Drives HttpHandlerFunctorBase through a minimal subclass against a loopback HTTP server that
 * serves a temporary folder. Run starts a request and claims the view's window timer. Each advance
 * of the manual timers ticks the functor, which records a result code on an outcome and reports it
 * once through OnResult to the fake page. The tests cover the single report and the timer's
 * release, refusal of a second or timer-less run, release of the functor while its request is
 * pending, and a page answer that releases the step inside its own tick.
 */
#include "launcher/flow/core/http_handler_functor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "http_server/loopback_http_server.h"
#include "launcher/flow/harness/flow_harness.h"
#include "launcher/flow/harness/test_steps.h"
#include "launcher/transfer/servers/http_sys_lv_client.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using namespace FlowTest;

class TestView : public HttpHandler::IHttpHandlerView {
 public:
  TestView(IMainWindow* window, uint32_t timerId) : IHttpHandlerView(window, timerId) {}
};

// Result 1 complete, 2 network error, 3 HTTP error; reported as "Test.OnResult" [code, size].
class TestFunctor : public HttpHandler::HttpHandlerFunctorBase {
 public:
  TestFunctor(Strong<AbstractServer::IAbstractServer> client, Strong<IView> view)
      : HttpHandlerFunctorBase(std::move(client), std::move(view)) {}

 protected:
  // The body size becomes the second reported argument; for the served "hello" it is 5.
  bool OnComplete(HttpBodyArg body) override {
    size_ = FromArg(body).size;
    result_ = 1;
    return true;
  }
  bool OnNetworkError(int32_t code) override { return result_ = 2, true; }
  bool OnHttpError(int32_t code) override { return result_ = 3, true; }
  int32_t ResultCode() const override { return result_; }
  void OnResult(int32_t result) override {
    View()->Call(L"Test.OnResult", {DecimalText(result), DecimalText(size_)});
  }

 private:
  int32_t result_ = 0;
  uint32_t size_ = 0;
};

class HttpHandlerFunctorTest : public testing::Test {
 protected:
  // The server's root is the files folder, so the relative path "list.txt" fetches the five bytes
  // written here.
  void SetUp() override {
    dir_.Write("files/list.txt", "hello");
    ASSERT_TRUE(server_.Start(dir_ / "files"));
  }

  // The view's timer id decides whether Run can claim a timer; kNone makes it refuse.
  Strong<TestFunctor> Make(uint32_t timerId = TimerId::kSysLVDownload) {
    ServerAddress address;
    address.host = "127.0.0.1";
    address.port = server_.Port();
    address.pathPrefix = "/";
    address.timeout = 5000;
    return Strong<TestFunctor>(new TestFunctor(SysLVServer::CreateHttpSysLVClient(address),
                                               Strong<IView>(new TestView(&window_, timerId))));
  }

  // Ticks until the page has heard `name` or five seconds of real time have passed.
  bool TickUntil(const std::string& name) {
    return TestSupport::WaitUntil([&] { return window_.Page().CountOf(name) != 0; },
                                  std::chrono::seconds(5), [&] { timers_.Advance(10); });
  }

  TestSupport::TempDir dir_;
  LoopbackHttpServer server_;
  ManualTimers timers_;
  FakeMainWindow window_;
};

TEST_F(HttpHandlerFunctorTest, ReportsOnceThroughTheViewAndStopsTicking) {
  Strong<TestFunctor> functor = Make();
  ASSERT_TRUE(functor->Run(L"list.txt"));
  EXPECT_TRUE(timers_.Service().IsSet(window_.TimerOwner(), TimerId::kSysLVDownload));
  ASSERT_TRUE(TickUntil("Test.OnResult"));
  EXPECT_EQ(window_.Page().Last()->args, (std::vector<std::string>{"1", "5"}));
  // Once it has reported, the functor has given its timer back, so later advances reach nothing.
  EXPECT_FALSE(functor->HoldsTimer());
  EXPECT_EQ(timers_.Service().Count(), 0u);
  timers_.Advance(1000);
  EXPECT_EQ(window_.Page().CountOf("Test.OnResult"), 1u);
  EXPECT_TRUE(window_.Page().AllOnUiThread());
}

TEST_F(HttpHandlerFunctorTest, SecondRunWhileRunningAnswersFalseAndSendsNothing) {
  Strong<TestFunctor> functor = Make();
  ASSERT_TRUE(functor->Run(L"list.txt"));
  EXPECT_FALSE(functor->Run(L"list.txt"));
  ASSERT_TRUE(TickUntil("Test.OnResult"));
  // A single connection proves the refused run sent no request.
  EXPECT_EQ(server_.Connections(), 1u);
  EXPECT_EQ(window_.Page().CountOf("Test.OnResult"), 1u);
}

TEST_F(HttpHandlerFunctorTest, ViewWithoutATimerMakesTheFunctorRefuse) {
  Strong<TestFunctor> functor = Make(TimerId::kNone);
  EXPECT_FALSE(functor->Run(L"list.txt"));
  timers_.Advance(100);
  EXPECT_EQ(server_.Connections(), 0u);
  EXPECT_TRUE(window_.Page().Calls().empty());
}

TEST_F(HttpHandlerFunctorTest, FailingTimerMakesTheFunctorRefuse) {
  Strong<TestFunctor> functor = Make();
  timers_.Service().SetFailing(true);
  EXPECT_FALSE(functor->Run(L"list.txt"));
  EXPECT_FALSE(functor->HoldsTimer());
}

TEST_F(HttpHandlerFunctorTest, ReleasedFunctorHearsNothingMore) {
  Strong<TestFunctor> functor = Make();
  ASSERT_TRUE(functor->Run(L"list.txt"));
  Weak<TestFunctor> weak(functor);
  // Dropping the last strong reference frees the functor at once and stops its timer, so the
  // pending request can no longer reach the page.
  functor.Reset();
  EXPECT_FALSE(weak.IsAlive());
  EXPECT_EQ(timers_.Service().Count(), 0u);
  timers_.Advance(200);
  EXPECT_TRUE(window_.Page().Calls().empty());
}

// The step is built into the top slot so that a command from the page can release it.
Strong<TestFunctor>* g_next = nullptr;
// Clearing the slot first releases any earlier step before this one is copied out of g_next and
// installed. The leaf state then holds a reference, so the test can drop its own.
bool BuildTestStep(MainState& root, int id, const wchar_t* arg) {
  root.SetSlot(MainState::kTopSlot, nullptr);
  Strong<TestFunctor> functor = *g_next;
  root.SetSlot(MainState::kTopSlot, new LeafState<TestFunctor>(functor));
  return functor->Run(L"list.txt");
}

TEST_F(HttpHandlerFunctorTest, BreakArrivingInsideTheTickReleasesTheStepSafely) {
  window_.CreateRoot();
  ScopedBuilder<MainState> build(25, &BuildTestStep);
  Strong<TestFunctor> functor = Make();
  g_next = &functor;
  window_.Command(25);
  g_next = nullptr;
  Weak<TestFunctor> weak(functor);
  functor.Reset();
  // The functor is still alive only through the leaf state in the top slot.
  ASSERT_TRUE(weak.IsAlive());

  // A page that answers inside the call: command 0 lands while the tick is still running.
  window_.Page().SetSynchronous(true);
  window_.Page().AnswerWith("Test.OnResult", 0);
  ASSERT_TRUE(TickUntil("Test.OnResult"));
  // The page's answer released the leaf state, and with it the last reference to the functor.
  EXPECT_FALSE(weak.IsAlive());
  EXPECT_EQ(window_.Root()->GetSlot(MainState::kTopSlot), nullptr);
}

}  // namespace
