#pragma once
// The repair-download step (command 600 in the repair container; the game step builds it for
// its full-image install too). It takes no command.

#include "launcher/flow/core/state.h"
#include "launcher/flow/main/containers.h"
#include "launcher/flow/repairdownload/rip_download_functor.h"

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
