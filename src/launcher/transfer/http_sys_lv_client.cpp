/*
 * Creates an HttpSysLVClient for the address as an IAbstractServer; a failed allocation holds null
 * instead of throwing.
 */
#include "launcher/transfer/http_sys_lv_client.h"

#include <new>

namespace SysLVServer {

Strong<AbstractServer::IAbstractServer> CreateHttpSysLVClient(const ServerAddress& address) {
  return Strong<AbstractServer::IAbstractServer>(new (std::nothrow) HttpSysLVClient(address));
}

}  // namespace SysLVServer
