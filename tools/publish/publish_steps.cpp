/*
 * Builds every file an update server publishes and checks each one against the launcher's own
 * readers before anything is written. MakeVersionFile, MakePatch and MakeTorrent turn scanned
 * GameTrees into bytes. PublishServer validates a ServerPlan, scans all trees, and builds and
 * checks every version file, patch, torrent and document in memory; only then does it write
 * through a ServerWriter. ServerWriter leaves alone files whose bytes already match (for torrents,
 * whose info hashes and web seeds match), counts files written, kept and removed, and prunes what
 * a folder should no longer hold.
 */
#include "publish/publish_steps.h"

#include <cstring>
#include <filesystem>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "basic/str_proc.h"
#include "gamebase/game_version.h"
#include "gamebase/game_version_writer.h"
#include "gamebase/rsa_sign.h"
#include "io/streams/data_stream.h"
#include "io/zip/zip_writer.h"
#include "launcher/transfer/documents/patch_documents.h"
#include "launcher/transfer/servers/patch_server.h"
#include "launcher/transfer/servers/rip_server.h"
#include "launcher/transfer/torrent/torrent_lt.h"

namespace Publish {

namespace fs = std::filesystem;
namespace Writer = Game::VersionWriter;

namespace {

constexpr char kPatchProgram[] = "SyncVersion.exe";
constexpr char kVersionFile[] = "game.version";
constexpr char kFullName[] = "Full";
constexpr char kLauncherName[] = "Launcher";

// Splits on dots into numbers: "1.10.2" gives {1, 10, 2}. Each part must be 1 to 9 digits, so
// std::stol cannot overflow a long. An empty part, as in "1..2", ".1" or "1.", clears the parts
// and fails. An empty text succeeds with no parts, which is why ValidVersion refuses emptiness
// itself.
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

// From "1.0" to "1.1" this gives "patch_1.0_1.1". That string names the patch folder and its
// torrent, and it also appears inside the data file's name.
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
  // The cap is tested before Load, so an oversized document is reported with both numbers rather
  // than as unreadable.
  if (bytes->size() > cap) {
    *error = std::string(name) + " would be " + Count(bytes->size()) +
             " bytes; the launcher reads at most " + Count(cap);
    return false;
  }
  // The size already fits the cap when it reaches this cast.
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
  // Files are added under name/ in the order given. KeepsNames relies on that order when it walks
  // the list that libtorrent reads back.
  for (const TorrentEntry& file : files) {
    storage->add_file(name + "/" + file.relative, std::int64_t(file.size),
                      file.executable ? lt::file_storage::flag_executable : lt::file_flags_t{});
  }
  // A piece size of 0 lets libtorrent choose one. v1_only keeps the torrent to SHA-1 pieces and a
  // v1 info hash.
  auto torrent = std::make_unique<lt::create_torrent>(*storage, 0, lt::create_torrent::v1_only);
  torrent->add_url_seed(webSeed);
  torrent->set_creator("launcher-publish");
  return torrent;
}

// libtorrent reads the names of a torrent its own way: a name it does not take as it stands
// (characters that turn the writing direction, a component it shortens, bytes that are not
// UTF-8) comes back changed, and a web seed is then asked for the changed name, which the
// server does not have. So every path must read back exactly as it was written.
bool KeepsNames(const lt::torrent_info& torrent, const std::string& name,
                const std::vector<TorrentEntry>& files, std::string* error) {
  // Pad files that libtorrent inserts are skipped; every other entry must match the next expected
  // path. An extra entry is compared with an empty name and fails. Fewer entries than files leaves
  // next short, and the first missing file is reported as dropped.
  const lt::file_storage& storage = torrent.files();
  size_t next = 0;
  for (lt::file_index_t i : storage.file_range()) {
    if (storage.pad_file_at(i)) continue;
    const std::string wanted = next < files.size() ? name + "/" + files[next].relative : "";
    const std::string read = storage.file_path(i);
    if (read != wanted) {
      *error = PrintableName(wanted) + ": the torrent layer would change this name (to " +
               PrintableName(read) + "); rename the file";
      return false;
    }
    ++next;
  }
  if (next != files.size()) {
    *error = name + ".torrent: the torrent layer would drop " + PrintableName(files[next].relative);
    return false;
  }
  return true;
}

// Whether the launcher would take the torrent of these files (its size, its number of items,
// its names), decided before anything is hashed or written: the piece hashes do not change its
// shape. `fetchCap` is what the launcher's client fetching it holds.
bool CheckTorrent(const std::string& name, const std::vector<TorrentEntry>& files,
                  const std::string& webSeed, uint64_t fetchCap, std::string* error) {
  try {
    lt::file_storage storage;
    std::unique_ptr<lt::create_torrent> torrent = TorrentOf(name, files, webSeed, &storage);
    // Every piece hash takes 20 bytes whatever its value. Filling them all with one fixed value
    // therefore gives a file of the size the real hashes would, without reading any data.
    const lt::sha1_hash placeholder("publish-placeholder!");
    for (int i = 0; i < torrent->num_pieces(); ++i) {
      torrent->set_hash(lt::piece_index_t(i), placeholder);
    }
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), torrent->generate());
    std::string why;
    // The size cap is tested first. Only a torrent within the cap is parsed by the launcher's
    // loader, and only a parsed torrent has its names compared.
    if (bytes.size() > fetchCap) {
      why = "it would be " + Count(bytes.size()) + " bytes, and the launcher fetches at most " +
            Count(fetchCap);
    } else if (std::shared_ptr<const lt::torrent_info> read = TorrentFile::LoadBytes(bytes, &why)) {
      return KeepsNames(*read, name, files, error);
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

// If the sizes differ or either size cannot be read, the answer is false without opening anything.
// The loop compares 64 KiB chunks. A short read from a marks the end, and equality then also needs
// neither stream to report an error.
bool SameFileBytes(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  FILE* x = std::fopen(a.c_str(), "rb");
  // b is opened only when a opened, and each is closed below only if it was opened.
  FILE* y = x ? std::fopen(b.c_str(), "rb") : nullptr;
  bool same = x && y;
  std::vector<char> bx(1 << 16), by(1 << 16);
  while (same) {
    const size_t got = std::fread(bx.data(), 1, bx.size(), x);
    same = std::fread(by.data(), 1, by.size(), y) == got &&
           std::memcmp(bx.data(), by.data(), got) == 0;
    if (got < bx.size()) {
      same = same && !std::ferror(x) && !std::ferror(y);
      break;
    }
  }
  if (x) std::fclose(x);
  if (y) std::fclose(y);
  return same;
}

// Only the owner's execute bit is looked at, the same bit ScanTree records as
// TreeFile::executable.
bool IsExecutable(const std::string& path) {
  std::error_code ec;
  return (fs::status(path, ec).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// The bytes of a format-5 version file: the signed body and the signature, each a block (a
// 32-bit little-endian length, then the bytes). False for anything else.
bool SplitVersionFile(const std::string& file, std::string* body, std::string* signature) {
  // at never exceeds file.size() when block runs, so the subtractions cannot wrap. Each test asks
  // whether enough bytes remain, instead of adding a possibly huge length to at.
  auto block = [&file](size_t at, std::string* out, size_t* next) {
    if (file.size() - at < 4) return false;
    const uint32_t size = uint32_t(uint8_t(file[at])) | uint32_t(uint8_t(file[at + 1])) << 8 |
                          uint32_t(uint8_t(file[at + 2])) << 16 |
                          uint32_t(uint8_t(file[at + 3])) << 24;
    if (file.size() - at - 4 < size) return false;
    *out = file.substr(at + 4, size);
    *next = at + 4 + size;
    return true;
  };
  size_t next = 0;
  // Example: the bytes 03 00 00 00 'a' 'b' 'c' 01 00 00 00 'x' give body "abc" and signature "x",
  // with next ending at 12, the file's size. Any byte after the signature makes the result false.
  return block(0, body, &next) && block(next, signature, &next) && next == file.size();
}

}  // namespace

// symlink_status keeps a link at path from passing as a matching file, so a link gets replaced by
// a real file. Matching bytes count as kept, and the file is not rewritten.
bool ServerWriter::Write(const std::string& path, const std::string& bytes, std::string* error) {
  std::string present;
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(path, ec)) && ReadFile(path, &present) &&
      present == bytes) {
    ++kept;
    return true;
  }
  if (!WriteFileAtomically(path, bytes, error)) return false;
  ++written;
  return true;
}

// A target counts as current only if it is a regular file, not a link, with the same owner execute
// bit and byte-for-byte the same content.
bool ServerWriter::Copy(const std::string& from, const std::string& to, std::string* error) {
  std::error_code ec;
  const bool executable = IsExecutable(from);
  if (fs::is_regular_file(fs::symlink_status(to, ec)) && IsExecutable(to) == executable &&
      SameFileBytes(from, to)) {
    ++kept;
    return true;
  }
  // Copied beside the target and renamed over it: a web seed never serves half a file.
  fs::create_directories(fs::path(to).parent_path(), ec);
  const std::string temporary = to + ".tmp" + std::to_string(getpid());
  // overwrite_existing replaces a temporary of the same name that is already there. The rename
  // then puts the copy in place of to in one step.
  fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temporary, to, ec);
  if (ec) {
    fs::remove(temporary, ec);
    *error = "can't copy " + from + " to " + to + ": " + ec.message();
    return false;
  }
  ++written;
  return true;
}

