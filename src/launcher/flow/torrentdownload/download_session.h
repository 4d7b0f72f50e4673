#pragma once
// The torrent session of a download step. Every download step (the patches, the repair image,
// the launcher's own files) makes its session here, so all of them listen on the same ports,
// take the same mirrors as web seeds and give the same upload limit.

#include <cstdint>

#include "basic/refcount.h"
#include "launcher/transfer/torrent/torrent_session.h"
#include "nstl/string.h"

namespace TorrentsBased {

class ITorrentBasedDownloadView;

// The settings every download step's session gets: the record's listen ports, the HTTP
// mirrors of the string table as web seeds, local discovery as the variable
// "torrentLocalDiscovery" says.
TorrentSessionSettings MakeDownloadSessionSettings();
// `settings` for a download that stays on this machine (a launcher driven by a test or the
// demo): loopback only, any free port, no DHT, no discovery, no mirrors out on the network.
TorrentSessionSettings LoopbackOnly(TorrentSessionSettings settings);

// TorrentSession::Create, unless a test installed another maker.
using SessionFactory = Strong<ITorrentSession> (*)(const TorrentSessionSettings& settings,
                                                   const nstl::wstring& folder,
                                                   int32_t uploadLimit);
Strong<ITorrentSession> CreateDownloadSession(const TorrentSessionSettings& settings,
                                              const nstl::wstring& folder, int32_t uploadLimit);
// Null restores the real one; returns the previous one (null for the real one).
SessionFactory SetSessionFactory(SessionFactory factory);

// The session of one download step, working in `folder`, which is made first when missing (the
// session keeps its torrent and resume files there): the shared settings and the upload limit
// of the variable "uploadLimit". Null when none can be made; the session has logged why, and
// `view` has told the page the step's torrent error, without which it would wait on
// "Downloading" for good.
Strong<ITorrentSession> CreateStepSession(const nstl::wstring& folder,
                                          ITorrentBasedDownloadView* view);

}  // namespace TorrentsBased
