#pragma once
// The client of the portal client's download.

#include "basic/refcount.h"
#include "launcher/params/server_address.h"
#include "launcher/transfer/servers/abstract_server.h"

namespace SysLVServer {

class HttpSysLVClient final : public AbstractServer::AbstractServerBase {
 public:
  explicit HttpSysLVClient(const ServerAddress& address) : AbstractServerBase(address) {}

 protected:
  ~HttpSysLVClient() override = default;
};

// Null when memory runs out.
Strong<AbstractServer::IAbstractServer> CreateHttpSysLVClient(const ServerAddress& address);

}  // namespace SysLVServer
