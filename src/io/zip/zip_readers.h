#pragma once
// Readers over a file or an in-memory byte range, as the ZIP archive and the file system use
// them: a moving read window (MappedStream), an inflating reader (ZipReader) and a plain range
// reader (RawReader), made by BinaryArchive for one source. The same inflating reader also
// works over the content of a CDataStream (ZipMemoryStream).
//
// Every reader keeps its own read position and asks its source for the bytes at that position
// before each step, so several readers may share one source (the archive's window cache)
// without ever holding a pointer into a window that another reader moved.

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "basic/refcount.h"
#include "io/streams/data_stream.h"
#include "io/streams/file_stream_interfaces.h"
#include "io/streams/memory_mapped_file.h"

// A read-only window of up to 64 KiB over a file or a memory range, moved on demand. A file's
// window is read into a buffer of the stream's own, never mapped: a mapped file that another
// program shortens faults on the next access, while a read just comes back short.
class MappedStream : public RefCounter {
 public:
  static constexpr uint32_t kWindowSize = 0x10000;
  static constexpr uint32_t kWindowAlign = 4096;
  // The window stays put while this many bytes after the requested position lie inside it.
  static constexpr uint32_t kStep = 2048;

  explicit MappedStream(SharedFile file);
  ~MappedStream() override;
  MappedStream(const MappedStream&) = delete;
  MappedStream& operator=(const MappedStream&) = delete;

  // The bytes at `position`, with *available set to how many of them follow in the window (at
  // least kStep, or up to the end of the source). Null and 0 when `position` is not inside the
  // source (the previous window then stays), and when the window cannot be read whole (the
  // file was shortened: the stream then has no window, and its readers fail).
  const uint8_t* MoveTo(uint64_t position, uint32_t* available);
  bool HasView() const { return view_ != nullptr; }
  const WinHandle* File() const { return file_.get(); }
  uint64_t GetSourceSize() const { return size_; }

 private:
  SharedFile file_;
  std::unique_ptr<uint8_t[]> buffer_;  // kWindowSize bytes for a file's window, made on use
  const uint8_t* view_ = nullptr;      // the byte at windowStart_
  uint64_t windowStart_ = 0;
  uint64_t windowEnd_ = 0;
  uint64_t size_ = 0;  // taken at construction
};

// Lets a ZipReader inflate the content of a CDataStream.
class ZipMemoryStream : public RefCounter {
 public:
  explicit ZipMemoryStream(CDataStream* stream) : stream_(stream) {}

  // As MappedStream::MoveTo, over the stream's current content; null once the stream failed.
  const uint8_t* MoveTo(uint64_t position, uint32_t* available);
  bool HasData() { return stream_ && stream_->IsOk(); }

 private:
  Strong<CDataStream> stream_;
};

// An IFileReader that inflates `compressedSize` bytes of its source starting at `offset`: raw
// deflate data (ZIP entries) or a zlib stream with header and checksum (packed files).
// Read past the end of the inflated data delivers what remained; a damaged or truncated stream
// makes Read return 0 and IsOk false from then on. A null `dst` skips bytes.
template <class Source>
class ZipReader : public IFileReader {
 public:
  static constexpr uint32_t kWindowSize = 2048;

  ZipReader(Source* source, uint64_t offset, uint32_t compressedSize, bool raw);
  ~ZipReader() override;
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  bool IsOk() override;
  uint32_t Read(void* dst, uint32_t size) override;

 private:
  // Refills the output window; false when the data is damaged or ends too early.
  bool Fill();

  Strong<Source> source_;
  uint64_t offset_;
  uint32_t compressedSize_;
  uint32_t fed_ = 0;  // compressed bytes inflate has consumed
  bool raw_;
  bool ready_ = false;  // inflate was initialised and needs its end
  bool ok_ = false;
  bool ended_ = false;
  z_stream stream_{};
  uint32_t available_ = 0;  // bytes of the window that hold output
  uint32_t consumed_ = 0;   // of those, already handed out
  uint8_t window_[kWindowSize];
};

extern template class ZipReader<MappedStream>;
extern template class ZipReader<ZipMemoryStream>;

// A positionable reader of `size` bytes of a source from `offset` on, without decompression.
class RawReader : public IRawFileReader {
 public:
  RawReader(MappedStream* source, uint64_t offset, uint32_t size);

  // Needs a source with a view: a missing file gives a reader that is never ok.
  bool IsOk() override;
  // Delivers min(size, bytes left) from the read position on (a null `dst` skips them).
  uint32_t Read(void* dst, uint32_t size) override;
  // Sets the read position when ok and position < size; returns `position` either way.
  uint32_t Seek(uint32_t position) override;
  uint32_t GetSize() override { return size_; }

 private:
  Strong<MappedStream> source_;
  uint64_t offset_;
  uint32_t size_;
  uint32_t position_ = 0;
};

// The factory of readers over one file or memory source.
class IBinaryArchive : public RefCounter {
 public:
  // The bytes at `offset` through the window in `cache` (which is replaced when it does not
  // read this source). *available (optional) tells how many bytes the pointer covers: at least
  // MappedStream::kStep, or up to the end of the source. Null outside the source.
  virtual const uint8_t* GetRegion(Strong<MappedStream>& cache, uint32_t offset,
                                   uint32_t* available) = 0;
  // Readers of [offset, offset + size); `source` (optional) is a window over this same source
  // to share, else the reader gets one of its own.
  virtual ZipReader<MappedStream>* CreateZipReader(uint32_t offset, uint32_t size, bool raw,
                                                   MappedStream* source) = 0;
  virtual RawReader* CreateRawReader(uint32_t offset, uint32_t size, MappedStream* source) = 0;

 protected:
  ~IBinaryArchive() override = default;
};

class BinaryArchive : public IBinaryArchive {
 public:
  explicit BinaryArchive(SharedFile file) : file_(std::move(file)) {}

  const uint8_t* GetRegion(Strong<MappedStream>& cache, uint32_t offset,
                           uint32_t* available) override;
  ZipReader<MappedStream>* CreateZipReader(uint32_t offset, uint32_t size, bool raw,
                                           MappedStream* source) override;
  RawReader* CreateRawReader(uint32_t offset, uint32_t size, MappedStream* source) override;

 private:
  MappedStream* SourceFor(MappedStream* source);

  SharedFile file_;
};

BinaryArchive* CreateBinaryArchive(SharedFile file);

// A zlib-stream reader over the used bytes of `stream` (raw deflate data with `raw`, as the game
// version file's folder lists hold it).
ZipReader<ZipMemoryStream>* CreateZipMemoryReader(CDataStream* stream, bool raw = false);
// A zlib-stream reader over a whole file, and a raw reader over it. A file that cannot be opened
// (or is 4 GiB or larger) gives a reader that is never ok.
ZipReader<MappedStream>* CreateZipFileReader(const char* path);
RawReader* CreateRawFileReader(const char* path);

// Inflates the raw deflate data at [offset, offset + compressedSize) of `source` straight into
// `dst`. True only when all `size` bytes were filled without an error; data that ends early or
// is damaged gives false.
bool InflateRange(MappedStream* source, uint64_t offset, uint32_t compressedSize, uint8_t* dst,
                  uint32_t size);
