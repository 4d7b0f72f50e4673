/*
 * Keeps one process-wide factory for the pending-patch check. It starts as
 * CheckPendingPatchWithServer; SetPendingPatchCheckFactory swaps it and returns the old one, and
 * CreatePendingPatchCheck calls whichever factory is installed at the moment of the call.
 */
#include "launcher/flow/initialcheck/pending_patch_check.h"

#include "launcher/transfer/documents/multi_patch.h"

namespace InitialCheck {

namespace {

PendingPatchCheckFactory& Factory() {
  // A function-local static is set on first use, so the default is in place even when another
  // file's static initialisation calls in first.
  static PendingPatchCheckFactory factory = &CheckPendingPatchWithServer;
  return factory;
}

}  // namespace

Strong<IPendingPatchCheck> CheckPendingPatchWithServer(const ServerAddress& server,
                                                       const nstl::wstring& installedVersion,
                                                       const nstl::wstring& commandFile) {
  Strong<MultiPatch> set = LoadMultiPatch(commandFile);
  // A command file that yields no patch set makes no client, and no server is asked.
  if (!set) return nullptr;
  return CreateCheckingServer(server, installedVersion, set.Get());
}

PendingPatchCheckFactory SetPendingPatchCheckFactory(PendingPatchCheckFactory factory) {
  PendingPatchCheckFactory previous = Factory();
  Factory() = factory;
  return previous;
}

Strong<IPendingPatchCheck> CreatePendingPatchCheck(const ServerAddress& server,
                                                   const nstl::wstring& installedVersion,
                                                   const nstl::wstring& commandFile) {
  PendingPatchCheckFactory factory = Factory();
  return factory ? factory(server, installedVersion, commandFile) : nullptr;
}

}  // namespace InitialCheck