// Pruning takes two passes: the walk only collects unwanted entries, and removal follows, so
// entries never vanish under the iterator. A missing folder, or a link where the folder should be,
// leaves nothing to prune.
bool ServerWriter::KeepOnly(const std::string& folder, const std::set<std::string>& relatives,
                            std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return true;
  std::vector<fs::path> extra;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    // A link to a folder counts as a single entry: it is kept only when its own name is wanted and
    // is never descended into.
    const bool isFolder = it->is_directory(ec) && !it->is_symlink(ec);
    if (isFolder) {
      // A folder that still leads to a wanted file stays; its other entries are looked at.
      const std::string prefix = relative + "/";
      // relatives is sorted, so lower_bound finds the first name at or after prefix. With
      // {"a/b.txt"}, folder a gives prefix "a/". lower_bound lands on "a/b.txt", which starts with
      // the prefix, so a stays.
      const auto at = relatives.lower_bound(prefix);
      if (at != relatives.end() && at->compare(0, prefix.size(), prefix) == 0) continue;
      // A folder with no wanted file is removed whole, so its contents are not collected one by
      // one.
      it.disable_recursion_pending();
    } else if (relatives.count(relative) != 0) {
      continue;
    }
    extra.push_back(it->path());
  }
  if (ec) {
    *error = folder + ": " + ec.message();
    return false;
  }
  for (const fs::path& path : extra) {
    fs::remove_all(path, ec);
    if (ec) {
      *error = "can't remove " + path.string() + ": " + ec.message();
      return false;
    }
    // removed counts collected entries, so a whole folder adds one however many files it held.
    ++removed;
  }
  return true;
}

