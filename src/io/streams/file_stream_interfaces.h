#pragma once
// The two faces of every byte stream. RefCounter is a virtual base of both, so an object that
// shows both faces (CDataStream) has one reference count, and releasing it through either face
// destroys the whole object.

#include <cstdint>

#include "basic/refcount.h"

class IFileWriter : public virtual RefCounter {
 public:
  // False when the bytes could not be stored (no write access, growth failed, target short).
  virtual bool Write(const void* src, uint32_t size) = 0;

 protected:
  ~IFileWriter() override = default;
};

class IFileReader : public virtual RefCounter {
 public:
  virtual bool IsOk() = 0;
  // Returns the bytes delivered; a short read leaves the rest of `dst` zeroed where the
  // implementation says so (CDataStream does).
  virtual uint32_t Read(void* dst, uint32_t size) = 0;

 protected:
  ~IFileReader() override = default;
};

// A reader over a fixed range that can be positioned.
class IRawFileReader : public IFileReader {
 public:
  // Returns `position`; values outside the range are ignored.
  virtual uint32_t Seek(uint32_t position) = 0;
  virtual uint32_t GetSize() = 0;

 protected:
  ~IRawFileReader() override = default;
};
