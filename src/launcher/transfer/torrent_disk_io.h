#pragma once
// The disk side of a torrent session: libtorrent's plain read-and-write disk I/O, with the first
// file check of each torrent held back until the torrent is started. Only the transfer folder
// includes this header.
//
// Why the hold: this disk I/O runs its jobs on libtorrent's network thread, so the check of a
// torrent that is added paused ends before its owner resumes it, and libtorrent calls web seeds
// only when a check ends on a running torrent, or else on its next whole second. Checked after
// the start, a torrent calls its web seeds at once.
//
// Threads: libtorrent makes and uses the disk I/O on its own threads; Open may be called from
// any thread while the session lives.

#include <libtorrent/info_hash.hpp>
#include <libtorrent/session_params.hpp>
#include <memory>
#include <mutex>

class TorrentDiskIo : public std::enable_shared_from_this<TorrentDiskIo> {
 public:
  TorrentDiskIo() = default;
  TorrentDiskIo(const TorrentDiskIo&) = delete;
  TorrentDiskIo& operator=(const TorrentDiskIo&) = delete;

  // For session_params::disk_io_constructor; the session keeps `self` alive.
  static lt::disk_io_constructor_type Constructor(std::shared_ptr<TorrentDiskIo> self);

  // The torrent may check its files now, and whenever it asks again later. Call it after the
  // resume of the torrent's handle: libtorrent runs the two in that order.
  void Open(const lt::info_hash_t& hashes);

  class Gated;

 private:
  std::mutex mutex_;
  lt::io_context* context_ = nullptr;  // the session's network loop, while the disk I/O lives
  Gated* disk_ = nullptr;              // used on the network thread only
};