bool ServerWriter::Torrent(const std::string& folder, const std::string& webSeed,
                           const std::string& path, std::string* error) {
  std::string bytes;
  // The new torrent is always built, because its info hash decides. A present file that cannot be
  // read or loaded is simply replaced through Write.
  if (!MakeTorrent(folder, webSeed, &bytes, error)) return false;
  // A torrent of the same files with the same web seeds is the same torrent for every client,
  // whatever else its file says (libtorrent puts the time it was made in it).
  std::string present;
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(path, ec)) && ReadFile(path, &present)) {
    std::shared_ptr<const lt::torrent_info> old =
        TorrentFile::LoadBytes(std::vector<char>(present.begin(), present.end()));
    std::shared_ptr<const lt::torrent_info> made =
        TorrentFile::LoadBytes(std::vector<char>(bytes.begin(), bytes.end()));
    if (old && made && old->info_hashes() == made->info_hashes() &&
        old->web_seeds() == made->web_seeds()) {
      ++kept;
      return true;
    }
  }
  return Write(path, bytes, error);
}

// Accepts at most 64 characters of dot-separated decimal parts, such as "2.0.13". "v2" and "2..0"
// fail.
bool ValidVersion(const std::string& version) {
  std::vector<long> parts;
  return !version.empty() && version.size() <= 64 && ParseVersion(version, &parts);
}

