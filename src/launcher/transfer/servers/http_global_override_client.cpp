/*
 * Creates the settings-override client through NewOrNull and returns it as the generic server
 * interface.
 */
#include "launcher/transfer/servers/http_global_override_client.h"

namespace GOverrideServer {

Strong<AbstractServer::IAbstractServer> CreateHttpGlobalOverrideClient(
    const ServerAddress& address) {
  return NewOrNull<HttpGlobalOverrideClient>(address);
}

}  // namespace GOverrideServer
