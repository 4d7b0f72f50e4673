#include "launcher/transfer/torrent/torrent_session.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/extensions/smart_ban.hpp>
#include <libtorrent/extensions/ut_metadata.hpp>
#include <libtorrent/extensions/ut_pex.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_status.hpp>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "basic/clock.h"
#include "basic/log_stream.h"
#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "launcher/transfer/torrent/peer_wait.h"
#include "launcher/transfer/torrent/torrent_disk_io.h"
#include "launcher/transfer/torrent/torrent_lt.h"
#include "platform/timer_service.h"

namespace {

// "the torrent <its file>", as the log names it.
std::string TorrentText(Torrent& torrent) {
  nstl::string path;
  StrProc::WideToMultiByte(&path, torrent.GetTorrentPath());
  return std::string("the torrent ") + path.c_str();
}

constexpr int64_t kRefreshIntervalMs = 1000;
constexpr int64_t kFreshForMs = 2001;
// libtorrent's tick while a download limit holds.
constexpr int kLimitedTickMs = 10;
constexpr char kDhtRouters[] =
    "router.bittorrent.com:6881,router.utorrent.com:6881,dht.transmissionbt.com:6881";

// An absolute, normalised path with '/' separators.
std::string AbsolutePath(const std::string& path) {
  return PathUtil::MakeAbsolute(PathUtil::Normalize(nstl::string(path.c_str()), '/')).c_str();
}

std::string ListenInterfaces(const TorrentSessionSettings& settings) {
  std::string port = std::to_string(settings.portFirst > 0 ? settings.portFirst : 0);
  if (settings.listenInterface.empty()) return "0.0.0.0:" + port + ",[::]:" + port;
  std::string address = settings.listenInterface.c_str();
  if (address.find(':') != std::string::npos) address = "[" + address + "]";
  return address + ":" + port;
}

}  // namespace

lt::settings_pack MakeSettings(const TorrentSessionSettings& settings) {
  lt::settings_pack pack;
  const bool local = settings.discovery && settings.localDiscovery;
  pack.set_int(
      lt::settings_pack::alert_mask,
      static_cast<int>(static_cast<std::uint32_t>(
          lt::alert_category::error | lt::alert_category::status | lt::alert_category::storage |
          lt::alert_category::connect | lt::alert_category::peer)));
  pack.set_bool(lt::settings_pack::enable_upnp, local);
  pack.set_bool(lt::settings_pack::enable_natpmp, local);
  pack.set_bool(lt::settings_pack::enable_lsd, local);
  pack.set_bool(lt::settings_pack::enable_dht, settings.discovery);
  pack.set_str(lt::settings_pack::dht_bootstrap_nodes, settings.discovery ? kDhtRouters : "");
  pack.set_int(lt::settings_pack::dht_max_peers_reply, 100);
  pack.set_int(lt::settings_pack::dht_search_branching, 10);
  pack.set_int(lt::settings_pack::dht_max_fail_count, 10);
  pack.set_int(lt::settings_pack::connections_limit, 16);
  pack.set_int(lt::settings_pack::upload_rate_limit, 0);
  pack.set_int(lt::settings_pack::download_rate_limit, 0);
  pack.set_str(lt::settings_pack::listen_interfaces, ListenInterfaces(settings));
  int retries = settings.portFirst > 0 && settings.portLast > settings.portFirst
                    ? settings.portLast - settings.portFirst
                    : 0;
  pack.set_int(lt::settings_pack::max_retry_port_bind, retries);
  if (!settings.listenInterface.empty()) {
    pack.set_str(lt::settings_pack::outgoing_interfaces, settings.listenInterface.c_str());
  }
  pack.set_bool(lt::settings_pack::use_dht_as_fallback, false);
  pack.set_int(lt::settings_pack::active_seeds, -1);
  pack.set_int(lt::settings_pack::auto_manage_interval, 15);
  pack.set_bool(lt::settings_pack::dont_count_slow_torrents, true);
  pack.set_int(lt::settings_pack::piece_timeout, 60);
  pack.set_int(lt::settings_pack::peer_timeout, 120);
  // The first peer, as soon as possible. An outgoing uTP attempt at a peer that speaks only
  // TCP (seed boxes often do) waits three seconds before libtorrent tries TCP; TCP reaches
  // every client at once, and peers still reach us over uTP.
  pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
  // A peer left by a pause (of the torrent, or of the session for a new speed limit) would
  // otherwise not be called again for a minute, though the tracker names it again at once.
  // Peers that keep failing are still given up after a few tries.
  pack.set_int(lt::settings_pack::min_reconnect_time, 1);
  // Otherwise the peer list keeps one entry per address, whose port is whichever the tracker
  // named last: two seeds behind one address (a LAN behind one router, a seed box running two
  // clients) hide each other, and a seed that went away without telling its tracker takes the
  // live one's place for good; the download waits forever while a seed is in reach.
  pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  return pack;
}

