#pragma once
// Deflate compression of everything written to a stream, handed on to a plain writer. Input is
// compressed in whole 64 KiB blocks; compressed output reaches the target in pieces of at most
// 64 KiB. Nothing of the last partial block is compressed before the final flush.

#include <zlib.h>

#include <cstdint>

#include "basic/refcount.h"
#include "io/streams/file_stream_interfaces.h"
#include "io/streams/memory_mapped_file.h"

class IWriter : public RefCounter {
 public:
  // Stores `size` bytes and reports in *written how many were stored. False on failure.
  virtual bool Write(const void* data, uint32_t size, uint32_t* written) = 0;

 protected:
  ~IWriter() override = default;
};

// A writer over a file that is created (or emptied) at construction.
class FileWriter : public IWriter {
 public:
  explicit FileWriter(const char* path);
  bool IsOpen() const { return file_ && file_->IsValid(); }
  // Writes nothing (and reports 0) when the file could not be created.
  bool Write(const void* data, uint32_t size, uint32_t* written) override;

 private:
  SharedFile file_;
};

class ZipPacker : public IFileWriter {
 public:
  static constexpr uint32_t kBlock = 65536;

  // raw false: a zlib stream (header and checksum) at the default level; raw true: raw
  // deflate data (level 9, no header), as ZIP entries hold it.
  ZipPacker(IWriter* target, bool raw);
  // Finishes the stream when Finish was not called.
  ~ZipPacker() override;

  // False when the target wrote short, the compressor failed, or after Finish.
  bool Write(const void* data, uint32_t size) override;
  // Compresses what the input buffer holds; `final` ends the stream.
  bool Flush(bool final);
  // Ends the stream once and tells whether all of it reached the target; later calls give the
  // same answer.
  bool Finish();

 private:
  bool Deflate(int mode);

  uint8_t in_[kBlock];
  uint8_t out_[kBlock];
  z_stream stream_;
  uint32_t fill_ = 0;
  bool ready_ = false;     // the compressor was initialised
  bool finished_ = false;  // the final flush ran
  bool ok_ = true;         // no write or compression failed so far
  Strong<IWriter> target_;
};

// A packer (zlib stream) writing to a new file at `path`; null when the file cannot be created.
ZipPacker* CreatePacker(const char* path);
