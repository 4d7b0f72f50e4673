#include "io/streams/memory_mapped_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "basic/log_stream.h"
#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "nstl/alloc.h"
#include "nstl/diag.h"

namespace {

// Reads exactly `size` bytes at `offset`; false when the file ends first (it may have been
// shortened since its size was taken) or cannot be read.
bool ReadExactly(int fd, uint8_t* to, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, to + done, size - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Window failures also go to the patch log, so that a failed patch leaves their trace there.
// Fragments are made on worker threads too; their entries are written one at a time.
void LogToPatchingLog(const char* text) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  if (LogStream* log = LogStream::Open("patching.log")) {
    log->Write(text);
    log->EndLine();
  }
}

// Writable mappings stay (the launcher's own output files), and another program may still
// shorten such a file under us. A store or load in a page past the new end raises SIGBUS; the
// handler below puts a private zero page there so the access completes, and notes the fault,
// which fails the stream at its next flush, remap or unmap. Slots are written under a lock
// and read by the handler through atomics only.
constexpr int kGuardSlots = 64;

struct GuardSlot {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};

GuardSlot g_guards[kGuardSlots];
std::mutex g_guardLock;
struct sigaction g_previousBus;
uintptr_t g_pageSize = 4096;

void OnBusError(int signal, siginfo_t* info, void* context) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (GuardSlot& slot : g_guards) {
    if (address < slot.begin.load() || address >= slot.end.load()) continue;
    void* page = reinterpret_cast<void*>(address & ~(g_pageSize - 1));
    if (mmap(page, g_pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
             0) != MAP_FAILED) {
      slot.faulted.store(true);
      return;
    }
  }
  // Not a guarded view: whatever would have happened without the guard.
  if ((g_previousBus.sa_flags & SA_SIGINFO) && g_previousBus.sa_sigaction) {
    g_previousBus.sa_sigaction(signal, info, context);
  } else if (!(g_previousBus.sa_flags & SA_SIGINFO) && g_previousBus.sa_handler != SIG_DFL &&
             g_previousBus.sa_handler != SIG_IGN) {
    g_previousBus.sa_handler(signal);
  } else {
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGBUS, &fallback, nullptr);  // the access faults again and ends the process
  }
}

void InstallBusGuard() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_pageSize = uintptr_t(sysconf(_SC_PAGESIZE));
    struct sigaction action = {};
    action.sa_sigaction = &OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previousBus);
  });
}

// The slot that guards [view, view + size), or -1 when every slot is taken (the view is then
// as unguarded as any mapping).
int GuardView(void* view, size_t size) {
  InstallBusGuard();
  std::lock_guard<std::mutex> guard(g_guardLock);
  for (int i = 0; i < kGuardSlots; ++i) {
    GuardSlot& slot = g_guards[i];
    if (slot.end.load() != 0) continue;
    slot.faulted.store(false);
    slot.begin.store(reinterpret_cast<uintptr_t>(view));
    slot.end.store(reinterpret_cast<uintptr_t>(view) + size);
    return i;
  }
  return -1;
}

bool GuardFaulted(int slot) { return slot >= 0 && g_guards[slot].faulted.load(); }

// Frees the slot; true when its view faulted.
bool ReleaseGuard(int slot) {
  if (slot < 0) return false;
  std::lock_guard<std::mutex> guard(g_guardLock);
  g_guards[slot].end.store(0);
  g_guards[slot].begin.store(0);
  return g_guards[slot].faulted.exchange(false);
}

}  // namespace

nstl::string DiskPath(const char* path) { return PathUtil::ToForwardSlashes(path ? path : ""); }

nstl::string DiskPath(const wchar_t* path) {
  nstl::string result;
  StrProc::WideToMultiByte(&result, nstl::wstring(path ? path : L""));
  return PathUtil::ToForwardSlashes(result);
}

// WinHandle ---------------------------------------------------------------------------------

WinHandle::~WinHandle() {
  if (fd_ >= 0) close(fd_);
}

SharedFile WinHandle::Open(const char* path, int mode) {
  const nstl::string disk = DiskPath(path);
  int flags = O_RDONLY;
  if (mode == kFileReadWrite) flags = O_RDWR | O_CREAT;
  if (mode == kFileCreateWrite) flags = O_WRONLY | O_CREAT | O_TRUNC;
  int fd = disk.empty() ? -1 : open(disk.c_str(), flags | O_CLOEXEC, 0644);
  struct stat info;
  // A folder opens read-only too, but it is no file to map or read.
  if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd >= 0 && mode == kFileReadWrite) futimens(fd, nullptr);  // access and write time: now
  return std::make_shared<WinHandle>(fd);
}

SharedFile WinHandle::Open(const wchar_t* path, int mode) {
  return Open(DiskPath(path).c_str(), mode);
}

uint64_t WinHandle::GetSize() const {
  if (hasRange_) return range_.end > range_.begin ? uint64_t(range_.end - range_.begin) : 0;
  struct stat info;
  if (fd_ < 0 || fstat(fd_, &info) != 0 || info.st_size < 0) return 0;
  return uint64_t(info.st_size);
}

