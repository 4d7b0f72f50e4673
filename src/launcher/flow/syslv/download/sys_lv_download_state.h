#pragma once
// The leaf of the installer's download (state id 41234), which the install step finds to take
// the downloaded file.

#include "launcher/flow/core/state.h"
#include "launcher/flow/syslv/download/sys_lv_download_functor.h"

namespace SysLVDownload {

class SysLVDownloadState final : public LeafState<SysLVDownloadFunctorBase> {
 public:
  explicit SysLVDownloadState(Strong<SysLVDownloadFunctorBase> functor)
      : LeafState(std::move(functor), StateId::kSysLVDownload) {}

 private:
  ~SysLVDownloadState() override = default;
};

}  // namespace SysLVDownload