// Missing parts count as 0, so "1.0" equals "1", and "1.2" is below "1.10" because 2 < 10. A text
// that does not parse compares as if it had no parts.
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

// With no prefixes, every file belongs. Trailing slashes are dropped from each prefix, so "Data/"
// matches "Data" and "Data/x.bin" but not "Database/x.bin".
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

// Each prefix is tested alone by wrapping it in a one-element set. A single matching file is
// enough.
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
                     std::string* error, const std::vector<std::string>& published) {
  using Game::GameFolder;
  using Game::GameVersion5;
  if (!ValidVersion(version)) {
    *error = "\"" + version + "\" is not a version (decimal parts separated by dots)";
    return false;
  }
  // The file count is checked before any file is read for its entry.
  if (tree.files.size() > GameVersion5::kMaxEntries) {
    *error = tree.root + ": " + Count(tree.files.size()) + " files; the launcher reads at most " +
             Count(GameVersion5::kMaxEntries) + " in a version file";
    return false;
  }
  std::map<std::string, Writer::Folder> folders;
  uint64_t namesSize = 0;
  // Example: "Data/Maps/a.map" goes to folder "Data/Maps/" with the entry name "a.map". A file at
  // the top goes to folder "" under its full name.
  for (const TreeFile& file : tree.files) {
    const size_t slash = file.relative.rfind('/');
    const std::string folderName =
        slash == std::string::npos ? std::string() : file.relative.substr(0, slash + 1);
    // Files of the minimal install carry kMarked in addition to the checksum flag. With no
    // --minimal, every file is marked.
    const uint8_t flags = InMinimalSet(minimal, file.relative)
                              ? GameFolder::kCompareChecksum | GameFolder::kMarked
                              : GameFolder::kCompareChecksum;
    Writer::Entry entry;
    if (!Writer::Entry5(file.relative.substr(folderName.size()), file.path, flags, &entry)) {
      *error = file.path + ": can't be read";
      return false;
    }
    Writer::Folder& folder = folders[folderName];
    // Each folder's name is counted once, when its first entry arrives, and every entry name is
    // added to it. The total is held to the launcher's limit below.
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
  // The map yields folders in name order, so folder numbers follow that order and come out the
  // same for the same tree.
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
  // The body is parsed by the launcher's own GameVersion5 before signing, so nothing the launcher
  // would reject gets signed.
  Strong<GameVersion5> check(new GameVersion5(""));
  if (!check->ParseBody(reinterpret_cast<const uint8_t*>(body.data()), uint32_t(body.size()))) {
    *error = tree.root + ": the launcher would not read the version file";
    return false;
  }
  // A signature drawn again would differ (RSA-PSS takes a random salt), and with it every
  // torrent that carries the file: a published file of the same body stays as it is, as long
  // as this key verifies its signature.
  Strong<RsaSign> key(RsaSign::Create(reinterpret_cast<const uint8_t*>(privateKeyDer.data()),
                                      uint32_t(privateKeyDer.size())));
  // The first path in published whose file splits into this same body, with a signature this key
  // verifies, is returned unchanged. If the key cannot be created, no file is reused and Sign5
  // below decides.
  for (const std::string& path : published) {
    std::string present, presentBody, presentSignature;
    if (key && ReadFile(path, &present) &&
        SplitVersionFile(present, &presentBody, &presentSignature) && presentBody == body &&
        key->Verify(reinterpret_cast<const uint8_t*>(body.data()), uint32_t(body.size()),
                    reinterpret_cast<const uint8_t*>(presentSignature.data()),
                    uint32_t(presentSignature.size()))) {
      *out = present;
      return true;
    }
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
  // Every name still present in to is erased. Any name left over is a file the patch would have to
  // remove, and the first in name order is reported.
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
    // Bytes are compared only when the size and execute bit already match, so a change of mode
    // alone puts the file in the patch.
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
  // Launcher-owned names are not skipped here, since any folder can be made into a torrent.
  if (!ScanTree(folder, false, &tree, error)) return false;
  if (tree.files.empty()) {
    *error = folder + ": no files to put in a torrent";
    return false;
  }
  // The torrent takes the root's last component as its name. When the root ends in '/',
  // normalising leaves an empty filename, and the component before the slash is used.
  const std::string name =
      fs::path(tree.root).lexically_normal().filename().string().empty()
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
    // Files are named name/relative, so hashing looks them up from the folder above the root.
    lt::set_piece_hashes(*torrent, fs::path(tree.root).lexically_normal().parent_path().string(),
                         ec);
    if (ec) {
      *error = folder + ": hashing failed: " + ec.message();
      return false;
    }
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), torrent->generate());
    std::string refusal;
    // The bytes are loaded as the launcher loads them, and their names are compared, before out is
    // set. On any refusal or exception, out is left as it was.
    std::shared_ptr<const lt::torrent_info> read = TorrentFile::LoadBytes(bytes, &refusal);
    if (!read) {
      *error = folder + ": the launcher would refuse its torrent: " + refusal;
      return false;
    }
    if (!KeepsNames(*read, name, EntriesOf(tree), error)) return false;
    out->assign(bytes.begin(), bytes.end());
  } catch (const std::exception& e) {
    *error = folder + ": the torrent could not be made: " + e.what();
    return false;
  }
  return true;
}

