#pragma once
// A whole file (or a stream the virtual file system opened) presented as a CDataStream. The
// outer buffer fields mirror the inner stream's; they are pushed into the inner stream before
// each forwarded call and pulled back after it, and pushed a last time before the inner stream
// is released, so its destructor (unmap, trim to the used size, close) sees the final state.

#include <cstdint>

#include "io/streams/data_stream.h"

class CFileStream : public CDataStream {
 public:
  // Writing: creates the missing folders of the narrow path, opens (or creates) the file
  // read-write and starts with empty content; the file ends at the written length. Reading:
  // opens it read-only; a missing file gives a stream with the failed flag and no buffer.
  CFileStream(const char* path, bool write);
  // The same on a wide path; no folders are created.
  CFileStream(const wchar_t* path, bool write);
  // Adopts a stream that was opened elsewhere (the virtual file system's open-file call); a
  // null stream gives an empty stream with the failed flag (and no access flags).
  explicit CFileStream(CDataStream* inner);
  ~CFileStream() override;

  void Reallocate(uint32_t keep, uint32_t newCapacity) override;
  void Flush() override;

 private:
  void Open(CDataStream* inner, bool write);
  void Push();
  void Pull();

  Strong<CDataStream> inner_;
};
