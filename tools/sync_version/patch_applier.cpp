/*
 * Applies a set of patches to the game root in three passes. Plan checks every patch archive entry
 * and each version file and turns them into placements, refusing the whole set before anything on
 * disk changes. Stage then writes each placement to a hidden temporary file beside its target.
 * Only after all are staged are they renamed into place in order, so a later patch's file replaces
 * an earlier one at the same target. Each Apply resets error_, placed_, placements_ and
 * leftovers_, so they describe only its last call.
 */
#include "sync_version/patch_applier.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "io/streams/data_stream.h"

namespace SyncVersion {
namespace {

constexpr uint32_t kFolderAttribute = 0x10;

// Texts from a document made on Windows may use '\' between folders.
std::string FileSystemPath(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

bool EndsWithExe(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return tail == ".exe";
}

ApplyResult Written(bool written) { return written ? ApplyResult::kApplied : ApplyResult::kFailed; }

// Reads at most `limit` bytes; a larger file, an unreadable one or any read error gives false.
bool ReadWholeFile(const std::string& path, size_t limit, std::string* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 || out->size() + size_t(got) > limit) {
      ok = false;
      break;
    }
    if (got == 0) break;
    out->append(buffer, size_t(got));
  }
  close(fd);
  return ok;
}

}  // namespace

bool SafeRelativeName(const std::string& name, std::string* out) {
  out->clear();
  const std::string path = FileSystemPath(name);
  if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos) return false;
  size_t begin = 0;
  bool first = true;
  // Parts are taken between slashes, and empty and "." parts are dropped, so "./a//b" gives "a/b".
  // Any ".." refuses the name, as does "C:/x", whose first kept part ends in ':'.
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    // "C:" would name a drive where the patch was made.
    if (first && part.back() == ':') return false;
    first = false;
    if (!out->empty()) *out += '/';
    *out += part;
  }
  // A name made only of slashes and dots names no file and is refused.
  return !out->empty();
}

bool PatchApplier::Refuse(const std::string& why) {
  error_ = why;
  return false;
}

ApplyResult PatchApplier::Apply(const PatchingCommand& command) {
  error_.clear();
  placed_ = 0;
  placements_.clear();
  leftovers_.clear();
  // A refused plan returns before any file is touched.
  if (!Plan(command)) return ApplyResult::kRefused;
  // Only names that this run will stage are swept, and only after the plan is accepted.
  RemoveLeftovers();
  for (Placement& placement : placements_) {
    const ApplyResult staged = Stage(&placement);
    // A staging failure keeps kFailed for disk errors and kRefused for an unreadable or damaged
    // entry, and removes every temporary made so far.
    if (staged != ApplyResult::kApplied) {
      DropTemporaries();
      return staged;
    }
  }
  for (Placement& placement : placements_) {
    const std::string target = root_ + "/" + placement.target;
    // A failed rename leaves the earlier placements already in place, counted in placed_; only the
    // remaining temporaries are removed.
    if (rename(placement.temporary.c_str(), target.c_str()) != 0) {
      error_ = "can't rename into " + target + ": " + std::strerror(errno);
      DropTemporaries();
      return ApplyResult::kFailed;
    }
    placement.temporary.clear();
    ++placed_;
  }
  return ApplyResult::kApplied;
}

