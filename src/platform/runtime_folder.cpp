#include "platform/runtime_folder.h"

#include <dirent.h>
#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace Platform {
namespace {

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string TemporaryBase() {
  const char* base = getenv("TMPDIR");
  return WithoutTrailingSlashes(base && base[0] == '/' ? base : "/tmp");
}

// The user's cache folder: $XDG_CACHE_HOME, else ".cache" in $HOME, else in the home folder
// the user database names. Empty when none is known.
std::string CacheBase() {
  const char* cache = getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return WithoutTrailingSlashes(cache);
  const char* home = getenv("HOME");
  std::string base = home && home[0] == '/' ? home : "";
  if (base.empty()) {
    if (const passwd* entry = getpwuid(geteuid())) {
      if (entry->pw_dir && entry->pw_dir[0] == '/') base = entry->pw_dir;
    }
  }
  return base.empty() ? base : WithoutTrailingSlashes(base) + "/.cache";
}

// A folder (never a link) of this user; with `othersMayWrite` false, also one into which no
// one else may write. `why` receives the reason it is not.
bool IsOwnFolder(const std::string& path, bool othersMayWrite, std::string* why) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    *why = path + ": " + strerror(errno);
    return false;
  }
  if (S_ISLNK(info.st_mode)) {
    *why = path + " is a link";
  } else if (!S_ISDIR(info.st_mode)) {
    *why = path + " is not a folder";
  } else if (info.st_uid != geteuid()) {
    *why = path + " belongs to uid " + std::to_string(info.st_uid);
  } else if (!othersMayWrite && (info.st_mode & 022) != 0) {
    *why = path + " may be written by other users";
  } else {
    return true;
  }
  return false;
}

// Makes `path` and the folders above it that are missing, each closed to others.
void MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0700);
  }
  mkdir(path.c_str(), 0700);
}

// Takes out of the user's own folder everything another user put there while it was open to
// them (a lock they hold, a pipe they read): the owner of a folder may remove any entry of it.
// False, with `why`, when something of theirs stays.
bool RemoveForeignEntries(const std::string& folder, std::string* why) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    *why = folder + ": " + strerror(errno);
    return false;
  }
  bool clean = true;
  while (dirent* item = readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || info.st_uid == geteuid()) continue;
    const int removed = S_ISDIR(info.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str());
    if (removed != 0 && errno != ENOENT) {
      *why = "can't remove " + path + " of uid " + std::to_string(info.st_uid) + ": " +
             strerror(errno);
      clean = false;
    }
  }
  closedir(dir);
  return clean;
}

// The folder of last resort, made on first use and kept for the life of the process, so that
// every object of this launcher still meets the others it needs (the game's start word). It
// goes when the process ends, so that starts leave nothing behind.
std::string g_privateFolder;

void RemovePrivateFolder() {
  if (g_privateFolder.empty()) return;
  if (DIR* dir = opendir(g_privateFolder.c_str())) {
    while (dirent* item = readdir(dir)) {
      const std::string name = item->d_name;
      if (name != "." && name != "..") unlink((g_privateFolder + "/" + name).c_str());
    }
    closedir(dir);
  }
  rmdir(g_privateFolder.c_str());
}

std::string PrivateFolder(std::string* why) {
  static std::mutex lock;
  static std::string failure;
  std::lock_guard<std::mutex> guard(lock);
  if (g_privateFolder.empty() && failure.empty()) {
    std::string pattern = TemporaryBase() + "/launcher-" + std::to_string(geteuid()) + "-XXXXXX";
    if (mkdtemp(pattern.data())) {
      g_privateFolder = pattern;
      std::atexit(&RemovePrivateFolder);
    } else {
      failure = "can't make a folder like " + pattern + ": " + strerror(errno);
    }
  }
  if (g_privateFolder.empty()) *why += "; " + failure;
  return g_privateFolder;
}

}  // namespace

std::string UserFallbackRuntimeFolder() {
  const std::string cache = CacheBase();
  return cache.empty() ? cache : cache + "/launcher-runtime";
}

std::string UserRuntimeFolder(std::string* problem) {
  if (problem) problem->clear();
  std::string why, reason;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    std::string path = WithoutTrailingSlashes(runtime);
    if (IsOwnFolder(path, false, &reason)) return path;
    why = "XDG_RUNTIME_DIR " + reason + "; ";
  }
  const std::string own = UserFallbackRuntimeFolder();
  if (own.empty()) {
    why += "no home folder";
  } else {
    MakeFolders(own);
    if (!IsOwnFolder(own, true, &reason)) {
      why += reason;
    } else {
      // Ours but open to others (made by hand, or under another umask): closed again, and
      // whatever someone else left there while it was open goes before it is used.
      struct stat info;
      if (lstat(own.c_str(), &info) == 0 && (info.st_mode & 077) != 0) chmod(own.c_str(), 0700);
      if (RemoveForeignEntries(own, &reason)) return own;
      why += reason;
    }
  }
  std::string folder = PrivateFolder(&why);
  if (problem) *problem = why;
  return folder;
}

std::string RuntimeObjectPath(const std::string& name) {
  std::string path = UserRuntimeFolder();
  if (path.empty()) return path;
  path += '/';
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '-';
    path += plain ? c : '_';
  }
  return path;
}

}  // namespace Platform
