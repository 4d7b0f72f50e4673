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
// Making one per input costs most of a second, so the process keeps one and each input gets it
// back as a new one would be: its settings applied again, no torrent in it, no alert waiting.
class QuietSession {
 public:
  QuietSession() {
    static lt::session* shared = new lt::session(Settings());
    session_ = shared;
    session_->apply_settings(Settings());
    std::vector<lt::alert*> alerts;
    session_->pop_alerts(&alerts);
    if (!session_->get_torrents().empty()) FuzzSupport::Fail("a torrent outlived its input");
  }
  lt::session& Get() { return *session_; }

 private:
  static lt::settings_pack Settings() {
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::status);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    return pack;
  }

  lt::session* session_;
};

// Removal finishes on libtorrent's thread: the torrent's files are closed once it is done.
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