void PatchApplier::RemoveLeftovers() {
  std::set<std::pair<std::string, std::string>> seen;  // folder, name
  for (const Placement& placement : placements_) {
    const size_t slash = placement.target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? root_ : root_ + "/" + placement.target.substr(0, slash);
    const std::string name =
        slash == std::string::npos ? placement.target : placement.target.substr(slash + 1);
    // Two patches with a file at the same target share one sweep of its folder.
    if (!seen.insert({folder, name}).second) continue;
    DIR* dir = opendir(folder.c_str());
    if (!dir) continue;
    // Matches the names WriteTemporary makes: target "bin/game.exe" is staged in root/bin as
    // ".game.exe." plus six characters.
    const std::string prefix = "." + name + ".";
    std::vector<std::string> found;
    while (dirent* entry = readdir(dir)) {
      const std::string candidate = entry->d_name;
      // mkostemp's six letters and digits after the prefix, nothing else.
      if (candidate.size() != prefix.size() + 6 || candidate.compare(0, prefix.size(), prefix) != 0)
        continue;
      bool random = true;
      for (size_t i = prefix.size(); i < candidate.size(); ++i) {
        random = random && std::isalnum(static_cast<unsigned char>(candidate[i]));
      }
      if (random) found.push_back(folder + "/" + candidate);
    }
    closedir(dir);
    for (const std::string& path : found) {
      struct stat info;
      // A link or folder of such a name is not a copy of ours.
      if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && unlink(path.c_str()) == 0) {
        leftovers_.push_back(path);
      }
    }
  }
}

