#pragma once
// The update server's two documents, "CurrentVersion.xdb" (what a current game looks like) and
// "PatchesHistory.xdb" (every version with the patches out of it), the search for the chain of
// patches from an installed version, and the patches a request found.
//
// Both documents come from the network: their size, the number of versions and of patches are
// capped, every search over them is bounded, and the file names they carry are checked with
// IsSafeServerFileName before they reach a URL or the disk.

#include <cstdint>

#include "basic/refcount.h"
#include "launcher/transfer/http/document_limits.h"
#include "nstl/string.h"
#include "nstl/vector.h"

class CDataStream;
class IXmlSaver;

// Dotted version comparison: -1, 0 or 1 as `a` is older, equal or newer. The flow owns the one
// the program uses (missing parts count 0).
using VersionCompare = int (*)(const nstl::string& a, const nstl::string& b);

// True for a relative file name that stays inside the folder it is joined to: not empty, no
// leading separator, no drive or other ':' , no ".." component, no control character.
bool IsSafeServerFileName(const nstl::wstring& name);

class CurrentVersion : public RefCounter {
 public:
  static constexpr uint32_t kMaxDocumentBytes = DocumentLimits::kCurrentVersion;

  // Null when the bytes are no document (or too many); absent fields stay empty.
  static Strong<CurrentVersion> Load(const uint8_t* data, uint32_t size);
  // Writes the document into `stream`; false when it did not get there whole.
  bool Save(CDataStream* stream);
  // Both directions, by the saver's kind.
  void Serialize(IXmlSaver* saver);

  nstl::wstring gameVersion;      // the version of a fully updated game
  nstl::wstring prepatchVersion;  // the coming update, empty when none is announced
  nstl::wstring launcherVersion;  // compared exactly with the launcher's own

 protected:
  ~CurrentVersion() override = default;
};

class PatchesTree : public RefCounter {
 public:
  // The search remembers each version's cost, so it grows with versions plus patches; these
  // leave room for a game patched for decades.
  static constexpr int32_t kMaxVersions = 65536;
  // Room for a history at the version cap as the publishing tool writes it: one patch out of
  // each version, versions of up to 64 bytes (about 38 MB through the serialiser).
  static constexpr uint32_t kMaxDocumentBytes = DocumentLimits::kPatchesHistory;
  static constexpr int32_t kMaxEdges = 262144;  // over all versions

  // One patch out of a version.
  struct Edge {
    bool beaten = false;  // never chosen
    int32_t syncVersionID = 0;
    int32_t weight = 0;  // the cost of taking this patch
    nstl::wstring patchedTo;
    nstl::wstring torrentFile;  // relative to the server's path prefix
  };
  struct Version {
    nstl::wstring versionNumber;
    bool isCritical = false;
    nstl::vector<Edge> updates;
  };

  // Null when the bytes are no document, hold more than the caps, or lack one of the three
  // file names, or when IsSafeServerFileName refuses the torrent's or the version file's (the
  // installer's is only required). An empty history is read.
  static Strong<PatchesTree> Load(const uint8_t* data, uint32_t size);
  bool Save(CDataStream* stream);
  // Both directions; false when reading met more versions or patches than the caps.
  bool Serialize(IXmlSaver* saver);

  // The chain of best patches from `from`, rising strictly and never crossing a change of
  // syncVersionID; with `stopAtCurrent` it also ends before a patch that leads beyond
  // `current` (the server's game version). False when `from` has no usable patch and is not
  // the newest version, or when a best patch does not lead to a newer version. A true result
  // may hold an empty chain (nothing to download now). `newest` receives the number of the
  // last version listed.
  static bool FindChain(const PatchesTree& history, const nstl::wstring& from, bool stopAtCurrent,
                        const nstl::string& current, VersionCompare compare,
                        nstl::vector<Edge>* chain, nstl::wstring* newest);
  // Whether, for each consecutive pair of `versions`, the best patch of the first leads exactly
  // to the second. Fewer than two versions always follow.
  static bool FollowsHistory(const PatchesTree& history,
                             const nstl::vector<nstl::wstring>& versions);

  nstl::wstring ripTorrentFile;  // the full game image's torrent
  nstl::wstring versionFile;     // the version file that goes with the full image
  // Only required to be there: the launcher never opens or fetches it.
  nstl::wstring repairInstallerFile;
  nstl::wstring oldVersionNumber;
  nstl::vector<Version> versions;

 protected:
  ~PatchesTree() override = default;
};

// A copy of the patch taken at each step of a chain.
using PatchChainEntry = PatchesTree::Edge;

// One patch of an answer.
class PatchInfo : public RefCounter {
 public:
  nstl::wstring name;          // the version the patch leads to
  uint32_t kind = 1;           // 1 for every patch a request finds
  nstl::wstring file;          // the torrent's name on the server
  nstl::vector<uint8_t> body;  // the torrent file

 protected:
  ~PatchInfo() override = default;
};

// The patches of an answer, in chain order.
class PatchInfos : public RefCounter {
 public:
  nstl::vector<Strong<PatchInfo>> items;

 protected:
  ~PatchInfos() override = default;
};
