#include "launcher/transfer/patch_documents.h"

#include <climits>
#include <cstdint>
#include <new>
#include <vector>

#include "basic/object_base.h"
#include "basic/str_proc.h"
#include "io/data_stream.h"
#include "io/xml_saver.h"
#include "nstl/hash_map.h"

namespace {

using Edge = PatchesTree::Edge;
using Version = PatchesTree::Version;

CObjectRef<IXmlSaver> OpenDocument(const uint8_t* data, uint32_t size, uint32_t cap) {
  if (!data || size == 0 || size > cap) return nullptr;
  Strong<CMemoryStream> stream(new (std::nothrow) CMemoryStream());
  if (!stream || !stream->Write(data, size)) return nullptr;
  CObjectRef<IXmlSaver> saver(CreateXmlSaver(stream.Get(), IXmlSaver::kRead, ""));
  if (!saver || !saver->IsOk()) return nullptr;
  return saver;
}

bool SaveDocument(CDataStream* stream, bool (*write)(void*, IXmlSaver*), void* document) {
  if (!stream) return false;
  CObjectRef<IXmlSaver> saver(CreateXmlSaver(stream, IXmlSaver::kWrite, ""));
  if (!saver) return false;
  bool ok = write(document, saver.Get());
  return saver->Finish() && ok;
}

void WString(IXmlSaver* saver, const char* name, nstl::wstring* value) {
  if (!saver->StartChunk(name, 0)) return;
  saver->DataChunkWString(value);
  saver->FinishChunk();
}

// The patches of a container: items 1..count when reading (an item that cannot be entered is
// skipped), every element of `items` when writing. False when reading finds more than `cap`
// children.
template <class T, class Each>
bool Container(IXmlSaver* saver, const char* name, nstl::vector<T>* items, int32_t cap, Each each) {
  if (!saver->StartChunk(name, 0)) return true;
  bool ok = true;
  if (saver->IsReading()) {
    int32_t count = saver->CountChunks();
    if (count > cap) {
      ok = false;
    } else {
      for (int32_t i = 1; i <= count && ok; ++i) {
        if (!saver->StartChunk("Item", i)) continue;
        T item;
        ok = each(&item);
        items->push_back(std::move(item));
        saver->FinishChunk();
      }
    }
  } else {
    for (size_t i = 0; i < items->size(); ++i) {
      saver->StartChunk("Item", static_cast<int32_t>(i + 1));
      each(&(*items)[i]);
      saver->FinishChunk();
    }
  }
  saver->FinishChunk();
  return ok;
}

// The cost of following, from a version, the best patches stored so far: the sum of their
// weights, or "endless" when the walk runs into a circle (a version listed twice, or a patch
// back to an older version). Each version's sum is remembered, so a history costs about one
// step per version and patch instead of one walk to the end per patch.
//
// A remembered sum names the version its walk stopped at (one without a stored best patch):
// when that version gets one later, the walk goes on from there and the sums met are brought
// up to date. Replacing the stored best patch of a version that some walk went through (a
// number listed twice) forgets every remembered sum.
class CostWalker {
 public:
  static constexpr int64_t kEndless = INT64_MAX;

  explicit CostWalker(const nstl::vector<Version>& versions) {
    ids_.init(versions.size() < 10 ? 10 : versions.size());
    for (const Version& version : versions) {
      if (ids_.find(version.versionNumber) == ids_.end()) {
        ids_.insert(version.versionNumber, static_cast<int32_t>(nodes_.size()));
        nodes_.push_back(Node());
      }
    }
  }

  int32_t Id(const nstl::wstring& number) const {
    IdMap::const_iterator it = ids_.find(number);
    return it == ids_.end() ? -1 : it->second;
  }
  // The best patch stored for a version number; null when none is usable or it is not listed.
  const Edge* Best(const nstl::wstring& number) const {
    int32_t id = Id(number);
    return id < 0 ? nullptr : nodes_[id].best;
  }
  // The number of different version numbers.
  size_t Size() const { return nodes_.size(); }

  void Store(int32_t id, const Edge* best) {
    Node& node = nodes_[id];
    // A version that had no best patch only lengthens the walks that stopped at it, and those
    // go on by themselves; a replaced one changes every walk through it.
    if (node.best && node.epoch == epoch_) ++epoch_;
    node.best = best;
    node.next = best ? Id(best->patchedTo) : -1;
  }

