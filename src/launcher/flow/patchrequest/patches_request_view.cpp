/*
 * Turns each outcome of the patch request into one page call, with booleans sent as "true" or
 * "false" and codes as decimal text.
 */
#include "launcher/flow/patchrequest/patches_request_view.h"

namespace {

const wchar_t* BoolText(bool value) { return value ? L"true" : L"false"; }

}  // namespace

void PatchesRequestView::OnRequest(const nstl::wstring& installedVersion) {
  // The title changes only while the view has a window; the page call is made either way.
  if (IMainWindow* window = GetWindow()) window->SetTitle(installedVersion);
  Call(L"Patching.OnRequest", {installedVersion});
}

void PatchesRequestView::OnAnswer(const PatchInfos& patches, bool oldVersion) {
  PageArgs args;
  args.push_back(BoolText(oldVersion));
  for (const Strong<PatchInfo>& patch : patches.items) {
    // A null entry still takes its place as an empty string, so the arguments after the flag stay
    // in chain order.
    args.push_back(patch ? patch->name : nstl::wstring());
  }
  Call(L"Patching.OnAnswer", args);
}

void PatchesRequestView::OnResponse(bool prepatchPending) {
  Call(L"Patching.OnResponse", {BoolText(prepatchPending)});
}

void PatchesRequestView::OnUpdateLauncher() { Call(L"Patching.OnUpdateLauncher"); }

void PatchesRequestView::OnServerError(int32_t code) {
  Call(L"Patching.OnServerError", {DecimalText(code)});
}

void PatchesRequestView::OnLogicError(int32_t code) {
  Call(L"Patching.OnLogicError", {DecimalText(code)});
}
