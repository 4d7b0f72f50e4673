#pragma once
// The update server's client for the launcher's own update.

#include "basic/refcount.h"
#include "launcher/params/server_address.h"
#include "launcher/transfer/http/document_limits.h"
#include "launcher/transfer/servers/abstract_server.h"

namespace LauncherServer {

class HttpLauncherClient final : public AbstractServer::AbstractServerBase {
 public:
  explicit HttpLauncherClient(const ServerAddress& address) : AbstractServerBase(address) {
    client_.LimitDocument(DocumentLimits::kTorrent);  // "Launcher.torrent"
  }

 protected:
  ~HttpLauncherClient() override = default;
};

// Null when memory runs out.
Strong<AbstractServer::IAbstractServer> CreateHttpLauncherClient(const ServerAddress& address);

}  // namespace LauncherServer
