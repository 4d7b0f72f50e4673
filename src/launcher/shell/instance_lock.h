#pragma once
// Keeping the launcher to one instance per game install and user: an advisory lock (flock) on
// the install's lock file in the user's runtime folder (InstallObjects::InstanceLockPath). The
// kernel drops the lock when the holder ends, however it ends, and the descriptor never
// reaches a program the launcher starts, so a restarted launcher never finds itself "already
// running".

#include <cstdint>
#include <functional>
#include <string>

class IInstanceLock {
 public:
  virtual ~IInstanceLock() = default;
  // One attempt; true when this process holds the lock afterwards, or when the lock cannot be
  // taken for any reason other than another holder (that is no sign of another launcher; a
  // warning names the file and the cause).
  virtual bool TryLock() = 0;
  // Gives the lock up (nothing when not held).
  virtual void Unlock() = 0;
};

class FileInstanceLock final : public IInstanceLock {
 public:
  // The lock file at `path`; an empty path (no runtime folder) is a lock that cannot be taken.
  explicit FileInstanceLock(const std::string& path);
  ~FileInstanceLock() override;
  FileInstanceLock(const FileInstanceLock&) = delete;
  FileInstanceLock& operator=(const FileInstanceLock&) = delete;

  bool TryLock() override;
  void Unlock() override;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Up to `tries` attempts; after each failed one, while tries remain, `sleep` (sleepMs) and one
// try fewer. True when the lock is held.
bool AcquireInstanceLock(IInstanceLock& lock, uint32_t sleepMs, int tries,
                         const std::function<void(uint32_t)>& sleep);
