#pragma once
// What the initial check asks of the update server about a patch set already on disk (the
// command document "patching.cmd"): does it lead from the installed version along the
// server's patch history, so that it may be applied without a new download? One Request, and
// exactly one of the four events, fired inside Poll on the user-interface thread.
//
// By default the set is read with LoadMultiPatch and checked by the update server's checking
// client; tests plug in their own through SetPendingPatchCheckFactory. Without a factory no
// pending set can be confirmed, and the initial check treats every pending document as one
// that does not apply.

#include <cstdint>

#include "basic/refcount.h"
#include "launcher/params/server_address.h"
#include "launcher/transfer/servers/checking_server.h"
#include "nstl/string.h"

namespace InitialCheck {

// The checking client of the update server answers exactly this question.
using IPendingPatchCheck = ::ICheckingServer;

// Reads the patch set of `commandFile` and makes the client that checks it against the update
// server for `installedVersion`; null when the file holds no patch set or the client cannot be
// made.
using PendingPatchCheckFactory = Strong<IPendingPatchCheck> (*)(
    const ServerAddress& server, const nstl::wstring& installedVersion,
    const nstl::wstring& commandFile);

// The default: LoadMultiPatch, then CreateCheckingServer.
Strong<IPendingPatchCheck> CheckPendingPatchWithServer(const ServerAddress& server,
                                                       const nstl::wstring& installedVersion,
                                                       const nstl::wstring& commandFile);

// Returns the factory it replaces; null removes it.
PendingPatchCheckFactory SetPendingPatchCheckFactory(PendingPatchCheckFactory factory);
// Through the installed factory; null without one.
Strong<IPendingPatchCheck> CreatePendingPatchCheck(const ServerAddress& server,
                                                   const nstl::wstring& installedVersion,
                                                   const nstl::wstring& commandFile);

}  // namespace InitialCheck