namespace {

// The addresses of this machine's interfaces, loopback left out.
std::vector<lt::address> HostAddresses() {
  std::vector<lt::address> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    lt::address address;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      address = lt::address_v4(ntohl(in->sin_addr.s_addr));
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      lt::address_v6::bytes_type bytes;
      std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr),
                bytes.begin());
      address = lt::address_v6(bytes, in6->sin6_scope_id);
    } else {
      continue;
    }
    if (!address.is_loopback()) addresses.push_back(address);
  }
  freeifaddrs(list);
  return addresses;
}

// The addresses the session listens on, loopback left out: its own announcements (local
// service discovery hears them on every other interface) name them.
std::vector<lt::address> OwnAddresses(const TorrentSessionSettings& settings) {
  if (settings.listenInterface.empty()) return HostAddresses();
  lt::error_code ec;
  lt::address address = lt::make_address(settings.listenInterface.c_str(), ec);
  if (ec || address.is_loopback() || address.is_unspecified()) return {};
  return {address};
}

}  // namespace

lt::ip_filter MakeIpFilter(const nstl::vector<nstl::string>& webSeeds,
                           const std::vector<lt::address>& ownAddresses) {
  lt::ip_filter filter;
  for (const lt::address& address : ownAddresses) {
    filter.add_rule(address, address, lt::ip_filter::blocked);
  }
  // Names are not looked up: a lookup would block the calling thread. A web seed on this
  // machine stays reachable.
  for (const nstl::string& url : webSeeds) {
    // The host without its port: "10.0.0.7:8080", "[fd00::7]:8080", "[fd00::7]".
    nstl::string host = WebSeedHost(url);
    if (!host.empty() && host[0] == '[') {
      size_t close = host.find(']');
      host = close == nstl::string::npos ? nstl::string() : host.substr(1, close - 1);
    } else if (host.find(':') == host.rfind(':') && host.find(':') != nstl::string::npos) {
      host = host.substr(0, host.find(':'));
    }
    lt::error_code ec;
    lt::address address = lt::make_address(host.c_str(), ec);
    if (!ec) filter.add_rule(address, address, 0);
  }
  return filter;
}

namespace {

bool IsWebSeed(const lt::peer_info& peer) {
  return peer.connection_type == lt::peer_info::web_seed ||
         peer.connection_type == lt::peer_info::http_seed;
}

}  // namespace

std::string WebSeedFileAddress(const std::string& base, const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string address = base;
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || (c != '\0' && std::strchr("-._~/", c))) {
      address.push_back(c);
    } else {
      address.push_back('%');
      address.push_back(kHex[byte >> 4]);
      address.push_back(kHex[byte & 15]);
    }
  }
  return address;
}

nstl::string WebSeedHost(const nstl::string& url) {
  size_t start = url.find("://");
  if (start != nstl::string::npos) {
    start += 3;
  } else {
    start = url.find(":\\\\");
    start = start != nstl::string::npos ? start + 3 : 0;
  }
  size_t end = url.find_first_of("/\\", start);
  if (end == nstl::string::npos) end = url.size();
  return url.substr(start, end - start);
}

void TorrentSessionSettings::SetWebSeeds(const nstl::wstring& list) {
  nstl::string narrow;
  StrProc::WideToMultiByte(&narrow, list);
  for (const nstl::string& piece : StrProc::Split(narrow, ";")) {
    if (!piece.empty()) webSeeds.push_back(piece);
  }
}

namespace {

// Shared by the session and libtorrent's alert-notify function, which may outlive the session
// by a posted task.
struct AlertWaker {
  // A task is posted and has not run yet: libtorrent calls its notify function only when its
  // queue was empty, but it may do so again before the task drains.
  std::atomic<bool> posted{false};
  Platform::ITimerService* service = nullptr;  // set before libtorrent can call
  TorrentSession* owner = nullptr;             // user-interface thread only
};

}  // namespace

struct TorrentSession::Core {
  Core(lt::session_params&& params, const TorrentSessionSettings& sessionSettings,
       std::string folder, int32_t limit)
      : session(std::move(params)),
        settings(sessionSettings),
        baseFolder(std::move(folder)),
        uploadLimit(limit),
        lastRefresh(Clock::NowMs()) {}

  Strong<Torrent> Find(const lt::torrent_handle& handle) const {
    auto it = torrents.find(handle);
    return it == torrents.end() ? nullptr : it->second;
  }