// FileMapping -------------------------------------------------------------------------------

FileMapping::~FileMapping() {
  if (mapping_) DIAG_WARN("file mapping is empty!");
}

void FileMapping::Open(const char* path, int mode, const MemoryRange* range) {
  file_.reset();
  mapping_ = false;
  if (range) {
    file_ = std::make_shared<WinHandle>(*range);
    return;
  }
  if (!path) {
    DIAG_WARN("Invalid file name");
    return;
  }
  file_ = WinHandle::Open(path, mode == kFileReadWrite ? kFileReadWrite : kFileRead);
}

void FileMapping::Open(const wchar_t* path, int mode, const MemoryRange* range) {
  if (!range && !path) {
    file_.reset();
    mapping_ = false;
    DIAG_WARN("Invalid file name");
    return;
  }
  Open(path ? DiskPath(path).c_str() : nullptr, mode, range);
}

uint64_t FileMapping::GetSize() const { return file_ ? file_->GetSize() : 0; }

bool FileMapping::CreateMapping(uint64_t size, bool write) {
  mapping_ = false;
  if (!IsValid() || file_->HasRange()) return false;
  const uint64_t current = file_->GetSize();
  if (size > current) {
    // Reserving the blocks now turns a full disk into a failed write; a sparse mapping would
    // fault (SIGBUS) on the first store that finds no space.
    if (!write) return false;
    const int error = posix_fallocate(file_->Fd(), 0, off_t(size));
    if (error != 0) {
      if (ftruncate(file_->Fd(), off_t(current)) != 0) DIAG_WARN("Can't restore file size");
      DIAG_WARNF("Can't grow file to %llu bytes: %s", static_cast<unsigned long long>(size),
                 std::strerror(error));
      return false;
    }
  }
  mapping_ = true;
  mappingWrite_ = write;
  return true;
}

// CMappedStream -----------------------------------------------------------------------------

void CMappedStream::Reallocate(uint32_t /*keep: the content stays in the file*/,
                               uint32_t newCapacity) {
  const uint32_t position = GetPosition();
  const uint32_t used = GetSize();
  UnmapAndTrim();
  Remap(newCapacity, position, used);
}

void CMappedStream::Flush() {
  if (!IsFailed()) FlushView(begin_);
}

void CMappedStream::Remap(uint32_t newSize, uint32_t positionOffset, uint32_t usedSize) {
  if (positionOffset > usedSize) DIAG_WARN("position exceeds size!");
  if (newSize < usedSize) DIAG_WARN("requested size exceeds buff size!");
  usedSize = std::min(usedSize, newSize);
  positionOffset = std::min(positionOffset, usedSize);
  uint8_t* view = nullptr;
  if (newSize) {
    view = MapView(newSize);
    if (!view) {
      SetBuffer(nullptr, 0, 0, 0, flags_ | kFailed);
      return;
    }
  }
  SetBuffer(view, newSize, positionOffset, usedSize, flags_);
}

void CMappedStream::MapWhole(uint32_t flags) {
  flags_ = flags;
  const uint32_t size = GetFileSize();
  Remap(size, 0, size);
}

void CMappedStream::UnmapAndTrim() {
  const uint32_t used = GetSize();
  const uint32_t capacity = GetCapacity();
  Unmap(begin_);
  if (!IsFailed() && used != capacity) SetFileSize(used);
}

// CMemoryMappedFile -------------------------------------------------------------------------

CMemoryMappedFile::CMemoryMappedFile(const char* path, int mode) {
  mapping_.Open(path, mode);
  Init(mode);
}

CMemoryMappedFile::CMemoryMappedFile(const wchar_t* path, int mode) {
  mapping_.Open(path, mode);
  Init(mode);
}

void CMemoryMappedFile::Init(int mode) {
  if (!mapping_.IsValid()) {
    SetBuffer(nullptr, 0, 0, 0, kFailed);
    return;
  }
  if (mapping_.GetSize() > UINT32_MAX) {
    DIAG_WARN("file is too large to map");
    SetBuffer(nullptr, 0, 0, 0, kFailed);
    return;
  }
  MapWhole(mode == kFileReadWrite ? kReadable | kWritable : kReadable);
}

CMemoryMappedFile::~CMemoryMappedFile() { UnmapAndTrim(); }

