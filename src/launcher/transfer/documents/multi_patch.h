#pragma once
// A set of patches applied one after the other by the external patch program, and its two
// forms on disk: the command document "patching.cmd" (an XML chunk document) and the older
// plain text list of quoted paths. The initial check reads a set left on disk to learn whether
// it may be applied without a new download.
//
// Both forms come from disk and may have been edited by hand: the file size, the number of
// patches and the number of files of a patch are capped.

#include <cstdint>

#include "basic/refcount.h"
#include "nstl/string.h"
#include "nstl/vector.h"

class IXmlSaver;

// One patch.
struct PatchFileInfo {
  nstl::wstring version;              // the game version the patch leads to
  nstl::wstring gameVersionFile;      // full path of the "game.version" that comes with it
  nstl::vector<nstl::wstring> files;  // full paths of its data files
};

class MultiPatch : public RefCounter {
 public:
  static constexpr int32_t kMaxPatches = 1024;
  static constexpr int32_t kMaxFilesPerPatch = 4096;

  void AddFile(const PatchFileInfo& patch) { patches.push_back(patch); }

  nstl::vector<PatchFileInfo> patches;

 protected:
  ~MultiPatch() override = default;
};

// The "patches" chunk, both directions by the saver's kind. A patch with exactly one file uses
// "patchFile", any other "patchFiles" (one without files writes both, empty). Reading takes a
// non-empty "patchFile" before "patchFiles". Either way the in-memory version, version-file and
// lone patch-file texts get '/' for every '\'; the document keeps the texts as they are. False
// when reading met more patches or files than the caps.
bool SerializePatchFileInfos(IXmlSaver* saver, nstl::vector<PatchFileInfo>* patches);

// "format" = "multi", then the patches.
void WriteMultiPatch(IXmlSaver* writer, MultiPatch* list);

// The set of a command document: null unless "format" is "multi" and at least one patch is
// listed (within the caps).
Strong<MultiPatch> ReadMultiPatch(IXmlSaver* reader);

// The set kept in the file at `path`, as a text list or as a command document; null when the
// file is missing, empty, larger than kMaxListFileBytes, or holds neither form. A text list
// starts with two blanks, then quoted paths: its one patch takes every path but the last
// "game.version" as its files, and the file name of the last of them as its version. A list
// without any path is one patch with no files.
constexpr uint32_t kMaxListFileBytes = 4 * 1024 * 1024;
Strong<MultiPatch> LoadMultiPatch(const nstl::wstring& path);
