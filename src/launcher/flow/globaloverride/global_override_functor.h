#pragma once
// Fetches the override document from the update server, applies it when it arrives and tells
// the page once the request has ended, whatever its outcome.

#include <cstdint>

#include "basic/refcount.h"
#include "launcher/flow/core/http_handler_functor.h"
#include "launcher/flow/globaloverride/global_override_view.h"
#include "launcher/transfer/servers/abstract_server.h"

namespace GOverride {

class GlobalOverrideFunctor final : public HttpHandler::HttpHandlerFunctorBase {
 public:
  static constexpr int32_t kRunning = 0;
  static constexpr int32_t kApplied = 1;
  static constexpr int32_t kFailed = 2;

  GlobalOverrideFunctor(Strong<AbstractServer::IAbstractServer> client,
                        Strong<GlobalOverrideView> view)
      : HttpHandlerFunctorBase(std::move(client), Strong<IView>(view.Get())) {}

  int32_t Result() const { return result_; }

 protected:
  ~GlobalOverrideFunctor() override = default;

  bool OnComplete(HttpBodyArg body) override;
  bool OnNetworkError(int32_t code) override;
  bool OnHttpError(int32_t code) override;
  int32_t ResultCode() const override { return result_; }
  void OnResult(int32_t result) override;

 private:
  int32_t result_ = kRunning;
};

}  // namespace GOverride
