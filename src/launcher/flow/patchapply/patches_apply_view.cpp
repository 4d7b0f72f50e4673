/*
 * Hands the ready command file to the window's end and creates the view.
 */
#include "launcher/flow/patchapply/patches_apply_view.h"

void PatchesApplyView::OnPatchingReady(const nstl::wstring& commandFile) {
  EndForPatchProgram(commandFile);
}

Strong<IPatchesApplyView> CreatePatchesApplyView(IMainWindow* window) {
  return NewOrNull<PatchesApplyView>(window);
}
