/*
 * Walks a folder into a sorted list of files and refuses the tree, with a reason, when a name,
 * link, kind or size could not be published. It also provides the byte I/O helpers that the
 * publishing steps share. ScanTree leaves out launcher-owned names through IsLauncherOwned and
 * checks every other name with PublishableName. It keeps a link only when the link resolves inside
 * the root. Names in messages go through PrintableName, so odd bytes arrive escaped. ReadFile and
 * WriteFileAtomically are the plain read and write used everywhere else.
 */
#include "publish/game_tree.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "basic/str_proc.h"

namespace Publish {

namespace fs = std::filesystem;

namespace {

// The largest value a 32-bit size field holds is 4294967295. A file of exactly 4 GiB is one byte
// over and is refused.
constexpr uint64_t kMaxFileSize = (uint64_t(1) << 32) - 1;
constexpr size_t kMaxNameLength = 1024;

// Compares whole path components rather than characters, so /srv/game does not contain /srv/game2.
// Empty components of root, such as one left by a trailing separator, are passed over.
bool Inside(const fs::path& root, const fs::path& target) {
  auto r = root.begin();
  auto t = target.begin();
  for (; r != root.end(); ++r, ++t) {
    if (r->empty()) continue;
    if (t == target.end() || *r != *t) return false;
  }
  return true;
}

}  // namespace

// A folder name matches only as a whole first component. "Patches" and "Patches/x" are owned;
// "Patches2/x" is not, because the byte after the prefix must be '/' or the end. The version file
// matches only as exactly Profiles/game.version.
bool IsLauncherOwned(const std::string& relative) {
  auto top = [&](const char* folder) {
    const size_t n = std::char_traits<char>::length(folder);
    return relative.compare(0, n, folder) == 0 && (relative.size() == n || relative[n] == '/');
  };
  return top("Personal") || top("Patches") || relative == "Profiles/game.version";
}

// Validity is judged once for the whole name. In valid UTF-8, bytes from 0x80 pass through, so
// letters stay readable; otherwise each such byte is escaped. A tab, for example, becomes \x09.
std::string PrintableName(const std::string& name) {
  nstl::wstring wide;
  const bool utf8 = StrProc::Utf8ToWide(&wide, nstl::string(name.c_str(), name.size()));
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '\\' || (!utf8 && c >= 0x80)) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool PublishableName(const std::string& relative, std::string* why) {
  if (relative.empty() || relative.size() > kMaxNameLength) {
    *why = "the name is empty or longer than 1024 bytes";
    return false;
  }
  // libtorrent writes such a name differently from how it is published, and a web seed is then
  // asked for a name that the server does not have.
  nstl::wstring wide;
  if (!StrProc::Utf8ToWide(&wide, nstl::string(relative.c_str(), relative.size()))) {
    *why = "the name is not valid UTF-8, which torrents cannot carry as it is";
    return false;
  }
  // Bytes from 0x80 are not tested here: having passed the UTF-8 check, they belong to multi-byte
  // characters.
  for (unsigned char c : relative) {
    if (c == ' ') {
      *why = "the name holds a blank, which the launcher's command lines cannot carry";
      return false;
    }
    if (c < 0x20 || c == 0x7F || c == '\\') {
      *why = "the name holds a control character or a backslash";
      return false;
    }
  }
  return true;
}

// The result is cleared first, so after a refusal out holds the files gathered before the refused
// entry. weakly_canonical resolves links in the root itself, so the later Inside checks compare
// against the real location.
bool ScanTree(const std::string& root, bool skipLauncherOwned, GameTree* out, std::string* error) {
  out->root = root;
  out->files.clear();
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(fs::path(root), ec);
  if (ec || !fs::is_directory(base, ec)) {
    *error = root + ": not a folder";
    return false;
  }
  fs::recursive_directory_iterator it(base, fs::directory_options::none, ec);
  if (ec) {
    *error = root + ": " + ec.message();
    return false;
  }
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      *error = root + ": " + ec.message();
      return false;
    }
    const fs::path path = it->path();
    // Relative names use '/' on every platform, which is the form IsLauncherOwned and the
    // published formats compare.
    const std::string relative = path.lexically_relative(base).generic_string();
    if (skipLauncherOwned && IsLauncherOwned(relative)) {
      // An owned folder is not descended into, so nothing below Personal or Patches is
      // name-checked or listed.
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    std::string why;
    if (!PublishableName(relative, &why)) {
      *error = PrintableName(relative) + ": " + why;
      return false;
    }
    // symlink_status describes the link itself. Once a link passes both checks, status is replaced
    // by its target's, so the size and execute bit below come from the file it points to.
    fs::file_status status = it->symlink_status(ec);
    if (fs::is_symlink(status)) {
      const fs::path target = fs::weakly_canonical(path, ec);
      if (ec || !Inside(base, target)) {
        *error = PrintableName(relative) + ": a link that leaves the tree (" +
                 PrintableName(target.string()) + ")";
        return false;
      }
      status = fs::status(path, ec);
      // A link to a folder inside the tree would publish its files twice.
      if (fs::is_directory(status)) {
        *error = relative + ": a link to a folder; publish the folder itself";
        return false;
      }
    }
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) {
      *error = relative + ": neither a file nor a folder";
      return false;
    }
    const uint64_t size = fs::file_size(path, ec);
    if (ec || size > kMaxFileSize) {
      *error = relative + ": 4 GiB or larger, or its size cannot be read";
      return false;
    }
    TreeFile file;
    file.relative = relative;
    file.path = path.string();
    file.size = size;
    // Only the owner's execute bit counts; group and other bits are ignored.
    file.executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
    out->files.push_back(std::move(file));
  }
  // The iterator's order is not fixed. Sorting by relative name makes the list, and everything
  // built from it, the same on every run.
  std::sort(out->files.begin(), out->files.end(),
            [](const TreeFile& a, const TreeFile& b) { return a.relative < b.relative; });
  return true;
}

// Reads in 64 KiB chunks until fread returns nothing. A read error after some data still returns
// false, with out holding the part already read.
bool ReadFile(const std::string& path, std::string* out) {
  out->clear();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  char buffer[1 << 16];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) out->append(buffer, got);
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
  std::error_code ec;
  const fs::path target(path);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  // The process id in the temporary name keeps two publishers writing the same path from sharing
  // one temporary file.
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  FILE* file = std::fopen(temporary.c_str(), "wb");
  bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fflush and fsync put the bytes on disk before the rename makes them visible, so a reader sees
  // either the old file or the whole new one.
  if (file) ok = std::fflush(file) == 0 && fsync(fileno(file)) == 0 && ok;
  if (file) ok = std::fclose(file) == 0 && ok;
  // The rename happens only if writing, syncing and closing all succeeded. On any failure the
  // temporary is removed and the target is not touched.
  if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    std::remove(temporary.c_str());
    *error = "can't write " + path;
  }
  return ok;
}

}  // namespace Publish