  // Calls the handler of the alert's type.
  void Handle(lt::alert* alert);
  using AlertHandler = void (Core::*)(lt::alert*);
  template <class Alert, auto Handler>
  void Route(lt::alert* alert) {
    (this->*Handler)(*static_cast<Alert*>(alert));
  }
  // An alert for a torrent that is not ours, or no longer, is dropped.
  template <class Alert, auto Handler>
  void RouteToTorrent(lt::alert* alert) {
    auto& typed = *static_cast<Alert*>(alert);
    if (Strong<Torrent> torrent = Find(typed.handle)) (this->*Handler)(*torrent, typed);
  }
  void OnListenSucceeded(const lt::listen_succeeded_alert& listen);
  void OnTorrentRemoved(const lt::torrent_removed_alert& removed);
  // True when a deletion answers the removal of a finished torrent's part file during the stop;
  // that torrent has left then.
  bool PartFileDeleted(const lt::torrent_handle& handle);
  void OnTorrentDeleted(const lt::torrent_deleted_alert& deleted);
  void OnTorrentDeleteFailed(const lt::torrent_delete_failed_alert& failed);
  void OnSaveResumeData(Torrent& torrent, const lt::save_resume_data_alert& saved);
  void OnSaveResumeDataFailed(Torrent& torrent, const lt::save_resume_data_failed_alert& failed);
  void OnStateChanged(Torrent& torrent, const lt::state_changed_alert& changed);
  void OnPeerConnect(Torrent& torrent, const lt::peer_connect_alert& peer);
  void OnPeerDisconnected(Torrent& torrent, const lt::peer_disconnected_alert& gone);
  void OnTorrentFinished(Torrent& torrent, const lt::torrent_finished_alert& finished);
  void OnCacheFlushed(Torrent& torrent, const lt::cache_flushed_alert& flushed);
  void OnTorrentPaused(Torrent& torrent, const lt::torrent_paused_alert& paused);
  void OnTorrentResumed(Torrent& torrent, const lt::torrent_resumed_alert& resumed);
  // Takes the torrent out of the session. A finished torrent also loses its part file and its
  // resume file: nothing is left to resume, and the part file holds only bytes of files that
  // were not wanted.
  // `resume` is the torrent's resume data, when libtorrent could give it.
  void Remove(Torrent& torrent, const lt::add_torrent_params* resume);
  void Left(const lt::torrent_handle& handle);
  void Refresh();
  // Drops every torrent's web-seed connections; libtorrent calls the seeds again within a
  // second.
  void ReconnectWebSeeds();
  // Our own listen endpoints: never a peer, never a source.
  bool IsOwn(const lt::tcp::endpoint& endpoint) const { return listening.count(endpoint) != 0; }
  // A source is a connection that is up (not still connecting or shaking hands), not to
  // ourselves, and not a web seed that answered with an error and has delivered nothing since.
  bool IsSource(const lt::peer_info& peer) const;
  void NoteWebSeedError(Torrent& torrent, const lt::url_seed_alert& alert);
  void OnHashFailed(Torrent& torrent, const lt::hash_failed_alert& alert);
  void OnPeerError(Torrent& torrent, const lt::peer_error_alert& alert);
  // Logs the error once and tells the torrent's owner; libtorrent has stopped downloading it.
  void OnFileError(Torrent& torrent, const lt::file_error_alert& alert);
  // The same for any file error of the torrent, which libtorrent calls `name` (its top folder,
  // or its one file).
  void TellFileError(Torrent& torrent, const std::string& name, const TorrentFileError& error);

  lt::session session;  // first in, last out: the torrents' handles point into it
  std::shared_ptr<TorrentDiskIo> diskIo;
  TorrentSessionSettings settings;
  std::string baseFolder;
  int32_t uploadLimit;
  std::map<lt::torrent_handle, Strong<Torrent>> torrents;
  TorrentStatistics statistics;
  std::map<lt::torrent_handle, nstl::vector<TorrentPeerInfo>> peers;
  int64_t lastRefresh;
  // The download limit last set, bytes per second; 0 for none.
  int64_t limitBytes = 0;
  bool dispatching = false;
  bool draining = false;
  std::shared_ptr<AlertWaker> waker;
  bool stopping = false;
  bool allRemoved = false;
  std::set<lt::tcp::endpoint> listening;
  // Finished torrents whose data is not known to be on disk yet.
  std::set<lt::torrent_handle> flushing;
  // Web-seed endpoints whose last answer was an error, with that answer.
  std::map<lt::tcp::endpoint, std::string> failingSeeds;
  // Web-seed URLs whose last answer was an error, for "torrents.log".
  std::map<std::string, std::string> failingUrls;
  // The file errors logged for each torrent: libtorrent reports one failure many times.
  std::map<lt::torrent_handle, FileErrorNotes> fileErrors;
  enum class Leaving { kSaving, kRemoving, kDeletingPartFile };
  // Torrents asked to leave whose removal has not been reported yet.
  std::map<lt::torrent_handle, Leaving> leaving;
  // When each torrent that has no peer yet asks its trackers again.
  std::map<lt::torrent_handle, PeerWait> peerWaits;
};

