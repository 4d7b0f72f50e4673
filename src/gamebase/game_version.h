#pragma once
// The game version file ("Profiles/game.version" below the game root): the installed version
// text and, folder by folder, every game file with its size, checksums and flags. Format 4
// carries CRC-32 checksums and a SHA-1 body hash; format 5 MD5 digests and an RSA-PSS
// signature. Loading happens on the user-interface thread; Check runs on worker threads, each
// making its own checker, while the loaded object is only read.

#include <cstdint>

#include "basic/refcount.h"
#include "nstl/string.h"
#include "nstl/vector.h"

class CDataStream;

namespace Game {

// Results of IGameVersion::Check and ICRCChecker::Check.
enum CheckCode : int {
  kCheckOk = 0,
  kCheckFolderMissing = 2,
  kCheckCannotOpen = 3,
  kCheckSizeMismatch = 4,      // the size or the format-5 sample digest differs
  kCheckChecksumMismatch = 5,  // or the entry belongs to the other format
  // The bytes are right, but the file is a program (IsStartableProgram) that no one may run:
  // a repair sets its run bit without fetching it again.
  kCheckRunBitMissing = 6,
};

class GameFolder : public RefCounter {
 public:
  // Entry flags. Other bits are only seen by the content mask.
  static constexpr uint8_t kCompareChecksum = 1;
  static constexpr uint8_t kMarked = 2;  // checked by a check restricted to marked entries

  // One file entry.
  class Content : public RefCounter {
   public:
    nstl::string name;  // relative to the folder, as stored ("\" or "/" separators)
    uint32_t size = 0;
    uint8_t flags = kCompareChecksum | kMarked;

   protected:
    Content() = default;
    ~Content() override = default;
  };

  explicit GameFolder(const nstl::string& folderName) : name(folderName) {}

  // Relative to the game root as stored; joined to the root by plain concatenation, so it
  // carries its own separators (a leading one included).
  nstl::string name;
  nstl::vector<Strong<Content>> contents;

 protected:
  ~GameFolder() override = default;
};

class Content4 : public GameFolder::Content {
 public:
  uint32_t crc = 0;  // CRC-32 of the whole file
};

class Content5 : public GameFolder::Content {
 public:
  uint8_t fileDigest[16] = {};   // MD5 of the whole file
  uint8_t rangeDigest[16] = {};  // MD5 of the file's sample (see CRCChecker5)
};

class IGameVersion : public RefCounter {
 public:
  virtual const nstl::wstring& GetVersion() const = 0;
  virtual const nstl::vector<Strong<GameFolder>>& GetFolders() const = 0;
  // Entries kept by the content mask.
  virtual uint32_t GetContentCount() const = 0;
  // Entries whose flags (widened as a signed byte) contain every bit of the mask are kept;
  // 0 keeps all. Takes effect for entries read afterwards.
  virtual void SetContentMask(uint32_t mask) = 0;
  // Checks the installed files, stopping at the first failure (a CheckCode). `failedPath`
  // (may be null) then receives the folder's name for kCheckFolderMissing, else the full file
  // path (root + folder name + entry name, as stored). With `markedOnly` format 5 checks only
  // entries flagged kMarked; format 4 checks every entry.
  virtual int Check(nstl::string* failedPath, bool markedOnly) = 0;

 protected:
  ~IGameVersion() override = default;
};

class ICRCChecker;
class InflateReader;

// What the two formats share: everything but the parser and the checker.
class GameVersionBase : public IGameVersion {
 public:
  const nstl::wstring& GetVersion() const override { return version_; }
  const nstl::vector<Strong<GameFolder>>& GetFolders() const override { return folders_; }
  uint32_t GetContentCount() const override { return contentCount_; }
  void SetContentMask(uint32_t mask) override { contentMask_ = mask; }
  uint32_t GetContentMask() const { return contentMask_; }
  const nstl::string& GetRoot() const { return root_; }

