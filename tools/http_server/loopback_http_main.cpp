// Serves a folder on 127.0.0.1 until interrupted, for the demo and for trying clients by hand:
//   loopback_http_server <folder> [port]
// Prints the port it listens on (a free one when no port or 0 is given) on its own line.

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "http_server/loopback_http_server.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <folder> [port]\n", argv[0]);
    return 2;
  }
  unsigned long port = 0;
  if (argc == 3) {
    char* end = nullptr;
    port = std::strtoul(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || port > 65535) {
      std::fprintf(stderr, "bad port: %s\n", argv[2]);
      return 2;
    }
  }
  // Blocked before the server's thread starts, so only sigwait below takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  LoopbackHttpServer server;
  if (!server.Start(argv[1], static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%lu\n", port);
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(server.Port()));
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop_signals, &received);
  server.Stop();
  return 0;
}
