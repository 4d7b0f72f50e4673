/*
 * Installs a downloaded launcher from the running copy's folder (source) into a game folder. It
 * checks that no target file is locked, copies "game.version" into "Profiles" and the other files
 * into "bin". Each copy goes through a temporary file renamed over its target. A reinstall first
 * checks the whole game folder for locks, deletes it except protected folders and the running
 * copy, and recreates the folder skeleton. Run bits come from the launcher torrent when it marks
 * them, otherwise from a look at each file.
 */
#include "launcher/flow/launcherupdate/install/launcher_install.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "basic/str_proc.h"
#include "basic/tree_delete.h"
#include "launcher/params/string_table.h"
#include "launcher/transfer/checks/repair_worker.h"
#include "launcher/transfer/torrent/run_bits.h"
#include "nstl/diag.h"

namespace LauncherInstall {

namespace {

constexpr char kGameVersionName[] = "game.version";
constexpr char kBinFolder[] = "bin";
constexpr char kProfilesFolder[] = "Profiles";
constexpr uint32_t kLauncherTorrentId = 170;  // "Launcher.torrent"

std::string Join(const std::string& folder, const std::string& name) {
  // An empty folder yields the bare name, and ("a/", "b") gives "a/b" without a doubled slash.
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The names in `folder` other than "." and ".."; false when it cannot be read.
bool ListFolder(const std::string& folder, std::vector<std::string>* names) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    names->push_back(entry->d_name);
  }
  closedir(dir);
  return true;
}

// Device and inode decide, with links followed, so two spellings of one folder match; an empty
// path or failing stat never matches.
bool SameObject(const std::string& a, const std::string& b) {
  struct stat first, second;
  return !a.empty() && !b.empty() && stat(a.c_str(), &first) == 0 &&
         stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool IsRealFolder(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path, struct stat* info) {
  return lstat(path.c_str(), info) == 0 && S_ISREG(info->st_mode);
}

// An execute bit, a ".exe" ending in any case, the ELF header or a leading "#!" marks a program.
// pread leaves the file offset at 0 for the copy that follows.
bool LooksLikeProgram(const std::string& name, int fd, mode_t mode) {
  if (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
  std::string lower = LowerAscii(name);
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0) return true;
  char start[4] = {};
  ssize_t got = pread(fd, start, sizeof(start), 0);
  return (got == 4 && memcmp(start,
                             "\x7f"
                             "ELF",
                             4) == 0) ||
         (got >= 2 && start[0] == '#' && start[1] == '!');
}

bool WriteAll(int fd, const char* data, size_t size) {
  // A short write resumes where it stopped and EINTR retries; a zero or failing write gives false.
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool CopyContents(int in, int out) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = read(in, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!WriteAll(out, buffer, static_cast<size_t>(got))) return false;
  }
}

// Creates `path` as a folder; one that is already there is fine.
bool MakeFolder(const std::string& path) {
  // EEXIST passes only for a real folder, so a file or a link in the way fails.
  if (mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && IsRealFolder(path))) return true;
  DIAG_WARNF("can't create the folder '%s': %s", path.c_str(), strerror(errno));
  return false;
}

// The target of an item of the running copy's folder.
std::string TargetOf(const std::string& target, const std::string& name) {
  // Any name containing "game.version", such as "game.version.bak", maps into "Profiles"; every
  // other name maps into "bin".
  if (name.find(kGameVersionName) != std::string::npos)
    return Join(Join(target, kProfilesFolder), name);
  return Join(Join(target, kBinFolder), name);
}

}  // namespace

// Only the last two parts count, lowered. A last part containing "personal" is protected. So is
// one containing "mods" whose parent part contains "data": "/g/Data/Mods/" is protected, "/g/mods"
// is not.
bool IsProtectedFolder(const std::string& path) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  size_t cut = folder.find_last_of('/');
  std::string last = LowerAscii(cut == std::string::npos ? folder : folder.substr(cut + 1));
  std::string before;
  if (cut != std::string::npos && cut > 0) {
    std::string parent = folder.substr(0, cut);
    size_t parentCut = parent.find_last_of('/');
    before = LowerAscii(parentCut == std::string::npos ? parent : parent.substr(parentCut + 1));
  }
  if (last.find("personal") != std::string::npos) return true;
  return last.find("mods") != std::string::npos && before.find("data") != std::string::npos;
}

bool IsWritable(const std::string& path, std::vector<std::string>* locked) {
  struct stat info;
  // The read-only mark is the owner's write bit; it is cleared as the old attributes were.
  if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && !(info.st_mode & S_IWUSR))
    fchmodat(AT_FDCWD, path.c_str(), (info.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW);
  // A locked path is added to `locked` only when a list is given.
  if (!IsFileLocked(nstl::string(path.c_str()))) return true;
  if (locked) locked->push_back(path);
  return false;
}

bool DeleteTree(const std::string& folder, const std::string& keep) {
  struct stat running;
  // Without the running copy's path, or when stat fails on it, only protected folders are spared.
  bool haveRunning = !keep.empty() && stat(keep.c_str(), &running) == 0;
  // A folder that keeps a protected folder, or the running copy, stays.
  return PathUtil::DeleteTree(folder, [&](const std::string& path, const struct stat& info) {
    return IsProtectedFolder(path) ||
           (haveRunning && info.st_dev == running.st_dev && info.st_ino == running.st_ino);
  });
}