Strong<ITorrentSession> TorrentSession::Create(const TorrentSessionSettings& settings,
                                               const nstl::wstring& baseFolder,
                                               int32_t uploadLimit) {
  try {
    std::string folder = AbsolutePath(StrProc::NarrowStd(baseFolder));
    if (!std::filesystem::is_directory(folder)) {
      NoteTorrentProblem("cannot start a torrent session: " + folder + " is not a folder");
      return nullptr;
    }
    // The extensions are added one by one below; the default list would add them twice.
    lt::session_params params(MakeSettings(settings), {});
    // Plain reads and writes instead of libtorrent's memory-mapped files: mapped pages of the
    // payload count as the launcher's own memory, so a download's peak resident size grew to
    // the size of the download; written this way it stays under a hundred megabytes, and the
    // copy into the mapping goes. These jobs run on the wrapper's own threads, so libtorrent's
    // disk and hashing thread counts do not apply.
    auto diskIo = std::make_shared<TorrentDiskIo>();
    params.disk_io_constructor = TorrentDiskIo::Constructor(diskIo);
    params.ip_filter = MakeIpFilter(settings.webSeeds, OwnAddresses(settings));
    auto core = std::make_unique<Core>(std::move(params), settings, folder, uploadLimit);
    core->diskIo = std::move(diskIo);
    if (!settings.ignoreLimitsOnLocalNetwork) {
      // Every address in the global class alone, whose limits are the session's.
      lt::ip_filter classes;
      const auto global = std::uint32_t{1}
                          << static_cast<std::uint32_t>(lt::session::global_peer_class_id);
      classes.add_rule(lt::address_v4::any(), lt::address_v4::broadcast(), global);
      lt::address_v6::bytes_type last;
      last.fill(0xff);
      classes.add_rule(lt::address_v6::any(), lt::address_v6(last), global);
      core->session.set_peer_class_filter(classes);
    }
    core->session.add_extension(&lt::create_ut_pex_plugin);
    core->session.add_extension(&lt::create_ut_metadata_plugin);
    core->session.add_extension(&lt::create_smart_ban_plugin);
    return Strong<ITorrentSession>(new TorrentSession(std::move(core)));
  } catch (const std::exception& error) {
    NoteTorrentProblem(std::string("cannot start a torrent session: ") + error.what());
    return nullptr;
  }
}

TorrentSession::TorrentSession(std::unique_ptr<Core> core) : core_(std::move(core)) {}

TorrentSession::~TorrentSession() {
  if (core_->waker) {
    // libtorrent calls the notify function under the lock that setting it takes, so after
    // this no call is running and none will come; a task already posted finds no owner.
    core_->session.set_alert_notify({});
    core_->waker->owner = nullptr;
  }
  // Destroying the libtorrent session ends its threads; it waits for them.
}

Strong<ITorrent> TorrentSession::AddTorrent(const nstl::wstring& torrentPath,
                                            const nstl::wstring& savePath) {
  return Add(torrentPath, &savePath, nullptr);
}

Strong<ITorrent> TorrentSession::AddTorrent(const nstl::wstring& torrentPath) {
  return Add(torrentPath, nullptr, nullptr);
}

Strong<ITorrent> TorrentSession::AddTorrent(const nstl::wstring& torrentPath,
                                            const nstl::vector<nstl::string>& wanted,
                                            uint64_t* wantedSize) {
  *wantedSize = 0;
  Strong<ITorrent> torrent = Add(torrentPath, nullptr, &wanted);
  if (torrent) *wantedSize = torrent->GetWantedSize();
  return torrent;
}

Strong<ITorrent> TorrentSession::Add(const nstl::wstring& torrentPath,
                                     const nstl::wstring* savePath,
                                     const nstl::vector<nstl::string>* wanted) {
  Core& core = *core_;
  if (core.stopping) return nullptr;
  // Only the file name is taken from the caller: torrent files live in the session's folder.
  std::string name =
      PathUtil::GetFileName(nstl::string(StrProc::Narrow(torrentPath).c_str())).c_str();
  if (name.empty() || name == "." || name == "..") return nullptr;
  Torrent::Params params;
  params.torrentFile = core.baseFolder + "/" + name;
  params.resumeFile = params.torrentFile + ".fastresume";
  params.savePath = savePath ? AbsolutePath(StrProc::NarrowStd(*savePath)) : core.baseFolder;
  params.requireFiles = savePath != nullptr;
  params.uploadLimit = core.uploadLimit;
  params.wanted = wanted;
  params.diskIo = core.diskIo;
  Strong<Torrent> torrent = Torrent::Create(this, core.session, core.settings, params);
  if (!torrent) return nullptr;
  core.torrents[torrent->Handle()] = torrent;
  return Strong<ITorrent>(torrent.Get());
}

bool TorrentSession::GetStatistics(TorrentStatistics* out) {
  *out = core_->statistics;
  return Clock::NowMs() - core_->lastRefresh < kFreshForMs;
}

bool TorrentSession::GetPeersInfo(nstl::vector<TorrentPeerInfo>* out) {
  out->clear();
  if (core_->peers.empty()) return false;
  for (const auto& [handle, list] : core_->peers) {
    for (const TorrentPeerInfo& peer : list) out->push_back(peer);
  }
  return !out->empty();
}

bool TorrentSession::GetPeersOf(const ITorrent* torrent, nstl::vector<TorrentPeerInfo>* out) const {
  out->clear();
  for (const auto& [handle, list] : core_->peers) {
    Strong<Torrent> owner = core_->Find(handle);
    if (owner.Get() != torrent) continue;
    *out = list;
    return !out->empty();
  }
  return false;
}

uint16_t TorrentSession::ListenPort() const { return core_->session.listen_port(); }

