#pragma once
// The page side of the full check: its timer (id 1) and one page call per report. A failure
// list reaches the page in its page form (RipPageForm).

#include <cstdint>

#include "launcher/flow/core/view.h"
#include "launcher/transfer/documents/rip.h"

// Four strings per record, in list order: the path, the size (unsigned), the code (signed)
// and the record's 0-based index.
PageArgs RipPageForm(const Rip* failures);

class FullCheckView final : public IView {
 public:
  explicit FullCheckView(IMainWindow* window) : IView(window, TimerId::kFullCheck) {}

  void OnStart() { Call(L"FullCheck.OnStart"); }
  void OnProgress(int32_t percent);
  void OnSuccess() { Call(L"FullCheck.OnSuccess"); }
  void OnComplete(const Rip* failures) { Call(L"FullCheck.OnComplete", RipPageForm(failures)); }
  // A damaged file is one the launcher itself has loaded.
  void OnSystemCrash(const Rip* failures) {
    Call(L"FullCheck.OnSystemCrash", RipPageForm(failures));
  }
  void OnFailGameVersion() { Call(L"FullCheck.OnFailGameVersion"); }
  // The check could not run (no thread for its worker, no timer).
  void OnFail() { Call(L"FullCheck.OnFail"); }

 private:
  ~FullCheckView() override = default;
};
