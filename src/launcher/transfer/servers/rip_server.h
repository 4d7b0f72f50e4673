#pragma once
// The rip client fetches what a repair from a full game image needs, strictly one file after
// the other: "PatchesHistory.xdb" (which names the image's torrent and its version file), the
// image's torrent, the launcher's own torrent "Launcher.torrent", and the version file. One
// Request ends with exactly one of the three events, fired inside Poll. The files arrive in a
// RipPatchInfo, which the repair steps keep and save into folders.
//
// The names come from the server: the image's torrent name must be a single file name (the
// torrent is saved under it, and the image's folder that the repair later removes is named
// after it), and the version file's name a relative path that stays inside the prefix.

#include <cstdint>

#include "basic/event.h"
#include "basic/refcount.h"
#include "launcher/params/server_address.h"
#include "launcher/transfer/documents/patch_documents.h"
#include "launcher/transfer/http/body_length.h"
#include "launcher/transfer/http/document_limits.h"
#include "launcher/transfer/http/http_client.h"
#include "nstl/string.h"
#include "nstl/vector.h"

// The downloads of one rip request.
class RipPatchInfo : public RefCounter {
 public:
  nstl::vector<uint8_t> versionFileBody;  // the version file as downloaded
  nstl::wstring ripTorrentName;           // the history's ripTorrentFile, a single file name
  nstl::vector<uint8_t> ripTorrentBody;
  nstl::wstring launcherTorrentName;  // "Launcher.torrent"
  nstl::vector<uint8_t> launcherTorrentBody;

  // Each writes its body into `folder` (created with its parents when missing) under its
  // name; the version file under the caller's `name` (a relative path that stays inside the
  // folder). False, and nothing written, when folder or name is empty or unsafe, when the
  // folder's file system has not more than 1.3 times the body's size free, or when the file
  // cannot be written. The file is written beside its target and renamed over it, so a reader
  // never meets half a file.
  bool SaveRipTorrent(const nstl::wstring& folder);
  bool SaveLauncherTorrent(const nstl::wstring& folder);
  bool SaveVersionFile(const nstl::wstring& folder, const nstl::wstring& name);

  static bool SaveBuffer(const nstl::vector<uint8_t>& bytes, const nstl::wstring& folder,
                         const nstl::wstring& name);

 protected:
  ~RipPatchInfo() override = default;
};

// What FilesReadyEvent passes: the downloads, valid while the subscriber runs; hold them to
// keep them.
enum class RipPatchInfoArg : uintptr_t {};
inline RipPatchInfoArg ToArg(RipPatchInfo* info) {
  return static_cast<RipPatchInfoArg>(reinterpret_cast<uintptr_t>(info));
}
inline RipPatchInfo* FromArg(RipPatchInfoArg arg) {
  return reinterpret_cast<RipPatchInfo*>(static_cast<uintptr_t>(arg));
}

class IRipServer : public RefCounter {
 public:
  // HttpErrorEvent code of this client (the history cannot be read, or names an unsafe file);
  // the others are HttpClient's (-1, -4, -5).
  static constexpr int32_t kUnreadableHistory = -3;

  // Starts the request; always true (failures arrive as events).
  virtual bool Request() = 0;
  // Polls the embedded HTTP client; false once it ended with network error 9 or 11.
  virtual bool Poll(int64_t elapsedMs) = 0;

  Event<RipPatchInfoArg> FilesReadyEvent;  // all four files arrived
  Event<int32_t> NetworkErrorEvent;        // HttpClient's network codes
  Event<int32_t> HttpErrorEvent;           // HttpClient's HTTP codes, kUnreadableHistory

 protected:
  ~IRipServer() override = default;
};

class HttpRipClient final : public IRipServer {
 public:
  // Each file is held whole, each at most its own size (DocumentLimits); this is the largest.
  static constexpr uint32_t kMaxBodyBytes = DocumentLimits::kTorrent;

  // Null only when memory runs out.
  static Strong<IRipServer> Create(const ServerAddress& address);

  explicit HttpRipClient(const ServerAddress& address);

  bool Request() override;
  bool Poll(int64_t elapsedMs) override;

 protected:
  ~HttpRipClient() override = default;

 private:
  // Which file the running fetch brings.
  enum class Stage { kIdle, kHistory, kRipTorrent, kLauncherTorrent, kVersionFile };

  void Get(Stage stage, const nstl::wstring& name);
  bool OnHeaders(HttpHeadersArg headers);
  bool OnComplete(HttpBodyArg arg);
  bool OnNetworkError(int32_t code);
  bool OnHttpError(int32_t code);
  void OnHistory(const HttpBody& body);

  Strong<RipPatchInfo> result_;  // made once the history has been read
  nstl::wstring versionFile_;
  nstl::string host_;
  nstl::string pathPrefix_;
  uint16_t port_;
  uint32_t timeout_;
  AnnouncedLength length_;
  HttpClient client_;
  Stage stage_ = Stage::kIdle;
};

// The history comes through this client too.
static_assert(HttpRipClient::kMaxBodyBytes >= PatchesTree::kMaxDocumentBytes);

// True for a single file name: safe (IsSafeServerFileName), without a separator, and neither
// "." nor "..".
bool IsSingleFileName(const nstl::wstring& name);
