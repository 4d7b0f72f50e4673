#pragma once
// Runs a program for a test: posix_spawn with an argument vector, a working folder and the
// test's environment with some variables replaced; its standard output (and on request its
// standard error) is collected; waits end at a deadline instead of sleeping.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/wait_until.h"

extern char** environ;

namespace TestSupport {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (pidfd_ >= 0) close(pidfd_);
    if (out_ >= 0) close(out_);
  }

  // `env` sets variables over the test's own environment (the value kUnset removes one).
  // `withStderr`: standard error is collected with the output too. False when the program
  // cannot be started.
  bool Start(const std::vector<std::string>& argv, const std::string& cwd,
             const std::map<std::string, std::string>& env, bool withStderr = false) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (!env.count(entry.substr(0, entry.find('=')))) vars.push_back(entry);
    }
    for (const auto& [name, value] : env) {
      if (value != kUnset) vars.push_back(name + "=" + value);
    }
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& v : vars) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    if (withStderr) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    const int error =
        posix_spawn(&pid_, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    out_ = pipeFds[0];
    if (error != 0) {
      pid_ = -1;
      return false;
    }
    // Through syscall: the C library's header of this call lacks C linkage for C++.
    pidfd_ = int(syscall(SYS_pidfd_open, pid_, 0));
    return pidfd_ >= 0;
  }

  // Collects output until it holds `text` (true), the output ends or the deadline passes.
  bool ReadUntil(const std::string& text, std::chrono::milliseconds timeout) {
    bool ended = false;
    WaitUntil([&] { return ended || output_.find(text) != std::string::npos; }, timeout,
              [&] {
                if (out_ < 0) {
                  ended = true;
                } else if (Readable(out_) && !ReadSome()) {
                  ended = true;
                }
              },
              std::chrono::milliseconds(0));
    return output_.find(text) != std::string::npos;
  }

  // Waits for the end of the program and of its output; false at the deadline.
  bool Wait(std::chrono::milliseconds timeout, int* status) {
    bool failed = false;
    WaitUntil([&] { return failed || (pid_ <= 0 && out_ < 0); }, timeout,
              [&] {
                if (pid_ <= 0) {
                  if (Readable(out_)) ReadSome();
                  return;
                }
                pollfd fds[2] = {{pidfd_, POLLIN, 0}, {out_, POLLIN, 0}};
                const int count = out_ >= 0 ? 2 : 1;
                const int ready = poll(fds, count, kSliceMs);
                if (ready < 0) failed = true;
                if (ready <= 0) return;
                if (count == 2 && fds[1].revents != 0) ReadSome();
                if (fds[0].revents != 0) {
                  if (waitpid(pid_, status, 0) != pid_) failed = true;
                  pid_ = -1;
                }
              },
              std::chrono::milliseconds(0));
    return !failed && pid_ <= 0 && out_ < 0;
  }

  // The exit code of a normal end, -1 for an end by a signal.
  static int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  const std::string& Output() const { return output_; }

  static constexpr const char* kUnset = "\x01";

 private:
  // How long one look at the descriptors may block.
  static constexpr int kSliceMs = 100;
  static bool Readable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, kSliceMs) == 1;
  }
  // False at the end of the output.
  bool ReadSome() {
    char buffer[4096];
    const ssize_t got = read(out_, buffer, sizeof(buffer));
    if (got <= 0) {
      close(out_);
      out_ = -1;
      return false;
    }
    output_.append(buffer, size_t(got));
    return true;
  }

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;
  std::string output_;
};

}  // namespace TestSupport
