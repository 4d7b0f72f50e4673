/*
 * Builds a PatchesTree of versions and their update edges from plain specs. Documents are turned
 * into bytes by saving them into a memory stream, and dotted version strings are compared part by
 * part. The history gets fixed names for the rip torrent, version file and repair installer, so
 * tests only state versions and edges.
 */
#pragma once
// Builds the update server's documents for tests, written through the XML serialiser as the
// server would serve them.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "io/streams/data_stream.h"
#include "launcher/transfer/documents/patch_documents.h"

namespace PatchTest {

// One update edge out of a version; the defaults give weight 0, sync id 0, a derived torrent name
// and not beaten.
struct EdgeSpec {
  EdgeSpec(std::wstring target, int32_t edgeWeight = 0, int32_t syncId = 0,
           std::wstring torrentFile = L"", bool isBeaten = false)
      : to(std::move(target)),
        weight(edgeWeight),
        sync(syncId),
        torrent(std::move(torrentFile)),
        beaten(isBeaten) {}
  std::wstring to;
  int32_t weight;
  int32_t sync;
  std::wstring torrent;  // "p<to>.torrent" when empty
  bool beaten;
};
struct VersionSpec {
  std::wstring number;
  std::vector<EdgeSpec> edges;
};

inline Strong<PatchesTree> MakeHistory(const std::vector<VersionSpec>& versions) {
  Strong<PatchesTree> history(new PatchesTree());
  history->ripTorrentFile = L"rip.torrent";
  history->versionFile = L"game.version";
  history->repairInstallerFile = L"repair.exe";
  for (const VersionSpec& spec : versions) {
    PatchesTree::Version& version = history->versions.emplace_back();
    version.versionNumber = spec.number.c_str();
    for (const EdgeSpec& edgeSpec : spec.edges) {
      PatchesTree::Edge& edge = version.updates.emplace_back();
      edge.patchedTo = edgeSpec.to.c_str();
      edge.weight = edgeSpec.weight;
      edge.syncVersionID = edgeSpec.sync;
      edge.beaten = edgeSpec.beaten;
      // Example: an edge to L"1.2" with no torrent given gets L"p1.2.torrent".
      std::wstring torrent =
          edgeSpec.torrent.empty() ? L"p" + edgeSpec.to + L".torrent" : edgeSpec.torrent;
      edge.torrentFile = torrent.c_str();
    }
  }
  return history;
}

template <class Document>
std::string Bytes(Document* document) {
  Strong<CMemoryStream> stream(new CMemoryStream());
  // A failed Save yields an empty string rather than partial bytes.
  if (!document->Save(stream.Get())) return std::string();
  return std::string(reinterpret_cast<const char*>(stream->Begin()), stream->GetSize());
}

inline std::string CurrentVersionBytes(const wchar_t* game, const wchar_t* prepatch = L"",
                                       const wchar_t* launcher = L"") {
  Strong<CurrentVersion> current(new CurrentVersion());
  current->gameVersion = game;
  current->prepatchVersion = prepatch;
  current->launcherVersion = launcher;
  return Bytes(current.Get());
}

// The next part of a dotted version (0 past the end); moves past it and its dot.
inline long NextPart(const char** text) {
  // At the end of the text the part is 0 and the pointer stays put, so a shorter version compares
  // as if padded with zeros.
  if (!**text) return 0;
  char* end = nullptr;
  long value = std::strtol(*text, &end, 10);
  while (*end && *end != '.') ++end;  // a part that is no number counts as its digits
  *text = *end ? end + 1 : end;
  return value;
}

// Dotted decimal versions, missing parts 0.
inline int CompareDotted(const nstl::string& a, const nstl::string& b) {
  const char* p = a.c_str();
  const char* q = b.c_str();
  while (*p || *q) {
    long x = NextPart(&p);
    long y = NextPart(&q);
    // Example: "1.10" against "1.9" matches on 1, then 10 > 9 gives 1; "1.0" against "1" gives 0
    // because the missing part reads 0.
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace PatchTest
