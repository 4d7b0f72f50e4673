#include "publish/publish_steps.h"

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "basic/str_proc.h"
#include "gamebase/game_version.h"
#include "gamebase/game_version_writer.h"
#include "io/data_stream.h"
#include "io/zip_writer.h"
#include "launcher/transfer/patch_documents.h"
#include "launcher/transfer/patch_server.h"
#include "launcher/transfer/rip_server.h"
#include "launcher/transfer/torrent_lt.h"

namespace Publish {

namespace fs = std::filesystem;
namespace Writer = Game::VersionWriter;

namespace {

constexpr char kPatchProgram[] = "SyncVersion.exe";
constexpr char kVersionFile[] = "game.version";
constexpr char kFullName[] = "Full";
constexpr char kLauncherName[] = "Launcher";

bool ParseVersion(const std::string& text, std::vector<long>* parts) {
  parts->clear();
  if (text.empty()) return true;
  size_t at = 0;
  while (true) {
    size_t dot = text.find('.', at);
    std::string piece = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    if (piece.empty() || piece.size() > 9 ||
        piece.find_first_not_of("0123456789") != std::string::npos) {
      parts->clear();
      return false;
    }
    parts->push_back(std::stol(piece));
    if (dot == std::string::npos) return true;
    at = dot + 1;
  }
}

std::string PatchName(const std::string& from, const std::string& to) {
  std::string name = "patch_";
  name.append(from).append("_").append(to);
  return name;
}

std::string Count(uint64_t n) { return std::to_string(n); }

// The document as the serialiser writes it, read back as the launcher reads it: refused, with
// the limit, when the launcher would refuse it.
template <class Document>
bool DocumentBytes(Document* document, const char* name, uint32_t cap, std::string* bytes,
                   std::string* error) {
  Strong<CMemoryStream> stream(new CMemoryStream());
  if (!document->Save(stream.Get())) {
    *error = std::string("the serialiser could not write ") + name;
    return false;
  }
  bytes->assign(reinterpret_cast<const char*>(stream->Begin()), stream->GetSize());
  if (bytes->size() > cap) {
    *error = std::string(name) + " would be " + Count(bytes->size()) +
             " bytes; the launcher reads at most " + Count(cap);
    return false;
  }
  if (!Document::Load(reinterpret_cast<const uint8_t*>(bytes->data()), uint32_t(bytes->size()))) {
    *error = std::string(name) + " would not be read by the launcher";
    return false;
  }
  return true;
}

// A file a torrent will hold: its path below the torrent's top folder and its size.
struct TorrentEntry {
  std::string relative;
  uint64_t size = 0;
  bool executable = false;
};

// The torrent keeps a reference to `storage`, which must outlive it.
std::unique_ptr<lt::create_torrent> TorrentOf(const std::string& name,
                                              const std::vector<TorrentEntry>& files,
                                              const std::string& webSeed,
                                              lt::file_storage* storage) {
  for (const TorrentEntry& file : files) {
    storage->add_file(name + "/" + file.relative, std::int64_t(file.size),
                      file.executable ? lt::file_storage::flag_executable : lt::file_flags_t{});
  }
  auto torrent = std::make_unique<lt::create_torrent>(*storage, 0, lt::create_torrent::v1_only);
  torrent->add_url_seed(webSeed);
  torrent->set_creator("launcher-publish");
  return torrent;
}

// Whether the launcher would take the torrent of these files (its size, its number of items,
// its names), decided before anything is hashed or written: the piece hashes do not change its
// shape. `fetchCap` is what the launcher's client fetching it holds.
bool CheckTorrent(const std::string& name, const std::vector<TorrentEntry>& files,
                  const std::string& webSeed, uint64_t fetchCap, std::string* error) {
  try {
    lt::file_storage storage;
    std::unique_ptr<lt::create_torrent> torrent = TorrentOf(name, files, webSeed, &storage);
    const lt::sha1_hash placeholder("publish-placeholder!");
    for (int i = 0; i < torrent->num_pieces(); ++i) {
      torrent->set_hash(lt::piece_index_t(i), placeholder);
    }
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), torrent->generate());
    std::string why;
    if (bytes.size() > fetchCap) {
      why = "it would be " + Count(bytes.size()) + " bytes, and the launcher fetches at most " +
            Count(fetchCap);
    } else if (TorrentFile::LoadBytes(bytes, &why)) {
      return true;
    }
    *error = name + ".torrent: the launcher would refuse it: " + why;
  } catch (const std::exception& e) {
    *error = name + ".torrent: the torrent could not be made: " + e.what();
  }
  return false;
}

