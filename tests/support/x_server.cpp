/*
 * Starts Xvfb as a child process. The write end of a close-on-exec pipe is duplicated to
 * descriptor 3, and the child's standard output and error go to /dev/null. The display number Xvfb
 * writes there is read one byte at a time. The display is kept only when that line is non-empty
 * and all digits, so any failure leaves it empty. The destructor sends SIGTERM to a started server
 * and reaps it.
 */
#include "support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <vector>

#include "support/wait_until.h"

extern char** environ;

namespace TestSupport {
namespace {

// Upper bound, in milliseconds, on the wait for the display line.
constexpr int kStartMs = 30000;

}  // namespace

XServer::XServer() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // The server writes its display number into the pipe's end it is given as descriptor 3.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words = {"Xvfb", "-displayfd", "3", "-noreset",   "-nolisten",
                                    "tcp",  "-screen",    "0", "1024x768x24"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int error = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's copy leaves descriptor 3 in Xvfb as the only writer, so read sees end of
  // file if Xvfb exits without writing.
  close(fds[1]);
  if (error != 0) {
    pid_ = -1;
    close(fds[0]);
    return;
  }
  std::string number;
  bool ended = false;  // the line is whole, or nothing more comes
  WaitUntil([&] { return ended; }, std::chrono::milliseconds(kStartMs),
            [&] {
              pollfd entry{fds[0], POLLIN, 0};
              // Each step waits at most 100 ms for a byte and changes nothing when none came.
              if (poll(&entry, 1, 100) <= 0) return;
              char c;
              // End of file, a read error or the newline ends the line; for example, bytes
              // '9','9','\n' give "99" and the display ":99".
              if (read(fds[0], &c, 1) != 1 || c == '\n') {
                ended = true;
              } else {
                number += c;
              }
            },
            std::chrono::milliseconds(0));
  close(fds[0]);
  bool digits = !number.empty();
  for (char c : number) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (digits) display_ = ":" + number;
}

XServer::~XServer() {
  // pid_ stays -1 when the pipe or the spawn failed, so there is nothing to stop.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

}  // namespace TestSupport
