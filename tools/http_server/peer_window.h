#pragma once
// What the client of a loopback connection has received but not read yet, from the system's
// table of TCP sockets: a server on this machine can see its client's socket there.

#include <cstdint>

// The receive queue of the socket 127.0.0.1:`clientPort` connected to 127.0.0.1:`serverPort`;
// false when the table has no such socket.
bool ClientUnread(uint16_t clientPort, uint16_t serverPort, uint64_t* unread);
