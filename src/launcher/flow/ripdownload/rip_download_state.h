#pragma once
// The repair-download step (command 600 in the repair container; the game step builds it for
// its full-image install too). It takes no command.

#include "launcher/flow/core/state.h"
#include "launcher/flow/main/containers.h"
#include "launcher/flow/main/game_state.h"
#include "launcher/flow/ripdownload/rip_download_functor.h"

class RipDownloadState final : public LeafState<RipDownloadFunctor> {
 public:
  explicit RipDownloadState(Strong<RipDownloadFunctor> functor)
      : LeafState(std::move(functor), StateId::kRipDownload) {}

 private:
  ~RipDownloadState() override = default;
};

// The finished download of `state` (a repair download's state); null for any other state or
// before the download has finished.
RipPatch* RipResultOf(IState* state);

// The download of the container's failures from what the repair request brought.
bool BuildRipDownload(VersionRepairState& site, int id, const wchar_t* arg);

// The game step's full-image download (command 600): the files of `list` from the image that
// `request` (a repair request's state) brought, into `subfolder` of the patches folder, built
// into the step's child and started. `imageFolder` receives the folder the files go to.
bool BuildGameRipDownload(GameState& site, Rip* list, IState* request,
                          const nstl::wstring& subfolder, nstl::wstring* imageFolder);
