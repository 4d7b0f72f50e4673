// Serves a folder on 127.0.0.1 until interrupted, for the demo, the end-to-end test and for
// trying clients by hand:
//   loopback_http_server <folder> [port] [--log <file>] [--line <KiB/s>]
// Prints the port it listens on (a free one when no port or 0 is given) on its own line. With
// --log, the file holds one line per request received so far ("GET /path" and, for a range
// request, " bytes=a-b"), in the order of the connections, rewritten as requests arrive. With
// --line, everything it sends goes out at that rate at most, as through a slow line.

#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "http_server/loopback_http_server.h"

namespace {

// "GET /path" and " bytes=a-b" of every request head in `bytes`.
void AppendRequests(const std::string& bytes, std::string* out) {
  size_t at = 0;
  while (true) {
    const size_t end = bytes.find("\r\n\r\n", at);
    if (end == std::string::npos) return;
    const std::string head = bytes.substr(at, end - at);
    out->append(head.substr(0, head.find(' ', head.find(' ') + 1)));
    const size_t range = head.find("\r\nRange: ");
    if (range != std::string::npos) {
      const size_t value = range + 9;
      out->append(" ").append(head.substr(value, head.find("\r\n", value) - value));
    }
    out->append("\n");
    at = end + 4;
  }
}

void WriteLog(const LoopbackHttpServer& server, const std::string& path, std::string* last) {
  std::string text;
  for (const std::string& connection : server.Received()) AppendRequests(connection, &text);
  if (text == *last) return;
  *last = text;
  const std::string temporary = path + ".part";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return;
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) == 0 && ok) std::rename(temporary.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> args;
  const char* logPath = nullptr;
  unsigned long lineKiB = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
      logPath = argv[++i];
    } else if (std::strcmp(argv[i], "--line") == 0 && i + 1 < argc) {
      char* end = nullptr;
      lineKiB = std::strtoul(argv[++i], &end, 10);
      if (*argv[i] == '\0' || *end != '\0' || lineKiB > 16UL * 1024 * 1024) {
        std::fprintf(stderr, "bad line rate: %s\n", argv[i]);
        return 2;
      }
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.empty() || args.size() > 2) {
    std::fprintf(stderr, "usage: %s <folder> [port] [--log <file>] [--line <KiB/s>]\n", argv[0]);
    return 2;
  }
  unsigned long port = 0;
  if (args.size() == 2) {
    char* end = nullptr;
    port = std::strtoul(args[1], &end, 10);
    if (*args[1] == '\0' || *end != '\0' || port > 65535) {
      std::fprintf(stderr, "bad port: %s\n", args[1]);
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
  if (!server.Start(args[0], static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%lu\n", port);
    return 1;
  }
  server.SetLineRate(static_cast<uint64_t>(lineKiB) * 1024);
  std::printf("%u\n", static_cast<unsigned>(server.Port()));
  std::fflush(stdout);
  if (logPath) {
    std::string last;
    const timespec period = {0, 100 * 1000 * 1000};
    while (sigtimedwait(&stop_signals, nullptr, &period) < 0) WriteLog(server, logPath, &last);
    WriteLog(server, logPath, &last);
  } else {
    int received = 0;
    sigwait(&stop_signals, &received);
  }
  server.Stop();
  return 0;
}
