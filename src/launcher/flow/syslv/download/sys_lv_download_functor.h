#pragma once
// Downloads the portal client's installer into "-gup-" below the game root. The client's
// events queue codes; the view's timer delivers them one per tick, progress at once and
// anything else no sooner than 500 ms after the previous delivery.

#include <cstdint>
#include <cstdio>
#include <deque>

#include "launcher/flow/core/http_handler_functor.h"
#include "launcher/params/server_address.h"
#include "launcher/transfer/files/disk_space.h"
#include "nstl/string.h"

namespace SysLVDownload {

class SysLVDownloadFunctorBase : public HttpHandler::HttpHandlerFunctorBase {
 public:
  // The installer's path once it has been downloaded whole; empty before that and after a
  // failed download, so that nothing half-written is ever run.
  virtual void GetFilePath(nstl::wstring* path) const { *path = completed_ ? filePath_ : L""; }

 protected:
  using HttpHandlerFunctorBase::HttpHandlerFunctorBase;
  ~SysLVDownloadFunctorBase() override = default;

  nstl::wstring filePath_;
  bool completed_ = false;
};

class SysLVDownloadFunctor final : public SysLVDownloadFunctorBase {
 public:
  // Event codes.
  static constexpr uint32_t kComplete = 1;
  static constexpr uint32_t kProgress = 2;
  static constexpr uint32_t kNoDiskSpace = 3;
  static constexpr uint32_t kCannotWrite = 4;
  static constexpr uint32_t kNetworkError = 5;
  static constexpr uint32_t kHttpError = 6;

  // The size shown until the answer gives one, and the room a failed write asks for.
  static constexpr uint32_t kAssumedSize = 4194304;
  // An installer is a few megabytes; an answer beyond this is not one (network error 3).
  static constexpr uint32_t kMaxInstallerBytes = 512u * 1024 * 1024;
  static constexpr uint32_t kReportGapMs = 500;

  SysLVDownloadFunctor(Strong<AbstractServer::IAbstractServer> client,
                       Strong<HttpHandler::IHttpHandlerView> view);

  // Requests `name` (below the address's path prefix) into the installer's file. True and
  // nothing more without a client or with the timer running. False, with
  // "Launcher.OnAccessRightsError" on the page, when the folder or file cannot be made; false
  // when the request cannot start. "SysLVDownload.OnStart" once it has.
  bool Run(const wchar_t* name) override;

 private:
  ~SysLVDownloadFunctor() override;

  bool PrepareFile(nstl::wstring* folder);
  bool OnHeaders(HttpHeadersArg headers);
  bool OnData(HttpBodyArg body) override;
  bool OnComplete(HttpBodyArg body) override;
  bool OnNetworkError(int32_t code) override;
  bool OnHttpError(int32_t code) override;
  void OnTimer(int64_t elapsedMs) override;
  int32_t ResultCode() const override { return 0; }
  void OnResult(int32_t result) override {}

  // Writes one piece; on failure queues 3 or 4 in place of everything queued, or 5 (network
  // error 3) behind it for an answer longer than announced or than an installer can be.
  bool Write(const uint8_t* data, uint32_t size);
  void Fail(uint32_t code);
  void FailAnswer();
  void Queue(uint32_t code) { events_.push_back(code); }
  void CloseFile();

  Strong<AbstractServer::IAbstractServer> headerSource_;
  Strong<HttpHandler::IHttpHandlerView> view_;
  Strong<IDiskSpaceChecker> diskSpace_;
  uint32_t expectedSize_ = kAssumedSize;
  bool sizeKnown_ = false;
  uint32_t received_ = 0;
  uint32_t speed_ = 0;
  int64_t lastTick_;
  FILE* file_ = nullptr;
  std::deque<uint32_t> events_;
  int32_t networkCode_ = 1;
  int32_t httpCode_ = 0;
  int64_t sinceLast_ = 0;
  bool polling_ = true;
  bool failed_ = false;  // nothing more is written
};

// Where the installer comes from: string 177 as the host, string 178 followed by string 179 as
// the path, port 80, 30 s without traffic, connection kind 2.
ServerAddress DownloadAddress();
// Tests point the download at their own server; null restores the built-in address.
void SetDownloadAddressOverride(const ServerAddress* address);

// The view and the client on `address`, and the functor over them; null without a client.
Strong<SysLVDownloadFunctorBase> CreateSysLVDownloadFunctor(const ServerAddress& address,
                                                            IMainWindow* window);

}  // namespace SysLVDownload
