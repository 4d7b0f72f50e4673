#pragma once
// The patch server client answers one question for the version-update step: which patches lead
// from the installed game version to the one the update server offers, and what are their
// torrent files. One Request runs CurrentVersion -> (launcher outdated | server list ->
// nothing to do | PatchesHistory -> (chain -> torrent files -> patches | server list ->
// nothing to do | error)) and ends with exactly one of the five events, fired inside Poll.
//
// While the game is current it also probes the history for the coming update (the prepatch)
// and, at the end of a request with nothing to download, keeps the player's server list as
// "srvlist.xml" in the "Personal" folder.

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

// What PatchesEvent passes: the patches found and whether the installed version is not newer
// than the history's oldVersionNumber. Valid only while the subscriber runs; hold the list to
// keep it.
struct PatchesAnswer {
  PatchInfos* patches = nullptr;
  bool oldVersion = false;
};
enum class PatchesArg : uintptr_t {};
inline PatchesArg ToArg(const PatchesAnswer& answer) {
  return static_cast<PatchesArg>(reinterpret_cast<uintptr_t>(&answer));
}
inline const PatchesAnswer& FromArg(PatchesArg arg) {
  return *reinterpret_cast<const PatchesAnswer*>(static_cast<uintptr_t>(arg));
}

// The flow's facts that a request reads and leaves for later steps. The flow hands in their
// addresses and the record they live in, which the client holds for its lifetime.
struct PatchServerContext {
  Strong<RefCounter> owner;
  const uint8_t* futureUpdate = nullptr;    // set while the game asks for the coming update
  uint8_t* futurePatchKnown = nullptr;      // set here when a probe found the coming update
  nstl::string* prepatchVersion = nullptr;  // the coming update's version, set here
  nstl::string* currentVersion = nullptr;   // the server's game version, set here
  const uint8_t* localeFlag = nullptr;      // the player's locale has a server list
  const nstl::string* localeUrl = nullptr;  // its URL when "chnSrvlistUrl" is empty
  VersionCompare compare = nullptr;
  // "srvlist.xml" goes here; the game root's "Personal" (the working folder is one below it).
  nstl::string personalFolder = "../Personal";
};

// The server-list URL: after the first "//", host[:port] up to the first "/", which starts
// the path. The port reads as "%i" does (0x hex, 0-octal); 80 without one.
struct ServerListUrl {
  nstl::string host;
  nstl::string path;
  uint16_t port = 80;
};
// False when the port is given but is no number from 0 to 65535.
bool ParseServerListUrl(const nstl::string& url, ServerListUrl* out);

class IPatchServer : public RefCounter {
 public:
  // HttpErrorEvent codes of this client; the others are HttpClient's (-1, -4, -5).
  static constexpr int32_t kNoChain = -2;             // no chain from the installed version
  static constexpr int32_t kUnreadableDocument = -3;  // or a torrent name that is not safe

  // Starts the request; always true (failures arrive as events).
  virtual bool Request() = 0;
  // Polls the embedded HTTP client; false once the request ended with network error 9 or 11
  // (a probe that timed out goes on to the server list, and Poll stays true for it).
  virtual bool Poll(int64_t elapsedMs) = 0;

  Event<PatchesArg> PatchesEvent;
  Event<void> NoUpdateEvent;          // nothing to download (after the server list, if any)
  Event<void> LauncherOutdatedEvent;  // the game is current, the launcher is not
  Event<int32_t> NetworkErrorEvent;   // HttpClient's network codes
  Event<int32_t> HttpErrorEvent;      // HttpClient's HTTP codes, kNoChain, kUnreadableDocument

 protected:
  ~IPatchServer() override = default;
};

class HttpPatchClient final : public IPatchServer {
 public:
  // Documents, torrent files and the server list are each held whole, each at most its own
  // size (DocumentLimits); this is the largest of them.
  static constexpr uint32_t kMaxBodyBytes = DocumentLimits::kTorrent;

  HttpPatchClient(const ServerAddress& address, const nstl::wstring& installedVersion,
                  const PatchServerContext& context);

  bool Request() override;
  bool Poll(int64_t elapsedMs) override;

 protected:
  ~HttpPatchClient() override = default;

 private:
  // Which document the running fetch brings.
  enum class Stage { kIdle, kCurrentVersion, kHistory, kPatchInfo, kServerList };

  void Get(Stage stage, const nstl::string& host, uint16_t port, const nstl::string& path);
  bool OnHeaders(HttpHeadersArg headers);
  bool OnComplete(HttpBodyArg arg);
  bool OnNetworkError(int32_t code);
  bool OnHttpError(int32_t code);
  void OnCurrentVersion(const HttpBody& body);
  void OnPatchesHistory(const HttpBody& body);
  void RequestNextPatchInfo();
  void OnPatchInfo(const HttpBody& body);
  void RequestServerList();
  void OnServerList(const HttpBody& body);
  bool SaveServerList(const HttpBody& body);

  Strong<PatchInfos> patches_;
  nstl::wstring installedVersion_;
  nstl::string host_;
  nstl::string pathPrefix_;
  uint16_t port_;
  uint32_t timeout_;
  PatchServerContext context_;
  nstl::wstring launcherVersion_;
  AnnouncedLength length_;
  HttpClient client_;
  bool oldVersion_ = false;
  nstl::vector<PatchChainEntry> chain_;
  int32_t index_ = -1;    // of the chain entry being fetched
  bool probing_ = false;  // the game is current: only learn the coming update
  Stage stage_ = Stage::kIdle;
};

// Null when the installed version is empty, the context lacks one of its addresses or its
// comparison, or memory runs out.
Strong<IPatchServer> CreatePatchServer(const ServerAddress& address,
                                       const nstl::wstring& installedVersion,
                                       const PatchServerContext& context);
