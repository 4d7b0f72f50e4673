/*
 * Registers the three portal page commands with the SysLVState builders. Each builder replaces the
 * state's child with a new leaf step that owns its functor, then answers with that functor's Run.
 * The install builder takes the installer path from the download step before releasing it.
 */
#include "launcher/flow/syslv/sys_lv_builders.h"

#include "launcher/flow/main/containers.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/flow/syslv/download/sys_lv_download_state.h"
#include "launcher/flow/syslv/install/sys_lv_install_functor.h"
#include "launcher/flow/syslv/install/sys_lv_install_view.h"
#include "launcher/flow/syslv/run/sys_lv_run_functor.h"
#include "launcher/flow/syslv/run/sys_lv_run_state.h"
#include "launcher/flow/syslv/run/sys_lv_run_view.h"

namespace Portal {

namespace {

// Registration during static initialisation ties each page command to its builder.
const StepBuilders<SysLVState>::Registration kRun(PageCommand::kRunSysLV, &BuildRun);
const StepBuilders<SysLVState>::Registration kDownload(PageCommand::kDownloadSysLV, &BuildDownload);
const StepBuilders<SysLVState>::Registration kInstall(PageCommand::kInstallSysLV, &BuildInstall);

// Keeps the step and starts it; the start's answer is the command's.
bool Adopt(SysLVState& site, Strong<Running::RunFunctorBase> functor, const wchar_t* arg) {
  // The child is set before Run, so the step owns the functor by the time its timer starts.
  Strong<SysLVRun::SysLVRunState> state(new SysLVRun::SysLVRunState(functor));
  site.SetChild(state.Get());
  return functor->Run(arg);
}

}  // namespace

bool BuildRun(SysLVState& site, int id, const wchar_t* arg) {
  // Releasing the old child first ends any running step before a new view and timer are made.
  site.SetChild(nullptr);
  Strong<SysLVRun::SysLVRunView> view(new SysLVRun::SysLVRunView(site.GetWindow()));
  Strong<SysLVRun::SysLVRunFunctor> functor = SysLVRun::CreateLVRunFunctor(view);
  if (!functor) return false;
  return Adopt(site, functor, arg);
}

bool BuildDownload(SysLVState& site, int id, const wchar_t* arg) {
  site.SetChild(nullptr);
  Strong<SysLVDownload::SysLVDownloadFunctorBase> functor =
      SysLVDownload::CreateSysLVDownloadFunctor(SysLVDownload::DownloadAddress(), site.GetWindow());
  if (!functor) return false;
  Strong<SysLVDownload::SysLVDownloadState> state(new SysLVDownload::SysLVDownloadState(functor));
  site.SetChild(state.Get());
  // The address names the file itself.
  return functor->Run(L"");
}

bool BuildInstall(SysLVState& site, int id, const wchar_t* arg) {
  auto* download =
      dynamic_cast<SysLVDownload::SysLVDownloadState*>(site.FindState(StateId::kSysLVDownload));
  if (!download) return false;
  nstl::wstring installerPath;
  // Without a download functor the path stays empty, and the install functor reports the installer
  // as missing.
  if (download->GetFunctor()) download->GetFunctor()->GetFilePath(&installerPath);
  // The download's release closes its file before the installer runs.
  site.SetChild(nullptr);
  Strong<SysLVInstall::SysLVInstallView> view(new SysLVInstall::SysLVInstallView(site.GetWindow()));
  Strong<SysLVInstall::SysLVInstallFunctor> functor =
      SysLVInstall::CreateSysLVInstallFunctor(view, installerPath);
  if (!functor) return false;
  return Adopt(site, functor, L"");
}

}  // namespace Portal
