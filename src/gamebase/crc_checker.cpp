#include "gamebase/crc_checker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "gamebase/crypto.h"
#include "gamebase/game_path.h"
#include "gamebase/program_file.h"
#include "io/zip/zip_format.h"

namespace Game {

namespace {

namespace Zip = NVFS::Zip;

constexpr uint32_t kSmallFile = 32768;
constexpr uint32_t kSamplePiece = 16384;
constexpr uint32_t kDirectoryTail = 4096;
constexpr uint32_t kMaxSampledHeaders = 16384;
// A whole file is read in pieces that stay in the processor's cache until they are hashed; a
// piece of the full buffer's size would be read back from memory.
constexpr uint32_t kWholeReadPiece = 256u << 10;
static_assert(kWholeReadPiece <= CRCChecker5::kPieceSize, "a read fits the buffer");
// A whole read asks the disk for this much at a time: the first two stretches before the file's
// sample (PrepareWholeRead), then one stretch ahead of the hash (WholeDigest).
constexpr uint64_t kAhead = CRCChecker5::kPieceSize;

// An open game file, read with pread only: a file that another process cuts short gives short
// reads, not a fault.
class GameFile {
 public:
  GameFile(const nstl::string& folderPath, const nstl::string& name) {
    if (IsSafeGameName(name)) fd_ = OpenGameFile(folderPath + name, &size_);
  }
  ~GameFile() {
    if (fd_ >= 0) close(fd_);
  }
  GameFile(const GameFile&) = delete;
  GameFile& operator=(const GameFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  uint64_t Size() const { return size_; }

  // The whole file is about to be read front to back: a larger read-ahead keeps the disk busy
  // while the sum is computed, which matters when the files are not in the page cache.
  void ExpectWholeRead() const {
    if (fd_ >= 0) posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }

  // Bytes wanted soon: the disk fetches them while the bytes before are hashed, in requests as
  // large as the range rather than the small pieces the hash is fed in.
  void WillRead(uint64_t offset, uint64_t length) const {
    if (fd_ >= 0) posix_fadvise(fd_, off_t(offset), off_t(length), POSIX_FADV_WILLNEED);
  }

  // The verdict on a file whose bytes passed: a program must be one that can be started.
  int RunBitVerdict() const {
    struct stat info;
    if (fstat(fd_, &info) != 0 || !LacksRunBits(info.st_mode)) return kCheckOk;
    return IsStartableProgram(fd_) ? kCheckRunBitMissing : kCheckOk;
  }

  // Bytes read at `offset`, up to `size`; fewer only at the end of the file or on an error.
  size_t ReadAt(uint64_t offset, void* dst, size_t size) const {
    size_t done = 0;
    while (done < size) {
      ssize_t n = pread(fd_, static_cast<uint8_t*>(dst) + done, size - done, off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    return done;
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace

CRCChecker4::CRCChecker4(uint32_t bufferSize)
    // A buffer too small to make progress would only slow the sum down.
    : bufferSize_(bufferSize < 4096 ? 4096 : bufferSize), buffer_(new uint8_t[bufferSize_]) {}

int CRCChecker4::Check(const nstl::string& folderPath, const GameFolder::Content* content) {
  auto* entry = dynamic_cast<const Content4*>(content);
  if (!entry) return kCheckChecksumMismatch;
  GameFile file(folderPath, entry->name);
  if (!file.IsOpen()) return kCheckCannotOpen;
  if (file.Size() != entry->size) return kCheckSizeMismatch;
  if (!(entry->flags & GameFolder::kCompareChecksum)) return file.RunBitVerdict();
  uLong crc = crc32(0, nullptr, 0);
  uint64_t offset = 0;
  while (offset < entry->size) {
    size_t want = entry->size - offset < bufferSize_ ? size_t(entry->size - offset) : bufferSize_;
    size_t got = file.ReadAt(offset, buffer_.get(), want);
    crc = crc32(crc, buffer_.get(), uInt(got));
    if (got != want) break;
    offset += got;
  }
  return crc == entry->crc ? file.RunBitVerdict() : kCheckChecksumMismatch;
}

CRCChecker5::CRCChecker5() = default;

uint8_t* CRCChecker5::Buffer() {
  if (!buffer_) buffer_.reset(new uint8_t[kPieceSize]);
  return buffer_.get();
}

namespace {

// MD5 of the first `size` bytes, read in pieces; a short read ends the input there.
void WholeDigest(const GameFile& file, uint64_t size, uint8_t* buffer, uint8_t digest[16]) {
  Md5 md5;
  uint64_t offset = 0;
  while (offset < size) {
    // One stretch ahead of the hash is being fetched at any time.
    if (offset % kAhead == 0 && offset > 0 && offset + kAhead < size) {
      file.WillRead(offset + kAhead, kAhead);
    }
    size_t want = size - offset < kWholeReadPiece ? size_t(size - offset) : kWholeReadPiece;
    size_t got = file.ReadAt(offset, buffer, want);
    md5.Update(buffer, got);
    if (got != want) break;
    offset += got;
  }
  md5.Final(digest);
}

// A file that is hashed whole after its sample: its first stretches are asked for before the
// sample is read, so that on a cold disk the sample's reads and the whole read that follows come
// from one request instead of a round trip each (thousands of small files make those trips the
// larger part of a cold check). A small file is read in one go anyway.
void PrepareWholeRead(const GameFile& file) {
  if (file.Size() <= kSmallFile) return;
  if (file.Size() > kAhead) file.ExpectWholeRead();
  file.WillRead(0, file.Size() < 2 * kAhead ? file.Size() : 2 * kAhead);
}

// The sample of an ordinary file: whole up to 32 KiB, else its first and last 16 KiB. True when
// the sample is the whole file's digest.
bool HeadTailDigest(const GameFile& file, uint64_t size, uint8_t* buffer, uint8_t digest[16]) {
  if (size <= kSmallFile) {
    WholeDigest(file, size, buffer, digest);
    return true;
  }
  Md5 md5;
  uint8_t piece[kSamplePiece];
  if (file.ReadAt(0, piece, kSamplePiece) == kSamplePiece) md5.Update(piece, kSamplePiece);
  if (file.ReadAt(size - kSamplePiece, piece, kSamplePiece) == kSamplePiece) {
    md5.Update(piece, kSamplePiece);
  }
  md5.Final(digest);
  return false;
}

// A window over the central directory [start, start + size) of a file, refilled on demand, so
// a directory of any size is walked in bounded memory.
class DirectoryWindow {
 public:
  DirectoryWindow(const GameFile& file, uint64_t start, uint32_t size, uint8_t* buffer)
      : file_(file), start_(start), size_(size), buffer_(buffer) {}

  // `length` bytes at directory offset `pos`, or null when they cannot be read.
  const uint8_t* Get(uint32_t pos, uint32_t length) {
    if (length > CRCChecker5::kPieceSize || uint64_t(pos) + length > size_) {
      return nullptr;
    }
    if (pos < windowPos_ || uint64_t(pos) + length > uint64_t(windowPos_) + windowLength_) {
      uint32_t want = size_ - pos < CRCChecker5::kPieceSize ? size_ - pos : CRCChecker5::kPieceSize;
      windowPos_ = pos;
      windowLength_ = uint32_t(file_.ReadAt(start_ + pos, buffer_, want));
      if (windowLength_ < length) return nullptr;
    }
    return buffer_ + (pos - windowPos_);
  }

 private:
  const GameFile& file_;
  uint64_t start_;
  uint32_t size_;
  uint8_t* buffer_;
  uint32_t windowPos_ = 0;
  uint32_t windowLength_ = 0;
};

// The sample of a ZIP pack: its central directory, or for a large one the local-header offsets
// of its first headers followed by its last 4 KiB. False when the directory cannot be read.
bool DirectoryDigest(const GameFile& file, uint64_t fileSize, const uint8_t* endRecord,
                     uint8_t* buffer, uint8_t digest[16]) {
  uint32_t size = Zip::Read32(endRecord + Zip::kEndDirectorySize);
  uint32_t start = Zip::Read32(endRecord + Zip::kEndDirectoryOffset);
  // The record comes from the file itself: its range must lie inside the file.
  if (uint64_t(start) + size > fileSize) return false;
  DirectoryWindow window(file, start, size, buffer);
  Md5 md5;
  if (size <= kDirectoryTail) {
    const uint8_t* all = size ? window.Get(0, size) : nullptr;
    if (size && !all) return false;
    md5.Update(all, size);
    md5.Final(digest);
    return true;
  }
  uint8_t offsets[kMaxSampledHeaders * 4];
  size_t count = 0;
  uint64_t pos = 0;
  // pos < size - 4096 keeps every 46-byte header inside the directory.
  while (pos < size - kDirectoryTail && count < kMaxSampledHeaders) {
    const uint8_t* header = window.Get(uint32_t(pos), Zip::kCentralRecordSize);
    if (!header) return false;
    std::memcpy(offsets + 4 * count++, header + Zip::kCentralLocalOffset, 4);
    pos += Zip::CentralRecordLength(header);
  }
  md5.Update(offsets, 4 * count);
  const uint8_t* tail = window.Get(size - kDirectoryTail, kDirectoryTail);
  if (!tail) return false;
  md5.Update(tail, kDirectoryTail);
  md5.Final(digest);
  return true;
}

// True when the sample is the whole file's digest (small ordinary files).
bool SampleDigest(const GameFile& file, bool zipFlag, uint8_t* buffer, uint8_t sample[16]) {
  uint64_t size = file.Size();
  uint8_t endRecord[Zip::kEndRecordSize];
  std::memset(sample, 0, 16);
  if (!zipFlag || size < Zip::kEndRecordSize) {
    return HeadTailDigest(file, size, buffer, sample);
  }
  if (file.ReadAt(size - Zip::kEndRecordSize, endRecord, Zip::kEndRecordSize) !=
      Zip::kEndRecordSize) {
    return false;  // an unreadable end leaves the sample all zero
  }
  if (Zip::Read32(endRecord) != Zip::kEndSignature)
    return HeadTailDigest(file, size, buffer, sample);
  if (!DirectoryDigest(file, size, endRecord, buffer, sample)) std::memset(sample, 0, 16);
  return false;
}

}  // namespace

int CRCChecker5::Check(const nstl::string& folderPath, const GameFolder::Content* content) {
  auto* entry = dynamic_cast<const Content5*>(content);
  if (!entry) return kCheckChecksumMismatch;
  GameFile file(folderPath, entry->name);
  if (!file.IsOpen()) return kCheckCannotOpen;
  if (file.Size() != entry->size) return kCheckSizeMismatch;
  if (entry->flags & GameFolder::kCompareChecksum) PrepareWholeRead(file);
  uint8_t digest[16];
  bool sampleIsWhole = SampleDigest(file, zipFlag_ != 0, Buffer(), digest);
  if (std::memcmp(digest, entry->rangeDigest, sizeof digest) != 0) return kCheckSizeMismatch;
  if (entry->flags & GameFolder::kCompareChecksum) {
    // A small file was just hashed whole for its sample.
    if (!sampleIsWhole) WholeDigest(file, file.Size(), Buffer(), digest);
    if (std::memcmp(digest, entry->fileDigest, sizeof digest) != 0) return kCheckChecksumMismatch;
  }
  return file.RunBitVerdict();
}

bool CRCChecker5::Digests(const nstl::string& path, uint64_t* size, uint8_t fileDigest[16],
                          uint8_t rangeDigest[16]) {
  GameFile file(path, nstl::string());
  if (!file.IsOpen()) return false;
  *size = file.Size();
  PrepareWholeRead(file);
  if (SampleDigest(file, zipFlag_ != 0, Buffer(), rangeDigest)) {
    std::memcpy(fileDigest, rangeDigest, 16);
  } else {
    WholeDigest(file, file.Size(), Buffer(), fileDigest);
  }
  return true;
}

}  // namespace Game
