#include "platform/process.h"

#include <errno.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/worker_thread.h"

extern char** environ;

namespace Platform {
namespace {

// How the reaped children ended, until someone asks.
struct ExitTable {
  std::mutex lock;
  std::map<pid_t, int> ended;  // pid -> exit code
  std::map<pid_t, bool> running;
};

ExitTable& Exits() {
  // Never destroyed: reaper threads may still write to it while the process ends.
  static ExitTable* table = new ExitTable;
  return *table;
}

void Reap(pid_t pid) {
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  int code = -1;
  if (done == pid) {
    if (WIFEXITED(status)) code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
  }
  ExitTable& table = Exits();
  std::lock_guard<std::mutex> guard(table.lock);
  table.running.erase(pid);
  table.ended[pid] = code;
}

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The launcher's environment with `overrides` laid over it (same name: the override wins).
std::vector<std::string> BuildEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> result;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text(*entry);
    bool replaced = false;
    for (const std::string& over : overrides) replaced = replaced || nameOf(over) == nameOf(text);
    if (!replaced) result.push_back(std::move(text));
  }
  for (const std::string& over : overrides) {
    if (over.find('=') != std::string::npos) result.push_back(over);
  }
  return result;
}

PosixProcessLauncher& RealLauncher() {
  static PosixProcessLauncher launcher;
  return launcher;
}

IProcessLauncher* g_current = nullptr;

}  // namespace

bool PosixProcessLauncher::Start(const ProcessStart& start, pid_t* pid, int* error) {
  auto fail = [error](int code) {
    if (error) *error = code;
    return false;
  };
  if (start.executable.empty()) return fail(ENOENT);
  std::string program = AbsoluteProgramPath(start.executable);
  if (program.empty()) return fail(ENOENT);

  std::vector<std::string> environment = BuildEnvironment(start.environment);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : start.arguments) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return fail(ENOMEM);
  int result = 0;
  if (!start.workingFolder.empty()) {
    result = posix_spawn_file_actions_addchdir_np(&actions, start.workingFolder.c_str());
  }
  // Only the standard descriptors go to the child, whatever we opened without close-on-exec.
  if (result == 0) result = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  bool haveAttributes = result == 0 && posix_spawnattr_init(&attributes) == 0;
  if (haveAttributes) {
    // The child starts with default signal handling and an empty mask, not with ours.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  } else if (result == 0) {
    result = ENOMEM;
  }
  // The reaper is made before the child, so a process that has no thread to spare starts no
  // child it could never reap. It learns the child's id once the start is over (0: none).
  std::promise<pid_t> started;
  std::thread reaper;
  if (result == 0) {
    auto wait = [child = started.get_future()]() mutable {
      if (const pid_t id = child.get(); id > 0) Reap(id);
    };
    int threadError = 0;
    if (!StartWorkerThread(&reaper, std::move(wait), &threadError)) {
      result = threadError ? threadError : EAGAIN;
    }
  }
  pid_t child = 0;
  if (result == 0) {
    result = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  }
  if (haveAttributes) posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result == 0) {
    // Marked running before the reaper may mark it ended.
    ExitTable& table = Exits();
    std::lock_guard<std::mutex> guard(table.lock);
    table.running[child] = true;
  }
  if (reaper.joinable()) {
    started.set_value(result == 0 ? child : 0);
    reaper.detach();
  }
  if (result != 0) return fail(result);
  if (pid) *pid = child;
  return true;
}

bool PosixProcessLauncher::HasExited(pid_t pid, int* exitCode) {
  ExitTable& table = Exits();
  std::lock_guard<std::mutex> guard(table.lock);
  if (table.running.count(pid)) return false;
  auto found = table.ended.find(pid);
  int code = -1;
  if (found != table.ended.end()) {
    code = found->second;
    table.ended.erase(found);
  }
  if (exitCode) *exitCode = code;
  return true;
}

IProcessLauncher& CurrentProcessLauncher() {
  return g_current ? *g_current : static_cast<IProcessLauncher&>(RealLauncher());
}

IProcessLauncher* SetCurrentProcessLauncher(IProcessLauncher* launcher) {
  IProcessLauncher* previous = g_current;
  g_current = launcher;
  return previous;
}

std::string ExecutableFolder() {
  char buffer[4096];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return {};
  std::string path(buffer, static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash == 0 ? 1 : slash);
}

std::string AbsoluteProgramPath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string folder = ExecutableFolder();
  if (folder.empty()) return {};
  if (folder.back() != '/') folder += '/';
  return folder + path;
}

std::string FindProgramInPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const char* value = getenv("PATH");
  std::string paths = value ? value : "/usr/bin:/bin";
  size_t begin = 0;
  while (begin <= paths.size()) {
    size_t end = paths.find(':', begin);
    if (end == std::string::npos) end = paths.size();
    std::string folder = paths.substr(begin, end - begin);
    // An empty entry would mean the current folder; a program is never taken from there.
    if (!folder.empty() && folder[0] == '/') {
      std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    begin = end + 1;
  }
  return {};
}

std::string SystemErrorText(int error) {
  char buffer[256];
  // The GNU form may return a static text instead of filling the buffer.
  const char* text = strerror_r(error, buffer, sizeof(buffer));
  return text ? text : "Unknown error";
}

}  // namespace Platform
