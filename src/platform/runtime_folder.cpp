#include "platform/runtime_folder.h"

#include <errno.h>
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

// The folder of last resort, made on first use and kept for the life of the process, so that
// every object of this launcher still meets the others it needs (the game's start word).
std::string PrivateFolder(std::string* why) {
  static std::mutex lock;
  static std::string folder;
  static std::string failure;
  std::lock_guard<std::mutex> guard(lock);
  if (folder.empty() && failure.empty()) {
    std::string pattern = TemporaryBase() + "/launcher-" + std::to_string(geteuid()) + "-XXXXXX";
    if (mkdtemp(pattern.data())) {
      folder = pattern;
    } else {
      failure = "can't make a folder like " + pattern + ": " + strerror(errno);
    }
  }
  if (folder.empty()) *why += "; " + failure;
  return folder;
}

}  // namespace

std::string UserRuntimeFolder(std::string* problem) {
  if (problem) problem->clear();
  std::string why, reason;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    std::string path = WithoutTrailingSlashes(runtime);
    if (IsOwnFolder(path, false, &reason)) return path;
    why = "XDG_RUNTIME_DIR " + reason + "; ";
  }
  std::string own = TemporaryBase() + "/launcher-" + std::to_string(geteuid());
  if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
    why += "can't make " + own + ": " + strerror(errno);
  } else if (!IsOwnFolder(own, true, &reason)) {
    why += reason;
  } else {
    // Ours but open to others (made by hand, or under another umask): closed again, since the
    // sticky temporary folder keeps anyone else from putting another one in its place.
    struct stat info;
    if (lstat(own.c_str(), &info) == 0 && (info.st_mode & 077) != 0) chmod(own.c_str(), 0700);
    return own;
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
