/*
 * Runs the first update check. An unfinished repair, or an update the patch program left
 * uninstalled, is reported to the page and ends the check. Otherwise a pending-patch client is
 * made for the command file, its four events are connected here, and a step timer sends the
 * request and then polls. Each answer path stops the timer and disconnects before telling the
 * view, and a negative answer deletes the command file.
 */
#include "launcher/flow/initialcheck/initial_check_functor.h"

#include <unistd.h>

#include <cerrno>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "launcher/flow/core/repair_mark.h"
#include "launcher/flow/core/state.h"
#include "launcher/flow/patchapply/patch_handover.h"
#include "launcher/params/string_table.h"
#include "nstl/diag.h"

namespace {

constexpr uint32_t kCommandFileNameId = 139;

nstl::wstring JoinPath(const nstl::wstring& folder, const nstl::wstring& name) {
  nstl::wstring path = folder;
  // A separator is added only when the folder is non-empty and does not already end in one; an
  // empty folder gives the bare name.
  if (!path.empty() && !PathUtil::IsSeparator(path[path.size() - 1])) path += L'/';
  return path + name;
}

}  // namespace

InitialCheckFunctor::InitialCheckFunctor(Strong<InitialCheckView> view, Strong<AppParams> params,
                                         Strong<Game::IGameVersion> game)
    : view_(std::move(view)), params_(std::move(params)), game_(std::move(game)) {
  if (params_) commandFile_ = JoinPath(params_->patchesDir, LoadResString(kCommandFileNameId));
}

// The client's events point at this object, so they are disconnected before it is destroyed.
InitialCheckFunctor::~InitialCheckFunctor() { Unsubscribe(); }

bool InitialCheckFunctor::Run() {
  // Before anything else: a patch set must not go onto files a repair left half mended.
  if (view_ && params_ && RepairMark::IsSet(params_->patchesDir)) {
    DIAG_WARNF("a repair began and did not end (%s is there): every file is to be checked",
               RepairMark::PathIn(params_->patchesDir).c_str());
    view_->OnRepairUnfinished();
    return true;
  }
  if (TellsUninstalledUpdate()) return true;
  // A check that cannot start counts as a negative answer: the command file is deleted and the
  // update goes on.
  if (!StartCheck()) OnNo();
  return true;
}

bool InitialCheckFunctor::TellsUninstalledUpdate() {
  PatchHandover::Note note;
  if (!view_ || !params_ || !game_ || !PatchHandover::Take(params_->patchesDir, &note)) {
    return false;
  }
  const nstl::string installed = StrProc::Narrow(game_->GetVersion());
  // Only a note judged as not installed is reported; any other outcome falls through to the normal
  // check.
  if (PatchHandover::Judge(note, installed) != PatchHandover::Outcome::kNotInstalled) return false;
  const nstl::string reason = PatchHandover::ReasonIn(
      PatchHandover::TextSince(PatchHandover::PatchLogPath(params_->gameRoot), note.logOffset));
  if (reason.empty()) {
    DIAG_WARNF(
        "the update to %s was not installed: the game is still at %s, and the patch "
        "program wrote no reason to its log",
        note.to.c_str(), installed.c_str());
  } else {
    DIAG_WARNF(
        "the update to %s was not installed: the game is still at %s; the patch program "
        "says: %s",
        note.to.c_str(), installed.c_str(), reason.c_str());
  }
  view_->OnInstallFailed(StrProc::Wide(note.to), StrProc::Wide(reason));
  return true;
}

bool InitialCheckFunctor::StartCheck() {
  // A held timer or an existing client means a check is already under way, so a second start is
  // refused.
  if (!view_ || !params_ || !game_ || timer_.IsHeld() || client_ || commandFile_.empty()) {
    return false;
  }
  if (!PathUtil::FileExistsA(StrProc::Narrow(commandFile_))) return false;
  Strong<InitialCheck::IPendingPatchCheck> client =
      InitialCheck::CreatePendingPatchCheck(params_->server, game_->GetVersion(), commandFile_);
  if (!client) return false;
  client_ = client;
  client->OkEvent.Connect<&InitialCheckFunctor::OnApply>(this);
  client->FailEvent.Connect<&InitialCheckFunctor::OnNo>(this);
  client->NetworkErrorEvent.Connect<&InitialCheckFunctor::OnNoWithCode>(this);
  client->HttpErrorEvent.Connect<&InitialCheckFunctor::OnNoWithCode>(this);
  // The request is sent from the timer's start callback. If the timer cannot start, the client
  // stays connected until OnNo, called by Run, unsubscribes it.
  if (!timer_.Start<&InitialCheckFunctor::OnTimer>(view_.Get(), this, 10,
                                                   [&] { return client->Request(); })) {
    return false;
  }
  view_->OnCheckRequest();
  return true;
}

bool InitialCheckFunctor::OnTimer(int64_t elapsedMs) {
  // The answer may end the window, which releases the step that owns this functor.
  Strong<InitialCheckFunctor> keep = KeepAlive(this);
  if (!client_) {
    timer_.Stop();
    return true;
  }
  // A local reference keeps the client alive through Poll even if a handler clears client_
  // meanwhile.
  Strong<InitialCheck::IPendingPatchCheck> client = client_;
  if (!client->Poll(elapsedMs)) timer_.Stop();
  return true;
}

bool InitialCheckFunctor::OnApply() {
  Strong<InitialCheckFunctor> keep = KeepAlive(this);
  // The timer is stopped and the events disconnected before the view is called, so nothing from
  // the client reaches this functor once the window begins to end.
  timer_.Stop();
  Unsubscribe();
  // The view is copied to a local so it stays alive through the call even if the step is released
  // inside it.
  if (Strong<InitialCheckView> view = view_) view->ApplyPending(commandFile_);
  return true;
}

bool InitialCheckFunctor::OnNoWithCode(int32_t code) {
  DIAG_WARNF("the pending patch set could not be checked: %d", code);
  return OnNo();
}

bool InitialCheckFunctor::OnNo() {
  Strong<InitialCheckFunctor> keep = KeepAlive(this);
  timer_.Stop();
  Unsubscribe();
  // The set is not applied, so it must not be found again by the next check.
  if (!commandFile_.empty() && unlink(StrProc::Narrow(commandFile_).c_str()) != 0 &&
      errno != ENOENT) {
    DIAG_WARNF("cannot delete the patch command file: errno %d", errno);
  }
  if (Strong<InitialCheckView> view = view_) view->OnReadyToUpdate();
  return true;
}

void InitialCheckFunctor::Unsubscribe() {
  if (!client_) return;
  Strong<InitialCheck::IPendingPatchCheck> client = std::move(client_);
  client->OkEvent.Disconnect(this);
  client->FailEvent.Disconnect(this);
  client->NetworkErrorEvent.Disconnect(this);
  client->HttpErrorEvent.Disconnect(this);
}