  // The weights from version `id` (-1: not listed) along the stored best patches.
  int64_t Tail(int32_t id) {
    ++walk_;
    path_.clear();
    int64_t sum = 0;
    bool endless = false;
    int32_t at = id;
    while (at >= 0 && nodes_[at].best) {
      Node& node = nodes_[at];
      if (node.walk == walk_) {
        endless = true;
        break;
      }
      node.walk = walk_;
      path_.push_back({at, sum});
      if (node.epoch == epoch_) {
        if (node.endless) {
          endless = true;
          break;
        }
        sum += node.sum;
        at = node.end;
      } else {
        sum += node.best->weight;
        at = node.next;
      }
    }
    for (const Landing& landing : path_) {
      Node& node = nodes_[landing.id];
      node.epoch = epoch_;
      node.endless = endless;
      node.sum = sum - landing.before;
      node.end = at;
    }
    return endless ? kEndless : sum;
  }

 private:
  using IdMap = nstl::hash_map<nstl::wstring, int32_t>;
  struct Node {
    const Edge* best = nullptr;
    int32_t next = -1;  // the version the best patch leads to, -1 when not listed
    // The remembered walk, valid while `epoch` is the walker's.
    uint32_t epoch = 0;
    bool endless = false;
    int64_t sum = 0;
    int32_t end = -1;
    uint32_t walk = 0;  // the last walk that came here, to see circles
  };
  struct Landing {
    int32_t id;
    int64_t before;  // the sum when the walk came here
  };

  IdMap ids_;
  std::vector<Node> nodes_;
  std::vector<Landing> path_;
  uint32_t epoch_ = 1;
  uint32_t walk_ = 0;
};

// A patch's weight plus the weights after it; a patch into a circle costs INT32_MAX, which is
// never taken.
int32_t EdgeCost(const Edge& edge, CostWalker* walker) {
  int64_t tail = walker->Tail(walker->Id(edge.patchedTo));
  if (tail == CostWalker::kEndless) return INT32_MAX;
  // Summed without wrapping: a long path of heavy patches must not look cheap.
  int64_t cost = edge.weight + tail;
  if (cost > INT32_MAX) return INT32_MAX;
  if (cost < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(cost);
}

// The cheapest patch that is not beaten; ties keep the first, and a cost of INT32_MAX is never
// taken.
const Edge* BestEdge(const Version& version, CostWalker* walker) {
  int32_t best = INT32_MAX;
  const Edge* chosen = nullptr;
  for (const Edge& edge : version.updates) {
    if (edge.beaten) continue;
    int32_t cost = EdgeCost(edge, walker);
    if (cost < best) {
      best = cost;
      chosen = &edge;
    }
  }
  return chosen;
}

// Visits the versions from the last to the first, so each cost follows the patches of the
// newer versions; a number listed twice keeps the entry nearer the start.
void BuildBestEdges(const PatchesTree& history, CostWalker* walker, nstl::wstring* newest) {
  const nstl::vector<Version>& versions = history.versions;
  *newest = versions.empty() ? nstl::wstring() : versions.back().versionNumber;
  for (size_t i = versions.size(); i-- > 0;) {
    const Edge* best = BestEdge(versions[i], walker);
    walker->Store(walker->Id(versions[i].versionNumber), best);
  }
}

bool WalkChain(const CostWalker& walker, const nstl::wstring& from, const nstl::wstring& newest,
               bool stopAtCurrent, const nstl::string& current, VersionCompare compare,
               nstl::vector<Edge>* chain) {
  chain->clear();
  const Edge* edge = walker.Best(from);
  if (!edge) return from == newest;
  nstl::string previousTo;
  const Edge* previous = nullptr;
  // A strictly rising chain visits each version once; the bound only matters to a comparison
  // that is no order.
  for (size_t steps = 0; steps <= walker.Size(); ++steps) {
    nstl::string to = StrProc::Narrow(edge->patchedTo);
    if (previous && compare(previousTo, to) >= 0) return false;
    if (stopAtCurrent && compare(to, current) == 1) return true;
    if (previous && previous->syncVersionID != edge->syncVersionID) return true;
    chain->push_back(*edge);
    previous = edge;
    previousTo.swap(to);
    edge = walker.Best(edge->patchedTo);
    if (!edge) return true;
  }
  return false;
}

}  // namespace

bool IsSafeServerFileName(const nstl::wstring& name) {
  if (name.empty() || name[0] == L'/' || name[0] == L'\\') return false;
  size_t componentStart = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    wchar_t c = i < name.size() ? name[i] : L'/';
    if (c < 0x20 || c == 0x7f || c == L':') return false;
    if (c != L'/' && c != L'\\') continue;
    if (i - componentStart == 2 && name[componentStart] == L'.' &&
        name[componentStart + 1] == L'.') {
      return false;
    }
    componentStart = i + 1;
  }
  return true;
}