bool PatchApplier::Plan(const PatchingCommand& command) {
  struct stat info;
  if (root_.empty() || stat(root_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return Refuse("no game root");
  }
  if (command.patches.empty()) return Refuse("no patches");
  for (const PatchFileInfo& patch : command.patches) {
    for (const std::string& file : patch.files) {
      // Each patch's archives are planned before its version file, so within a patch the game
      // files are renamed first and the version file last.
      if (!PlanArchive(FileSystemPath(file))) return false;
    }
    if (patch.gameVersionFile.empty()) {
      return Refuse("patch " + patch.version + " has no version file");
    }
    Placement version;
    version.source = FileSystemPath(patch.gameVersionFile);
    // Every patch's version file goes to the same target, so the one from the last patch in the
    // command is the one left in place.
    version.target = "Profiles/game.version";
    if (stat(version.source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return Refuse("missing version file " + version.source);
    }
    if (!CheckTarget(version.target)) return false;
    placements_.push_back(std::move(version));
  }
  return true;
}

bool PatchApplier::PlanArchive(const std::string& path) {
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return Refuse("missing patch file " + path);
  }
  Strong<NVFS::ZipArchive> archive(new NVFS::ZipArchive(path.c_str()));
  if (archive->GetCount() == 0) return Refuse("empty or unreadable patch file " + path);
  for (int32_t i = 0; i < archive->GetCount(); ++i) {
    nstl::string raw;
    archive->GetFileName(i, &raw);
    const std::string name(raw.data(), raw.size());
    std::string relative;
    if (!SafeRelativeName(name, &relative)) {
      return Refuse("entry \"" + name + "\" of " + path + " leaves the game root");
    }
    // name is not empty here, because SafeRelativeName refuses an empty name.
    const bool folder = (archive->GetAttributes(i) & kFolderAttribute) != 0 || name.back() == '/' ||
                        name.back() == '\\';
    // Folders come into being with the files placed in them.
    if (folder) continue;
    if (!CheckTarget(relative)) return false;
    Placement placement;
    placement.archive = archive;
    placement.index = i;
    placement.source = path;
    placement.target = relative;
    const uint32_t unixMode = archive->GetAttributes(i) >> 16;
    // An execute bit in the Unix mode, or a ".exe" ending in any letter case, gives 0755; every
    // other file gets 0644.
    placement.mode = ((unixMode & 0111) != 0 || EndsWithExe(relative)) ? 0755 : 0644;
    placements_.push_back(std::move(placement));
  }
  return true;
}

// A folder on the way that is a link (or not a folder at all) could carry a write out of the
// root, so the whole patch set is refused.
bool PatchApplier::CheckTarget(const std::string& relative) {
  // The path grows one part at a time and each prefix is checked with lstat, so a link is seen as
  // a link. For "bin/x.exe", root/bin must be a real folder or absent, and root/bin/x.exe must not
  // be a folder. Absent parts are allowed because WriteTemporary creates them.
  std::string path = root_;
  size_t begin = 0;
  for (;;) {
    const size_t end = relative.find('/', begin);
    path += '/';
    path.append(relative, begin, end == std::string::npos ? std::string::npos : end - begin);
    struct stat info;
    const bool exists = lstat(path.c_str(), &info) == 0;
    if (end == std::string::npos) {
      if (exists && S_ISDIR(info.st_mode))
        return Refuse(relative + " is a folder in the game root");
      return true;
    }
    if (exists && !S_ISDIR(info.st_mode)) {
      return Refuse(relative + " passes through a link or a file in the game root");
    }
    begin = end + 1;
  }
}

ApplyResult PatchApplier::Stage(Placement* placement) {
  if (!placement->archive) {
    std::string bytes;
    // A version file is read whole, and refused above kMaxVersionFileSize.
    if (!ReadWholeFile(placement->source, kMaxVersionFileSize, &bytes)) {
      error_ = "can't read " + placement->source;
      return ApplyResult::kFailed;
    }
    return Written(WriteTemporary(placement, bytes.data(), bytes.size()));
  }
  if (placement->archive->GetFileSize(placement->index) == 0) {
    return Written(WriteTemporary(placement, "", 0));
  }
  Strong<CDataStream> entry(placement->archive->OpenEntry(placement->index));
  const uint8_t* data = entry ? entry->GetReadBuffer() : nullptr;
  if (!data) {
    error_ = "can't read " + placement->target + " from " + placement->source;
    return ApplyResult::kRefused;
  }
  // A patch file damaged on the disk after its download would otherwise put damaged game
  // files in place under the new version's number, and no later start would notice.
  const uint32_t crc = uint32_t(crc32_z(crc32_z(0, nullptr, 0), data, entry->GetSize()));
  if (crc != placement->archive->GetCrc(placement->index)) {
    error_ = placement->target + " in " + placement->source + " is damaged (its checksum differs)";
    return ApplyResult::kRefused;
  }
  return Written(WriteTemporary(placement, data, entry->GetSize()));
}

bool PatchApplier::WriteTemporary(Placement* placement, const void* data, size_t size) {
  const size_t slash = placement->target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? root_ : root_ + "/" + placement->target.substr(0, slash);
  // Each folder from just below the root down to the target's folder is created in turn; one that
  // already exists is accepted.
  for (size_t at = root_.size() + 1; at <= folder.size(); ++at) {
    if (at == folder.size() || folder[at] == '/') {
      const std::string part = folder.substr(0, at);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
        error_ = "can't create " + part + ": " + std::strerror(errno);
        return false;
      }
    }
  }
  const std::string name =
      slash == std::string::npos ? placement->target : placement->target.substr(slash + 1);
  std::string temporary = folder + "/." + name + ".XXXXXX";
  // mkostemp replaces the six X with letters and digits, the pattern that RemoveLeftovers looks
  // for.
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error_ = "can't create a temporary file in " + folder + ": " + std::strerror(errno);
    return false;
  }
  // Recorded before writing, so that DropTemporaries can still remove the file after a failed
  // write.
  placement->temporary = temporary;
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  bool ok = true;
  while (ok && left > 0) {
    const ssize_t written = write(fd, p, left);
    // A write interrupted before any byte is retried; a write of zero bytes ends the loop as a
    // failure.
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) {
      p += written;
      left -= size_t(written);
    }
  }
  // mkostemp creates the file readable only by its owner, so the mode is set before the rename.
  // fsync puts the bytes on disk before the rename can replace the old file.
  ok = ok && fchmod(fd, placement->mode) == 0 && fsync(fd) == 0;
  // close is evaluated first, so it runs even after a failure.
  ok = close(fd) == 0 && ok;
  if (!ok) error_ = "can't write " + temporary;
  return ok;
}

void PatchApplier::DropTemporaries() {
  for (Placement& placement : placements_) {
    // Only placements not yet renamed still hold a temporary path.
    if (!placement.temporary.empty()) unlink(placement.temporary.c_str());
    placement.temporary.clear();
  }
}

}  // namespace SyncVersion
