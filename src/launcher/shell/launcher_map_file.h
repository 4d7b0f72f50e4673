#pragma once
// "LauncherMapFile": the shared memory through which a second start of the launcher asks the
// first one to bring its window to the front. The first instance's main window publishes its
// process id there with a wake-up counter; a second instance raises the counter and ends, and
// the window notices the change on its next poll. The object is 4095 bytes, zero-filled when
// made, and goes away with the window that made it. Each user has an object of their own, as
// each has their own instance lock: shared memory names are one namespace for the whole
// machine, and another user's object (left by a hard exit) would refuse this user's access.

#include <sys/types.h>

#include <cstdint>

#include "basic/refcount.h"
#include "nstl/string.h"

inline constexpr char kLauncherMapFileName[] = "LauncherMapFile";

// The shared memory object's name for `name` and the current user: "/<name>-<uid>".
nstl::string LauncherMapObjectName(const char* name);

class LauncherMapFile : public RefCounter {
 public:
  static constexpr size_t kSize = 4095;

  // True once per wake-up since the previous call.
  bool TakeWakeUp();
  const nstl::string& GetName() const { return name_; }

 protected:
  ~LauncherMapFile() override;

 private:
  friend Strong<LauncherMapFile> CreateLauncherMapFile(const char* name);
  LauncherMapFile(const nstl::string& name, void* view) : name_(name), view_(view) {}

  nstl::string name_;
  void* view_;
  uint32_t seen_ = 0;
};

// Publishes this process under `name`; null when the shared memory cannot be made.
Strong<LauncherMapFile> CreateLauncherMapFile(const char* name = kLauncherMapFileName);

// The process id published under `name` when that process still runs; 0 when the object is
// missing, too short, empty, or its process has gone.
pid_t FindRunningLauncher(const char* name = kLauncherMapFileName);

// A second instance's hand-over: asks the running first instance to come to the front. False
// when there is none to ask (the first one may still be starting).
bool NotifyRunningLauncher(const char* name = kLauncherMapFileName);
