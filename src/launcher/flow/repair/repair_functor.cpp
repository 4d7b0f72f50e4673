#include "launcher/flow/repair/repair_functor.h"

#include <unistd.h>

#include "basic/str_proc.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/core/repair_mark.h"
#include "launcher/flow/core/state.h"
#include "nstl/diag.h"

namespace {

// What a progressive download left for the portal client and the packs, relative to the
// launcher's folder.
constexpr const char* kPacksList = "../data/Packs/main.xml";
constexpr const char* kPortalSettings = "./LudovaneLight/LudovaneLight@Ludovane.ini";

}  // namespace

RepairFunctor::RepairFunctor(Strong<RepairView> view, Strong<AppParams> params,
                             Strong<RipPatch> patch)
    : view_(std::move(view)), params_(std::move(params)), patch_(std::move(patch)) {
  if (params_) root_ = params_->gameRoot;
}

RepairFunctor::~RepairFunctor() {
  // A worker waiting on the page gives up the file and finds itself stopped.
  question_.Close();
  if (worker_) worker_->SetPaused(true);
  worker_.Reset();
}

bool RepairFunctor::Run() {
  if (worker_ || timer_.IsHeld() || !view_) return false;
  if (!timer_.Create<&RepairFunctor::OnTimer>(view_.Get(), this)) return false;
  clearPartialDownload_ = *GetSettingsModeFlag() != 0 && *GetMinimumCheckFlag() == 0;
  Strong<RepairThread> worker(new RepairThread(this, patch_.Get(), &question_));
  bool started = worker->Start();
  // The page may answer by replacing this step, which releases the functor.
  Strong<RepairFunctor> keep = KeepAlive(this);
  if (!started) {
    timer_.Stop();
    view_->OnApply();
    // No repair can run: the page hears that it failed, with every file still damaged,
    // instead of waiting for good.
    view_->OnFail(patch_ ? patch_->failures.Get() : nullptr, kPageOtherFailure);
    return false;
  }
  worker_ = std::move(worker);
  timer_.Start(kTickMs);
  view_->OnApply();
  return true;
}

void RepairFunctor::Answer(int answer) {
  std::lock_guard<std::mutex> guard(lock_);
  if (kind_ == kQuestion) question_.Answer(answer);
}

void RepairFunctor::AbortLockedFile() { Answer(LockedFileQuestion::kGiveUp); }

void RepairFunctor::RetryLockedFile() { Answer(LockedFileQuestion::kRetry); }

bool RepairFunctor::IsQuestionWaiting() {
  std::lock_guard<std::mutex> guard(lock_);
  return kind_ == kQuestion && question_.IsPosed();
}

void RepairFunctor::OnProgress(uint8_t percent) {
  std::lock_guard<std::mutex> guard(lock_);
  progress_ = percent;
  updated_ = true;
}

void RepairFunctor::OnSuccess() {
  std::lock_guard<std::mutex> guard(lock_);
  kind_ = kSucceeded;
  updated_ = true;
  if (clearPartialDownload_) {
    unlink(kPacksList);
    unlink(kPortalSettings);
  }
}

void RepairFunctor::OnFail(int code) {
  std::lock_guard<std::mutex> guard(lock_);
  failCode_ = code;
  kind_ = kFailed;
  updated_ = true;
}

int RepairFunctor::OnLockedFile(const nstl::wstring& from, const nstl::wstring& to) {
  if (question_.IsPosed()) {
    DIAG_WARN("internal logic error");
    return LockedFileQuestion::kGiveUp;
  }
  // Closed: the step is going away.
  if (!question_.Pose()) return LockedFileQuestion::kGiveUp;
  {
    std::lock_guard<std::mutex> guard(lock_);
    kind_ = kQuestion;
    lockedFrom_ = from;
    lockedTo_ = to;
    updated_ = true;
  }
  int answer = question_.Wait();
  std::lock_guard<std::mutex> guard(lock_);
  kind_ = kProgress;
  return answer;
}

bool RepairFunctor::OnTimer(int64_t elapsedMs) {
  int32_t kind;
  uint8_t progress;
  int32_t failCode;
  nstl::wstring from;
  nstl::wstring to;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!updated_) return true;
    updated_ = false;
    kind = kind_;
    progress = progress_;
    failCode = failCode_;
    from = lockedFrom_;
    to = lockedTo_;
  }
  // The page may answer by replacing this step, which releases the functor.
  Strong<RepairFunctor> keep = KeepAlive(this);
  if (kind == kQuestion) {
    if (!from.empty() && !to.empty()) view_->OnLockedFile(from, to);
    return true;
  }
  view_->OnProgress(progress);
  if (kind == kProgress) return true;
  timer_.Stop();
  // The repair has ended; what it could not mend the page lists now.
  if (params_) RepairMark::Clear(params_->patchesDir);
  // The worker has reported: it no longer touches the records.
  const Rip* failures = patch_ ? patch_->failures.Get() : nullptr;
  if (kind == kSucceeded) {
    LogStillDamaged(failures);
    view_->OnSuccess(failures);
    return true;
  }
  int32_t pageCode = failCode == RepairThread::kGivenUp            ? kPageGivenUp
                     : failCode == RepairThread::kNoDiskSpace      ? kPageNoDiskSpace
                     : failCode == RepairThread::kMissingFromImage ? kPageMissingFromImage
                                                                   : kPageOtherFailure;
  view_->OnFail(failures, pageCode);
  return true;
}

void RepairFunctor::LogStillDamaged(const Rip* failures) {
  if (!failures) return;
  size_t damaged = 0;
  const PathRecord* first = nullptr;
  for (const PathRecord& record : failures->records) {
    if (record.code == 0) continue;
    if (!first) first = &record;
    ++damaged;
  }
  // The page shows these on its failure screen; the log keeps them for whoever reads it later.
  if (first) {
    DIAG_WARNF("the repair ended with %zu file(s) still damaged, the first: %.512s", damaged,
               StrProc::Narrow(first->path).c_str());
  }
}

Strong<RepairFunctor> CreateRepairFunctor(Strong<RepairView> view, AppParams* params,
                                          Strong<RipPatch> patch) {
  if (!view || !patch) return nullptr;
  return Strong<RepairFunctor>(
      new RepairFunctor(std::move(view), Strong<AppParams>(params), std::move(patch)));
}
