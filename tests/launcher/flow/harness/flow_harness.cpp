/*
 * Implements the recording page and the fake window declared in the harness header. Each script
 * call is recorded with its UTF-8 name, its arguments and the calling thread. Every answer
 * registered for that name then becomes a command, delivered at once in synchronous mode or queued
 * in pending_ until DeliverCommands plays one round of the main loop. Delivery goes through the
 * sink, which the window points at its static Sink, so each command passes the window's own rules
 * in Command before it reaches the flow's root. The window owns the root through a strong
 * reference and drops it when the flow ends.
 */
#include "launcher/flow/harness/flow_harness.h"

namespace FlowTest {

bool RecordingPage::CallScript(const nstl::wstring& name) { return Record(name, nullptr); }

bool RecordingPage::CallScriptArgs(const nstl::wstring& name, const PageArgs& args) {
  return Record(name, &args);
}

// The call is stored before any answer is delivered, so a synchronous re-entry already sees it in
// calls_. Every registered answer whose name matches fires, in the order AnswerWith added them.
bool RecordingPage::Record(const nstl::wstring& name, const PageArgs* args) {
  PageCall call;
  call.name = Utf8(name);
  if (args) {
    for (const nstl::wstring& arg : *args) call.args.push_back(Utf8(arg));
  }
  call.thread = std::this_thread::get_id();
  calls_.push_back(call);
  for (const Answer& answer : answers_) {
    if (answer.name != call.name) continue;
    Command command{answer.id, Wide(answer.arg)};
    if (synchronous_) {
      Deliver(command);
    } else {
      pending_.push_back(command);
    }
  }
  // The result depends only on failing_, so a failing page still records the call and still
  // answers.
  return !failing_;
}

void RecordingPage::AnswerWith(const std::string& name, int id, const std::string& arg) {
  answers_.push_back({name, id, arg});
}

void RecordingPage::Send(int id, const std::string& arg) { pending_.push_back({id, Wide(arg)}); }

void RecordingPage::Deliver(const Command& command) {
  if (sink_) sink_(owner_, command.id, command.arg.c_str());
}

size_t RecordingPage::DeliverCommands() {
  std::deque<Command> round;
  // Swapping the queue out first means that commands caused by this round land in the now empty
  // pending_ and wait for the next round, never inside the round that caused them.
  round.swap(pending_);
  for (const Command& command : round) Deliver(command);
  return round.size();
}

void RecordingPage::DeliverAll(size_t rounds) {
  // Stops at the first round that delivers nothing, or after `rounds` rounds, so a page that keeps
  // answering its own commands cannot loop forever.
  while (rounds-- > 0 && DeliverCommands() > 0) {
  }
}

std::vector<PageCall> RecordingPage::CallsNamed(const std::string& name) const {
  std::vector<PageCall> found;
  for (const PageCall& call : calls_) {
    if (call.name == name) found.push_back(call);
  }
  return found;
}

bool RecordingPage::AllOnUiThread() const {
  for (const PageCall& call : calls_) {
    if (call.thread != uiThread_) return false;
  }
  return true;
}

// Every command the page delivers, synchronous or queued, reaches Command through this sink with
// the window as owner.
FakeMainWindow::FakeMainWindow() { page_.SetSink(&FakeMainWindow::Sink, this); }

// Releases the root explicitly at the start of destruction, while the page and every other member
// are still alive.
FakeMainWindow::~FakeMainWindow() { root_.Reset(); }

void FakeMainWindow::Sink(void* owner, int id, const wchar_t* arg) {
  static_cast<FakeMainWindow*>(owner)->Command(id, arg);
}

void FakeMainWindow::EndWithCommandLine(const nstl::wstring& commandLine) {
  // Stores the follow-up, drops the root and ends with 2, the same result the 1002 rule gives.
  followUp_ = Utf8(commandLine);
  root_.Reset();
  endResult_ = 2;
}

MainState* FakeMainWindow::CreateRoot() {
  root_ = Strong<MainState>(new MainState(this));
  return root_.Get();
}

void FakeMainWindow::Command(int id, const wchar_t* arg) {
  switch (id) {
    case 666:
      pageReady_ = true;
      return;
    case 2001:
      Minimise();
      return;
    case 1002:
      // Like the real window, no extra reference is taken: the root holds itself while it
      // handles a command that may end up releasing it.
      if (MainState* root = root_.Get()) root->HandleCommand(id, arg);
      // The root is released and the window ends with 2 whether or not the root took 1002.
      root_.Reset();
      endResult_ = 2;
      return;
    default:
      // Once the root is released, any other id is dropped silently.
      if (MainState* root = root_.Get()) root->HandleCommand(id, arg);
  }
}

}  // namespace FlowTest