 protected:
  explicit GameVersionBase(const nstl::string& root) : root_(root) {}
  ~GameVersionBase() override = default;

  // Appends the entry to the folder when the mask keeps it.
  void AddContent(GameFolder* folder, GameFolder::Content* content);
  // The deflated folder list both formats share: u32 folder count, then per folder a u32
  // number, its name, a u32 entry count (at least 1) and the entries. Names and entries are
  // read in the format's own encoding; an entry reader returns null on a fault. More than
  // `maxEntries` entries fail the list.
  using ListNameReader = bool (*)(InflateReader* list, nstl::string* name);
  using ListEntryReader = Strong<GameFolder::Content> (*)(InflateReader* list);
  bool ReadFolderList(const uint8_t* packed, uint32_t packedSize, ListNameReader readName,
                      ListEntryReader readEntry, uint32_t maxEntries);
  int CheckWith(ICRCChecker* checker, nstl::string* failedPath, bool markedOnly);

  nstl::string root_;  // ends with a separator; joined by plain concatenation
  nstl::wstring version_;
  nstl::vector<Strong<GameFolder>> folders_;
  uint32_t contentCount_ = 0;
  uint32_t contentMask_ = 0;
};

// Format 4: CRC-32 | body | body hash (L bytes) | trailer whose low byte is L.
class GameVersion4 : public GameVersionBase {
 public:
  // Files are read through one buffer of this size per check.
  static constexpr uint32_t kCheckBufferSize = 64u << 20;

  explicit GameVersion4(const nstl::string& root) : GameVersionBase(root) {}

  // The whole file: CRC, trailer, body hash, then the body. False on any fault.
  bool Parse(CDataStream* stream);
  bool Parse(const uint8_t* data, uint32_t size);
  // The body alone, without the integrity checks around it.
  bool ParseBody(const uint8_t* body, uint32_t size);

  int Check(nstl::string* failedPath, bool markedOnly) override;
};

// Format 5: signed body block | signature block.
class GameVersion5 : public GameVersionBase {
 public:
  // Largest block the reader accepts (body, signature, names, version, content).
  static constexpr uint32_t kMaxBlock = 0xA00000;
  // The entries a body block can hold: each carries 32 bytes of digests that do not compress,
  // so no list the block can carry has more. Any file the block holds is read; a larger count
  // could only come with digests that are not real. The publisher keeps to the same number.
  static constexpr uint32_t kMaxEntries = kMaxBlock / 32;

  explicit GameVersion5(const nstl::string& root) : GameVersionBase(root) {}

  // The whole file; the body must carry a valid signature of the built-in key.
  bool Parse(CDataStream* stream);
  bool Parse(const uint8_t* data, uint32_t size);
  // The body alone, without the signature check.
  bool ParseBody(const uint8_t* body, uint32_t size);

  int Check(nstl::string* failedPath, bool markedOnly) override;
};

// Cap on the inflated folder list of either format.
inline constexpr uint64_t kMaxFolderListSize = 512ull << 20;
// Caps on what a folder list may build: the entries (each about a hundred bytes in memory, from
// fourteen bytes of list that compress to almost nothing) and the folder and entry names
// together. The list size alone would let a small forged file build gigabytes. Format 5 holds
// fewer entries (GameVersion5::kMaxEntries); a format-4 file has no block to fill.
inline constexpr uint32_t kMaxVersionEntries = 1000000;
inline constexpr uint64_t kMaxVersionNamesSize = 32ull << 20;

// Read root + versionFile; null when the file cannot be opened or parsed. A mask of 0 keeps
// every entry.
Strong<IGameVersion> LoadGameVersion4(const nstl::string& root, const nstl::string& versionFile,
                                      uint32_t mask);
Strong<IGameVersion> LoadGameVersion5(const nstl::string& root, const nstl::string& versionFile,
                                      uint32_t mask);

}  // namespace Game
