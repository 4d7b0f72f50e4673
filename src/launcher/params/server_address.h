#pragma once
// Where the update server is: filled from the configuration at start-up and copied by value
// into every server client.

#include <cstdint>

#include "nstl/string.h"

struct ServerAddress {
  nstl::string host;        // a host name or a dotted address
  nstl::string pathPrefix;  // put in front of every requested name as it stands ("/patch/")
  uint16_t port = 0;
  uint32_t timeout = 0;  // inactivity time-out of every request, in milliseconds
};
