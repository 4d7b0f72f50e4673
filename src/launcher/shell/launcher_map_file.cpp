#include "launcher/shell/launcher_map_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>

#include "nstl/diag.h"

namespace {

// The record at the start of the object: the first instance's process id, then the counter
// that second instances raise.
constexpr size_t kPidOffset = 0;
constexpr size_t kWakeOffset = 4;
constexpr size_t kRecordSize = 8;

nstl::string ObjectName(const char* name) { return LauncherMapObjectName(name); }

int32_t* PidField(void* view) {
  return reinterpret_cast<int32_t*>(static_cast<char*>(view) + kPidOffset);
}

std::atomic_ref<uint32_t> WakeCounter(void* view) {
  return std::atomic_ref<uint32_t>(
      *reinterpret_cast<uint32_t*>(static_cast<char*>(view) + kWakeOffset));
}

bool ProcessRuns(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// Maps an existing object for reading and writing; null when it is missing or too short to
// hold the record (its maker may still be filling it).
void* MapExisting(const char* name) {
  int fd = shm_open(ObjectName(name).c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  void* view = nullptr;
  struct stat info;
  if (fstat(fd, &info) == 0 && info.st_size >= off_t(kRecordSize)) {
    view = mmap(nullptr, kRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) view = nullptr;
  }
  close(fd);
  return view;
}

}  // namespace

nstl::string LauncherMapObjectName(const char* name) {
  char uid[16];
  snprintf(uid, sizeof uid, "-%u", unsigned(getuid()));
  nstl::string object = "/";
  object += name;
  object += uid;
  return object;
}

LauncherMapFile::~LauncherMapFile() {
  // Only the process that published the object takes the name away.
  bool ours = *PidField(view_) == int32_t(getpid());
  munmap(view_, kSize);
  if (ours) shm_unlink(ObjectName(name_.c_str()).c_str());
}

bool LauncherMapFile::TakeWakeUp() {
  uint32_t now = WakeCounter(view_).load();
  if (now == seen_) return false;
  seen_ = now;
  return true;
}

Strong<LauncherMapFile> CreateLauncherMapFile(const char* name) {
  nstl::string object = ObjectName(name);
  int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    DIAG_WARNF("cannot create the shared memory '%s': %s", name, strerror(errno));
    return Strong<LauncherMapFile>();
  }
  void* view = MAP_FAILED;
  if (ftruncate(fd, off_t(LauncherMapFile::kSize)) == 0)
    view = mmap(nullptr, LauncherMapFile::kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int error = errno;
  close(fd);
  if (view == MAP_FAILED) {
    DIAG_WARNF("cannot map the shared memory '%s': %s", name, strerror(error));
    return Strong<LauncherMapFile>();
  }
  memset(view, 0, LauncherMapFile::kSize);
  *PidField(view) = int32_t(getpid());
  LauncherMapFile* file = new (std::nothrow) LauncherMapFile(nstl::string(name), view);
  if (!file) {
    munmap(view, LauncherMapFile::kSize);
    shm_unlink(object.c_str());
    return Strong<LauncherMapFile>();
  }
  return Strong<LauncherMapFile>(file);
}

pid_t FindRunningLauncher(const char* name) {
  void* view = MapExisting(name);
  if (!view) return 0;
  pid_t pid = *PidField(view);
  munmap(view, kRecordSize);
  return ProcessRuns(pid) ? pid : 0;
}

bool NotifyRunningLauncher(const char* name) {
  void* view = MapExisting(name);
  if (!view) return false;
  bool live = ProcessRuns(*PidField(view));
  if (live) WakeCounter(view).fetch_add(1);
  munmap(view, kRecordSize);
  return live;
}
