#pragma once
// One BitTorrent session per download step, with the HTTP mirrors as web seeds. The flow sees
// only ITorrentSession and ITorrent; libtorrent stays behind them.
//
// Threads: libtorrent works on threads of its own and queues its alerts there. Nothing of ours
// runs on those threads: the owner drains the queue with DispatchAlerts on the user-interface
// thread, and every ITorrent event, every statistics refresh and every step of the orderly stop
// happens inside that call, on that thread. Once dispatch has started, libtorrent's wake-up
// (its alert-notify function) only posts a task to the user-interface thread through the timer
// service, which fires AlertsReadyEvent there; the owner drains then instead of waiting for its
// next tick.

#include <cstdint>
#include <memory>

#include "basic/event.h"
#include "basic/refcount.h"
#include "nstl/string.h"
#include "nstl/vector.h"

class ITorrent;

struct TorrentSessionSettings {
  // The listen-port range; the session binds the first free port in it. 0 takes any free port.
  int32_t portFirst = 6968;
  int32_t portLast = 6978;
  // HTTP base URLs (UTF-8) given to every torrent as web seeds.
  nstl::vector<nstl::string> webSeeds;
  // The one address to listen on and to connect from; empty listens on every interface.
  nstl::string listenInterface;
  // The DHT (with its bootstrap routers), local service discovery, UPnP and NAT-PMP. A session
  // without them talks only to its web seeds and to peers that reach it.
  bool discovery = true;
  // Local service discovery, UPnP and NAT-PMP alone, for closed networks where announcing on
  // the local network or asking the router for ports is unwanted.
  bool localDiscovery = true;
  // Peers on this machine and on the local network are held to no rate limit, as libtorrent
  // has it. Off, the session's limits hold for every peer and web seed: what a test on
  // loopback needs to see a limit work.
  bool ignoreLimitsOnLocalNetwork = true;

  // Appends each non-empty piece of a ';'-separated list, as UTF-8, in order.
  void SetWebSeeds(const nstl::wstring& list);
};

// The session's totals (GetStatistics), and one torrent's progress (ITorrent::GetProgress):
// eight 32-bit words, 64-bit values low word first.
struct TorrentStatistics {
  uint32_t percent = 0;  // progress only: percent of the wanted bytes done
  uint32_t peers = 0;
  uint64_t downloaded = 0;    // session: every byte received; torrent: wanted bytes done
  uint32_t downloadRate = 0;  // payload bytes per second
  uint32_t uploaded = 0;      // low 32 bits of the payload sent
  int64_t uploadRate = 0;     // payload bytes per second
};
static_assert(sizeof(TorrentStatistics) == 32, "eight 32-bit words");
using TorrentProgress = TorrentStatistics;

struct TorrentPeerInfo {
  nstl::wstring address;   // "10.0.0.1 : 6881"
  nstl::wstring peerId;    // printable ASCII of the 20-byte id as is, other bytes as "%xx"
  int32_t uploadRate = 0;  // 0 until anything has been sent to the peer
  int32_t downloadRate = 0;
  uint32_t downloaded = 0;  // low 32 bits of the totals
  uint32_t uploaded = 0;
};

