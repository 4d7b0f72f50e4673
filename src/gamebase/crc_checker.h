#pragma once
// Per-file checkers of the game version file. A checker holds its read buffer and is used by
// one thread: callers make one per thread. Files are read with pread into that buffer, so a
// file that shrinks while it is read only ends its checksum early (a failed entry), never
// faults.

#include <cstdint>
#include <memory>

#include "basic/refcount.h"
#include "gamebase/game_version.h"
#include "nstl/string.h"

namespace Game {

class ICRCChecker : public RefCounter {
 public:
  virtual void SetFlag(uint8_t flag) {}
  // Checks one entry of a folder: the file is folderPath followed directly by the entry's
  // name. Returns kCheckOk, kCheckCannotOpen, kCheckSizeMismatch, kCheckChecksumMismatch or,
  // for a file whose bytes pass, kCheckRunBitMissing.
  // An entry name that could leave the folder (see IsSafeGameName) gives kCheckCannotOpen
  // without touching the disk; `folderPath` itself is taken as given.
  virtual int Check(const nstl::string& folderPath, const GameFolder::Content* content) = 0;

 protected:
  ~ICRCChecker() override = default;
};

// CRC-32 (zlib) of format-4 entries, read in pieces of the buffer size.
class CRCChecker4 : public ICRCChecker {
 public:
  explicit CRCChecker4(uint32_t bufferSize);

  int Check(const nstl::string& folderPath, const GameFolder::Content* content) override;

 protected:
  ~CRCChecker4() override = default;

 private:
  uint32_t bufferSize_;
  std::unique_ptr<uint8_t[]> buffer_;
};

// MD5 digests of format-5 entries. The sample digest lets a size-and-sample check skip most
// of a large file: files of up to 32 KiB are hashed whole, larger ones by their first and last
// 16 KiB, and (with the flag set) a ZIP pack by its central directory.
class CRCChecker5 : public ICRCChecker {
 public:
  static constexpr uint32_t kPieceSize = 4u << 20;

  CRCChecker5();

  // 1: a ZIP pack's sample is taken from its central directory; 0: always head and tail.
  void SetFlag(uint8_t flag) override { zipFlag_ = flag; }
  int Check(const nstl::string& folderPath, const GameFolder::Content* content) override;

  // The size and digests a format-5 entry records for the file at `path` (for tools that
  // write version files); false when it cannot be opened.
  bool Digests(const nstl::string& path, uint64_t* size, uint8_t fileDigest[16],
               uint8_t rangeDigest[16]);

 protected:
  ~CRCChecker5() override = default;

 private:
  uint8_t* Buffer();

  uint8_t zipFlag_ = 1;
  std::unique_ptr<uint8_t[]> buffer_;  // kPieceSize bytes, made on first use
};

}  // namespace Game
