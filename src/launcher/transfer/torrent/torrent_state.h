#pragma once
// A download step's bookkeeping around one torrent: the last state it delivered, every peer
// seen during the download, and the "torrents.log" report once the torrent has finished.
// The owner subscribes SetState to the torrent's StateChangedEvent and WriteTorrentsLog to its
// FinishedEvent, so a finished torrent is logged before the owner hears of it. Used on the
// user-interface thread only.

#include <cstdint>
#include <map>

#include "basic/event.h"
#include "basic/refcount.h"
#include "launcher/transfer/torrent/torrent.h"
#include "nstl/string.h"

class TorrentState : public RefCounter {
 public:
  // `stateEvent` and `finishedEvent` belong to the owner, which keeps them alive as long as it
  // keeps this object.
  TorrentState(ITorrent* torrent, Event<int32_t>* stateEvent, Event<>* finishedEvent);

  // Remembers the state and fires the owner's state event with it.
  bool SetState(int32_t state);
  // Merges the torrent's current peers: a new address is kept whole, a known one takes only
  // the new totals.
  bool UpdatePeers();
  // Appends the report to "torrents.log", then fires the owner's finished event.
  bool WriteTorrentsLog();

  int32_t GetLastState() const { return lastState_; }
  const std::map<nstl::wstring, TorrentPeerInfo>& GetPeers() const { return peers_; }

 protected:
  ~TorrentState() override = default;

 private:
  Strong<ITorrent> torrent_;
  Event<int32_t>* stateEvent_;
  Event<>* finishedEvent_;
  int32_t lastState_ = -1;
  std::map<nstl::wstring, TorrentPeerInfo> peers_;
};