bool TorrentSession::StartAlertDispatch() {
  Core& core = *core_;
  core.dispatching = true;
  if (core.waker) return true;
  auto waker = std::make_shared<AlertWaker>();
  waker->service = &Platform::CurrentTimerService();
  waker->owner = this;
  core.waker = waker;
  // Runs on libtorrent's threads: it may not call into libtorrent nor touch anything of ours
  // but the waker.
  core.session.set_alert_notify([waker] {
    if (waker->posted.exchange(true)) return;
    waker->service->Post([waker] {
      waker->posted = false;
      if (waker->owner) waker->owner->OnAlertsWaiting();
    });
  });
  return true;
}

void TorrentSession::OnAlertsWaiting() {
  // A subscriber may release the last holder of this session.
  Strong<ITorrentSession> self(this);
  AlertsReadyEvent.Fire();
}

void TorrentSession::DispatchAlerts() {
  Core& core = *core_;
  if (!core.dispatching || core.draining) return;
  // A subscriber may release the last holder of this session from inside an event; the
  // alerts (and the libtorrent session they live in) must outlast the loop.
  Strong<ITorrentSession> self(this);
  core.draining = true;
  std::vector<lt::alert*> alerts;
  core.session.pop_alerts(&alerts);
  for (lt::alert* alert : alerts) {
    try {
      core.Handle(alert);
    } catch (const std::exception& error) {
      // Whatever failed (a torrent that went away between the alert and our question, a
      // subscriber's handler), the other alerts are still handled.
      NoteTorrentProblem(std::string("handling the alert \"") + alert->what() +
                         "\" failed: " + error.what());
    }
  }
  try {
    core.Refresh();
  } catch (const std::exception& error) {
    NoteTorrentProblem(std::string("the statistics and peers could not be refreshed: ") +
                       error.what());
  }
  core.draining = false;
}

void TorrentSession::Core::Handle(lt::alert* alert) {
  // One handler per alert type; every other alert is dropped. Plain records, not a map's
  // pairs: a pair takes libtorrent's alert_type by reference, which needs a definition that no
  // library has (GCC folds the constant in; clang leaves the reference to the linker).
  struct Entry {
    int type;
    AlertHandler handler;
  };
  static const Entry handlers[] = {
      {lt::listen_succeeded_alert::alert_type,
       &Core::Route<lt::listen_succeeded_alert, &Core::OnListenSucceeded>},
      {lt::torrent_removed_alert::alert_type,
       &Core::Route<lt::torrent_removed_alert, &Core::OnTorrentRemoved>},
      {lt::torrent_deleted_alert::alert_type,
       &Core::Route<lt::torrent_deleted_alert, &Core::OnTorrentDeleted>},
      {lt::torrent_delete_failed_alert::alert_type,
       &Core::Route<lt::torrent_delete_failed_alert, &Core::OnTorrentDeleteFailed>},
      {lt::save_resume_data_alert::alert_type,
       &Core::RouteToTorrent<lt::save_resume_data_alert, &Core::OnSaveResumeData>},
      {lt::save_resume_data_failed_alert::alert_type,
       &Core::RouteToTorrent<lt::save_resume_data_failed_alert, &Core::OnSaveResumeDataFailed>},
      {lt::state_changed_alert::alert_type,
       &Core::RouteToTorrent<lt::state_changed_alert, &Core::OnStateChanged>},
      {lt::url_seed_alert::alert_type,
       &Core::RouteToTorrent<lt::url_seed_alert, &Core::NoteWebSeedError>},
      {lt::hash_failed_alert::alert_type,
       &Core::RouteToTorrent<lt::hash_failed_alert, &Core::OnHashFailed>},
      {lt::peer_error_alert::alert_type,
       &Core::RouteToTorrent<lt::peer_error_alert, &Core::OnPeerError>},
      {lt::peer_connect_alert::alert_type,
       &Core::RouteToTorrent<lt::peer_connect_alert, &Core::OnPeerConnect>},
      {lt::peer_disconnected_alert::alert_type,
       &Core::RouteToTorrent<lt::peer_disconnected_alert, &Core::OnPeerDisconnected>},
      {lt::torrent_finished_alert::alert_type,
       &Core::RouteToTorrent<lt::torrent_finished_alert, &Core::OnTorrentFinished>},
      {lt::cache_flushed_alert::alert_type,
       &Core::RouteToTorrent<lt::cache_flushed_alert, &Core::OnCacheFlushed>},
      {lt::torrent_paused_alert::alert_type,
       &Core::RouteToTorrent<lt::torrent_paused_alert, &Core::OnTorrentPaused>},
      {lt::torrent_resumed_alert::alert_type,
       &Core::RouteToTorrent<lt::torrent_resumed_alert, &Core::OnTorrentResumed>},
      {lt::file_error_alert::alert_type,
       &Core::RouteToTorrent<lt::file_error_alert, &Core::OnFileError>},
  };
  const int type = alert->type();
  for (const Entry& entry : handlers) {
    if (entry.type == type) return (this->*entry.handler)(alert);
  }
}

