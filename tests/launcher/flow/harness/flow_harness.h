#pragma once
// The flow's test harness. Everything runs headless on the test's thread, which plays the
// user-interface thread:
// - RecordingPage: the page behind the flow's script bridge. It records every call (name,
//   arguments, thread) and answers with commands the way the real page does: later, from the
//   main loop, never inside the call that caused them (DeliverCommands plays the main loop).
// - FakeMainWindow: the window operations the flow uses, and the window's own command rules
//   (666, 2001, 1002) in front of the flow's root.
// - ManualTimers, FakeProcessLauncher and FakeMessageBox (support/platform_fakes.h): the
//   window timers on virtual time, process starts and dialogs that only record.

#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "basic/refcount.h"
#include "launcher/flow/core/main_window.h"
#include "launcher/flow/main/main_state.h"
#include "support/platform_fakes.h"
#include "support/wide_text.h"

namespace FlowTest {

// UTF-8 of a wide text, for readable expectations.
using TestSupport::Utf8;
using TestSupport::Wide;

struct PageCall {
  std::string name;
  std::vector<std::string> args;
  std::thread::id thread;
};

class RecordingPage : public IPageScript {
 public:
  // Receives the page's commands when they are delivered.
  using CommandSink = void (*)(void* owner, int id, const wchar_t* arg);

  explicit RecordingPage(std::thread::id uiThread = std::this_thread::get_id())
      : uiThread_(uiThread) {}

  bool CallScript(const nstl::wstring& name) override;
  bool CallScriptArgs(const nstl::wstring& name, const PageArgs& args) override;

  void SetSink(CommandSink sink, void* owner) {
    sink_ = sink;
    owner_ = owner;
  }
  // Whenever the callback `name` is called, the page answers with (id, arg).
  void AnswerWith(const std::string& name, int id, const std::string& arg = " ");
  // The page sends (id, arg) as if the player had acted.
  void Send(int id, const std::string& arg = " ");
  // Delivers the commands sent so far, in order (the ones they cause wait for the next round).
  // Returns how many were delivered.
  size_t DeliverCommands();
  // Until nothing more is pending; at most `rounds` rounds.
  void DeliverAll(size_t rounds = 100);
  // Answers inside the call instead (a page that re-enters the program synchronously).
  void SetSynchronous(bool synchronous) { synchronous_ = synchronous; }
  // Every further call answers false, as a page whose function throws.
  void SetFailing(bool failing) { failing_ = failing; }

  const std::vector<PageCall>& Calls() const { return calls_; }
  std::vector<PageCall> CallsNamed(const std::string& name) const;
  size_t CountOf(const std::string& name) const { return CallsNamed(name).size(); }
  const PageCall* Last() const { return calls_.empty() ? nullptr : &calls_.back(); }
  void Clear() { calls_.clear(); }
  // True when every recorded call was made on the user-interface thread.
  bool AllOnUiThread() const;
  size_t Pending() const { return pending_.size(); }

 private:
  struct Answer {
    std::string name;
    int id;
    std::string arg;
  };
  struct Command {
    int id;
    nstl::wstring arg;
  };
  bool Record(const nstl::wstring& name, const PageArgs* args);
  void Deliver(const Command& command);

  std::thread::id uiThread_;
  std::vector<PageCall> calls_;
  std::vector<Answer> answers_;
  std::deque<Command> pending_;
  CommandSink sink_ = nullptr;
  void* owner_ = nullptr;
  bool synchronous_ = false;
  bool failing_ = false;
};

class FakeMainWindow : public IMainWindow {
 public:
  FakeMainWindow();
  ~FakeMainWindow();

  IPageScript& GetScript() override { return page_; }
  void SetTitle(const nstl::wstring& version) override { title_ = Utf8(version); }
  void EndWithCommandLine(const nstl::wstring& commandLine) override;
  void EndDialog(int result) override { endResult_ = result; }
  void SetTerminateOnClose(bool terminate) override { terminateOnClose_ = terminate; }
  void Minimise() override { ++minimised_; }
  void RestartLauncher(bool restartSelf) override { restarts_.push_back(restartSelf); }

  // Makes the flow's root, as the window does once the page is ready.
  MainState* CreateRoot();
  MainState* Root() const { return root_.Get(); }
  void ReleaseRoot() { root_.Reset(); }
  // A page command through the window's own rules: 666 and 2001 stay here; 1002 goes to the
  // root, which is then released and the window ends with 2; the rest go to the root.
  void Command(int id, const wchar_t* arg = L" ");

  RecordingPage& Page() { return page_; }
  const std::string& Title() const { return title_; }
  const std::string& FollowUp() const { return followUp_; }
  int EndResult() const { return endResult_; }  // 0 while the window runs
  bool TerminateOnClose() const { return terminateOnClose_; }
  int Minimised() const { return minimised_; }
  const std::vector<bool>& Restarts() const { return restarts_; }
  bool PageReady() const { return pageReady_; }

 private:
  static void Sink(void* owner, int id, const wchar_t* arg);

  RecordingPage page_;
  Strong<MainState> root_;
  std::string title_;
  std::string followUp_;
  int endResult_ = 0;
  bool terminateOnClose_ = false;
  int minimised_ = 0;
  std::vector<bool> restarts_;
  bool pageReady_ = false;
};

// The platform's fakes, shared with the tests of the other layers.
using TestSupport::FakeMessageBox;
using TestSupport::FakeProcessLauncher;
using TestSupport::ManualTimers;

}  // namespace FlowTest
