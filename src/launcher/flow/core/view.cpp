/*
 * Carries out the shared view operations. Each one turns into a single call on the main window and
 * does nothing, or answers false, when the view has no window.
 */
#include "launcher/flow/core/view.h"

#include <cinttypes>
#include <cstdio>

#include "basic/str_proc.h"

Strong<Timer> IView::CreateTimer() {
  // Views built with TimerId::kNone and views without a window never make a timer.
  if (timerId_ == TimerId::kNone || !window_) return nullptr;
  return Timer::Create(timerId_, window_->TimerOwner());
}

bool IView::Call(const wchar_t* name) {
  if (!window_) return false;
  return window_->GetScript().CallScript(name);
}

// The list form is packed into PageArgs and sent through the PageArgs overload.
bool IView::Call(const wchar_t* name, std::initializer_list<nstl::wstring> args) {
  return Call(name, MakePageArgs(args));
}

bool IView::Call(const wchar_t* name, const PageArgs& args) {
  if (!window_) return false;
  return window_->GetScript().CallScriptArgs(name, args);
}

void IView::EndForPatchProgram(const nstl::wstring& commandFile) {
  if (!window_) return;
  // Start-up splits the follow-up line into words at blanks and tabs outside double quotes,
  // so a path holding either travels quoted.
  if (commandFile.find_first_of(L" \t") == nstl::wstring::npos) {
    window_->EndWithCommandLine(commandFile);
  } else {
    // A path with a blank, such as C:\Game Files\patching.cmd, reaches the window wrapped in
    // double quotes.
    window_->EndWithCommandLine(L"\"" + commandFile + L"\"");
  }
}

nstl::wstring DecimalText(int64_t value) {
  // 24 chars hold the longest int64 text, "-9223372036854775808" (20 chars plus the terminator).
  char digits[24];
  snprintf(digits, sizeof(digits), "%" PRId64, value);
  return StrProc::Wide(digits);
}

nstl::wstring DecimalText(uint64_t value) {
  // The largest uint64 has 20 digits, so it also fits in 24.
  char digits[24];
  snprintf(digits, sizeof(digits), "%" PRIu64, value);
  return StrProc::Wide(digits);
}
