#pragma once
// Plain ZIP packs read from a file or an in-memory range: the end record must be the last 22
// bytes (no archive comment) and every entry stored or deflated. Packs may come from outside
// (mods, add-ons), so every offset and size is checked against the archive before use: a pack
// that fails a check of its directory is empty, and an entry whose header or data does not fit
// (or whose sizes cannot be right) opens as null.

#include <cstdint>

#include "basic/refcount.h"
#include "io/streams/data_stream.h"
#include "io/streams/file_stream_interfaces.h"
#include "io/streams/memory_mapped_file.h"
#include "io/zip/zip_readers.h"
#include "nstl/string.h"
#include "nstl/vector.h"

namespace NVFS {

class ZipArchive : public RefCounter {
 public:
  // Opens the file at `path` read-only, or reads the caller's `range` instead (which must
  // outlive the archive and every entry opened from it); `path` is kept as the name used in
  // messages. An invalid source leaves the archive empty.
  explicit ZipArchive(const char* path, const MemoryRange* range = nullptr);
  explicit ZipArchive(const wchar_t* path, const MemoryRange* range = nullptr);
  ~ZipArchive() override;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  int32_t GetCount() const { return int32_t(entries_.size()); }
  const nstl::string& GetName() const { return name_; }

  // Facts from the central record; an index out of range gives "" and 0.
  void GetFileName(int32_t index, nstl::string* out) const;
  uint32_t GetFileSize(int32_t index) const;    // uncompressed
  uint32_t GetAttributes(int32_t index) const;  // external attributes (0x10: a folder)
  uint32_t GetDosTime(int32_t index) const;     // time in the low half, date in the high half
  uint32_t GetCrc(int32_t index) const;         // CRC-32 of the uncompressed content

  // The entry's content: a read-only window (flags 2) for a stored entry, an inflated memory
  // stream (flags 6, position at begin) for a deflated one; null when it cannot be had whole.
  // Serialised process-wide: entries of one archive share its local-header window.
  CDataStream* OpenEntry(int32_t index);
  // A reader of the zlib stream that the entry's content holds (as the packer writes it).
  // `cache` (optional) is the caller's window over this archive, reused between calls.
  IFileReader* OpenPackedReader(int32_t index, Strong<MappedStream>* cache);
  // The entry's data bytes as they lie in the archive; null for a compressed entry unless
  // `allowCompressed`.
  IRawFileReader* OpenRawReader(int32_t index, bool allowCompressed);
  // The number in the top-level entry "revision" (exact name), -1 without one; looked up once.
  int32_t GetRevision();

 private:
  // Where an entry's data lies and how it is stored, from its local header.
  struct EntryData {
    uint32_t offset;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t method;
  };

  void Load();
  const uint8_t* Record(int32_t index) const;
  bool ReadEntryData(int32_t index, Strong<MappedStream>& cache, EntryData* out);
  // A memory stream holding the inflated entry, or null.
  CDataStream* Inflate(const EntryData& data, MappedStream* source);

  FileMapping mapping_;
  Strong<CMemoryMappedFileFragment> directory_;
  nstl::vector<const uint8_t*> entries_;  // central records inside the directory window
  uint32_t size_ = 0;
  Strong<BinaryArchive> binary_;
  Strong<MappedStream> cache_;  // local headers, under the entry lock
  int32_t revision_ = 0;
  bool revisionRead_ = false;
  nstl::string name_;
};

}  // namespace NVFS
