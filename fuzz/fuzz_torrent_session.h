#pragma once
// A libtorrent session for the fuzz entry points that add torrents through the wrapper.
#include <chrono>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <vector>

#include "fuzz_support.h"

namespace FuzzSupport {

// A session that talks to nobody: no discovery, listening on the loopback address only.
inline lt::session& QuietSession() {
  static lt::session* session = [] {
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::status);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    return new lt::session(std::move(pack));
  }();
  return *session;
}

// Removal finishes on libtorrent's thread; the next input adds the same torrent again, which
// a session still holding it refuses.
inline void RemoveAndWait(lt::session& session, const lt::torrent_handle& handle) {
  session.remove_torrent(handle);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    if (std::chrono::steady_clock::now() > giveUp) FuzzSupport::Fail("torrent never removed");
    session.wait_for_alert(std::chrono::milliseconds(100));
    std::vector<lt::alert*> alerts;
    session.pop_alerts(&alerts);
    for (lt::alert* alert : alerts) {
      if (lt::alert_cast<lt::torrent_removed_alert>(alert)) return;
    }
  }
}

}  // namespace FuzzSupport
