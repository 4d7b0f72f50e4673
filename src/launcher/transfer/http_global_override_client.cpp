/*
 * Creates an HttpGlobalOverrideClient for the address, returned as an IAbstractServer; a failed
 * allocation leaves it holding null instead of throwing.
 */
#include "launcher/transfer/http_global_override_client.h"

#include <new>

namespace GOverrideServer {

Strong<AbstractServer::IAbstractServer> CreateHttpGlobalOverrideClient(
    const ServerAddress& address) {
  return Strong<AbstractServer::IAbstractServer>(new (std::nothrow)
                                                     HttpGlobalOverrideClient(address));
}

}  // namespace GOverrideServer