void TorrentSession::Core::OnListenSucceeded(const lt::listen_succeeded_alert& listen) {
  if (listen.socket_type != lt::socket_type_t::tcp) return;
  const auto port = static_cast<uint16_t>(listen.port);
  if (listen.address.is_unspecified()) {
    for (const lt::address& address : HostAddresses()) {
      if (address.is_v4() == listen.address.is_v4()) listening.emplace(address, port);
    }
    lt::address loopback = listen.address.is_v4() ? lt::address(lt::address_v4::loopback())
                                                  : lt::address(lt::address_v6::loopback());
    listening.emplace(loopback, port);
  } else {
    listening.emplace(listen.address, port);
  }
}

void TorrentSession::Core::OnTorrentRemoved(const lt::torrent_removed_alert& removed) {
  peers.erase(removed.handle);
  auto it = leaving.find(removed.handle);
  if (it != leaving.end() && it->second == Leaving::kRemoving) Left(removed.handle);
}

bool TorrentSession::Core::PartFileDeleted(const lt::torrent_handle& handle) {
  // The part file of a torrent that left; the download's files were never in question.
  if (!stopping) return false;
  auto it = leaving.find(handle);
  if (it == leaving.end() || it->second != Leaving::kDeletingPartFile) return false;
  Left(handle);
  return true;
}

void TorrentSession::Core::OnTorrentDeleted(const lt::torrent_deleted_alert& deleted) {
  if (PartFileDeleted(deleted.handle)) return;
  if (Strong<Torrent> torrent = Find(deleted.handle)) torrent->DeletedEvent.Fire();
}

void TorrentSession::Core::OnTorrentDeleteFailed(const lt::torrent_delete_failed_alert& failed) {
  if (PartFileDeleted(failed.handle)) return;
  if (Strong<Torrent> torrent = Find(failed.handle)) torrent->DeleteFailedEvent.Fire();
}

void TorrentSession::Core::OnSaveResumeData(Torrent& torrent,
                                            const lt::save_resume_data_alert& saved) {
  if (stopping) {
    Remove(torrent, &saved.params);
  } else {
    torrent.WriteResumeData(saved.params);
  }
}

void TorrentSession::Core::OnSaveResumeDataFailed(Torrent& torrent,
                                                  const lt::save_resume_data_failed_alert& failed) {
  NoteTorrentProblem("cannot save the resume data of " + TorrentText(torrent) + ": " +
                     failed.error.message());
  if (stopping) Remove(torrent, nullptr);
}

void TorrentSession::Core::OnStateChanged(Torrent& torrent,
                                          const lt::state_changed_alert& changed) {
  torrent.StateChangedEvent.Fire(static_cast<int32_t>(changed.state));
}

void TorrentSession::Core::OnPeerConnect(Torrent& torrent, const lt::peer_connect_alert& peer) {
  if (IsOwn(peer.endpoint)) return;
  TorrentPeerText text{PeerAddressText(peer.endpoint), PeerIdText(peer.pid)};
  torrent.PeerConnectedEvent.Fire(ToArg(text));
}

void TorrentSession::Core::OnPeerDisconnected(Torrent& torrent,
                                              const lt::peer_disconnected_alert& gone) {
  if (gone.error.category() == lt::http_category()) {
    failingSeeds[gone.endpoint] = std::to_string(gone.error.value());
  }
  if (IsOwn(gone.endpoint)) return;
  TorrentPeerText text{PeerAddressText(gone.endpoint), PeerIdText(gone.pid)};
  torrent.PeerDisconnectedEvent.Fire(ToArg(text));
}

void TorrentSession::Core::OnTorrentFinished(Torrent& torrent, const lt::torrent_finished_alert&) {
  // Every piece has passed its hash, but the last writes may still be queued: the owner hears
  // of the finish once a flush, which waits for them, has answered.
  flushing.insert(torrent.Handle());
  torrent.Handle().flush_cache();
}

void TorrentSession::Core::OnCacheFlushed(Torrent& torrent, const lt::cache_flushed_alert&) {
  if (flushing.erase(torrent.Handle()) == 0) return;
  // A download that ends with bytes of an earlier file past its end is not finished.
  TorrentFileError error;
  if (!torrent.CutWantedFiles(&error)) {
    TellFileError(torrent, torrent.Info().name(), error);
    return;
  }
  // Every path that places the files (a patch's, the repair's, the full install's, the
  // launcher's own) moves or copies them with their mode, so they get it here, once.
  torrent.ApplyRunBits();
  torrent.FinishedEvent.Fire();
}

void TorrentSession::Core::OnTorrentPaused(Torrent& torrent, const lt::torrent_paused_alert&) {
  torrent.PausedEvent.Fire();
}

void TorrentSession::Core::OnTorrentResumed(Torrent& torrent, const lt::torrent_resumed_alert&) {
  // The session's queue may have started it: its files may be checked now.
  if (diskIo) diskIo->Open(torrent.InfoHashes());
  torrent.ResumedEvent.Fire();
}

