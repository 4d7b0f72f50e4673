/*
 * Creates the launcher-update client through NewOrNull and returns it as the generic server
 * interface.
 */
#include "launcher/transfer/servers/http_launcher_client.h"

namespace LauncherServer {

Strong<AbstractServer::IAbstractServer> CreateHttpLauncherClient(const ServerAddress& address) {
  return NewOrNull<HttpLauncherClient>(address);
}

}  // namespace LauncherServer
