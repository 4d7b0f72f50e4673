/*
 * Each notice calls the page function of the same name under "LauncherUpdate". The locked-files
 * notice passes every path as its own argument, in the order given.
 */
#include "launcher/flow/launcherupdate/install/launcher_update_view.h"

void LauncherUpdateView::OnNoNeedUpdate() { Call(L"LauncherUpdate.OnNoNeedUpdate"); }

void LauncherUpdateView::OnDeleteTempDir() { Call(L"LauncherUpdate.OnDeleteTempDir"); }

void LauncherUpdateView::OnNeedUpdate() { Call(L"LauncherUpdate.OnNeedUpdate"); }

void LauncherUpdateView::OnUpdated() { Call(L"LauncherUpdate.OnUpdated"); }

void LauncherUpdateView::OnNotUpdated() { Call(L"LauncherUpdate.OnNotUpdated"); }

void LauncherUpdateView::OnLockedFiles(const nstl::vector<nstl::wstring>& paths) {
  PageArgs args;
  for (const nstl::wstring& path : paths) args.push_back(path);
  Call(L"LauncherUpdate.OnLockedFiles", args);
}
