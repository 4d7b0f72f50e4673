/*
 * Each event of a run view becomes a page call named by the module plus the event, such as
 * "SysLVInstall.OnReady"; a state code is passed as decimal text.
 */
#include "launcher/flow/syslv/run/sys_lv_run_view.h"

namespace SysLVRun {

nstl::wstring PortalRunViewBase::Name(const wchar_t* event) const {
  nstl::wstring name(module_);
  name += event;
  return name;
}

void PortalRunViewBase::OnReady() { Call(Name(L".OnReady").c_str()); }

void PortalRunViewBase::OnStarted() { Call(Name(L".OnStart").c_str()); }

void PortalRunViewBase::OnStartStateError(int32_t stateCode) {
  Call(Name(L".OnStartStateError").c_str(), {DecimalText(static_cast<uint32_t>(stateCode))});
}

}  // namespace SysLVRun
