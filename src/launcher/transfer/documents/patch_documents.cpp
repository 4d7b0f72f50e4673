#include "launcher/transfer/documents/patch_documents.h"

#include <climits>
#include <cstdint>
#include <vector>

#include "basic/object_base.h"
#include "basic/str_proc.h"
#include "io/streams/data_stream.h"
#include "io/xml/xml_saver.h"

namespace {

using Edge = PatchesTree::Edge;
using Version = PatchesTree::Version;

CObjectRef<IXmlSaver> OpenDocument(const uint8_t* data, uint32_t size, uint32_t cap) {
  if (!data || size == 0 || size > cap) return nullptr;
  Strong<CMemoryStream> stream(new CMemoryStream());
  if (!stream->Write(data, size)) return nullptr;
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

// The history's version numbers, found without copying them: an open-addressed table of
// positions in the version list, keyed by the numbers' text. A number listed twice is found
// at its first position.
class VersionIndex {
 public:
  explicit VersionIndex(const nstl::vector<Version>& versions) : versions_(versions) {
    size_t slots = 16;
    while (slots < versions.size() * 2) slots *= 2;
    slots_.assign(slots, -1);
    mask_ = slots - 1;
    first_.resize(versions.size());
    for (size_t i = 0; i < versions.size(); ++i) {
      const nstl::wstring& number = versions[i].versionNumber;
      size_t at = Hash(number) & mask_;
      while (slots_[at] >= 0 && versions[size_t(slots_[at])].versionNumber != number) {
        at = (at + 1) & mask_;
      }
      if (slots_[at] < 0) slots_[at] = int32_t(i);
      first_[i] = slots_[at];
    }
  }

  // The first position of `number` in the list, -1 when it is not listed.
  int32_t Find(const nstl::wstring& number) const {
    for (size_t at = Hash(number) & mask_; slots_[at] >= 0; at = (at + 1) & mask_) {
      if (versions_[size_t(slots_[at])].versionNumber == number) return slots_[at];
    }
    return -1;
  }
  // The first position of the number listed at `position`.
  int32_t First(size_t position) const { return first_[position]; }

 private:
  static size_t Hash(const nstl::wstring& text) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < text.size(); ++i) h = (h ^ uint32_t(text[i])) * 1099511628211ull;
    return size_t(h ^ (h >> 29));
  }

  const nstl::vector<Version>& versions_;
  std::vector<int32_t> slots_;
  std::vector<int32_t> first_;
  size_t mask_ = 0;
};

// The best patch of every version, chosen as the versions are visited from the last to the
// first, so that each patch's cost follows the best patches of the newer versions.
//
// A patch's cost is its weight plus the weights met by following, from where it leads, the best
// patches stored so far; "endless" when that walk runs into a circle (a version listed twice,
// or a patch back to an older version). Each version's sum is remembered, so a history costs
// about one step per version and patch instead of one walk to the end per patch. A remembered
// sum names the version its walk stopped at (one without a stored best patch): when that
// version gets one later, the walk goes on from there and the sums met are brought up to date.
// Replacing the stored best patch of a version that some walk went through (a number listed
// twice) forgets every remembered sum.
//
// Versions are known by the first position of their number in the list; where each patch
// leads is looked up once.
class BestEdges {
 public:
  static constexpr int64_t kEndless = INT64_MAX;

  explicit BestEdges(const PatchesTree& history)
      : versions_(history.versions), index_(history.versions), nodes_(history.versions.size()) {
    size_t edges = 0;
    for (const Version& version : versions_) edges += version.updates.size();
    targets_.reserve(edges);
    for (const Version& version : versions_) {
      for (const Edge& edge : version.updates) targets_.push_back(index_.Find(edge.patchedTo));
    }
    size_t edge = targets_.size();
    for (size_t i = versions_.size(); i-- > 0;) {
      edge -= versions_[i].updates.size();
      Choose(i, edge);
    }
  }

  // The best patch of the version at `id` (a first position, or -1), null when it has none.
  const Edge* Best(int32_t id) const { return id < 0 ? nullptr : nodes_[size_t(id)].best; }
  // Where the best patch of `id` leads.
  int32_t Next(int32_t id) const { return nodes_[size_t(id)].next; }
  int32_t Find(const nstl::wstring& number) const { return index_.Find(number); }
  size_t Size() const { return nodes_.size(); }

