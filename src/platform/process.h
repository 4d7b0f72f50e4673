#pragma once
// Starting other programs: an argument vector (no shell, no quoting), an explicit working
// folder and environment, and no descriptors of ours beyond 0-2. A relative executable path is
// taken against the launcher's folder. Every child is reaped, whether or not anyone asks how
// it ended.

#include <sys/types.h>

#include <string>
#include <vector>

namespace Platform {

struct ProcessStart {
  std::string executable;              // absolute, or relative to the launcher's folder
  std::vector<std::string> arguments;  // after the program's own name
  std::string workingFolder;           // empty: the launcher's current folder
  // "NAME=value" entries laid over a copy of the launcher's environment; the launcher's own
  // environment is never changed.
  std::vector<std::string> environment;
};

class IProcessLauncher {
 public:
  virtual ~IProcessLauncher() = default;
  // Starts the program. On success the child's id goes to `pid` (optional); on failure the
  // answer is false and `error` (optional) holds the errno value.
  virtual bool Start(const ProcessStart& start, pid_t* pid, int* error) = 0;
  // True once the child has ended, with its exit code (128 + signal when killed); false while
  // it runs. A child that was never started here counts as ended with -1.
  virtual bool HasExited(pid_t pid, int* exitCode) = 0;
};

class PosixProcessLauncher final : public IProcessLauncher {
 public:
  bool Start(const ProcessStart& start, pid_t* pid, int* error) override;
  bool HasExited(pid_t pid, int* exitCode) override;
};

// The process's launcher: a PosixProcessLauncher unless a test set another.
IProcessLauncher& CurrentProcessLauncher();
// Null restores the real one. Returns the previous launcher (null for the real one).
IProcessLauncher* SetCurrentProcessLauncher(IProcessLauncher* launcher);

// The folder of the running executable, without a trailing "/"; empty when unknown.
std::string ExecutableFolder();
// `path` when it is absolute, else `path` below ExecutableFolder().
std::string AbsoluteProgramPath(const std::string& path);
// The first executable file called `name` in a folder of $PATH; empty when there is none.
std::string FindProgramInPath(const std::string& name);
// The system's text for an errno value.
std::string SystemErrorText(int error);

}  // namespace Platform
