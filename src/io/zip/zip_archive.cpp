/*
 * Maps an archive file, reads its end record from the last kEndRecordSize bytes, checks the
 * central directory it points to and keeps a pointer to each central record in entries_. The
 * constructors open the mapping and call Load; when Load gives up, entries_ stays empty and every
 * per-index query returns null or 0. Opening an entry reads its local header through a
 * MappedStream window to find where the data starts. A stored entry is then returned as a mapped
 * window over its bytes, and a deflated one is inflated into a memory stream.
 */
#include "io/zip/zip_archive.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "basic/str_proc.h"
#include "io/zip/zip_format.h"
#include "nstl/diag.h"

namespace NVFS {

using namespace Zip;

namespace {

// Deflate turns one input byte into at most 1032 output bytes (two bits per 258-byte match), so
// a larger declared size is a lie that would only cost an allocation.
constexpr uint64_t kMaxDeflateRatio = 1032;
// The revision is a short number; a longer entry is not read beyond this.
constexpr uint32_t kRevisionTextLimit = 4096;

// Entries of every archive share one lock: each archive's local headers are read through one
// window, which the lock keeps from moving under another thread.
std::mutex& EntryLock() {
  // A function-local static, so the mutex is built once on first use and is shared by every
  // ZipArchive.
  static std::mutex lock;
  return lock;
}

// The content of an empty stored entry: a read-only stream without a buffer (a window of no
// bytes cannot be mapped).
class EmptyEntryStream : public CDataStream {
 public:
  EmptyEntryStream() : CDataStream(kReadable) {}
  // Any request to give this stream storage marks it failed instead, so it stays without a buffer.
  void Reallocate(uint32_t, uint32_t) override { flags_ |= kFailed; }
};

}  // namespace

// A null path leaves name_ empty, which is only used in warnings; the mapping still gets the null
// path.
ZipArchive::ZipArchive(const char* path, const MemoryRange* range) : name_(path ? path : "") {
  mapping_.Open(path, kFileRead, range);
  Load();
}

ZipArchive::ZipArchive(const wchar_t* path, const MemoryRange* range) {
  if (path) StrProc::WideToMultiByte(&name_, nstl::wstring(path));
  mapping_.Open(path, kFileRead, range);
  Load();
}

// The directory fragment was made from mapping_, so it is dropped before the mapping closes.
ZipArchive::~ZipArchive() {
  directory_.Reset();
  mapping_.CloseMapping();
}

void ZipArchive::Load() {
  // binary_ is created even when the mapping is invalid; the entry readers below call it.
  binary_ = CreateBinaryArchive(mapping_.File());
  if (!mapping_.IsValid()) return;
  const uint64_t size = mapping_.GetSize();
  // Offsets and sizes in the records are 32-bit, so size_ must fit in 32 bits too.
  if (size > UINT32_MAX) {
    DIAG_WARNF("Processing archive %s: archive is too large", name_.c_str());
    return;
  }
  size_ = uint32_t(size);
  if (size_ < kEndRecordSize) {
    DIAG_WARNF("Processing archive %s: invalid archive header offset", name_.c_str());
    return;
  }

  Strong<CMemoryMappedFileFragment> end(
      new CMemoryMappedFileFragment(&mapping_, size_ - kEndRecordSize, kEndRecordSize));
  if (end->IsFailed() || !end->Begin()) {
    DIAG_WARNF("Processing archive %s: CentralDirHeader is invalid.", name_.c_str());
    return;
  }
  const uint8_t* record = end->Begin();
  if (Read32(record) != kEndSignature) {
    DIAG_WARNF("Processing archive %s: Can't recognize zip dir header", name_.c_str());
    return;
  }
  const uint32_t dirSize = Read32(record + kEndDirectorySize);
  const uint32_t dirOffset = Read32(record + kEndDirectoryOffset);
  // The sum is done in 64 bits so it cannot wrap: with dirOffset 0xFFFFFF00 and dirSize 0x200, a
  // 32-bit sum would be 0x100 and pass the check.
  if (uint64_t(dirOffset) + dirSize > size_ - kEndRecordSize) {
    DIAG_WARNF("Processing archive %s: central directory lies outside the archive", name_.c_str());
    return;
  }
  // directory_ stays null and entries_ empty, so GetCount reports no files.
  if (dirSize == 0) return;  // an archive without entries

  directory_ = new CMemoryMappedFileFragment(&mapping_, dirOffset, dirSize);
  if (directory_->IsFailed() || !directory_->Begin()) {
    DIAG_WARN("CMemoryMappedFileFragment is invalid");
    directory_.Reset();
    return;
  }

  const uint8_t* dir = directory_->Begin();
  int32_t count = 0;
  // The first pass checks every record and counts them before anything is stored; a single bad
  // record drops the directory, so either all entries are kept or none.
  for (uint64_t at = 0; at < dirSize; ++count) {
    const uint8_t* entry = dir + at;
    const uint64_t left = dirSize - at;
    // Clamped to the bytes left, so even for a truncated record the name pointer stays inside the
    // directory; shown is then 0 and the warning prints no name.
    const uint8_t* name = entry + std::min<uint64_t>(left, kCentralRecordSize);
    int shown = 0;  // the part of the name that lies inside the directory
    bool fits = false;
    if (left >= kCentralRecordSize) {
      const uint32_t nameLength = Read16(entry + kCentralNameLength);
      shown = int(std::min<uint64_t>(nameLength, left - kCentralRecordSize));
      // The whole record, not only its fixed part, must lie inside the directory.
      fits = CentralRecordLength(entry) <= left;
    }
    // A record that runs past the end of the directory counts as a broken one.
    if (!fits || Read32(entry) != kCentralSignature) {
      DIAG_WARNF("Entry %d (%.*s) has wrong signature", count, shown, name);
      directory_.Reset();
      return;
    }
    const uint16_t method = Read16(entry + kCentralMethod);
    if (method != kStored && method != kDeflated) {
      DIAG_WARNF(
          "Entry %d (%.*s) has wrong compression %d (only STORE and DEFLATE supported (options "
          "-0 and -9 in zip.exe clu) )",
          count, shown, name, method);
      directory_.Reset();
      return;
    }
    at += CentralRecordLength(entry);
  }

  entries_.reserve(size_t(count));
  // The second pass repeats the same steps without checks, since the first pass proved that every
  // record fits.
  for (uint64_t at = 0; at < dirSize;) {
    const uint8_t* entry = dir + at;
    entries_.push_back(entry);
    at += CentralRecordLength(entry);
  }
}

const uint8_t* ZipArchive::Record(int32_t index) const {
  // The unsigned cast also rejects negative indexes: -1 becomes 0xFFFFFFFF.
  if (uint32_t(index) >= entries_.size()) return nullptr;
  return entries_[size_t(index)];
}

void ZipArchive::GetFileName(int32_t index, nstl::string* out) const {
  if (!out) {
    DIAG_WARN("NULL pointer to get file name");
    return;
  }
  const uint8_t* record = Record(index);
  if (!record) {
    out->clear();
    return;
  }
  // The name in the record has no terminator; its length comes from the record.
  out->assign(reinterpret_cast<const char*>(record + kCentralRecordSize),
              Read16(record + kCentralNameLength));
}

uint32_t ZipArchive::GetFileSize(int32_t index) const {
  const uint8_t* record = Record(index);
  return record ? Read32(record + kCentralUncompressedSize) : 0;
}

uint32_t ZipArchive::GetAttributes(int32_t index) const {
  const uint8_t* record = Record(index);
  return record ? Read32(record + kCentralAttributes) : 0;
}

uint32_t ZipArchive::GetDosTime(int32_t index) const {
  const uint8_t* record = Record(index);
  return record ? Read32(record + kCentralDosTime) : 0;
}

uint32_t ZipArchive::GetCrc(int32_t index) const {
  const uint8_t* record = Record(index);
  return record ? Read32(record + kCentralCrc) : 0;
}

// The index must already be valid, because record is used without a null check. Both callers below
// check it first.
bool ZipArchive::ReadEntryData(int32_t index, Strong<MappedStream>& cache, EntryData* out) {
  const uint8_t* record = Record(index);
  const uint32_t local = Read32(record + kCentralLocalOffset);
  if (uint64_t(local) + kLocalHeaderSize > size_) {
    DIAG_WARNF("Processing archive %s: local header of entry %d lies outside the archive",
               name_.c_str(), index);
    return false;
  }
  uint32_t available = 0;
  // GetRegion may move or replace the window in cache; available counts the readable bytes from
  // local onward.
  const uint8_t* header = binary_->GetRegion(cache, local, &available);
  if (!header || available < kLocalHeaderSize) return false;
  // A wrong local signature only warns; the header is still used.
  if (Read32(header) != kLocalSignature) DIAG_WARN("can't recognize zip local header");

  // With the data-descriptor flag set, the sizes are taken from the central record rather than the
  // local header.
  const bool descriptor = (Read16(header + kLocalFlags) & kDataDescriptorFlag) != 0;
  const uint8_t* sizes =
      descriptor ? record + kCentralCompressedSize : header + kLocalCompressedSize;
  out->compressedSize = Read32(sizes);
  out->uncompressedSize = Read32(sizes + 4);
  out->method = Read16(header + kLocalMethod);
  // The local header's name and extra lengths are used here, since they can differ from those in
  // the central record.
  const uint64_t data = uint64_t(local) + kLocalHeaderSize + Read16(header + kLocalNameLength) +
                        Read16(header + kLocalExtraLength);
  if (data + out->compressedSize > size_) {
    DIAG_WARNF("Processing archive %s: data of entry %d lies outside the archive", name_.c_str(),
               index);
    return false;
  }
  out->offset = uint32_t(data);
  return true;
}

CDataStream* ZipArchive::Inflate(const EntryData& data, MappedStream* source) {
  // The product is computed in 64 bits because the constant is 64-bit. For example, 10 compressed
  // bytes allow at most 10320 bytes, and 0 compressed bytes allow only an empty entry.
  if (data.uncompressedSize > data.compressedSize * kMaxDeflateRatio) {
    DIAG_WARNF("Processing archive %s: %u bytes cannot come from %u compressed bytes",
               name_.c_str(), data.uncompressedSize, data.compressedSize);
    return nullptr;
  }
  std::unique_ptr<CMemoryStream> stream(new CMemoryStream());
  // An empty entry gives an empty memory stream with no allocation.
  if (data.uncompressedSize == 0) return stream.release();
  stream->Allocate(data.uncompressedSize);
  uint8_t* target = stream->GetWriteBuffer();
  if (!target ||
      !InflateRange(source, data.offset, data.compressedSize, target, data.uncompressedSize)) {
    // Never a half-filled buffer passed off as the entry.
    DIAG_WARNF("Processing archive %s: can't inflate %u bytes at offset %u", name_.c_str(),
               data.uncompressedSize, data.offset);
    return nullptr;
  }
  return stream.release();
}

CDataStream* ZipArchive::OpenEntry(int32_t index) {
  // The lock is held to the end, covering cache_ through ReadEntryData and Inflate.
  std::lock_guard<std::mutex> guard(EntryLock());
  if (!Record(index)) {
    DIAG_WARNF("index (%d) is too large, totally %d files in archive", index, GetCount());
    return nullptr;
  }
  EntryData data;
  if (!ReadEntryData(index, cache_, &data)) return nullptr;

  if (data.method == kStored) {
    if (data.compressedSize != data.uncompressedSize) {
      DIAG_WARNF("Processing archive %s: stored entry %d has two different sizes", name_.c_str(),
                 index);
      return nullptr;
    }
    // A window of zero bytes cannot be mapped, so an empty entry gets the buffer-less stream.
    if (data.uncompressedSize == 0) return new EmptyEntryStream();
    // The window keeps the archive's file open for itself, so it may outlive the archive.
    std::unique_ptr<CMemoryMappedFileFragment> window(
        new CMemoryMappedFileFragment(&mapping_, data.offset, data.uncompressedSize));
    if (window->IsFailed() || !window->Begin()) return nullptr;
    return window.release();
  }
  if (data.method != kDeflated) DIAG_WARN("Can support only STORE and DEFLAT compression methods");
  return Inflate(data, cache_.Get());
}

// Unlike OpenEntry, this takes no lock and picks the method from the central record, not the local
// header.
IFileReader* ZipArchive::OpenPackedReader(int32_t index, Strong<MappedStream>* cache) {
  const uint8_t* record = Record(index);
  if (!record) return nullptr;
  Strong<MappedStream> own;
  // Without a caller's cache, the window lives only for this call.
  Strong<MappedStream>& window = cache ? *cache : own;
  EntryData data;
  if (!ReadEntryData(index, window, &data)) return nullptr;
  switch (Read16(record + kCentralMethod)) {
    case kDeflated: {
      CDataStream* inflated = Inflate(data, window.Get());
      return inflated ? CreateZipMemoryReader(inflated) : nullptr;
    }
    case kStored:
      if (data.compressedSize != data.uncompressedSize) return nullptr;
      return binary_->CreateZipReader(data.offset, data.compressedSize, false, window.Get());
    default:
      return nullptr;
  }
}

// Gives the entry's bytes as they lie in the archive. Compressed entries are refused unless
// allowCompressed is set.
IRawFileReader* ZipArchive::OpenRawReader(int32_t index, bool allowCompressed) {
  const uint8_t* record = Record(index);
  if (!record) return nullptr;
  if (Read16(record + kCentralMethod) != kStored && !allowCompressed) return nullptr;
  Strong<MappedStream> window;
  EntryData data;
  if (!ReadEntryData(index, window, &data)) return nullptr;
  const uint32_t size = Read32(record + kCentralCompressedSize);
  // The size comes from the central record, while ReadEntryData may have checked the local
  // header's size, so the bounds are checked again.
  if (uint64_t(data.offset) + size > size_) return nullptr;
  return binary_->CreateRawReader(data.offset, size, window.Get());
}

int32_t ZipArchive::GetRevision() {
  // The result is computed once and cached, including -1 when there is no such entry or its text
  // does not parse.
  if (revisionRead_) return revision_;
  revisionRead_ = true;
  revision_ = -1;
  static const char kName[] = "revision";
  // Only the first entry whose name is exactly these bytes is read; later duplicates are ignored.
  for (int32_t i = 0; i < GetCount(); ++i) {
    const uint8_t* record = Record(i);
    if (Read16(record + kCentralNameLength) != sizeof(kName) - 1 ||
        std::memcmp(record + kCentralRecordSize, kName, sizeof(kName) - 1) != 0) {
      continue;
    }
    Strong<CDataStream> entry(OpenEntry(i));
    const uint8_t* text = entry ? entry->GetReadBuffer() : nullptr;
    if (text) {
      // A copy with a terminator, so the scan cannot run past the entry's bytes.
      const nstl::string number(reinterpret_cast<const char*>(text),
                                std::min(entry->GetSize(), kRevisionTextLimit));
      bool ok = false;
      const int32_t value = StrProc::ParseInt(number.c_str(), &ok);
      if (ok) revision_ = value;
    }
    break;
  }
  return revision_;
}

}  // namespace NVFS