void TorrentSession::Core::Remove(Torrent& torrent, const lt::add_torrent_params* resume) {
  const lt::torrent_handle& handle = torrent.Handle();
  auto it = leaving.find(handle);
  if (it == leaving.end() || it->second != Leaving::kSaving) return;  // already on its way out
  bool finished = false;
  try {
    finished = handle.status({}).is_finished;
  } catch (const std::exception& error) {
    // Taken as unfinished: its resume data is kept, so nothing downloaded is lost.
    NoteTorrentProblem("cannot ask whether " + TorrentText(torrent) +
                       " has finished: " + error.what());
  }
  // The stop asked for the resume data with a flush, so by now every piece is on disk.
  if (finished) {
    torrent.RemoveResumeFile();
  } else if (resume) {
    torrent.WriteResumeData(*resume);
  }
  it->second = finished ? Leaving::kDeletingPartFile : Leaving::kRemoving;
  try {
    session.remove_torrent(handle, finished ? lt::session::delete_partfile : lt::remove_flags_t{});
  } catch (const std::exception& error) {
    // Already gone: no removal alert will come for it.
    NoteTorrentProblem("cannot take " + TorrentText(torrent) +
                       " out of the session: " + error.what());
    Left(handle);
  }
}

void TorrentSession::Core::Left(const lt::torrent_handle& handle) {
  leaving.erase(handle);
  if (stopping && leaving.empty()) allRemoved = true;
}

bool TorrentSession::Core::IsSource(const lt::peer_info& peer) const {
  if (peer.flags & (lt::peer_info::connecting | lt::peer_info::handshake)) return false;
  if (IsOwn(peer.ip)) return false;
  if (IsWebSeed(peer) && failingSeeds.count(peer.ip) != 0) return false;
  return true;
}

void TorrentSession::Core::OnHashFailed(Torrent& torrent, const lt::hash_failed_alert& alert) {
  torrent.NoteHashFailed(static_cast<int>(alert.piece_index));
}

void TorrentSession::Core::OnPeerError(Torrent& torrent, const lt::peer_error_alert& alert) {
  // A web seed whose file has another size than the torrent's answers the request for the
  // file's end with another range than asked; a request that begins past the end of its file
  // gets 416 with "Content-Range: bytes */<size>", a header libtorrent cannot read. Either way
  // no wait makes the piece come (libtorrent drops the answer quietly, and no hash fails). Only
  // a web seed's HTTP answer has a range or a header.
  const char* answer = nullptr;
  if (alert.error == lt::errors::invalid_range) {
    answer = "answered another range than asked";
  } else if (alert.error == lt::errors::http_parse_error) {
    answer =
        "answered with a header that cannot be read (as a range past the end of its file is "
        "answered)";
  } else {
    return;
  }
  if (!torrent.IsDataMismatched()) {
    NoteTorrentProblem("Web seed at " + alert.endpoint.address().to_string() + ":" +
                       std::to_string(alert.endpoint.port()) + " for the torrent " +
                       alert.torrent_name() + " " + answer +
                       ": its files are no longer the torrent's");
  }
  torrent.NoteWebSeedMismatch();
}

void TorrentSession::Core::NoteWebSeedError(Torrent& torrent, const lt::url_seed_alert& alert) {
  // libtorrent bans a web seed whose data fails the hash check where nothing else is wrong.
  if (alert.error == lt::errors::peer_banned) torrent.NoteWebSeedMismatch();
  std::string url = alert.server_url();
  // libtorrent gives an HTTP answer as its status line ("404 Not Found"), anything else as an
  // error code.
  std::string message = alert.error_message();
  std::string reason = message.empty() ? alert.error.message() : "HTTP " + message;
  auto [it, inserted] = failingUrls.emplace(url, reason);
  if (!inserted) {
    if (it->second == reason) return;  // the same answer again on a retry
    it->second = reason;
  }
  // A web seed of a torrent with one file is that file's address already. For more files the
  // URL is the base, and libtorrent does not say which file's request failed: it was one of
  // the wanted files that have not come, which the operator can look for on the mirror.
  std::string text = "Web seed " + url + " failing: " + reason;
  if (!url.empty() && url.back() == '/') {
    std::vector<std::string> files = torrent.FilesAWebSeedFailedFor();
    constexpr size_t kNamed = 8;
    if (files.size() == 1) {
      text = "Web seed " + WebSeedFileAddress(url, files[0]) + " failing: " + reason;
    } else if (!files.empty()) {
      text += " for one of";
      for (size_t i = 0; i < files.size() && i < kNamed; ++i) {
        text += (i ? ", " : " ") + WebSeedFileAddress(url, files[i]);
      }
      if (files.size() > kNamed) {
        text += " (and " + std::to_string(files.size() - kNamed) + " more files)";
      }
    }
  }
  NoteTorrentProblem(text);
}

void TorrentSession::Core::OnFileError(Torrent& torrent, const lt::file_error_alert& alert) {
  TellFileError(torrent, alert.torrent_name(),
                MakeFileError(alert.error, alert.op, alert.filename()));
}

