#pragma once
// The update server's client for the settings override document.

#include "basic/refcount.h"
#include "launcher/params/server_address.h"
#include "launcher/transfer/http/document_limits.h"
#include "launcher/transfer/servers/abstract_server.h"

namespace GOverrideServer {

class HttpGlobalOverrideClient final : public AbstractServer::AbstractServerBase {
 public:
  // Most servers publish no override; the launcher then keeps the player's settings.
  explicit HttpGlobalOverrideClient(const ServerAddress& address) : AbstractServerBase(address) {
    client_.SetOptional("settings override (GlobalCFG.xdb)");
    client_.LimitDocument(DocumentLimits::kSettingsOverride);
  }

 protected:
  ~HttpGlobalOverrideClient() override = default;
};

// Null when memory runs out.
Strong<AbstractServer::IAbstractServer> CreateHttpGlobalOverrideClient(
    const ServerAddress& address);

}  // namespace GOverrideServer
