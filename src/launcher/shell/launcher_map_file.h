#pragma once
// "LauncherMapFile": how a second start of the launcher for the same game asks the running one
// to bring its window to the front. The running launcher's main window makes a named pipe at
// the install's path (InstallObjects::LauncherMapFilePath, in the user's own runtime folder)
// and keeps it open for reading; the main loop waits on its descriptor, so nothing runs until a
// second start writes a byte into it. The pipe goes with the window. A second start that finds
// no pipe, or no one reading it, meets a launcher that is still starting (or has just ended):
// there is no window to bring.
//
// User-interface thread for the window's side; a second start only notifies and ends.

#include <sys/types.h>

#include <string>

#include "basic/refcount.h"

class LauncherMapFile : public RefCounter {
 public:
  // Readable when a second start has asked since the last TakeWakeUp.
  int Descriptor() const { return fd_; }
  // Empties the pipe; true when a second start asked since the previous call.
  bool TakeWakeUp();
  const std::string& Path() const { return path_; }

 protected:
  // Closes the pipe and removes its name, unless another launcher has put its own there since.
  ~LauncherMapFile() override;

 private:
  friend Strong<LauncherMapFile> CreateLauncherMapFile(const std::string& path);
  LauncherMapFile(std::string path, int fd, dev_t device, ino_t inode)
      : path_(std::move(path)), fd_(fd), device_(device), inode_(inode) {}

  std::string path_;
  int fd_;
  dev_t device_;
  ino_t inode_;
};

// Makes the pipe at `path` in place of whatever an earlier launcher of this install left there;
// null, with a diagnostic naming the path and the cause, when it cannot be made.
Strong<LauncherMapFile> CreateLauncherMapFile(const std::string& path);

enum class HandOver {
  kAsked,     // the running launcher was asked to come to the front
  kNoWindow,  // no launcher reads the pipe: it is still starting, or has just ended
  kFailed,    // the pipe is there but cannot be written; `cause` says why
};

// A second start's hand-over: one byte into the pipe at `path`, never waiting.
HandOver NotifyRunningLauncher(const std::string& path, std::string* cause = nullptr);