bool FindLocked(const std::string& folder, const std::string& keep,
                std::vector<std::string>* locked) {
  // Protected folders and the running copy are skipped whole, as DeleteTree spares them, so
  // nothing inside counts as locked.
  if (IsProtectedFolder(folder) || SameObject(folder, keep)) return true;
  std::vector<std::string> names;
  ListFolder(folder, &names);
  bool clean = true;
  for (const std::string& name : names) {
    std::string path = Join(folder, name);
    struct stat info;
    // Links are neither followed nor tested, and the walk goes on after a lock so every locked
    // file is listed.
    if (IsRealFolder(path)) {
      if (!FindLocked(path, keep, locked)) clean = false;
    } else if (IsRegularFile(path, &info) && !IsWritable(path, locked)) {
      clean = false;
    }
  }
  return clean;
}

bool CopyReplacing(const std::string& from, const std::string& to, bool modeAsItIs) {
  // O_NOFOLLOW makes a link at the source fail instead of copying its target.
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    DIAG_WARNF("can't read '%s': %s", from.c_str(), strerror(errno));
    return false;
  }
  struct stat info;
  if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(in);
    return false;
  }
  // Set-id and sticky bits are dropped and the owner can always read and write: 0444 becomes 0644.
  mode_t mode = (info.st_mode & 0777) | S_IWUSR | S_IRUSR;
  size_t slash = from.find_last_of('/');
  // With `modeAsItIs` the source's execute bits stay as they are; otherwise a program gains an
  // execute bit for each read bit and the owner's, 0644 to 0755.
  if (!modeAsItIs &&
      LooksLikeProgram(slash == std::string::npos ? from : from.substr(slash + 1), in, mode))
    mode |= ((mode & 0444) >> 2) | S_IXUSR;
  // Named as the launcher's own temporary files are, so that a leftover is found at start.
  size_t toSlash = to.find_last_of('/');
  // The temporary file sits in the target's folder, so the rename stays on one file system and
  // replaces the target in one step.
  std::string temporary =
      (toSlash == std::string::npos ? std::string() : to.substr(0, toSlash + 1)) + ".installXXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  int out = mkstemp(name.data());
  if (out < 0) {
    DIAG_WARNF("can't write beside '%s': %s", to.c_str(), strerror(errno));
    close(in);
    return false;
  }
  temporary = name.data();
  // The data is synced before the rename. close runs even after a failed copy, and its failure
  // also fails it.
  bool ok = fchmod(out, mode) == 0 && CopyContents(in, out) && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  close(in);
  if (ok && rename(temporary.c_str(), to.c_str()) == 0) return true;
  DIAG_WARNF("can't copy '%s' to '%s': %s", from.c_str(), to.c_str(), strerror(errno));
  unlink(temporary.c_str());
  return false;
}

InstallResult Install(const std::string& source, const std::string& target, bool reinstall,
                      std::vector<std::string>* locked) {
  // Without a target every path below would be taken from the running copy's folder.
  if (target.empty() || source.empty()) return kNotInstalled;
  if (reinstall) {
    // The game folder is where its path leads (a game kept on another disk through a link);
    // below it, no link is followed.
    char resolved[PATH_MAX];
    std::string game = realpath(target.c_str(), resolved) ? std::string(resolved) : target;
    if (!FindLocked(game, source, locked)) return kLockedFiles;
    if (!DeleteTree(game, source)) return kNotInstalled;
    if (!MakeFolder(game) || !MakeFolder(Join(game, kBinFolder)) ||
        !MakeFolder(Join(game, kProfilesFolder)))
      return kNotInstalled;
    // A reinstall needs a non-null `locked`, cleared here once the old tree is gone.
    locked->clear();
  }

  std::vector<std::string> names;
  if (!ListFolder(source, &names)) return kNotInstalled;
  // Only files are copied, so only files can stand in the way.
  bool anyLocked = false;
  for (const std::string& name : names) {
    struct stat info;
    if (!IsRegularFile(Join(source, name), &info)) continue;
    std::string to = TargetOf(target, name);
    struct stat existing;
    // A missing target cannot be locked. Every target is checked before returning, so `locked`
    // lists all of them.
    if (lstat(to.c_str(), &existing) == 0 && !IsWritable(to, locked)) anyLocked = true;
  }
  if (anyLocked) return kLockedFiles;

  std::string versionFrom = Join(source, kGameVersionName);
  std::string versionTo = Join(Join(target, kProfilesFolder), kGameVersionName);
  // Without "game.version" in the source nothing is installed, and no file reaches "bin".
  if (!CopyReplacing(versionFrom, versionTo)) return kNotInstalled;
  // Gone from here, so that it is not copied into "bin" below.
  unlink(versionFrom.c_str());

  // The download folder holds the torrent beside the files' top folder (this one). A launcher
  // before this one downloaded them without their run bits; the torrent still marks them.
  std::string own = source;
  while (own.size() > 1 && own.back() == '/') own.pop_back();
  size_t cut = own.find_last_of('/');
  // "/d/files/" gives "/d"; a source without a slash gives ".".
  const std::string downloadFolder = cut == std::string::npos ? "." : own.substr(0, cut);
  // When the torrent's run bits are applied, each copy keeps the source's execute bits instead of
  // guessing them.
  const bool marked = ApplyTorrentRunBits(
      StrProc::WideFromStd(
          Join(downloadFolder, StrProc::NarrowStd(LoadResString(kLauncherTorrentId)))),
      StrProc::WideFromStd(downloadFolder));

  names.clear();
  if (!ListFolder(source, &names)) return kNotInstalled;
  for (const std::string& name : names) {
    std::string from = Join(source, name);
    struct stat info;
    if (!IsRegularFile(from, &info)) continue;
    // The first failing copy stops the install; files copied before it stay replaced.
    if (!CopyReplacing(from, Join(Join(target, kBinFolder), name), marked)) return kNotInstalled;
  }
  return kInstalled;
}

}  // namespace LauncherInstall