uint32_t CMemoryMappedFile::GetFileSize() {
  const uint64_t size = mapping_.GetSize();
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

void CMemoryMappedFile::SetFileSize(uint32_t size) {
  if (!(flags_ & kWritable)) {
    DIAG_WARN("No write access rights");
    return;
  }
  if (!mapping_.IsValid() || mapping_.Range()) return;
  if (mapping_.HasMapping()) DIAG_WARN("file mapping if empty");
  if (ftruncate(mapping_.File()->Fd(), off_t(size)) != 0) DIAG_WARN("Can't set file size");
}

uint8_t* CMemoryMappedFile::MapView(uint32_t size) {
  // A stream that lost what it wrote does not grow its file again.
  if (flags_ & kFailed) return nullptr;
  const bool write = (flags_ & kWritable) != 0;
  if (!write) return ReadWhole(size);
  const uint64_t before = mapping_.GetSize();
  if (!mapping_.CreateMapping(size, write)) return nullptr;
  void* view = mmap(nullptr, size, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED,
                    mapping_.File()->Fd(), 0);
  if (view == MAP_FAILED) {
    DIAG_WARNF("Can't map view of file: %s", std::strerror(errno));
    mapping_.CloseMapping();
    // A failed stream is never trimmed: give back the room reserved for this view.
    if (write && before < size && ftruncate(mapping_.File()->Fd(), off_t(before)) != 0) {
      DIAG_WARN("Can't restore file size");
    }
    return nullptr;
  }
  viewSize_ = size;
  guardSlot_ = GuardView(view, size);
  return static_cast<uint8_t*>(view);
}

uint8_t* CMemoryMappedFile::ReadWhole(uint32_t size) {
  if (!mapping_.IsValid() || mapping_.Range()) return nullptr;
  auto* block = static_cast<uint8_t*>(Mem::Alloc(size));
  if (!block) {
    DIAG_WARNF("Cannot alloc %u bytes for file reading", size);
    return nullptr;
  }
  if (!ReadExactly(mapping_.File()->Fd(), block, size, 0)) {
    DIAG_WARN("can't read entire file");
    Mem::Free(block);
    return nullptr;
  }
  viewSize_ = size;
  viewRead_ = true;
  return block;
}

void CMemoryMappedFile::Unmap(uint8_t* view) {
  // Released before the unmap: once the range is free, another mapping may take its addresses.
  const bool faulted = ReleaseGuard(guardSlot_);
  guardSlot_ = -1;
  if (viewRead_) {
    Mem::Free(view);
  } else if (view && munmap(view, viewSize_) != 0) {
    DIAG_WARN("Can't unmap view of file");
  }
  if (faulted) FailShortened();
  viewSize_ = 0;
  viewRead_ = false;
  mapping_.CloseMapping();
}

void CMemoryMappedFile::FailShortened() {
  DIAG_WARN("file was shortened by another program while it was written");
  flags_ |= kFailed;
}

void CMemoryMappedFile::FlushView(uint8_t* view) {
  if (viewRead_) return;  // nothing of a read-only file is ever changed
  if (GuardFaulted(guardSlot_)) {
    // What went to the lost pages is not in the file: the stream has failed.
    FailShortened();
    return;
  }
  if (view && viewSize_ && msync(view, viewSize_, MS_SYNC) != 0) {
    DIAG_WARN("Can't flush view of file");
  }
}

// CMemoryMappedFileFragment -----------------------------------------------------------------

CMemoryMappedFileFragment::CMemoryMappedFileFragment(const FileMapping* mapping, uint32_t offset,
                                                     uint32_t size)
    : size_(size), offset_(offset) {
  if (mapping) file_ = mapping->File();
  MapWhole(kReadable);
}

CMemoryMappedFileFragment::~CMemoryMappedFileFragment() { UnmapAndTrim(); }

uint8_t* CMemoryMappedFileFragment::MapView(uint32_t size) {
  if (!file_ || !file_->IsValid() || size == 0 || uint64_t(offset_) + size > file_->GetSize()) {
    DIAG_WARN("File has been corrupted or map size is invalid ");
    return nullptr;
  }
  // The window is read once, never mapped: a mapping faults (SIGBUS) on its first access after
  // another program shortened the file, and packs get replaced under a running launcher.
  auto* block = static_cast<uint8_t*>(Mem::Alloc(size));
  if (!block) {
    char text[96];
    std::snprintf(text, sizeof(text), "Cannot alloc %u bytes for file reading", size);
    DIAG_WARN(text);
    LogToPatchingLog(text);
    return nullptr;
  }
  if (file_->HasRange()) {
    std::memcpy(block, file_->Range().begin + offset_, size);
  } else if (!ReadExactly(file_->Fd(), block, size, offset_)) {
    // The file is shorter than its size said a moment ago: no half-read window.
    DIAG_WARN("can't read entire file");
    Mem::Free(block);
    return nullptr;
  }
  block_ = block;
  blockSize_ = size;
  return block;
}

void CMemoryMappedFileFragment::Unmap(uint8_t* view) {
  if (!begin_ && !capacityEnd_) return;
  if (!view || !block_) DIAG_WARN("File has been corrupted or map size is invalid ");
  if (block_) Mem::Free(block_);
  block_ = nullptr;
  blockSize_ = 0;
}

void CMemoryMappedFileFragment::FlushView(uint8_t* view) {
  if (!file_ || !file_->IsValid()) {
    DIAG_WARN("can't flush view of file - file has been corrupted");
    return;
  }
  if (!file_->HasRange()) DIAG_WARN("can't flush view of file - no file mapping");
}
