/*
 * Chooses between the two failure calls: with no paths the unknown error, otherwise each path as
 * its own argument.
 */
#include "launcher/flow/attributecheck/check_attributes_view.h"

void CheckAttributesView::OnFailedChecking(const nstl::vector<nstl::wstring>& failed) {
  if (failed.empty()) {
    Call(L"CheckAttributes.OnFailedChecking_UnknownError");
    return;
  }
  PageArgs args;
  for (const nstl::wstring& path : failed) args.push_back(path);
  Call(L"CheckAttributes.OnFailedChecking_ResetAttrError", args);
}
