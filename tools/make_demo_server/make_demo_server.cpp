// Writes the demo update server's documents into a folder:
//   make_demo_server <server folder> <version>
// "CurrentVersion.xdb" announces <version> as the current game with no coming update and the
// launcher's own version, so a game at <version> is up to date; "PatchesHistory.xdb" lists
// <version> as the only version, with no patch out of it.

#include <cstdio>
#include <string>

#include "basic/str_proc.h"
#include "io/data_stream.h"
#include "launcher/params/string_table.h"
#include "launcher/transfer/patch_documents.h"

namespace {

constexpr uint32_t kLauncherVersion = 131;

template <class Document>
bool WriteDocument(Document* document, const std::string& path) {
  Strong<CMemoryStream> stream(new CMemoryStream());
  if (!document->Save(stream.Get())) {
    std::fprintf(stderr, "can't write the document %s\n", path.c_str());
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  bool ok = file && std::fwrite(stream->Begin(), 1, stream->GetSize(), file) == stream->GetSize();
  if (file) ok = std::fclose(file) == 0 && ok;
  if (!ok) std::fprintf(stderr, "can't write %s\n", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !*argv[2]) {
    std::fprintf(stderr, "usage: %s <server folder> <version>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const nstl::wstring version = StrProc::Wide(argv[2]);

  Strong<CurrentVersion> current(new CurrentVersion());
  current->gameVersion = version;
  current->launcherVersion = LoadResString(kLauncherVersion);

  Strong<PatchesTree> history(new PatchesTree());
  history->ripTorrentFile = L"Full.torrent";
  history->versionFile = L"game.version";
  history->repairInstallerFile = L"Repair.exe";
  history->oldVersionNumber = version;
  history->versions.emplace_back().versionNumber = version;

  bool ok = WriteDocument(current.Get(), folder + "/CurrentVersion.xdb");
  ok = WriteDocument(history.Get(), folder + "/PatchesHistory.xdb") && ok;
  return ok ? 0 : 1;
}
