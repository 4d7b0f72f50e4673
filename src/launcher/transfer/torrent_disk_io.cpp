/*
 * Holds back libtorrent's file check of each torrent until the owner calls Open with that
 * torrent's hashes, and passes every other disk request straight to libtorrent's POSIX disk I/O.
 * Constructor returns the factory libtorrent calls to build its disk I/O, and that factory records
 * the Gated object and its io_context in the shared TorrentDiskIo under the mutex. Open can be
 * called from any thread: it posts to that io_context, where Gated::Open releases the held checks.
 * Open does nothing until the disk I/O exists, and Gated's destructor clears both recorded
 * pointers.
 */
#include "launcher/transfer/torrent_disk_io.h"

#include <boost/asio/post.hpp>
#include <functional>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/aux_/vector.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Everything goes to the inner disk I/O as it comes, except a check of a torrent that has not
// been opened: that waits here until Open, or is dropped when the torrent stops first.
class TorrentDiskIo::Gated final : public lt::disk_interface {
 public:
  Gated(std::shared_ptr<TorrentDiskIo> owner, std::unique_ptr<lt::disk_interface> inner)
      : owner_(std::move(owner)), inner_(std::move(inner)) {}
  // The owner's pointers are cleared under the same lock that Open reads them with, so a task
  // posted after this finds no disk and returns. owner_ is still alive here because this object
  // holds a strong reference to it.
  ~Gated() override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    owner_->context_ = nullptr;
    owner_->disk_ = nullptr;
  }

  // Runs on the network thread. The hash stays in opened_ for good, so checks asked for later go
  // straight through. Each storage with this hash that has a held check gets it replayed now, and
  // submit_jobs follows, as the disk interface expects after queuing async jobs.
  void Open(const lt::sha1_hash& hash) {
    opened_.insert(hash);
    for (auto& [index, storage] : storages_) {
      if (storage.hash != hash || !storage.held) continue;
      Check check = std::move(*storage.held);
      storage.held.reset();
      inner_->async_check_files(index, check.resume, std::move(check.links),
                                std::move(check.handler));
      inner_->submit_jobs();
    }
  }

  // The returned holder carries the inner storage's own index, so every forwarded call can pass
  // its index through unchanged. When libtorrent lets go of the holder, remove_torrent runs here,
  // and erasing the entry drops the inner holder. A failed inner new_torrent yields an empty
  // holder.
  lt::storage_holder new_torrent(const lt::storage_params& params,
                                 const std::shared_ptr<void>& torrent) override {
    lt::storage_holder inner = inner_->new_torrent(params, torrent);
    if (!inner) return {};
    lt::storage_index_t index = inner;
    storages_[index] = Storage{std::move(inner), params.info_hash, std::nullopt};
    return lt::storage_holder(index, *this);
  }
  void remove_torrent(lt::storage_index_t index) override {
    // The inner holder removes the torrent from the inner disk I/O.
    storages_.erase(index);
  }

  // A check is held only for a storage known here whose hash has not been opened; an unknown index
  // goes straight on.
  void async_check_files(
      lt::storage_index_t index, const lt::add_torrent_params* resume,
      lt::aux::vector<std::string, lt::file_index_t> links,
      std::function<void(lt::status_t, const lt::storage_error&)> handler) override {
    auto it = storages_.find(index);
    if (it != storages_.end() && opened_.count(it->second.hash) == 0) {
      // The torrent keeps `resume` until its check has answered.
      it->second.held = Check{resume, std::move(links), std::move(handler)};
      return;
    }
    inner_->async_check_files(index, resume, std::move(links), std::move(handler));
  }
  void async_stop_torrent(lt::storage_index_t index, std::function<void()> handler) override {
    // A torrent that stops unchecked is never checked: its answer would find it gone.
    Drop(index);
    inner_->async_stop_torrent(index, std::move(handler));
  }
  void abort(bool wait) override {
    // Held checks are dropped along with their handlers, which are never answered, before the
    // inner disk I/O aborts.
    for (auto& [index, storage] : storages_) storage.held.reset();
    inner_->abort(wait);
  }

  // From here on each call forwards to the inner disk I/O with the same storage index and
  // arguments.
  void async_read(lt::storage_index_t storage, const lt::peer_request& request,
                  std::function<void(lt::disk_buffer_holder, const lt::storage_error&)> handler,
                  lt::disk_job_flags_t flags) override {
    inner_->async_read(storage, request, std::move(handler), flags);
  }
  bool async_write(lt::storage_index_t storage, const lt::peer_request& request, const char* buffer,
                   std::shared_ptr<lt::disk_observer> observer,
                   std::function<void(const lt::storage_error&)> handler,
                   lt::disk_job_flags_t flags) override {
    return inner_->async_write(storage, request, buffer, std::move(observer), std::move(handler),
                               flags);
  }
  void async_hash(
      lt::storage_index_t storage, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
      lt::disk_job_flags_t flags,
      std::function<void(lt::piece_index_t, const lt::sha1_hash&, const lt::storage_error&)>
          handler) override {
    inner_->async_hash(storage, piece, v2, flags, std::move(handler));
  }
  void async_hash2(
      lt::storage_index_t storage, lt::piece_index_t piece, int offset, lt::disk_job_flags_t flags,
      std::function<void(lt::piece_index_t, const lt::sha256_hash&, const lt::storage_error&)>
          handler) override {
    inner_->async_hash2(storage, piece, offset, flags, std::move(handler));
  }
  void async_move_storage(
      lt::storage_index_t storage, std::string path, lt::move_flags_t flags,
      std::function<void(lt::status_t, const std::string&, const lt::storage_error&)> handler)
      override {
    inner_->async_move_storage(storage, std::move(path), flags, std::move(handler));
  }
  void async_release_files(lt::storage_index_t storage, std::function<void()> handler) override {
    inner_->async_release_files(storage, std::move(handler));
  }
  void async_rename_file(
      lt::storage_index_t storage, lt::file_index_t index, std::string name,
      std::function<void(const std::string&, lt::file_index_t, const lt::storage_error&)> handler)
      override {
    inner_->async_rename_file(storage, index, std::move(name), std::move(handler));
  }
  void async_delete_files(lt::storage_index_t storage, lt::remove_flags_t options,
                          std::function<void(const lt::storage_error&)> handler) override {
    inner_->async_delete_files(storage, options, std::move(handler));
  }
  void async_set_file_priority(
      lt::storage_index_t storage, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
      std::function<void(const lt::storage_error&,
                         lt::aux::vector<lt::download_priority_t, lt::file_index_t>)>
          handler) override {
    inner_->async_set_file_priority(storage, std::move(prio), std::move(handler));
  }
  void async_clear_piece(lt::storage_index_t storage, lt::piece_index_t index,
                         std::function<void(lt::piece_index_t)> handler) override {
    inner_->async_clear_piece(storage, index, std::move(handler));
  }
  void update_stats_counters(lt::counters& counters) const override {
    inner_->update_stats_counters(counters);
  }
  std::vector<lt::open_file_state> get_status(lt::storage_index_t storage) const override {
    return inner_->get_status(storage);
  }
  void submit_jobs() override { inner_->submit_jobs(); }
  void settings_updated() override { inner_->settings_updated(); }

 private:
  // A check as libtorrent asked for it, kept so that Open can replay it with the same arguments.
  struct Check {
    const lt::add_torrent_params* resume;
    lt::aux::vector<std::string, lt::file_index_t> links;
    std::function<void(lt::status_t, const lt::storage_error&)> handler;
  };
  // One entry per storage index. The inner holder keeps the storage alive in the inner disk I/O,
  // the hash is the name Open matches against, and held is set only while a check waits.
  struct Storage {
    lt::storage_holder inner;
    lt::sha1_hash hash;
    std::optional<Check> held;
  };

  // Only the held check goes; the storage entry itself stays until remove_torrent.
  void Drop(lt::storage_index_t index) {
    auto it = storages_.find(index);
    if (it != storages_.end()) it->second.held.reset();
  }

  // Members are destroyed in reverse order: opened_ and storages_ first, then inner_, then owner_.
  std::shared_ptr<TorrentDiskIo> owner_;
  // Declared before the storages: their inner holders remove themselves from it.
  std::unique_ptr<lt::disk_interface> inner_;
  std::map<lt::storage_index_t, Storage> storages_;
  // Hashes opened so far. They are never erased, so a torrent added again with an opened hash is
  // not held.
  std::set<lt::sha1_hash> opened_;
};