 private:
  struct Node {
    const Edge* best = nullptr;
    int32_t next = -1;  // the version the best patch leads to, -1 when not listed
    // The remembered walk, valid while `epoch` is the search's.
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

  // The cheapest patch of version `position` that is not beaten; ties keep the first, and a
  // cost of INT32_MAX is never taken. `edge` is the position of its first patch among all.
  void Choose(size_t position, size_t edge) {
    int32_t lowest = INT32_MAX;
    const Edge* chosen = nullptr;
    int32_t chosenTarget = -1;
    for (const Edge& candidate : versions_[position].updates) {
      int32_t target = targets_[edge++];
      if (candidate.beaten) continue;
      int32_t cost = Cost(candidate.weight, target);
      if (cost < lowest) {
        lowest = cost;
        chosen = &candidate;
        chosenTarget = target;
      }
    }
    Node& node = nodes_[size_t(index_.First(position))];
    // A version that had no best patch only lengthens the walks that stopped at it, and those
    // go on by themselves; a replaced one changes every walk through it.
    if (node.best && node.epoch == epoch_) ++epoch_;
    node.best = chosen;
    node.next = chosenTarget;
  }

  // A patch's weight plus the weights after it; a patch into a circle costs INT32_MAX.
  int32_t Cost(int32_t weight, int32_t target) {
    int64_t tail = Tail(target);
    if (tail == kEndless) return INT32_MAX;
    // Summed without wrapping: a long path of heavy patches must not look cheap.
    int64_t cost = weight + tail;
    if (cost > INT32_MAX) return INT32_MAX;
    if (cost < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(cost);
  }

  // The weights from version `id` (-1: not listed) along the stored best patches.
  int64_t Tail(int32_t id) {
    ++walk_;
    path_.clear();
    int64_t sum = 0;
    bool endless = false;
    int32_t at = id;
    while (at >= 0 && nodes_[size_t(at)].best) {
      Node& node = nodes_[size_t(at)];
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
      Node& node = nodes_[size_t(landing.id)];
      node.epoch = epoch_;
      node.endless = endless;
      node.sum = sum - landing.before;
      node.end = at;
    }
    return endless ? kEndless : sum;
  }

  const nstl::vector<Version>& versions_;
  VersionIndex index_;
  std::vector<int32_t> targets_;  // where each patch leads, in list order
  std::vector<Node> nodes_;
  std::vector<Landing> path_;
  uint32_t epoch_ = 1;
  uint32_t walk_ = 0;
};

bool WalkChain(const BestEdges& best, const nstl::wstring& from, const nstl::wstring& newest,
               bool stopAtCurrent, const nstl::string& current, VersionCompare compare,
               nstl::vector<Edge>* chain) {
  chain->clear();
  int32_t at = best.Find(from);
  const Edge* edge = best.Best(at);
  if (!edge) return from == newest;
  // The two newest steps' numbers as text, kept between steps so that a long chain converts
  // each number once and allocates nothing per step.
  nstl::string previousTo;
  nstl::string to;
  const Edge* previous = nullptr;
  // A strictly rising chain visits each version once; the bound only matters to a comparison
  // that is no order.
  for (size_t steps = 0; steps <= best.Size(); ++steps) {
    StrProc::WideToMultiByte(&to, edge->patchedTo);
    if (previous && compare(previousTo, to) >= 0) return false;
    if (stopAtCurrent && compare(to, current) == 1) return true;
    if (previous && previous->syncVersionID != edge->syncVersionID) return true;
    chain->push_back(*edge);
    previous = edge;
    previousTo.swap(to);
    at = best.Next(at);
    edge = best.Best(at);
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
  Strong<CurrentVersion> document(new CurrentVersion());
  document->Serialize(saver.Get());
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
  Strong<PatchesTree> history(new PatchesTree());
  if (!history->Serialize(saver.Get())) return nullptr;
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
  *newest = history.versions.empty() ? nstl::wstring() : history.versions.back().versionNumber;
  BestEdges best(history);
  return WalkChain(best, from, *newest, stopAtCurrent, current, compare, chain);
}

bool PatchesTree::FollowsHistory(const PatchesTree& history,
                                 const nstl::vector<nstl::wstring>& versions) {
  if (versions.size() < 2) return true;
  BestEdges best(history);
  for (size_t i = 0; i + 1 < versions.size(); ++i) {
    const Edge* edge = best.Best(best.Find(versions[i]));
    if (!edge || edge->patchedTo != versions[i + 1]) return false;
  }
  return true;
}
