/*
 * Creates the SysLV client through NewOrNull and returns it as the generic server interface.
 */
#include "launcher/transfer/servers/http_sys_lv_client.h"

namespace SysLVServer {

Strong<AbstractServer::IAbstractServer> CreateHttpSysLVClient(const ServerAddress& address) {
  return NewOrNull<HttpSysLVClient>(address);
}

}  // namespace SysLVServer
