/*
 * Keeps string and dword values in one INI-like text file, with no copy held in memory. Every read
 * loads and parses the whole file into Key and Value records, then searches them without regard to
 * ASCII case. Every write loads the file the same way, changes or appends one value, and rewrites
 * the whole store. The rewrite goes to a temporary file beside the store, which is then renamed
 * over it.
 */
#include "platform/registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace Platform {

namespace {

// The store holds a handful of values; anything larger is not ours.
constexpr size_t kMaxStoreBytes = 1 << 20;

struct Value {
  std::string name;
  // The kind is compared exactly, so a "DWORD" written by hand is read as neither kind.
  std::string kind;  // "dword" or "sz"
  std::string data;  // as written in the file (escaped for "sz")
};

// A key may appear more than once in the file: Find takes its first match, while Write edits its
// last.
struct Key {
  std::string name;
  std::vector<Value> values;
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool HasAny(const std::string& text, const char* set, size_t setSize) {
  return text.find_first_of(set, 0, setSize) != std::string::npos;
}

// The set length of 4 counts the embedded NUL, which a plain C-string length would stop before; an
// empty value name is allowed.
bool ValidKey(const std::string& key) { return !key.empty() && !HasAny(key, "\r\n\0]", 4); }
bool ValidName(const std::string& name) { return !HasAny(name, "\r\n\0=", 4); }

// Keeps every value on one line of the file; for example, "a", line feed, "b" is stored as the
// four bytes a, \, n, b.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone trailing backslash is kept as it is, and an unknown escape such as "\x" yields just
    // "x".
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == '0' ? '\0' : c;
  }
  return out;
}

std::string ConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The base directory rules ignore a relative value.
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  // A relative $HOME is refused as well, which leaves the store without a path.
  if (home && home[0] == '/') return std::string(home) + "/.config";
  return std::string();
}

// False when the file is there but cannot be read whole; a missing file reads as empty.
bool ReadWhole(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return errno == ENOENT;
  char buf[4096];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // The size is checked before appending, so a store over 1 MiB fails as a whole rather than
    // being cut short.
    if (out->size() + n > kMaxStoreBytes) {
      ok = false;
      break;
    }
    out->append(buf, n);
  }
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok;
}

bool Load(std::vector<Key>* keys) {
  std::string path = RegistryStorePath();
  if (path.empty()) return false;
  std::string text;
  if (!ReadWhole(path, &text)) return false;
  Key* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.rfind(']');
      // A header with no ']' or an empty name ("[]") clears the current key, so the values under
      // it are dropped.
      if (close == std::string::npos || close == 1) {
        current = nullptr;
        continue;
      }
      keys->push_back(Key{line.substr(1, close - 1), {}});
      // The pointer is taken again after every push_back, so a reallocation of `keys` never leaves
      // it dangling.
      current = &keys->back();
      continue;
    }
    size_t eq = line.find('=');
    // Example: "hPos=dword:0000012c" gives name "hPos", kind "dword" and data "0000012c"; a line
    // without a ':' after its '=' is skipped.
    size_t colon = eq == std::string::npos ? eq : line.find(':', eq);
    if (!current || colon == std::string::npos) continue;
    current->values.push_back(
        Value{line.substr(0, eq), line.substr(eq + 1, colon - eq - 1), line.substr(colon + 1)});
  }
  return true;
}

bool MakeFolders(const std::string& folder) {
  // Creates each prefix that ends before a '/', then the whole path, with mode 0700; folders that
  // already exist keep their mode.
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i < folder.size() && folder[i] != '/') continue;
    std::string part = folder.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool Save(const std::vector<Key>& keys) {
  std::string path = RegistryStorePath();
  if (path.empty()) return false;
  std::string text = "; Launcher settings. Values: dword:<hex> or sz:<text>.\n";
  for (const Key& key : keys) {
    text += "[" + key.name + "]\n";
    for (const Value& v : key.values) text += v.name + "=" + v.kind + ":" + v.data + "\n";
  }
  if (!MakeFolders(path.substr(0, path.rfind('/')))) return false;
  // Named as the launcher's own temporary files are, so that a leftover is found at start.
  std::string temp = path.substr(0, path.rfind('/') + 1) + ".registryXXXXXX";
  // The temporary file is in the store's own folder, so the rename stays within one file system.
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin without progress.
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  // On any failure the temporary file is removed and the old store stays as it was.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

const Value* Find(const std::vector<Key>& keys, const std::string& key, const std::string& name) {
  for (const Key& k : keys) {
    if (!EqualNoCase(k.name, key)) continue;
    for (const Value& v : k.values) {
      if (EqualNoCase(v.name, name)) return &v;
    }
  }
  return nullptr;
}

bool Write(const std::string& key, const std::string& name, const std::string& kind,
           const std::string& data) {
  if (!ValidKey(key) || !ValidName(name)) return false;
  std::vector<Key> keys;
  // When the store exists but cannot be read whole, nothing is written, so unread values are never
  // lost.
  if (!Load(&keys)) return false;
  Key* target = nullptr;
  for (Key& k : keys) {
    if (EqualNoCase(k.name, key)) target = &k;
  }
  if (!target) {
    keys.push_back(Key{key, {}});
    target = &keys.back();
  }
  for (Value& v : target->values) {
    if (EqualNoCase(v.name, name)) {
      v.kind = kind;
      v.data = data;
      return Save(keys);
    }
  }
  target->values.push_back(Value{name, kind, data});
  return Save(keys);
}

}  // namespace

std::string RegistryStorePath() {
  std::string folder = ConfigFolder();
  return folder.empty() ? folder : folder + "/launcher/registry.ini";
}

bool ReadRegistryDword(const std::string& key, const std::string& name, uint32_t* value) {
  std::vector<Key> keys;
  if (!value || !ValidKey(key) || !ValidName(name) || !Load(&keys)) return false;
  const Value* v = Find(keys, key, name);
  // Only 1 to 8 hex digits are accepted, so the shifts below cannot overflow.
  if (!v || v->kind != "dword" || v->data.empty() || v->data.size() > 8) return false;
  uint32_t result = 0;
  for (char c : v->data) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return false;
    // Example: "12c" gives 0x1, then 0x12, then 0x12c, which is 300.
    result = result << 4 | uint32_t(digit);
  }
  *value = result;
  return true;
}

bool ReadRegistryString(const std::string& key, const std::string& name, std::string* value) {
  std::vector<Key> keys;
  if (!value || !ValidKey(key) || !ValidName(name) || !Load(&keys)) return false;
  const Value* v = Find(keys, key, name);
  if (!v || v->kind != "sz") return false;
  *value = Unescape(v->data);
  return true;
}

bool WriteRegistryDword(const std::string& key, const std::string& name, uint32_t value) {
  char buf[16];
  // Always writes 8 lowercase hex digits; for example, 300 becomes "0000012c", which
  // ReadRegistryDword accepts.
  std::snprintf(buf, sizeof buf, "%08x", value);
  return Write(key, name, "dword", buf);
}

bool WriteRegistryString(const std::string& key, const std::string& name,
                         const std::string& value) {
  return Write(key, name, "sz", Escape(value));
}

}  // namespace Platform
