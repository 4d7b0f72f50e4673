#pragma once
// The disk side of a torrent session. Of the program only the torrent session includes this
// header.
//
// Block writes, reads and piece hashes run on a few threads of the disk I/O's own, not on
// libtorrent's network thread, which is left to the sockets: each torrent has one strand for
// its file reads and writes and three for its piece hashes, so a download writes and hashes side
// by side and a torrent's long check or slow disk holds up no other torrent. Files stay open
// between blocks. A piece whose blocks arrive in order is hashed from the blocks as they come
// in, so it is never read back; any other piece is read back when its hash is asked for. A
// piece passes only with every byte of it in its files: its hash is answered after its writes,
// fails when one of them failed, and fails when a file ends before the piece does.
// Results reach libtorrent on its network thread; everything a torrent has queued is done
// before its storage is stopped, released, checked, moved or removed.
//
// The rarer work goes to libtorrent's plain read-and-write disk I/O inside: the check of the
// files against resume data, moves, renames, deletions, priority changes, and every piece that
// touches a file the torrent does not want (its data lies in libtorrent's part file).
//
// The first file check of each torrent waits until the torrent is started: libtorrent calls
// web seeds only when a check ends on a running torrent, or else on its next whole second, so
// a check that ended while the torrent was still paused would delay the first web seed.
//
// Threads: libtorrent makes and uses the disk I/O on its own threads; Open and IsOpen may be
// called from any thread while the session lives.

#include <libtorrent/info_hash.hpp>
#include <libtorrent/session_params.hpp>
#include <memory>
#include <mutex>
#include <set>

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
  // Whether Open was called for the torrent. Until then its first check is held back, and
  // the resume data libtorrent gives for it carries none of its pieces.
  bool IsOpen(const lt::info_hash_t& hashes) const;

  class Engine;

 private:
  mutable std::mutex mutex_;
  lt::io_context* context_ = nullptr;  // the session's network loop, while the disk I/O lives
  Engine* disk_ = nullptr;             // used on the network thread only
  std::set<lt::sha1_hash> opened_;
};
