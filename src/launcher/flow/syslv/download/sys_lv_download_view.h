/*
 * Maps the installer download's outcomes to page calls on its own timer; the disk-space and
 * access-rights calls go to shared Launcher handlers rather than SysLVDownload ones.
 */
#pragma once
// The page side of the installer's download (timer id 728).

#include "launcher/flow/core/http_handler_functor.h"

namespace SysLVDownload {

class SysLVDownloadView final : public HttpHandler::IHttpHandlerView {
 public:
  explicit SysLVDownloadView(IMainWindow* window)
      : IHttpHandlerView(window, TimerId::kSysLVDownload) {}

  void OnStart() override { Call(L"SysLVDownload.OnStart"); }
  void OnAbort() override { Call(L"SysLVDownload.OnAbort"); }
  void OnComplete() override { Call(L"SysLVDownload.OnComplete"); }
  void OnDiskSpaceError() override { Call(L"Launcher.OnDiskSpaceError"); }
  void OnAccessRightsError() override { Call(L"Launcher.OnAccessRightsError"); }
  // The code reaches the page as decimal text; the server and logic calls differ only in the
  // handler they name.
  void OnServerError(int32_t code) override {
    Call(L"SysLVDownload.OnServerError", {DecimalText(code)});
  }
  void OnLogicError(int32_t code) override {
    Call(L"SysLVDownload.OnLogicError", {DecimalText(code)});
  }

 private:
  ~SysLVDownloadView() override = default;
};

}  // namespace SysLVDownload
