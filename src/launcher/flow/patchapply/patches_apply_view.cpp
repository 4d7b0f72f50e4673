#include "launcher/flow/patchapply/patches_apply_view.h"

#include <new>

void PatchesApplyView::OnPatchingReady(const nstl::wstring& commandFile) {
  IMainWindow* window = GetWindow();
  if (!window) return;
  // Start-up splits the follow-up line into words with quotes grouping, so a path with blanks
  // travels quoted.
  if (commandFile.find_first_of(L" \t") == nstl::wstring::npos) {
    window->EndWithCommandLine(commandFile);
  } else {
    window->EndWithCommandLine(L"\"" + commandFile + L"\"");
  }
}

Strong<IPatchesApplyView> CreatePatchesApplyView(IMainWindow* window) {
  return Strong<IPatchesApplyView>(new (std::nothrow) PatchesApplyView(window));
}