void TorrentSession::Core::TellFileError(Torrent& torrent, const std::string& name,
                                         const TorrentFileError& error) {
  std::string text = FileErrorText(error);
  if (fileErrors[torrent.Handle()].First(text)) {
    NoteTorrentProblem("File error in the torrent " + name + ": " + text);
  }
  torrent.FileErrorEvent.Fire(ToArg(error));
}

void TorrentSession::Core::Refresh() {
  int64_t now = Clock::NowMs();
  if (now - lastRefresh < kRefreshIntervalMs) return;
  lastRefresh = now;
  TorrentStatistics totals;
  std::map<lt::torrent_handle, nstl::vector<TorrentPeerInfo>> snapshot;
  std::vector<lt::peer_info> list;
  for (const auto& [handle, torrent] : torrents) {
    if (!handle.is_valid()) continue;
    lt::torrent_status status = handle.status({});
    const bool waiting = status.state == lt::torrent_status::downloading && !status.is_finished &&
                         !(status.flags & lt::torrent_flags::paused) && status.num_peers == 0 &&
                         status.announcing_to_trackers;
    if (peerWaits[handle].Ask(waiting, now)) {
      handle.force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
    }
    totals.downloaded += static_cast<uint64_t>(status.total_download);
    totals.downloadRate += static_cast<uint32_t>(status.download_payload_rate);
    totals.uploaded += static_cast<uint32_t>(status.total_payload_upload);
    totals.uploadRate += status.upload_payload_rate;
    handle.get_peer_info(list);
    for (const lt::peer_info& peer : list) {
      // A web seed that delivers again has recovered.
      if (IsWebSeed(peer) && peer.total_download > 0) {
        if (failingSeeds.erase(peer.ip) != 0) failingUrls.clear();
      }
      if (!IsSource(peer)) continue;
      ++totals.peers;
      snapshot[handle].push_back(MakePeerInfo(peer));
    }
  }
  statistics = totals;
  peers = std::move(snapshot);
}

uint64_t TorrentSession::ReceivedBytes() {
  uint64_t received = 0;
  for (const auto& [handle, torrent] : core_->torrents) {
    try {
      received += static_cast<uint64_t>(handle.status({}).total_download);
    } catch (const std::exception&) {
      // A torrent that has left counts nothing.
    }
  }
  return received;
}

void TorrentSession::Core::ReconnectWebSeeds() {
  for (const auto& [handle, torrent] : torrents) {
    try {
      for (const std::string& url : handle.url_seeds()) {
        handle.remove_url_seed(url);
        handle.add_url_seed(url);
      }
    } catch (const std::exception&) {
      // A torrent that has left has no seeds to call.
    }
  }
}

void TorrentSession::SetRateLimit(int32_t kilobytesPerSecond) {
  int64_t bytes = static_cast<int64_t>(kilobytesPerSecond) * 1024;
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::download_rate_limit,
               static_cast<int>(std::clamp<int64_t>(bytes, 0, INT_MAX)));
  // A web seed asks the limiter for its whole outstanding request (megabytes) at once, and
  // libtorrent hands a request that the limit cannot fill at once over only after 20 of its
  // ticks: at the default tick of 500 ms, ten seconds of nothing, then everything that was
  // saved up at the line's full speed. With 10 ms ticks the wait is a fifth of a second, and the
  // download runs at the limit second by second. Without a limit the default tick serves.
  pack.set_int(lt::settings_pack::tick_interval,
               bytes > 0 ? kLimitedTickMs
                         : lt::default_settings().get_int(lt::settings_pack::tick_interval));
  core_->session.apply_settings(std::move(pack));
  // What a web seed was granted before stays its own: without a limit its whole request, under
  // a higher one what the limiter saved up meanwhile, megabytes either way, fetched at the
  // line's full speed. Its connection is made anew, which takes the grant back.
  const int64_t previous = core_->limitBytes;
  core_->limitBytes = bytes > 0 ? bytes : 0;
  if (bytes > 0 && (previous == 0 || bytes < previous / 2)) core_->ReconnectWebSeeds();
}

bool TorrentSession::IsPaused() { return core_->session.is_paused(); }

void TorrentSession::Pause() { core_->session.pause(); }

void TorrentSession::Resume() { core_->session.resume(); }

void TorrentSession::StopAll() {
  Core& core = *core_;
  if (core.stopping) return;
  core.stopping = true;
  for (const auto& [handle, torrent] : core.torrents)
    core.leaving.emplace(handle, Core::Leaving::kSaving);
  if (core.leaving.empty()) core.allRemoved = true;
  for (const auto& [handle, torrent] : core.torrents) {
    try {
      // The answer (saved or failed) takes the torrent out of the session.
      handle.save_resume_data(lt::torrent_handle::flush_disk_cache);
    } catch (const std::exception& error) {
      NoteTorrentProblem("cannot save the resume data of " + TorrentText(*torrent) + ": " +
                         error.what());
      core.Remove(*torrent, nullptr);
    }
  }
}

bool TorrentSession::IsAllRemoved() { return core_->allRemoved; }
