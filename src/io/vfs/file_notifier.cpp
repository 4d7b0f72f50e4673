/*
 * Watches a folder tree with one inotify watch per folder on a worker thread, and hands the
 * collected file names to other threads. The constructor registers the whole tree before the
 * thread starts. Run sleeps in poll, and ReadEvents drains the queue, adding watches for new
 * folders and dropping those of folders moved away. Publish merges names into the pending list
 * under lock_ and wakes waiters, while TakeChanged and WaitForChange read that list from other
 * threads. watches_ and lost_ are touched by the constructor and then only by the thread.
 */
#include "io/vfs/file_notifier.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "basic/path_util.h"
#include "io/vfs/vfs_util.h"
#include "nstl/diag.h"
#include "platform/worker_thread.h"

namespace NVFS {

namespace {

// File names, attributes and writes, as the callers care about them. Folders are followed for
// their own watches; links are never followed.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DONT_FOLLOW | IN_ONLYDIR |
                                IN_EXCL_UNLINK;

bool IsRealFolder(DIR* dir, const struct dirent* entry) {
  // DT_UNKNOWN comes from file systems that leave d_type unset; fstatat without following links
  // decides then, so a link to a folder is not a folder.
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
  struct stat info;
  return fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(info.st_mode);
}

}  // namespace

FileNotifier::FileNotifier(const nstl::string& path) : path_(path) {
  // An empty path watches the current folder; the trailing '/' lets relative names be appended
  // directly.
  disk_ = DiskName(path.empty() ? nstl::string(".") : path);
  PathUtil::AppendSeparatorA(&disk_, '/');
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  stop_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (inotify_ < 0 || stop_ < 0) return;
  // No name list here, so files already present at start are never reported.
  WatchTree(nstl::string(), nullptr);
  // The root watch failed, so no thread starts and IsWatching stays false.
  if (watches_.empty()) return;  // no such folder
  int error = 0;
  auto run = [this] { Run(); };
  if (!Platform::StartWorkerThread(&thread_, run, &error)) {
    DIAG_WARNF("Can't start the folder watch of %s: %s", path_.c_str(), strerror(error));
  }
}

FileNotifier::~FileNotifier() {
  // Writing to the eventfd makes it readable, which Run takes as the signal to return.
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // The counter cannot overflow from one write, so the wake-up always lands.
    if (write(stop_, &one, sizeof one) != sizeof one) DIAG_WARN("Can't stop the folder watch");
    thread_.join();
  }
  if (inotify_ >= 0) close(inotify_);
  if (stop_ >= 0) close(stop_);
}

bool FileNotifier::TakeChanged(nstl::list<nstl::string>* out) {
  if (!out) return false;
  std::lock_guard<std::mutex> guard(lock_);
  // The flag is cleared even when names are pending. Names are stored without a leading separator,
  // so "sub/a.txt" is handed out as "/sub/a.txt".
  const bool flagged = changed_.exchange(false);
  if (!flagged && pending_.empty()) return false;
  for (const nstl::string& name : pending_) out->push_back('/' + name);
  pending_.clear();
  pendingSet_.clear();
  return true;
}

bool FileNotifier::TestAndClearChanged() { return changed_.exchange(false); }

bool FileNotifier::WaitForChange(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  // The predicate covers spurious wake-ups; nothing is cleared here.
  return wake_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                        [this] { return changed_.load() || !pending_.empty(); });
}

void FileNotifier::Run() {
  struct pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      DIAG_WARNF("Folder watch of %s ended: %s", path_.c_str(), strerror(errno));
      return;
    }
    // Stop is checked first, so events still queued at shutdown are dropped.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      ReadEvents();
    } else if (fds[0].revents) {
      return;
    }
  }
}

void FileNotifier::ReadEvents() {
  alignas(struct inotify_event) char buffer[32768];
  nstl::vector<nstl::string> names;
  // Reset for each batch; WatchTree may set it again on ENOSPC.
  lost_ = false;
  for (;;) {
    const ssize_t got = read(inotify_, buffer, sizeof buffer);
    if (got <= 0) break;  // EAGAIN: the queue is empty
    const size_t size = size_t(got);
    size_t at = 0;
    while (size - at >= sizeof(struct inotify_event)) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      // A record whose name would run past the bytes read ends parsing of this buffer.
      if (event->len > size - at - sizeof(struct inotify_event)) break;
      at += sizeof(struct inotify_event) + event->len;

      if (event->mask & IN_Q_OVERFLOW) {
        // Names were lost, and maybe new folders with them: watch everything there is again.
        lost_ = true;
        WatchTree(nstl::string(), nullptr);
        continue;
      }
      auto watch = watches_.find(event->wd);
      if (watch == watches_.end()) continue;
      if (event->mask & IN_IGNORED) {
        watches_.erase(watch);
        continue;
      }
      if (event->len == 0) continue;  // about the watched folder itself
      const nstl::string name =
          watch->second + nstl::string(event->name, strnlen(event->name, event->len));
      if (event->mask & IN_ISDIR) {
        if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
          // The new folder's existing files are reported because they may predate the watch;
          // folder events never go into names themselves.
          WatchTree(name + '/', &names);
        } else if (event->mask & IN_MOVED_FROM) {
          DropWatches(name + '/');
        }
        continue;
      }
      names.push_back(name);
    }
  }
  // Published even with no names when events were lost, so callers still see a change.
  Publish(&names, lost_);
}

void FileNotifier::WatchTree(const nstl::string& relative, nstl::vector<nstl::string>* names) {
  const nstl::string full = disk_ + relative;
  const int wd = inotify_add_watch(inotify_, full.c_str(), kWatchMask);
  if (wd < 0) {
    // Out of watches: changes below this folder would go unseen, so say that something changed.
    if (errno == ENOSPC) lost_ = true;
    return;
  }
  // A folder that is watched already (moved, or seen again after an overflow) keeps its
  // descriptor; only its place changes.
  auto known = watches_.find(wd);
  if (known != watches_.end()) {
    known->second = relative;
  } else {
    watches_.insert(wd, relative);
  }
  DIR* dir = opendir(full.c_str());
  if (!dir) return;
  while (struct dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const nstl::string name = relative + entry->d_name;
    if (IsRealFolder(dir, entry)) {
      WatchTree(name + '/', names);
    } else if (names) {
      names->push_back(name);
    }
  }
  closedir(dir);
}

void FileNotifier::DropWatches(const nstl::string& prefix) {
  nstl::vector<int> gone;
  // Descriptors are collected first because erasing during the loop would break the iteration.
  for (auto& watch : watches_) {
    const nstl::string& folder = watch.second;
    // A prefix match: "a/" matches "a/" and "a/b/" but not "ab/".
    if (folder.size() >= prefix.size() &&
        std::memcmp(folder.data(), prefix.data(), prefix.size()) == 0) {
      gone.push_back(watch.first);
    }
  }
  for (int wd : gone) {
    // Removed at once; the IN_IGNORED that follows finds no entry and is skipped.
    inotify_rm_watch(inotify_, wd);
    watches_.erase(wd);
  }
}

void FileNotifier::Publish(nstl::vector<nstl::string>* names, bool lost) {
  if (names->empty() && !lost) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (nstl::string& name : *names) {
      // pendingSet_ keeps each name in pending_ once until TakeChanged clears both.
      if (pendingSet_.find(name) != pendingSet_.end()) continue;
      pendingSet_.insert(name, true);
      pending_.push_back(std::move(name));
    }
    changed_ = true;
  }
  // Waiters are woken after the lock is released.
  wake_.notify_all();
}

}  // namespace NVFS