std::vector<TorrentEntry> EntriesOf(const GameTree& tree) {
  std::vector<TorrentEntry> out;
  for (const TreeFile& file : tree.files) {
    out.push_back({file.relative, file.size, file.executable});
  }
  return out;
}

bool CopyFile(const std::string& from, const std::string& to, std::string* error) {
  std::error_code ec;
  fs::create_directories(fs::path(to).parent_path(), ec);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    *error = "can't copy " + from + " to " + to + ": " + ec.message();
    return false;
  }
  return true;
}

bool WriteTorrent(const std::string& folder, const std::string& webSeed, const std::string& path,
                  std::string* error) {
  std::string bytes;
  return MakeTorrent(folder, webSeed, &bytes, error) && WriteFileAtomically(path, bytes, error);
}

}  // namespace

bool ValidVersion(const std::string& version) {
  std::vector<long> parts;
  return !version.empty() && version.size() <= 64 && ParseVersion(version, &parts);
}

int CompareVersions(const std::string& a, const std::string& b) {
  std::vector<long> pa, pb;
  ParseVersion(a, &pa);
  ParseVersion(b, &pb);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    long x = i < pa.size() ? pa[i] : 0;
    long y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool InMinimalSet(const MinimalSet& minimal, const std::string& relative) {
  if (minimal.empty()) return true;
  for (std::string prefix : minimal) {
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    if (relative == prefix ||
        (relative.size() > prefix.size() && relative.compare(0, prefix.size(), prefix) == 0 &&
         relative[prefix.size()] == '/')) {
      return true;
    }
  }
  return false;
}

bool CheckMinimalSet(const MinimalSet& minimal, const GameTree& tree, std::string* error) {
  for (const std::string& prefix : minimal) {
    bool found = false;
    for (const TreeFile& file : tree.files) {
      if (InMinimalSet({prefix}, file.relative)) {
        found = true;
        break;
      }
    }
    if (!found) {
      *error = "--minimal " + prefix + ": no file of " + tree.root + " is there";
      return false;
    }
  }
  return true;
}

bool MakeVersionFile(const GameTree& tree, const std::string& version,
                     const std::string& privateKeyDer, const MinimalSet& minimal, std::string* out,
                     std::string* error) {
  using Game::GameFolder;
  using Game::GameVersion5;
  if (!ValidVersion(version)) {
    *error = "\"" + version + "\" is not a version (decimal parts separated by dots)";
    return false;
  }
  if (tree.files.size() > GameVersion5::kMaxEntries) {
    *error = tree.root + ": " + Count(tree.files.size()) + " files; the launcher reads at most " +
             Count(GameVersion5::kMaxEntries) + " in a version file";
    return false;
  }
  std::map<std::string, Writer::Folder> folders;
  uint64_t namesSize = 0;
  for (const TreeFile& file : tree.files) {
    const size_t slash = file.relative.rfind('/');
    const std::string folderName =
        slash == std::string::npos ? std::string() : file.relative.substr(0, slash + 1);
    const uint8_t flags = InMinimalSet(minimal, file.relative)
                              ? GameFolder::kCompareChecksum | GameFolder::kMarked
                              : GameFolder::kCompareChecksum;
    Writer::Entry entry;
    if (!Writer::Entry5(file.relative.substr(folderName.size()), file.path, flags, &entry)) {
      *error = file.path + ": can't be read";
      return false;
    }
    Writer::Folder& folder = folders[folderName];
    if (folder.entries.empty()) namesSize += folderName.size();
    namesSize += entry.name.size();
    folder.name = folderName;
    folder.entries.push_back(std::move(entry));
  }
  if (namesSize > Game::kMaxVersionNamesSize) {
    *error = tree.root + ": the files' names take " + Count(namesSize) +
             " bytes together; the launcher reads at most " + Count(Game::kMaxVersionNamesSize);
    return false;
  }
  std::vector<Writer::Folder> list;
  for (auto& [name, folder] : folders) {
    folder.number = uint32_t(list.size());
    list.push_back(std::move(folder));
  }
  std::string packed;
  if (!Writer::RawDeflate(Writer::FolderList5(list), &packed)) {
    *error = "the list of files could not be packed";
    return false;
  }
  const std::string body = Writer::Body5(version, packed);
  if (body.size() > GameVersion5::kMaxBlock) {
    *error = tree.root + ": the version file's list of files packs to " + Count(body.size()) +
             " bytes; the launcher reads at most " + Count(GameVersion5::kMaxBlock);
    return false;
  }
  Strong<GameVersion5> check(new GameVersion5(""));
  if (!check->ParseBody(reinterpret_cast<const uint8_t*>(body.data()), uint32_t(body.size()))) {
    *error = tree.root + ": the launcher would not read the version file";
    return false;
  }
  std::string signature;
  if (!Writer::Sign5(body, privateKeyDer, &signature)) {
    *error = "the version file could not be signed with the private key";
    return false;
  }
  *out = Writer::File5(body, signature);
  return true;
}

bool MakePatch(const GameTree& from, const GameTree& to, std::string* out, size_t* changed,
               std::string* error) {
  std::map<std::string, const TreeFile*> old;
  for (const TreeFile& file : from.files) old[file.relative] = &file;
  for (const TreeFile& file : to.files) old.erase(file.relative);
  if (!old.empty()) {
    *error = old.begin()->first + " is in " + from.root + " but not in " + to.root +
             ": the patch format cannot remove files";
    return false;
  }
  std::map<std::string, const TreeFile*> before;
  for (const TreeFile& file : from.files) before[file.relative] = &file;
  NVFS::ZipWriter zip;
  *changed = 0;
  for (const TreeFile& file : to.files) {
    std::string data;
    if (!ReadFile(file.path, &data)) {
      *error = file.path + ": can't be read";
      return false;
    }
    auto it = before.find(file.relative);
    if (it != before.end() && it->second->size == file.size &&
        it->second->executable == file.executable) {
      std::string previous;
      if (!ReadFile(it->second->path, &previous)) {
        *error = it->second->path + ": can't be read";
        return false;
      }
      if (previous == data) continue;
    }
    // Made on Unix, so the patch program takes each file's mode; one fixed time, so the same
    // trees always give the same patch.
    const uint32_t mode = 0100000u | (file.executable ? 0755u : 0644u);
    if (!zip.Add({.name = file.relative,
                  .dosTime = NVFS::Zip::DosTime(2010, 1, 1),
                  .madeBy = NVFS::Zip::kMadeByUnix,
                  .attributes = mode << 16},
                 data)) {
      *error = "the patch outgrows the ZIP format at " + file.relative;
      return false;
    }
    ++*changed;
  }
  *out = zip.Finish();
  return true;
}

bool MakeTorrent(const std::string& folder, const std::string& webSeed, std::string* out,
                 std::string* error) {
  GameTree tree;
  if (!ScanTree(folder, false, &tree, error)) return false;
  if (tree.files.empty()) {
    *error = folder + ": no files to put in a torrent";
    return false;
  }
  const std::string name = fs::path(tree.root).lexically_normal().filename().string().empty()
                               ? fs::path(tree.root).lexically_normal().parent_path().filename().string()
                               : fs::path(tree.root).lexically_normal().filename().string();
  std::string why;
  if (!PublishableName(name, &why)) {
    *error = folder + ": " + why;
    return false;
  }
  try {
    lt::file_storage storage;
    std::unique_ptr<lt::create_torrent> torrent =
        TorrentOf(name, EntriesOf(tree), webSeed, &storage);
    lt::error_code ec;
    lt::set_piece_hashes(*torrent, fs::path(tree.root).lexically_normal().parent_path().string(),
                         ec);
    if (ec) {
      *error = folder + ": hashing failed: " + ec.message();
      return false;
    }
    out->clear();
    lt::bencode(std::back_inserter(*out), torrent->generate());
  } catch (const std::exception& e) {
    *error = folder + ": the torrent could not be made: " + e.what();
    return false;
  }
  return true;
}

bool CopyTree(const GameTree& tree, const std::string& to, std::string* error) {
  std::error_code ec;
  fs::remove_all(to, ec);
  for (const TreeFile& file : tree.files) {
    if (!CopyFile(file.path, to + "/" + file.relative, error)) return false;
  }
  return true;
}

bool PublishServer(const ServerPlan& plan, std::string* error) {
  if (plan.versions.empty()) {
    *error = "no game tree given";
    return false;
  }
  if (plan.webSeed.compare(0, 7, "http://") != 0 || plan.webSeed.back() != '/') {
    *error = "the web-seed base URL must start with \"http://\" and end with \"/\"";
    return false;
  }
  if (plan.versions.size() > size_t(PatchesTree::kMaxVersions)) {
    *error = Count(plan.versions.size()) + " versions; the launcher reads at most " +
             Count(PatchesTree::kMaxVersions) + " in PatchesHistory.xdb";
    return false;
  }
  for (size_t i = 0; i < plan.versions.size(); ++i) {
    if (!ValidVersion(plan.versions[i].first)) {
      *error = "\"" + plan.versions[i].first + "\" is not a version";
      return false;
    }
    if (i > 0 && CompareVersions(plan.versions[i - 1].first, plan.versions[i].first) >= 0) {
      *error = "the versions must rise: " + plan.versions[i - 1].first + " then " +
               plan.versions[i].first;
      return false;
    }
  }
  if (!plan.launcherVersion.empty() && plan.launcherVersion.find(' ') != std::string::npos) {
    *error = "the launcher version holds a blank";
    return false;
  }
  std::error_code ec;
  if (!fs::is_regular_file(plan.syncVersion, ec)) {
    *error = plan.syncVersion + ": the patch program is missing";
    return false;
  }
  const uint64_t syncVersionSize = fs::file_size(plan.syncVersion, ec);
  if (ec) {
    *error = plan.syncVersion + ": " + ec.message();
    return false;
  }
  if (!fs::is_regular_file(fs::path(plan.launcherFolder) / "Launcher.exe", ec)) {
    *error = plan.launcherFolder + ": holds no Launcher.exe";
    return false;
  }
  std::vector<GameTree> trees(plan.versions.size());
  for (size_t i = 0; i < plan.versions.size(); ++i) {
    if (!ScanTree(plan.versions[i].second, true, &trees[i], error)) return false;
  }
  GameTree launcher;
  if (!ScanTree(plan.launcherFolder, false, &launcher, error)) return false;
  // Patches cannot remove files, so the newest tree holds every file any version had.
  if (!CheckMinimalSet(plan.minimal, trees.back(), error)) return false;

  // Everything is made and checked first; only a plan that the launcher would take in every
  // part touches the server folder.
  const size_t steps = plan.versions.size() - 1;
  std::vector<std::string> patches(steps);
  std::vector<std::string> versionFiles(plan.versions.size());
  for (size_t i = 0; i < plan.versions.size(); ++i) {
    if (i == 0 && steps > 0) continue;  // no file of the oldest version is served
    if (!MakeVersionFile(trees[i], plan.versions[i].first, plan.privateKeyDer, plan.minimal,
                         &versionFiles[i], error)) {
      return false;
    }
  }
  Strong<PatchesTree> history(new PatchesTree());
  history->ripTorrentFile = StrProc::Wide((std::string(kFullName) + ".torrent").c_str());
  history->versionFile = StrProc::Wide(kVersionFile);
  // Only its presence is read; no launcher fetches it.
  history->repairInstallerFile = L"Repair.exe";
  history->oldVersionNumber = StrProc::Wide(plan.versions.front().first.c_str());
  for (size_t i = 0; i < plan.versions.size(); ++i) {
    PatchesTree::Version& version = history->versions.emplace_back();
    version.versionNumber = StrProc::Wide(plan.versions[i].first.c_str());
    if (i == steps) break;
    const std::string& from = plan.versions[i].first;
    const std::string& to = plan.versions[i + 1].first;
    const std::string name = PatchName(from, to);
    size_t changed = 0;
    if (!MakePatch(trees[i], trees[i + 1], &patches[i], &changed, error)) return false;
    const std::vector<TorrentEntry> files = {{"game_" + name + "_.patch", patches[i].size(), false},
                                             {kVersionFile, versionFiles[i + 1].size(), false},
                                             {kPatchProgram, syncVersionSize, true}};
    if (!CheckTorrent(name, files, plan.webSeed, HttpPatchClient::kMaxBodyBytes, error)) {
      return false;
    }
    PatchesTree::Edge& edge = version.updates.emplace_back();
    edge.syncVersionID = 1;
    edge.weight = 1;
    edge.patchedTo = StrProc::Wide(to.c_str());
    edge.torrentFile = StrProc::Wide((name + ".torrent").c_str());
  }
  const GameTree& newest = trees.back();
  const std::string& newestVersion = plan.versions.back().first;
  const std::string& newestFile = versionFiles.back();
  std::vector<TorrentEntry> launcherFiles;
  for (const TorrentEntry& file : EntriesOf(launcher)) {
    if (file.relative != kVersionFile) launcherFiles.push_back(file);
  }
  launcherFiles.push_back({kVersionFile, newestFile.size(), false});
  if (!CheckTorrent(kFullName, EntriesOf(newest), plan.webSeed, HttpRipClient::kMaxBodyBytes,
                    error) ||
      !CheckTorrent(kLauncherName, launcherFiles, plan.webSeed, HttpRipClient::kMaxBodyBytes,
                    error)) {
    return false;
  }
  Strong<CurrentVersion> current(new CurrentVersion());
  current->gameVersion = StrProc::Wide(newestVersion.c_str());
  current->prepatchVersion = StrProc::Wide(plan.prepatchVersion.c_str());
  current->launcherVersion = StrProc::Wide(plan.launcherVersion.c_str());
  std::string historyBytes, currentBytes;
  if (!DocumentBytes(history.Get(), "PatchesHistory.xdb", PatchesTree::kMaxDocumentBytes,
                     &historyBytes, error) ||
      !DocumentBytes(current.Get(), "CurrentVersion.xdb", CurrentVersion::kMaxDocumentBytes,
                     &currentBytes, error)) {
    return false;
  }

  const std::string out = plan.outFolder;
  fs::create_directories(out, ec);
  if (ec) {
    *error = out + ": " + ec.message();
    return false;
  }
  for (size_t i = 0; i < steps; ++i) {
    const std::string name = PatchName(plan.versions[i].first, plan.versions[i + 1].first);
    const std::string folder = out + "/" + name;
    fs::remove_all(folder, ec);
    // The data file's name carries both versions, as a patch picked by hand needs them: "_"
    // splits it into a prefix of two parts, the two versions and the extension.
    if (!WriteFileAtomically(folder + "/game_" + name + "_.patch", patches[i], error) ||
        !WriteFileAtomically(folder + "/" + kVersionFile, versionFiles[i + 1], error) ||
        !CopyFile(plan.syncVersion, folder + "/" + kPatchProgram, error) ||
        !WriteTorrent(folder, plan.webSeed, out + "/" + name + ".torrent", error)) {
      return false;
    }
  }
  const std::string full = out + "/" + kFullName;
  if (!CopyTree(newest, full, error) ||
      !WriteTorrent(full, plan.webSeed, full + ".torrent", error) ||
      !WriteFileAtomically(out + "/" + kVersionFile, newestFile, error)) {
    return false;
  }
  const std::string launcherOut = out + "/" + kLauncherName;
  if (!CopyTree(launcher, launcherOut, error) ||
      !WriteFileAtomically(launcherOut + "/" + kVersionFile, newestFile, error) ||
      !WriteTorrent(launcherOut, plan.webSeed, launcherOut + ".torrent", error)) {
    return false;
  }
  return WriteFileAtomically(out + "/PatchesHistory.xdb", historyBytes, error) &&
         WriteFileAtomically(out + "/CurrentVersion.xdb", currentBytes, error);
}

}  // namespace Publish
