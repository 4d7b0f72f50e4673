/*
 * Serves the web view's "vfs:" addresses from one process-wide Registration that every function
 * here shares. RegisterVfsProtocol keeps its own copy of the archive, mounts it in a new file
 * system and makes that file system global. InstallVfsScheme, called once, routes each request to
 * OnVfsRequest. OnVfsRequest asks ServeVfsRequest for the bytes, which decodes and screens the
 * path, then looks it up in the cache or opens it. VfsContentType then chooses the type from the
 * decoded path. Requests fail until a registration is made, and again after UnregisterVfsProtocol.
 */
#include "launcher/shell/vfs_protocol.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <map>
#include <string>

#include "basic/refcount.h"
#include "basic/str_proc.h"
#include "io/streams/file_stream.h"
#include "io/vfs/vfs.h"
#include "nstl/diag.h"
#include "platform/gui.h"

namespace {

const char kScheme[] = "vfs";

// `registered` follows Register/Unregister, while `schemeInstalled` only ever goes from false to
// true.
struct Registration {
  bool registered = false;
  bool schemeInstalled = false;
  // The mounted bytes: stored entries point into them, so they live until the next mount.
  nstl::vector<uint8_t> archive;
  // Keyed by the path exactly as requested; a failed stream is kept as well, so a missing file
  // stays missing for the rest of the run.
  std::map<std::string, Strong<CFileStream>> cache;
};

Registration& State() {
  static Registration* state = new Registration;  // used until exit, never destroyed
  return *state;
}

// Returns -1 for a non-hex character, so a '%' that is not followed by two hex digits is copied as
// it stands; for example, "%4G" stays "%4G".
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Any refusal or lookup miss reaches the engine as G_IO_ERROR_NOT_FOUND. The memory stream holds
// its own reference to `bytes`, so both are released once the request is finished.
void OnVfsRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GBytes* bytes = ServeVfsRequest(uri);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  nstl::string path;
  VfsPathFromUri(uri, &path);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, gint64(g_bytes_get_size(bytes)),
                                   VfsContentType(path));
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void InstallVfsScheme() {
  Registration& state = State();
  // The engine has no way to take a scheme back: it is installed once and answers from the
  // registration state from then on.
  if (state.schemeInstalled || !Platform::InitGui()) return;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, OnVfsRequest, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_local(
      webkit_web_context_get_security_manager(context), kScheme);
  state.schemeInstalled = true;
}

bool RegisterVfsProtocol(const nstl::string& root, const nstl::string& pakName,
                         const nstl::vector<uint8_t>& archive) {
  // Clearing the cache first drops the streams that point into the previous archive before
  // `state.archive` is overwritten. If making the file system then fails, nothing stays
  // registered.
  UnregisterVfsProtocol();
  Registration& state = State();
  Strong<NVFS::CWinVFS> vfs(NVFS::CreateWinVFS(root, "", nstl::vector<nstl::string>()));
  if (!vfs) return false;
  state.archive = archive;
  if (!state.archive.empty()) {
    // The range points into the stored copy, not into the caller's vector, so it stays valid after
    // the caller's vector is gone.
    MemoryRange range{state.archive.begin(), state.archive.end()};
    nstl::wstring name;
    StrProc::MultiByteToWide(&name, pakName);
    vfs->AddArchive(name, 0, &range);
  }
  SetGlobalVFS(vfs.Get());
  state.registered = true;
  return true;
}

void UnregisterVfsProtocol() {
  Registration& state = State();
  if (!state.registered) return;
  state.cache.clear();
  SetGlobalVFS(nullptr);
  state.registered = false;
}

bool IsVfsProtocolRegistered() { return State().registered; }

bool VfsPathFromUri(const char* uri, nstl::string* path) {
  path->clear();
  if (!uri) return false;
  const char* start = std::strstr(uri, "//");
  if (!start) return false;
  start += 2;
  const char* end = start;
  while (*end && *end != '#') ++end;
  std::string decoded;
  for (const char* p = start; p < end; ++p) {
    int high, low;
    // `p + 2 < end` keeps both digits inside the path: "%41" decodes to 'A', while a trailing "%4"
    // is kept literally.
    if (*p == '%' && p + 2 < end && (high = HexDigit(p[1])) >= 0 && (low = HexDigit(p[2])) >= 0) {
      decoded += static_cast<char>(high << 4 | low);
      p += 2;
    } else {
      decoded += *p;
    }
  }
  // These checks run on the decoded text, so escaped forms such as "%2F..", "%2e%2e" or "%00" are
  // refused as well.
  if (decoded.empty() || IsSeparator(decoded[0])) return false;
  if (decoded.size() >= 2 && IsLetter(decoded[0]) && decoded[1] == ':') return false;
  if (decoded.find('\0') != std::string::npos) return false;
  size_t segment = 0;
  // `i` runs up to `size` so that the last segment is checked too. For "a/../b" the segments are
  // "a", ".." and "b", so it is refused; an empty segment, as in "a//b", passes.
  for (size_t i = 0; i <= decoded.size(); ++i) {
    if (i < decoded.size() && !IsSeparator(decoded[i])) continue;
    std::string name = decoded.substr(segment, i - segment);
    if (name == "." || name == "..") return false;
    segment = i + 1;
  }
  path->assign(decoded.data(), decoded.size());
  return true;
}

GBytes* ServeVfsRequest(const char* uri) {
  Registration& state = State();
  if (!state.registered) return nullptr;
  nstl::string path;
  if (!VfsPathFromUri(uri, &path)) {
    DIAG_WARNF("vfs address refused: %.200s", uri ? uri : "");
    return nullptr;
  }
  // The key is the decoded path, so "Launcher%2Fres" and "Launcher/res" share one entry.
  std::string key(path.c_str(), path.size());
  auto found = state.cache.find(key);
  if (found == state.cache.end()) {
    Strong<CFileStream> stream(NVFS::OpenFileStream(GetGlobalVFS(), NVFS::VfsPath(path)));
    found = state.cache.emplace(key, stream).first;
  }
  CFileStream* stream = found->second.Get();
  if (!stream || stream->IsFailed()) return nullptr;
  const uint8_t* data = stream->GetReadBuffer();
  uint32_t size = stream->GetSize();
  // An empty file may have no buffer; it is still served as zero bytes.
  if (!data && size) return nullptr;
  return g_bytes_new(data, size);
}

const char* VfsContentType(const nstl::string& path) {
  static const struct {
    const char* extension;
    const char* type;
  } kTypes[] = {
      {".htm", "text/html"},    {".html", "text/html"},  {".js", "text/javascript"},
      {".css", "text/css"},     {".png", "image/png"},   {".gif", "image/gif"},
      {".jpg", "image/jpeg"},   {".jpeg", "image/jpeg"}, {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"}, {".xml", "text/xml"},    {".json", "application/json"},
      {".txt", "text/plain"},   {".woff", "font/woff"},  {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
  };
  // The extension starts at the last dot in the whole path, so "dir.v2/file" gives ".v2/file",
  // which matches nothing. Lower-casing lets ".PNG" match ".png".
  size_t dot = path.rfind('.');
  if (dot == nstl::string::npos) return nullptr;
  std::string extension;
  for (size_t i = dot; i < path.size(); ++i) {
    char c = path[i];
    extension += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  for (const auto& entry : kTypes) {
    if (extension == entry.extension) return entry.type;
  }
  return nullptr;
}