// Each disk I/O that libtorrent builds is wrapped in Gated and recorded here, and a later build
// replaces the recorded pointers. The lambda and each Gated both hold self, so this object
// outlives every disk I/O it records.
lt::disk_io_constructor_type TorrentDiskIo::Constructor(std::shared_ptr<TorrentDiskIo> self) {
  return [self](lt::io_context& context, const lt::settings_interface& settings,
                lt::counters& counters) -> std::unique_ptr<lt::disk_interface> {
    auto disk =
        std::make_unique<Gated>(self, lt::posix_disk_io_constructor(context, settings, counters));
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->context_ = &context;
    self->disk_ = disk.get();
    return disk;
  };
}

void TorrentDiskIo::Open(const lt::info_hash_t& hashes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Before libtorrent has built the disk I/O, or after it is gone, context_ is null and the call
  // returns without remembering the open.
  if (!context_) return;
  // libtorrent names a storage by the torrent's v1 hash, or by its v2 hash cut to 20 bytes when
  // it has one.
  std::vector<lt::sha1_hash> names;
  if (hashes.has_v1()) names.push_back(hashes.v1);
  if (hashes.has_v2()) names.emplace_back(hashes.v2.data());
  // The names are copied into the task, and self keeps this object alive until the task runs. For
  // example, a torrent with both hashes yields two names, and a storage named by either one has
  // its check released.
  boost::asio::post(*context_, [self = shared_from_this(), names] {
    // On the network thread, where the disk I/O is used and destroyed.
    Gated* disk = nullptr;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      disk = self->disk_;
    }
    // The pointer is used after the lock is released. This is sound because the disk I/O is
    // destroyed on this same thread, so its destructor cannot run while the task does.
    if (!disk) return;
    for (const lt::sha1_hash& name : names) disk->Open(name);
  });
}
