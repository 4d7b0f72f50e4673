#pragma once
// The page side of a step: a view holds the main window and turns each of its operations into
// exactly one page call. Numbers reach the page as decimal text.

#include <cstdint>
#include <initializer_list>

#include "basic/refcount.h"
#include "basic/timer.h"
#include "launcher/flow/core/main_window.h"
#include "nstl/string.h"

// The window-timer id of each view. A view makes at most one timer with its id; two steps
// never run under one id at once, because a step is released before the next is built.
namespace TimerId {
constexpr uint32_t kNone = 0;  // views without a timer
constexpr uint32_t kFullCheck = 1;
constexpr uint32_t kPatchesDownload = 2;
constexpr uint32_t kInitialCheck = 3;
constexpr uint32_t kPatchesRequest = 3;
constexpr uint32_t kRepair = 4;
constexpr uint32_t kRipDownload = 5;
constexpr uint32_t kRipRequest = 6;
constexpr uint32_t kGlobalOverride = 7;
constexpr uint32_t kGameStep = 7;
constexpr uint32_t kCheckFullVersion = 10;
constexpr uint32_t kFastCheck = 20;
constexpr uint32_t kCheckAttributes = 200;
constexpr uint32_t kSysLVRun = 708;
constexpr uint32_t kSysLVInstall = 709;
constexpr uint32_t kLauncherDownloadTorrent = 718;
constexpr uint32_t kSysLVDownload = 728;
constexpr uint32_t kLauncherDownloadFiles = 1718;
}  // namespace TimerId

class IView : public RefCounter {
 public:
  // A new timer of the main window with this view's id; null for a view without one (or when
  // it cannot be made).
  virtual Strong<Timer> CreateTimer();

  IMainWindow* GetWindow() const { return window_; }

  // One page call: "Module.Event" with its arguments, or none.
  bool Call(const wchar_t* name);
  bool Call(const wchar_t* name, std::initializer_list<nstl::wstring> args);
  bool Call(const wchar_t* name, const PageArgs& args);

  // Ends the main window so that start-up hands `commandFile` ("patching.cmd") to the patch
  // program. The flow's root is released inside this call.
  void EndForPatchProgram(const nstl::wstring& commandFile);

 protected:
  IView(IMainWindow* window, uint32_t timerId) : window_(window), timerId_(timerId) {}
  ~IView() override = default;

 private:
  IMainWindow* window_;
  uint32_t timerId_;
};

// Decimal text of a number, as the page expects every number.
nstl::wstring DecimalText(int64_t value);
nstl::wstring DecimalText(uint64_t value);
inline nstl::wstring DecimalText(int32_t value) { return DecimalText(int64_t{value}); }
inline nstl::wstring DecimalText(uint32_t value) { return DecimalText(uint64_t{value}); }