bool PublishServer(const ServerPlan& plan, std::string* error, ServerWriter* stats) {
  if (plan.versions.empty()) {
    *error = "no game tree given";
    return false;
  }
  if (plan.webSeed.compare(0, 7, "http://") != 0 || plan.webSeed.back() != '/') {
    *error = "the web-seed base URL must start with \"http://\" and end with \"/\"";
    return false;
  }
  // The chain length is checked against what PatchesHistory.xdb may list, before any tree is
  // scanned.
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
    // Each version must be strictly above the one before. Two texts that compare equal, such as
    // "1.0" then "1.0.0", are refused.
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
  // The patch program's size is needed for each patch torrent's layout long before the program is
  // copied.
  const uint64_t syncVersionSize = fs::file_size(plan.syncVersion, ec);
  if (ec) {
    *error = plan.syncVersion + ": " + ec.message();
    return false;
  }
  if (!fs::is_regular_file(fs::path(plan.launcherFolder) / "Launcher.exe", ec)) {
    *error = plan.launcherFolder + ": holds no Launcher.exe";
    return false;
  }
  // All trees are scanned up front, so a refused name anywhere stops the run before anything is
  // built.
  std::vector<GameTree> trees(plan.versions.size());
  for (size_t i = 0; i < plan.versions.size(); ++i) {
    if (!ScanTree(plan.versions[i].second, true, &trees[i], error)) return false;
  }
  GameTree launcher;
  if (!ScanTree(plan.launcherFolder, false, &launcher, error)) return false;
  // Patches cannot remove files, so the newest tree holds every file any version had.
  if (!CheckMinimalSet(plan.minimal, trees.back(), error)) return false;

  // With --prepatch the newest version is announced as the coming one: it is published with
  // its patch, and the one before it stays current (the full image and the launcher's version
  // file are of that one).
  size_t currentIndex = plan.versions.size() - 1;
  if (!plan.prepatchVersion.empty()) {
    // --prepatch must name the last version and leave at least one before it. With 1.0, 1.1 and
    // 1.2 and --prepatch 1.2, currentIndex becomes 1, so 1.1 stays current.
    if (plan.prepatchVersion != plan.versions.back().first || plan.versions.size() < 2) {
      *error = "--prepatch " + plan.prepatchVersion +
               ": the coming version must be the newest of the versions given, after the "
               "current one";
      return false;
    }
    currentIndex = plan.versions.size() - 2;
  }

  // Everything is made and checked first; only a plan that the launcher would take in every
  // part touches the server folder.
  const std::string out = plan.outFolder;
  const size_t steps = plan.versions.size() - 1;
  std::vector<std::string> patches(steps);
  std::vector<std::string> versionFiles(plan.versions.size());
  // When the oldest version is not current, versionFiles[0] stays empty. It is never read, because
  // only versionFiles[i + 1] and the current one are used later.
  for (size_t i = 0; i < plan.versions.size(); ++i) {
    // No file of the oldest version is served, unless it is the current one.
    if (i == 0 && currentIndex != 0) continue;
    // Where the server already holds this version's file.
    std::vector<std::string> published;
    // Reuse candidates are tried in order: the copy in this version's patch folder, then, for the
    // current version, the root's copy and the launcher folder's copy.
    if (i > 0) {
      published.push_back(out + "/" +
                          PatchName(plan.versions[i - 1].first, plan.versions[i].first) + "/" +
                          kVersionFile);
    }
    if (i == currentIndex) {
      published.push_back(out + "/" + kVersionFile);
      published.push_back(out + "/" + kLauncherName + "/" + kVersionFile);
    }
    if (!MakeVersionFile(trees[i], plan.versions[i].first, plan.privateKeyDer, plan.minimal,
                         &versionFiles[i], error, published)) {
      return false;
    }
  }
  Strong<PatchesTree> history(new PatchesTree());
  history->ripTorrentFile = StrProc::Wide((std::string(kFullName) + ".torrent").c_str());
  history->versionFile = StrProc::Wide(kVersionFile);
  // Only its presence is read; no launcher fetches it.
  history->repairInstallerFile = L"Repair.exe";
  // The oldest version given is recorded as the old version number, and every version gets an
  // entry in order.
  history->oldVersionNumber = StrProc::Wide(plan.versions.front().first.c_str());
  for (size_t i = 0; i < plan.versions.size(); ++i) {
    PatchesTree::Version& version = history->versions.emplace_back();
    version.versionNumber = StrProc::Wide(plan.versions[i].first.c_str());
    // The newest version gets an entry but no update edge, since no patch leads from it.
    if (i == steps) break;
    const std::string& from = plan.versions[i].first;
    const std::string& to = plan.versions[i + 1].first;
    const std::string name = PatchName(from, to);
    size_t changed = 0;
    // Patches join only consecutive versions, one edge each, and are held in memory until the
    // writing phase.
    if (!MakePatch(trees[i], trees[i + 1], &patches[i], &changed, error)) return false;
    // These three files mirror what the writing loop puts in each patch folder, so the shape
    // checked is the shape written.
    const std::vector<TorrentEntry> files = {{"game_" + name + "_.patch", patches[i].size(), false},
                                             {kVersionFile, versionFiles[i + 1].size(), false},
                                             {kPatchProgram, syncVersionSize, true}};
    if (!CheckTorrent(name, files, plan.webSeed, DocumentLimits::kTorrent, error)) {
      return false;
    }
    PatchesTree::Edge& edge = version.updates.emplace_back();
    edge.syncVersionID = 1;
    edge.weight = 1;
    edge.patchedTo = StrProc::Wide(to.c_str());
    edge.torrentFile = StrProc::Wide((name + ".torrent").c_str());
  }
  const GameTree& current = trees[currentIndex];
  const std::string& currentVersion = plan.versions[currentIndex].first;
  const std::string& currentFile = versionFiles[currentIndex];
  std::vector<TorrentEntry> launcherFiles;
  // The launcher folder's own game.version, if it has one, is replaced by the current version
  // file, both in the checked torrent and in what is written.
  for (const TorrentEntry& file : EntriesOf(launcher)) {
    if (file.relative != kVersionFile) launcherFiles.push_back(file);
  }
  launcherFiles.push_back({kVersionFile, currentFile.size(), false});
  if (!CheckTorrent(kFullName, EntriesOf(current), plan.webSeed, DocumentLimits::kTorrent, error) ||
      !CheckTorrent(kLauncherName, launcherFiles, plan.webSeed, DocumentLimits::kTorrent, error)) {
    return false;
  }
  Strong<CurrentVersion> document(new CurrentVersion());
  document->gameVersion = StrProc::Wide(currentVersion.c_str());
  // An empty prepatch or launcher version is stored as an empty string.
  document->prepatchVersion = StrProc::Wide(plan.prepatchVersion.c_str());
  document->launcherVersion = StrProc::Wide(plan.launcherVersion.c_str());
  std::string historyBytes, currentBytes;
  if (!DocumentBytes(history.Get(), "PatchesHistory.xdb", PatchesTree::kMaxDocumentBytes,
                     &historyBytes, error) ||
      !DocumentBytes(document.Get(), "CurrentVersion.xdb", CurrentVersion::kMaxDocumentBytes,
                     &currentBytes, error)) {
    return false;
  }

  // Only what changed is written: a file that would get the same bytes is not touched, so a
  // download that runs while the operator publishes goes on with the files it started with.
  ServerWriter writer;
  // The server folder is created only after every part has been built and checked.
  fs::create_directories(out, ec);
  if (ec) {
    *error = out + ": " + ec.message();
    return false;
  }
  for (size_t i = 0; i < steps; ++i) {
    const std::string name = PatchName(plan.versions[i].first, plan.versions[i + 1].first);
    const std::string folder = out + "/" + name;
    // The data file's name carries both versions, as a patch picked by hand needs them: "_"
    // splits it into a prefix of two parts, the two versions and the extension.
    const std::string data = "game_" + name + "_.patch";
    // KeepOnly runs after the three files are in place and removes anything else in the patch
    // folder. The torrent is made last, from the folder as it then stands.
    if (!writer.Write(folder + "/" + data, patches[i], error) ||
        !writer.Write(folder + "/" + kVersionFile, versionFiles[i + 1], error) ||
        !writer.Copy(plan.syncVersion, folder + "/" + kPatchProgram, error) ||
        !writer.KeepOnly(folder, {data, kVersionFile, kPatchProgram}, error) ||
        !writer.Torrent(folder, plan.webSeed, out + "/" + name + ".torrent", error)) {
      return false;
    }
  }
  const std::string full = out + "/" + kFullName;
  std::set<std::string> fullFiles;
  for (const TreeFile& file : current.files) {
    fullFiles.insert(file.relative);
    // The full image is the current version's tree, not the newest, when --prepatch is given.
    if (!writer.Copy(file.path, full + "/" + file.relative, error)) return false;
  }
  if (!writer.KeepOnly(full, fullFiles, error) ||
      !writer.Torrent(full, plan.webSeed, full + ".torrent", error) ||
      !writer.Write(out + "/" + kVersionFile, currentFile, error)) {
    return false;
  }
  const std::string launcherOut = out + "/" + kLauncherName;
  std::set<std::string> launcherNames = {kVersionFile};
  for (const TreeFile& file : launcher.files) {
    if (file.relative == kVersionFile) continue;
    launcherNames.insert(file.relative);
    if (!writer.Copy(file.path, launcherOut + "/" + file.relative, error)) return false;
  }
  // The two .xdb documents are written last, after every folder, torrent and version file they
  // refer to.
  if (!writer.Write(launcherOut + "/" + kVersionFile, currentFile, error) ||
      !writer.KeepOnly(launcherOut, launcherNames, error) ||
      !writer.Torrent(launcherOut, plan.webSeed, launcherOut + ".torrent", error) ||
      !writer.Write(out + "/PatchesHistory.xdb", historyBytes, error) ||
      !writer.Write(out + "/CurrentVersion.xdb", currentBytes, error)) {
    return false;
  }
  // stats is filled only on success. After a failure part way, the server folder may already hold
  // some of the new files.
  if (stats) *stats = writer;
  return true;
}

}  // namespace Publish
