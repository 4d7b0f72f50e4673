#pragma once
// Files read and written as one flat buffer: a whole file mapped as a CDataStream
// (CMemoryMappedFile), or a read-only window of a file or of an in-memory byte range
// (CMemoryMappedFileFragment), which falls back to reading the window into memory when the
// source has no mapping.

#include <cstdint>
#include <memory>

#include "basic/refcount.h"
#include "io/streams/data_stream.h"
#include "nstl/string.h"

// How a file is opened. Only kFileReadWrite means read-write for FileMapping; every other value
// opens read-only.
enum FileOpenMode : int {
  kFileRead = 0,
  kFileReadWrite = 1,    // created when missing; last access and write times set to now
  kFileCreateWrite = 2,  // write only, created or emptied (the packer's output file)
};

// A caller-owned byte range that stands in for a file; it must outlive every user.
struct MemoryRange {
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
};

// The path as the file system takes it: UTF-8 with every "\" turned into "/".
nstl::string DiskPath(const char* path);
nstl::string DiskPath(const wchar_t* path);

// Owner of one open file descriptor (closed with the last holder), or the carrier of a memory
// range instead of a file. Held through std::shared_ptr, not the plain intrusive count: the
// windows and readers of one pack are made and dropped on any thread, and each holds the file.
class WinHandle;
using SharedFile = std::shared_ptr<WinHandle>;

class WinHandle {
 public:
  explicit WinHandle(int fd) : fd_(fd) {}
  explicit WinHandle(const MemoryRange& range) : range_(range), hasRange_(true) {}
  ~WinHandle();
  WinHandle(const WinHandle&) = delete;
  WinHandle& operator=(const WinHandle&) = delete;

  // Opens `path` (converted with DiskPath) in `mode`; the result's Fd() is -1 when that failed.
  static SharedFile Open(const char* path, int mode);
  static SharedFile Open(const wchar_t* path, int mode);

  int Fd() const { return fd_; }
  bool HasRange() const { return hasRange_; }
  const MemoryRange& Range() const { return range_; }
  // A memory range, or an open descriptor.
  bool IsValid() const { return hasRange_ || fd_ >= 0; }
  // The range's length, else the file's size (0 when it cannot be had).
  uint64_t GetSize() const;

 private:
  int fd_ = -1;
  MemoryRange range_;
  bool hasRange_ = false;
};

// The shared holder of an open file (or memory range) and of the state of its mapping. A
// fragment takes its own reference to the file, so it may outlive the FileMapping it came from.
class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping();
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // With a range no file is opened; without a path warns "Invalid file name" and stays
  // invalid; mode kFileReadWrite opens read-write (creating the file), any other mode
  // opens an existing file read-only.
  void Open(const char* path, int mode, const MemoryRange* range = nullptr);
  void Open(const wchar_t* path, int mode, const MemoryRange* range = nullptr);

  bool IsValid() const { return file_ && file_->IsValid(); }
  // The range's length or the file's size. Callers that work in 32 bits refuse larger sources.
  uint64_t GetSize() const;
  // Allows windows of the file to be mapped (instead of read into memory); with `write` the
  // file first grows to `size` bytes on disk. False (and no mapping) for a memory range, and
  // when the file is invalid, cannot grow (a full disk), or is shorter than `size` for reading.
  bool CreateMapping(uint64_t size, bool write);
  void CloseMapping() { mapping_ = false; }
  bool HasMapping() const { return mapping_; }
  bool IsMappingWritable() const { return mapping_ && mappingWrite_; }

  const SharedFile& File() const { return file_; }
  // The memory range, or null for a file.
  const MemoryRange* Range() const {
    return file_ && file_->HasRange() ? &file_->Range() : nullptr;
  }

 private:
  SharedFile file_;
  bool mapping_ = false;
  bool mappingWrite_ = false;
};

// Turns map, unmap and resize of a file into the stream's Reallocate and Flush.
class CMappedStream : public CDataStream {
 public:
  void Reallocate(uint32_t keep, uint32_t newCapacity) override;
  void Flush() override;
  virtual uint32_t GetFileSize() = 0;

 protected:
  CMappedStream() : CDataStream(0) {}

  virtual void SetFileSize(uint32_t size) = 0;
  virtual uint8_t* MapView(uint32_t size) = 0;
  virtual void Unmap(uint8_t* view) = 0;
  virtual void FlushView(uint8_t* view) = 0;

  void Remap(uint32_t newSize, uint32_t positionOffset, uint32_t usedSize);
  void MapWhole(uint32_t flags);
  // Unmaps, then (unless failed) cuts the file to the used size when that differs from the
  // capacity. Derived destructors call it while their overrides still exist.
  void UnmapAndTrim();
};

// A whole file, read once into memory (flags 2) or mapped read-write (mode kFileReadWrite,
// flags 6). A file opened for reading is never mapped: another program may shorten it (a
// "game.version" rewritten, a pack replaced), and a mapping would then fault on the next read;
// one that shrinks while it is read fails the stream instead. An empty file maps nothing until
// the first write grows it; the file grows to each new capacity on disk before it is mapped (a
// full disk fails the write instead of faulting later) and is cut back to the used size at each
// remap and at destruction. A writable mapping of a file that another program shortens does
// not fault the process: the accesses past the new end go to memory and the stream fails at its
// next flush, remap or unmap, leaving the file as the other program left it.
class CMemoryMappedFile : public CMappedStream {
 public:
  CMemoryMappedFile(const char* path, int mode);
  CMemoryMappedFile(const wchar_t* path, int mode);
  ~CMemoryMappedFile() override;

  uint32_t GetFileSize() override;

 protected:
  void SetFileSize(uint32_t size) override;
  uint8_t* MapView(uint32_t size) override;
  void Unmap(uint8_t* view) override;
  void FlushView(uint8_t* view) override;

 private:
  void Init(int mode);
  uint8_t* ReadWhole(uint32_t size);
  void FailShortened();

  FileMapping mapping_;
  uint32_t viewSize_ = 0;
  bool viewRead_ = false;  // the view is a block read into memory, not a mapping
  int guardSlot_ = -1;     // the fault guard of a writable mapping
};

// A read-only window (flags 2) at any offset of a FileMapping's source, read into a block of its
// own (never mapped, so a file shortened later cannot fault it). A window that does not lie
// inside the source, or that the file no longer holds whole, is refused (failed flag, no
// buffer).
class CMemoryMappedFileFragment : public CMappedStream {
 public:
  CMemoryMappedFileFragment(const FileMapping* mapping, uint32_t offset, uint32_t size);
  ~CMemoryMappedFileFragment() override;

  uint32_t GetFileSize() override { return size_; }

 protected:
  void SetFileSize(uint32_t) override {}
  uint8_t* MapView(uint32_t size) override;
  void Unmap(uint8_t* view) override;
  void FlushView(uint8_t* view) override;

 private:
  SharedFile file_;
  uint32_t size_;
  uint32_t offset_;
  uint8_t* block_ = nullptr;  // the read-in window
  size_t blockSize_ = 0;
};
