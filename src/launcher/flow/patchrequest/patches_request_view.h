#pragma once
// The page side of the patch request: its timer (id 3) and one page call per outcome.

#include <cstdint>

#include "launcher/flow/core/view.h"
#include "launcher/transfer/documents/patch_documents.h"
#include "nstl/string.h"

class PatchesRequestView final : public IView {
 public:
  explicit PatchesRequestView(IMainWindow* window) : IView(window, TimerId::kPatchesRequest) {}

  // The window title with the installed version, then "Patching.OnRequest" [version].
  void OnRequest(const nstl::wstring& installedVersion);
  // "Patching.OnAnswer" [flag, then the version each patch leads to, in chain order].
  void OnAnswer(const PatchInfos& patches, bool oldVersion);
  // "Patching.OnResponse" ["true" when a coming update is known and not yet downloaded].
  void OnResponse(bool prepatchPending);
  void OnUpdateLauncher();
  void OnServerError(int32_t code);
  void OnLogicError(int32_t code);

 private:
  ~PatchesRequestView() override = default;
};
