/*
 * Sends a repair failure as its decimal page code followed by the list's page form.
 */
#include "launcher/flow/repair/repair_view.h"

void RepairView::OnFail(const Rip* failures, int32_t code) {
  PageArgs args;
  args.push_back(DecimalText(code));
  for (const nstl::wstring& arg : RipPageForm(failures)) args.push_back(arg);
  Call(L"Repair.OnFail", args);
}