Strong<CurrentVersion> CurrentVersion::Load(const uint8_t* data, uint32_t size) {
  CObjectRef<IXmlSaver> saver = OpenDocument(data, size, kMaxDocumentBytes);
  if (!saver) return nullptr;
  Strong<CurrentVersion> document(new (std::nothrow) CurrentVersion());
  if (document) document->Serialize(saver.Get());
  return document;
}

bool CurrentVersion::Save(CDataStream* stream) {
  return SaveDocument(
      stream,
      [](void* self, IXmlSaver* saver) {
        static_cast<CurrentVersion*>(self)->Serialize(saver);
        return true;
      },
      this);
}

void CurrentVersion::Serialize(IXmlSaver* saver) {
  WString(saver, "gameVersion", &gameVersion);
  WString(saver, "prepatchVersion", &prepatchVersion);
  WString(saver, "launcherVersion", &launcherVersion);
}

Strong<PatchesTree> PatchesTree::Load(const uint8_t* data, uint32_t size) {
  CObjectRef<IXmlSaver> saver = OpenDocument(data, size, kMaxDocumentBytes);
  if (!saver) return nullptr;
  Strong<PatchesTree> history(new (std::nothrow) PatchesTree());
  if (!history || !history->Serialize(saver.Get())) return nullptr;
  // Names that become files and addresses; the installer's is never used (it may be a URL).
  for (const nstl::wstring* name : {&history->ripTorrentFile, &history->versionFile}) {
    if (!IsSafeServerFileName(*name)) return nullptr;
  }
  if (history->repairInstallerFile.empty()) return nullptr;
  return history;
}

bool PatchesTree::Save(CDataStream* stream) {
  return SaveDocument(
      stream,
      [](void* self, IXmlSaver* saver) {
        return static_cast<PatchesTree*>(self)->Serialize(saver);
      },
      this);
}

bool PatchesTree::Serialize(IXmlSaver* saver) {
  WString(saver, "ripTorrentFile", &ripTorrentFile);
  WString(saver, "versionFile", &versionFile);
  WString(saver, "repairInstallerFile", &repairInstallerFile);
  WString(saver, "oldVersionNumber", &oldVersionNumber);
  int32_t edgesLeft = kMaxEdges;
  return Container(saver, "versions", &versions, kMaxVersions, [&](Version* version) {
    WString(saver, "versionNumber", &version->versionNumber);
    saver->DataChunkBool("isCritical", &version->isCritical);
    return Container(saver, "updates", &version->updates, edgesLeft, [&](Edge* edge) {
      --edgesLeft;
      saver->DataChunkBool("beaten", &edge->beaten);
      saver->DataChunkInt("syncVersionID", &edge->syncVersionID);
      saver->DataChunkInt("weight", &edge->weight);
      WString(saver, "patchedTo", &edge->patchedTo);
      WString(saver, "torrentFile", &edge->torrentFile);
      return true;
    });
  });
}

bool PatchesTree::FindChain(const PatchesTree& history, const nstl::wstring& from,
                            bool stopAtCurrent, const nstl::string& current, VersionCompare compare,
                            nstl::vector<Edge>* chain, nstl::wstring* newest) {
  CostWalker walker(history.versions);
  BuildBestEdges(history, &walker, newest);
  return WalkChain(walker, from, *newest, stopAtCurrent, current, compare, chain);
}

bool PatchesTree::FollowsHistory(const PatchesTree& history,
                                 const nstl::vector<nstl::wstring>& versions) {
  if (versions.size() < 2) return true;
  CostWalker walker(history.versions);
  nstl::wstring newest;
  BuildBestEdges(history, &walker, &newest);
  for (size_t i = 0; i + 1 < versions.size(); ++i) {
    const Edge* best = walker.Best(versions[i]);
    if (!best || best->patchedTo != versions[i + 1]) return false;
  }
  return true;
}
