// Stand-in for the game "OBgame.exe", for tests and the demo. It reports its arguments, working
// folder and the variables "a_login", "a_password" and "LauncherGameMapFile" (to standard output
// and appended to "<game root>/Personal/Logs/obgame-standin.log"), then acts as OBGAME_MODE asks:
//   start (default)  writes 0 into the start word and runs until SIGTERM/SIGINT, or until
//                    OBGAME_RUN_MS milliseconds have passed when that is set; exits 0
//   error:<code>     writes the code into the start word and exits 1; when OBGAME_RUN_MS is
//                    set, only after that many milliseconds or a SIGTERM/SIGINT
//   exit-first       exits 3 without creating the start word
// The start word is the 32-bit word in the file the launcher names in the variable
// "LauncherGameMapFile" (docs/operating.md, "The game"). Once it is written, the line
// "LauncherGameMapFile=<value>" follows on standard output, and "stopped" when a signal ended
// the run. A mode it does not know exits 2; without the variable (not started by a launcher)
// there is no one to report to, and it says so.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "nstl/diag.h"
#include "standin_common/standin_record.h"

namespace {

const char* Env(const char* name) { return std::getenv(name); }

void AddVariable(const char* name, StandIn::Record* record) {
  const char* value = Env(name);
  if (value) {
    record->Add(name, value);
  } else {
    record->AddLine(std::string(name) + " (not set)");
  }
}

// A whole decimal number within [low, high], or false.
bool ParseNumber(const char* text, long long low, long long high, long long* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

// Written beside its name and renamed into place: the launcher sees no file, or the whole word.
bool WriteStartWord(const std::string& path, int32_t value) {
  const std::string part = path + "." + std::to_string(getpid()) + ".part";
  const int fd = open(part.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    DIAG_WARNF("can't create %s: %s", part.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = write(fd, &value, sizeof(value)) == ssize_t(sizeof(value));
  if (!ok) DIAG_WARNF("can't write %s: %s", part.c_str(), std::strerror(errno));
  ok = close(fd) == 0 && ok;
  if (ok && rename(part.c_str(), path.c_str()) != 0) {
    DIAG_WARNF("can't rename %s to %s: %s", part.c_str(), path.c_str(), std::strerror(errno));
    ok = false;
  }
  if (!ok) unlink(part.c_str());
  return ok;
}

// Waits for SIGTERM or SIGINT (blocked since the start), at most `runMs` when it is not negative.
// True when a signal ended the wait.
bool RunUntilStopped(long long runMs, const sigset_t& stopSignals) {
  if (runMs < 0) {
    int signal = 0;
    return sigwait(&stopSignals, &signal) == 0;
  }
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += time_t(runMs / 1000);
  deadline.tv_nsec += long(runMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    ++deadline.tv_sec;
    deadline.tv_nsec -= 1000000000L;
  }
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left =
        (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    if (left <= 0) return false;
    const timespec wait = {time_t(left / 1000000000LL), long(left % 1000000000LL)};
    if (sigtimedwait(&stopSignals, nullptr, &wait) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before anything else, so a stop that comes right after the start report is waited
  // for instead of killing the process.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

  const std::string mode = Env("OBGAME_MODE") ? Env("OBGAME_MODE") : "start";
  const std::string startWord = Env("LauncherGameMapFile") ? Env("LauncherGameMapFile") : "";

  StandIn::Record record;
  record.AddLine("--- OBgame.exe pid " + std::to_string(getpid()) + " parent " +
                 std::to_string(getppid()));
  for (int i = 0; i < argc; ++i) record.Add("arg[" + std::to_string(i) + "]", argv[i]);
  const std::string cwd = StandIn::WorkingFolder();
  const std::string root = StandIn::GameRootOf(cwd);
  record.Add("cwd", cwd);
  AddVariable("a_login", &record);
  AddVariable("a_password", &record);
  AddVariable("LauncherGameMapFile", &record);
  // The launcher's test aids are its own: a game never sees them.
  AddVariable("LAUNCHER_CONTROL", &record);
  AddVariable("LAUNCHER_SCREENSHOT", &record);
  record.Add("mode", mode);
  if (root.empty()) {
    DIAG_WARNF("no game root above the working folder \"%s\"", cwd.c_str());
  } else {
    record.AppendTo(root, "obgame-standin.log");
  }
  std::fputs(record.Text().c_str(), stdout);
  std::fflush(stdout);

  if (mode == "exit-first") return 3;
  long long word = 0;
  if (mode.rfind("error:", 0) == 0) {
    if (!ParseNumber(mode.c_str() + 6, INT32_MIN, INT32_MAX, &word)) {
      DIAG_WARNF("bad error code in OBGAME_MODE \"%s\"", StandIn::Escape(mode).c_str());
      return 2;
    }
  } else if (mode != "start") {
    DIAG_WARNF("unknown OBGAME_MODE \"%s\"", StandIn::Escape(mode).c_str());
    return 2;
  }
  long long runMs = -1;
  const char* runText = Env("OBGAME_RUN_MS");
  if (runText && !ParseNumber(runText, 0, INT64_MAX / 1000000, &runMs)) {
    DIAG_WARNF("bad OBGAME_RUN_MS \"%s\", running until stopped", StandIn::Escape(runText).c_str());
    runMs = -1;
  }

  if (startWord.empty()) {
    DIAG_WARN("LauncherGameMapFile is not set: no launcher waits for this game's report");
  } else {
    if (!WriteStartWord(startWord, int32_t(word))) return 2;
    std::printf("LauncherGameMapFile=%lld\n", word);
    std::fflush(stdout);
  }
  // A game that reports a failure may stay up a while (a message to its player) before it ends.
  if ((mode == "start" || runText) && RunUntilStopped(runMs, stopSignals)) {
    std::puts("stopped");
    std::fflush(stdout);
  }
  return mode == "start" ? 0 : 1;
}
