#pragma once
// The patch application: puts the set's "SyncVersion.exe" into the launcher's folder, writes
// the set as "patching.cmd" into the patches folder and ends the main window, so that start-up
// runs the program on the document. Everything happens inside Run.

#include "launcher/flow/core/abstract_functor.h"
#include "launcher/flow/patchapply/patches_apply_view.h"
#include "launcher/flow/patchdownload/cumulative_patch.h"
#include "launcher/params/app_params.h"

class IPatchesApplyFunctor : public AbstractFunctor::IAbstractFunctor {
 protected:
  ~IPatchesApplyFunctor() override = default;
};

class PatchesApplyFunctor final : public IPatchesApplyFunctor {
 public:
  PatchesApplyFunctor(Strong<IPatchesApplyView> view, Strong<AppParams> params,
                      Strong<CumulativePatch> list)
      : view_(std::move(view)), params_(std::move(params)), list_(std::move(list)) {}

  // The argument is not used. True once the window is ending with the document's path; false
  // after "Launcher.OnAccessRightsError". The flow's root is released inside a successful call.
  bool Run(const wchar_t* arg = nullptr) override;

 private:
  ~PatchesApplyFunctor() override = default;
  // True once the whole document is on disk and the view has been told.
  bool WritePatchingCommand(MultiPatch* list);
  // Notes on disk what is handed to the patch program (PatchHandover).
  void NoteHandover(const MultiPatch& list);

  Strong<IPatchesApplyView> view_;
  Strong<AppParams> params_;
  Strong<CumulativePatch> list_;
};

// Null when the view or the list is null.
Strong<PatchesApplyFunctor> CreatePatchesApplyFunctor(IPatchesApplyView* view, AppParams* params,
                                                      CumulativePatch* list);

// Removes the first data file of `patch` named "<name>_1.patch" (the first part of a split
// patch, which a progressive install only needs for a full update); further ones stay.
void DropFirstPartFiles(PatchFileInfo* patch);

// Copies the program `from` over `to` (a temporary file beside `to`, renamed over it) and
// makes it executable. False when any step fails; `to` is then unchanged.
bool CopyProgram(const nstl::wstring& from, const nstl::wstring& to);

// Joins a folder and a name: a '/' between them unless the folder is empty or ends with '/'
// or ':', or the name begins with a separator; every '\' of the name becomes '/'.
nstl::wstring JoinFolder(const nstl::wstring& folder, const nstl::wstring& name);
