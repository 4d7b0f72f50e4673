// Reads arbitrary bytes as the update server's two documents and searches every chain the
// history offers, as a patch request does with what the network brings.
#include <cstddef>
#include <cstdint>

#include "launcher/flow/core/flow_flags.h"
#include "launcher/transfer/documents/patch_documents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  uint32_t length = static_cast<uint32_t>(size);
  size_t sum = 0;
  if (Strong<CurrentVersion> current = CurrentVersion::Load(data, length)) {
    sum += current->gameVersion.size() + current->prepatchVersion.size();
  }
  Strong<PatchesTree> history = PatchesTree::Load(data, length);
  if (!history) return 0;
  nstl::vector<nstl::wstring> listed;
  for (size_t i = 0; i < history->versions.size() && i < 8; ++i) {
    listed.push_back(history->versions[i].versionNumber);
    for (bool stopAtCurrent : {false, true}) {
      nstl::vector<PatchesTree::Edge> chain;
      nstl::wstring newest;
      if (PatchesTree::FindChain(*history, history->versions[i].versionNumber, stopAtCurrent, "1.5",
                                 CompareVersions, &chain, &newest)) {
        for (const PatchesTree::Edge& edge : chain) sum += IsSafeServerFileName(edge.torrentFile);
      }
    }
  }
  sum += PatchesTree::FollowsHistory(*history, listed);
  return sum == static_cast<size_t>(-1) ? 1 : 0;
}
