/*
 * Creates an HttpLauncherClient for the address as an IAbstractServer; a failed allocation leaves
 * it holding null, not an exception.
 */
#include "launcher/transfer/http_launcher_client.h"

#include <new>

namespace LauncherServer {

Strong<AbstractServer::IAbstractServer> CreateHttpLauncherClient(const ServerAddress& address) {
  return Strong<AbstractServer::IAbstractServer>(new (std::nothrow) HttpLauncherClient(address));
}

}  // namespace LauncherServer