class ITorrentSession : public RefCounter {
 public:
  // Adds the torrent file named by the file-name part of `torrentPath` from the session's
  // folder, with its resume file "<name>.fastresume" beside it; the payload lies under
  // `savePath`, where every file of the torrent must already exist. Null on any failure.
  virtual Strong<ITorrent> AddTorrent(const nstl::wstring& torrentPath,
                                      const nstl::wstring& savePath) = 0;
  // The same with the session's folder as the save path, and the files need not exist yet.
  virtual Strong<ITorrent> AddTorrent(const nstl::wstring& torrentPath) = 0;
  // The same, wanting only the files that ITorrent::SelectFiles would choose for `wanted` (an
  // empty list wants every file). The choice goes in with the torrent, so no piece of another
  // file is ever asked for; a selection made after the add reaches libtorrent later than its
  // queue may start the torrent. Writes the wanted bytes. Null also for a torrent without files.
  virtual Strong<ITorrent> AddTorrent(const nstl::wstring& torrentPath,
                                      const nstl::vector<nstl::string>& wanted,
                                      uint64_t* wantedSize) = 0;
  // Copies the last snapshot; true while it is under 2001 ms old.
  virtual bool GetStatistics(TorrentStatistics* out) = 0;
  // Replaces `out` with the peers of every torrent from the last snapshot; false when empty.
  virtual bool GetPeersInfo(nstl::vector<TorrentPeerInfo>* out) = 0;
  // From now on DispatchAlerts delivers the queued alerts (the ones queued before included).
  virtual bool StartAlertDispatch() = 0;
  // Handles every alert queued so far, firing the torrents' events on the calling thread, and
  // refreshes the statistics and peer snapshot when the last refresh is 1000 ms old. Does
  // nothing before StartAlertDispatch and when called from inside one of its own events.
  virtual void DispatchAlerts() = 0;
  // Every byte the torrents have received so far, protocol included, counted at the call: what
  // the download took of the line.
  virtual uint64_t ReceivedBytes() = 0;
  // The session-wide download limit; 0 or less removes it.
  virtual void SetRateLimit(int32_t kilobytesPerSecond) = 0;
  virtual bool IsPaused() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // Begins the orderly stop: each torrent saves its resume file and leaves the session. The
  // owner goes on calling DispatchAlerts until IsAllRemoved. No torrent is added after this.
  virtual void StopAll() = 0;
  virtual bool IsAllRemoved() = 0;

  // Fires on the thread that runs the timer service when libtorrent has queued alerts since
  // the last drain, from StartAlertDispatch on. Subscribers drain with DispatchAlerts.
  Event<> AlertsReadyEvent;

 protected:
  ~ITorrentSession() override = default;
};

class TorrentSession final : public ITorrentSession {
 public:
  // Null when `baseFolder` is not an existing folder or libtorrent refuses the settings.
  // `uploadLimit` (bytes per second, 0 or less for none) is given to every added torrent.
  static Strong<ITorrentSession> Create(const TorrentSessionSettings& settings,
                                        const nstl::wstring& baseFolder, int32_t uploadLimit);

  Strong<ITorrent> AddTorrent(const nstl::wstring& torrentPath,
                              const nstl::wstring& savePath) override;
  Strong<ITorrent> AddTorrent(const nstl::wstring& torrentPath) override;
  Strong<ITorrent> AddTorrent(const nstl::wstring& torrentPath,
                              const nstl::vector<nstl::string>& wanted,
                              uint64_t* wantedSize) override;
  bool GetStatistics(TorrentStatistics* out) override;
  bool GetPeersInfo(nstl::vector<TorrentPeerInfo>* out) override;
  bool StartAlertDispatch() override;
  void DispatchAlerts() override;
  uint64_t ReceivedBytes() override;
  void SetRateLimit(int32_t kilobytesPerSecond) override;
  bool IsPaused() override;
  void Pause() override;
  void Resume() override;
  void StopAll() override;
  bool IsAllRemoved() override;

  // The TCP port libtorrent listens on; 0 when it listens nowhere.
  uint16_t ListenPort() const;

  // The peers of one of this session's torrents from the last snapshot; false when none.
  bool GetPeersOf(const ITorrent* torrent, nstl::vector<TorrentPeerInfo>* out) const;

  struct Core;

 private:
  explicit TorrentSession(std::unique_ptr<Core> core);
  ~TorrentSession() override;

  // libtorrent has alerts for us: on the user-interface thread.
  void OnAlertsWaiting();

  Strong<ITorrent> Add(const nstl::wstring& torrentPath, const nstl::wstring* savePath,
                       const nstl::vector<nstl::string>* wanted);

  std::unique_ptr<Core> core_;
};

// The host part of a web-seed URL: after the first "://" (else after the first ":\\", else
// from the start) up to the first '/' or '\' after that. A port stays in it.
nstl::string WebSeedHost(const nstl::string& url);
