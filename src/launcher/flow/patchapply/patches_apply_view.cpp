#include "launcher/flow/patchapply/patches_apply_view.h"

#include <new>

void PatchesApplyView::OnPatchingReady(const nstl::wstring& commandFile) {
  EndForPatchProgram(commandFile);
}

Strong<IPatchesApplyView> CreatePatchesApplyView(IMainWindow* window) {
  return Strong<IPatchesApplyView>(new (std::nothrow) PatchesApplyView(window));
}
