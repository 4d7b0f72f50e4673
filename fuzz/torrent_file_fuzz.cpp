// Torrent files as the update server hands them over: written to disk, then read through our
// own checks and libtorrent's loader. A torrent that is accepted must keep every file inside
// the folder it is saved to, and the torrent wrapper must add it to a session.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "basic/str_proc.h"
#include "fuzz_support.h"
#include "fuzz_torrent_session.h"
#include "launcher/transfer/torrent/torrent.h"
#include "launcher/transfer/torrent/torrent_lt.h"

namespace {

// A path the torrent's files are joined to, as the download step joins them.
const std::filesystem::path kSaveFolder("/save/game");

bool StaysInside(const std::filesystem::path& folder, const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  auto [left, right] = std::mismatch(folder.begin(), folder.end(), normal.begin(), normal.end());
  return left == folder.end() && right != normal.end();
}

void CheckAccepted(const lt::torrent_info& torrent) {
  const lt::file_storage& files = torrent.files();
  // The wrapper adds the sizes of the files that are not padding into one 64-bit total.
  uint64_t payload = 0;
  for (lt::file_index_t i : files.file_range()) {
    if (files.file_size(i) < 0) FuzzSupport::Fail("negative file size");
    if (!files.pad_file_at(i) &&
        __builtin_add_overflow(payload, static_cast<uint64_t>(files.file_size(i)), &payload)) {
      FuzzSupport::Fail("payload size overflows");
    }
    if (files.file_flags(i) & lt::file_storage::flag_symlink) FuzzSupport::Fail("symbolic link");
    const std::string relative = files.file_path(i);
    if (relative.find('\\') != std::string::npos) FuzzSupport::Fail("backslash in a path");
    if (relative.find('\0') != std::string::npos) FuzzSupport::Fail("NUL in a path");
    if (!StaysInside(kSaveFolder, kSaveFolder / relative)) FuzzSupport::Fail("path leaves folder");
    // libtorrent's own joining, which its storage uses when it writes the pieces.
    if (!StaysInside(kSaveFolder, files.file_path(i, kSaveFolder.string()))) {
      FuzzSupport::Fail("libtorrent's path leaves the folder");
    }
  }
}

// What the download step does with an accepted torrent: the wrapper adds it to a session, lists
// the wanted files and selects some of them.
void AddThroughWrapper(const std::string& folder, const std::string& torrentPath,
                       const nstl::vector<nstl::string>& listed) {
  Torrent::Params params;
  params.torrentFile = torrentPath;
  params.resumeFile = folder + "/none.resume";
  params.savePath = folder + "/save";
  FuzzSupport::QuietSession quiet;
  lt::session& session = quiet.Get();
  Strong<Torrent> added = Torrent::Create(nullptr, session, TorrentSessionSettings(), params);
  if (!added) FuzzSupport::Fail("an accepted torrent was not added");
  nstl::vector<nstl::string> wanted;
  added->GetWantedFiles(&wanted);
  for (const nstl::string& name : wanted) {
    if (!StaysInside(kSaveFolder, kSaveFolder / std::string(name.c_str()))) {
      FuzzSupport::Fail("wanted path leaves the folder");
    }
  }
  const uint64_t payload = added->GetWantedSize();
  nstl::vector<nstl::string> some;
  for (size_t i = 0; i < listed.size(); i += 2) some.push_back(listed[i]);
  uint64_t selected = 0;
  added->SelectFiles(some, &selected);
  if (selected > payload) FuzzSupport::Fail("a selection wants more than the whole torrent");
  FuzzSupport::RemoveAndWait(session, added->Handle());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // Each input in a fresh folder with the session as a new one: nothing one input leaves behind
  // (files libtorrent made, a torrent the session still knows) reaches the next.
  const std::string folder = FuzzSupport::FreshInputFolder();
  const std::string path = folder + "/input.torrent";
  FuzzSupport::WriteWholeFile(path, data, size);
  std::shared_ptr<const lt::torrent_info> torrent = TorrentFile::Load(path);
  nstl::vector<nstl::string> listed;
  const bool listedOk = ListTorrentFiles(StrProc::Wide(nstl::string(path.c_str())), &listed);
  if (listedOk != (torrent != nullptr)) FuzzSupport::Fail("listing and loading disagree");
  if (!torrent) return 0;
  CheckAccepted(*torrent);
  for (const nstl::string& name : listed) {
    if (!StaysInside(kSaveFolder, kSaveFolder / std::string(name.c_str()))) {
      FuzzSupport::Fail("listed path leaves the folder");
    }
  }
  AddThroughWrapper(folder, path, listed);
  return 0;
}
