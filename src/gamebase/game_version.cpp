/*
 * Builds the folder tree that both formats share and checks the installed files against it. Each
 * format's parser hands ReadFolderList its own name and entry readers; the list caps entries and
 * name bytes, and AddContent filters each entry by the content mask and counts the ones it keeps.
 * Check makes a checker for its format, and CheckWith walks folders and entries in order, stopping
 * at the first code that is not kCheckOk.
 */
#include "gamebase/game_version.h"

#include "gamebase/crc_checker.h"
#include "gamebase/game_path.h"
#include "gamebase/version_reader.h"
#include "io/streams/file_stream.h"
#include "nstl/diag.h"

namespace Game {

void GameVersionBase::AddContent(GameFolder* folder, GameFolder::Content* content) {
  Strong<GameFolder::Content> hold(content);
  // The byte is widened as signed: flags 0x80 become 0xFFFFFF80, so a mask of 0x100 keeps that
  // entry but drops one with flags 0x03.
  uint32_t flags = uint32_t(int32_t(int8_t(content->flags)));
  if ((flags & contentMask_) != contentMask_) return;
  folder->contents.push_back(hold);
  ++contentCount_;
}

namespace {

bool TooLongNames() {
  DIAG_WARNF("the version file's names take more than %llu bytes together; no more are read",
             static_cast<unsigned long long>(kMaxVersionNamesSize));
  // Returns false so that callers can return its result directly.
  return false;
}

}  // namespace

bool GameVersionBase::ReadFolderList(const uint8_t* packed, uint32_t packedSize,
                                     ListNameReader readName, ListEntryReader readEntry,
                                     uint32_t maxEntries) {
  InflateReader list(packed, packedSize, kMaxFolderListSize);
  uint32_t folderCount;
  if (!list.ReadU32(&folderCount)) return false;
  if (folderCount > maxEntries) {
    DIAG_WARNF("the version file lists %u folders; at most %u are read", folderCount, maxEntries);
    return false;
  }
  // Every folder holds at least one entry, so the entry cap bounds the folders too. Counts are
  // checked before anything is built for them.
  uint64_t entries = 0;
  uint64_t namesSize = 0;
  for (uint32_t i = 0; i < folderCount; ++i) {
    uint32_t number, entryCount;
    nstl::string name;
    if (!list.ReadU32(&number) || !readName(&list, &name) || !list.ReadU32(&entryCount) ||
        entryCount == 0) {
      return false;
    }
    // Each folder's declared count is added and capped before any of its entries is read; the
    // warning reports the total before this folder.
    entries += entryCount;
    namesSize += name.size();
    if (entries > maxEntries) {
      DIAG_WARNF("the version file lists more than %u files; at most %u are read",
                 uint32_t(entries - entryCount), maxEntries);
      return false;
    }
    if (namesSize > kMaxVersionNamesSize) return TooLongNames();
    Strong<GameFolder> folder(new GameFolder(name));
    for (uint32_t j = 0; j < entryCount; ++j) {
      Strong<GameFolder::Content> entry = readEntry(&list);
      if (!entry) return false;
      namesSize += entry->name.size();
      if (namesSize > kMaxVersionNamesSize) return TooLongNames();
      AddContent(folder.Get(), entry.Get());
    }
    folders_.push_back(folder);
  }
  return true;
}

int GameVersionBase::CheckWith(ICRCChecker* checker, nstl::string* failedPath, bool markedOnly) {
  for (const Strong<GameFolder>& folder : folders_) {
    nstl::string folderPath = root_ + folder->name;
    if (!IsSafeGameName(folder->name)) {
      // The folder would lie outside the root: none of its files may be opened.
      if (failedPath) *failedPath = folderPath;
      return kCheckCannotOpen;
    }
    if (!GameFolderExists(folderPath)) {
      // Only the folder's stored name is reported here, not the joined path.
      if (failedPath) *failedPath = folder->name;
      return kCheckFolderMissing;
    }
    for (const Strong<GameFolder::Content>& content : folder->contents) {
      if (markedOnly && !(content->flags & GameFolder::kMarked)) continue;
      int code = checker->Check(folderPath, content.Get());
      if (code != kCheckOk) {
        // The entry name is appended as stored; the checker screens it itself.
        if (failedPath) *failedPath = folderPath + content->name;
        return code;
      }
    }
  }
  return kCheckOk;
}

int GameVersion4::Check(nstl::string* failedPath, bool /*markedOnly*/) {
  // Each call makes its own checker sized by kCheckBufferSize, so concurrent checks share only the
  // read-only tree.
  Strong<ICRCChecker> checker(new CRCChecker4(kCheckBufferSize));
  // markedOnly is dropped: a format-4 check always covers every entry.
  return CheckWith(checker.Get(), failedPath, false);
}

int GameVersion5::Check(nstl::string* failedPath, bool markedOnly) {
  Strong<ICRCChecker> checker(new CRCChecker5);
  return CheckWith(checker.Get(), failedPath, markedOnly);
}

namespace {

template <typename Version>
Strong<IGameVersion> Load(const nstl::string& root, const nstl::string& versionFile,
                          uint32_t mask) {
  nstl::string path = ResolveGamePath(root + versionFile);
  Strong<CFileStream> stream(new CFileStream(path.c_str(), false));
  // A file that cannot be opened yields null before any version object is made.
  if (stream->IsFailed()) return nullptr;
  Strong<Version> version(new Version(root));
  // The mask is set before Parse because AddContent applies it while the entries are read.
  version->SetContentMask(mask);
  if (!version->Parse(stream.Get())) return nullptr;
  return Strong<IGameVersion>(version);
}

}  // namespace

Strong<IGameVersion> LoadGameVersion4(const nstl::string& root, const nstl::string& versionFile,
                                      uint32_t mask) {
  return Load<GameVersion4>(root, versionFile, mask);
}

Strong<IGameVersion> LoadGameVersion5(const nstl::string& root, const nstl::string& versionFile,
                                      uint32_t mask) {
  return Load<GameVersion5>(root, versionFile, mask);
}

}  // namespace Game
