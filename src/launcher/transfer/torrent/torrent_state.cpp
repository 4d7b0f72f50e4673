/*
 * Records the last state the torrent delivered, collects every peer seen during the download keyed
 * by address, and when the torrent finishes appends a per-peer report to "torrents.log" before
 * firing the owner's finished event.
 */
#include "launcher/transfer/torrent/torrent_state.h"

#include "basic/log_stream.h"
#include "nstl/vector.h"

TorrentState::TorrentState(ITorrent* torrent, Event<int32_t>* stateEvent, Event<>* finishedEvent)
    : torrent_(torrent), stateEvent_(stateEvent), finishedEvent_(finishedEvent) {}

bool TorrentState::SetState(int32_t state) {
  // lastState_ stays -1 until the first call, and it is stored before firing so that a subscriber
  // reading GetLastState sees the new value.
  lastState_ = state;
  if (stateEvent_) stateEvent_->Fire(state);
  return true;
}

bool TorrentState::UpdatePeers() {
  nstl::vector<TorrentPeerInfo> current;
  // With no torrent or a failed query, peers_ stays as it was and the call returns false.
  if (!torrent_ || !torrent_->GetPeersInfo(&current)) return false;
  for (const TorrentPeerInfo& peer : current) {
    // emplace keeps an existing entry, so a returning peer keeps the id and rates from its first
    // sighting and only its byte totals follow.
    auto [it, inserted] = peers_.emplace(peer.address, peer);
    if (!inserted) {
      it->second.downloaded = peer.downloaded;
      it->second.uploaded = peer.uploaded;
    }
  }
  return true;
}

bool TorrentState::WriteTorrentsLog() {
  if (LogStream* log = LogStream::Open("torrents.log")) {
    nstl::wstring name = torrent_ ? torrent_->GetTorrentPath() : nstl::wstring();
    // Only the file name is logged: "a/b/c.torrent" gives "c.torrent".
    size_t cut = name.find_last_of(L"/\\");
    if (cut != nstl::wstring::npos) name = name.substr(cut + 1);
    log->Write(L"Torrent ");
    log->Write(name);
    log->Write(L" finished");
    log->EndLine();
    log->Write(L"Statistics:");
    log->EndLine();
    for (const auto& [address, peer] : peers_) {
      log->Write(L"ip: ");
      log->Write(address);
      log->Write(L", id:");
      log->Write(peer.peerId);
      log->Printf(", dl: %u, up: %u", peer.downloaded, peer.uploaded);
      log->EndLine();
    }
  }
  // This fires even when the log cannot be opened, so the owner always hears of the finish.
  if (finishedEvent_) finishedEvent_->Fire();
  return true;
}
