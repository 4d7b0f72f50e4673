/*
 * Shrinks a finished file to its expected size without following links: a plain stat settles the
 * common case, then the path is opened one component at a time from the folder and the file
 * truncated through its own descriptor. Failures report the size found, errno, and whether the
 * failing name was a link.
 */
#include "launcher/transfer/torrent/size_cut.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Closes the descriptor it holds when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Reset(-1); }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

SizeCut Failed(int64_t oldSize, int error, int dir = -1, const char* name = nullptr) {
  SizeCut cut;
  cut.result = SizeCut::kFailed;
  cut.oldSize = oldSize;
  cut.error = error;
  struct stat info;
  // fstatat without following tells whether the name that failed to open is itself a link.
  cut.throughLink =
      name && fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
  return cut;
}

}  // namespace

SizeCut CutToSize(const std::string& folder, const std::string& relative, int64_t size) {
  // A download's every file comes here once it has finished: one look for the usual answer.
  struct stat info;
  const std::string path = folder + "/" + relative;
  // Missing, not regular, or not larger than size: nothing to cut.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= size) {
    return SizeCut();
  }
  const int64_t found = info.st_size;
  std::vector<std::string> names;
  // Splits on '/': "a/b/c" gives a, b, c; "a//b" gives an empty name, rejected below.
  for (size_t start = 0;;) {
    const size_t end = relative.find('/', start);
    names.push_back(relative.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (const std::string& name : names) {
    if (name.empty() || name == "." || name == "..") return Failed(found, EINVAL);
  }
  Descriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return Failed(found, errno);
  // Every name but the last is a directory opened with O_NOFOLLOW, relative to the one before.
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    const int next = openat(dir.Get(), names[i].c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (next < 0) return Failed(found, errno, dir.Get(), names[i].c_str());
    dir.Reset(next);
  }
  // Not blocking: a FIFO put in the file's place since the look above would hold the open.
  Descriptor file(openat(dir.Get(), names.back().c_str(),
                         O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() < 0) return Failed(found, errno, dir.Get(), names.back().c_str());
  if (fstat(file.Get(), &info) != 0) return Failed(found, errno);
  // Rechecked on the opened file, since the first stat could have seen another file.
  if (!S_ISREG(info.st_mode) || info.st_size <= size) return SizeCut();
  if (ftruncate(file.Get(), size) != 0) return Failed(found, errno);
  SizeCut cut;
  cut.result = SizeCut::kCut;
  cut.oldSize = info.st_size;
  return cut;
}
