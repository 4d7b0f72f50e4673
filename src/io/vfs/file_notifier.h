#pragma once
// Watches a folder and every folder below it (including folders made later) on a thread of
// its own, and collects the names of the files that were created, written, renamed, deleted
// or had their attributes changed. One inotify watch per folder; the thread sleeps in poll and
// is woken to stop through an eventfd of its own, and the destructor waits for it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "io/vfs/vfs.h"
#include "nstl/hash_map.h"
#include "nstl/list.h"
#include "nstl/string.h"
#include "nstl/vector.h"

namespace NVFS {

class FileNotifier : public IFileNotifier {
 public:
  // Watches `path` (spelled as the disk spells it, see DiskName) from before the constructor
  // returns. A folder that cannot be watched never reports a change.
  explicit FileNotifier(const nstl::string& path);
  ~FileNotifier() override;
  FileNotifier(const FileNotifier&) = delete;
  FileNotifier& operator=(const FileNotifier&) = delete;

  bool TakeChanged(nstl::list<nstl::string>* out) override;
  bool TestAndClearChanged() override;
  const nstl::string& GetDirectory() override { return path_; }

  bool IsWatching() const { return thread_.joinable(); }
  // Waits until a change is pending (or `timeoutMs` passed) without taking it; true when one
  // is.
  bool WaitForChange(uint32_t timeoutMs);

 private:
  void Run();
  void ReadEvents();
  // Watches the folder `relative` ("" or ending in '/') and everything below it; with `names`
  // its files are reported too (they may have been made before the watch existed).
  void WatchTree(const nstl::string& relative, nstl::vector<nstl::string>* names);
  void DropWatches(const nstl::string& prefix);
  void Publish(nstl::vector<nstl::string>* names, bool lost);

  nstl::string path_;
  nstl::string disk_;  // with a trailing '/'
  int inotify_ = -1;
  int stop_ = -1;
  std::atomic<bool> changed_{false};
  bool lost_ = false;  // the thread's: events were dropped while reading the current batch

  std::mutex lock_;  // the pending names
  std::condition_variable wake_;
  nstl::vector<nstl::string> pending_;
  nstl::hash_map<nstl::string, bool> pendingSet_;

  nstl::hash_map<int, nstl::string> watches_;  // descriptor -> folder; the thread's alone
  std::thread thread_;
};

}  // namespace NVFS
