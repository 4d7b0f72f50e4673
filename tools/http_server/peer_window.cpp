/*
 * Finds the client-to-server socket in the kernel's TCP table and reports its receive queue, the
 * bytes not yet read.
 */
#include "http_server/peer_window.h"

#include <cstdio>
#include <cstring>

bool ClientUnread(uint16_t clientPort, uint16_t serverPort, uint64_t* unread) {
  FILE* table = std::fopen("/proc/net/tcp", "re");
  if (!table) return false;
  // "sl local rem st tx_queue:rx_queue ...", addresses as hexadecimal "0100007F:PORT".
  char local[32];
  char remote[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", clientPort);
  // Ports are four uppercase hex digits: port 8080 becomes "0100007F:1F90".
  std::snprintf(remote, sizeof remote, "0100007F:%04X", serverPort);
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, table)) {
    char slot[16], here[64], there[64], state[8];
    unsigned long long tx = 0, rx = 0;
    // The header line has no hex queue pair, so it fails here and is skipped.
    if (std::sscanf(line, "%15s %63s %63s %7s %llx:%llx", slot, here, there, state, &tx, &rx) !=
        6) {
      continue;
    }
    if (std::strcmp(here, local) != 0 || std::strcmp(there, remote) != 0) continue;
    *unread = rx;
    found = true;
  }
  std::fclose(table);
  return found;
}
