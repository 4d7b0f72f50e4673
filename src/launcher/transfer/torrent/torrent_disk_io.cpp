#include "launcher/transfer/torrent/torrent_disk_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/aux_/vector.hpp>
#include <libtorrent/disk_buffer_holder.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/disk_observer.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/storage_defs.hpp>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "launcher/transfer/torrent/disk_strands.h"

namespace {

constexpr int kBlock = lt::default_block_size;
// Files a torrent keeps open at once; the least recently used one is closed for another.
constexpr size_t kOpenFilesPerTorrent = 32;
// The least bytes queued for writing before the network thread waits for room.
constexpr int64_t kMinHardLimit = 16 << 20;
// Hash strands per torrent.
constexpr size_t kHashLanes = 3;
// Free blocks kept for reuse; more are given back to the system.
constexpr size_t kSpareBlocks = 256;
// Bytes of a torrent's recent writes that stay in the system's cache (see WriteBehind).
constexpr int64_t kCachedWrites = 64 << 20;
// Written bytes gathered before they are handed to the disk together.
constexpr int64_t kWriteBackAfter = 4 << 20;

// One block's bytes. A block written in order is used by its write and by its piece's hash,
// whichever ends last gives it back.
struct Block {
  char data[kBlock];  // first: a read buffer handed to libtorrent is found again by its address
  std::atomic<int> users{0};
  int length = 0;
  bool queued = false;  // counts towards the write queue that holds the peers back
};
static_assert(std::is_standard_layout_v<Block>, "a block is found from its data");

class BlockPool {
 public:
  BlockPool() = default;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() {
    for (Block* block : spare_) delete block;
  }
  Block* Get() {
    Block* block = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!spare_.empty()) {
        block = spare_.back();
        spare_.pop_back();
      }
    }
    if (!block) block = new Block;
    block->users = 1;
    block->length = 0;
    block->queued = false;
    return block;
  }
  void Put(Block* block) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (spare_.size() < kSpareBlocks) {
        spare_.push_back(block);
        return;
      }
    }
    delete block;
  }

 private:
  std::mutex mutex_;
  std::vector<Block*> spare_;
};

lt::storage_error SystemError(int code, lt::file_index_t file, lt::operation_t operation) {
  return lt::storage_error(lt::error_code(code, boost::system::generic_category()), file,
                           operation);
}

// Calls `each(file, offsetInFile, offsetInRange, size)` for the parts of the torrent's bytes
// from `offset` of `piece` on, `length` long, that lie in each file, in order; stops at the
// first false and answers it.
template <class Each>
bool ForEachSlice(const lt::file_storage& files, lt::piece_index_t piece, int offset, int length,
                  Each&& each) {
  int64_t at = int64_t(static_cast<int>(piece)) * files.piece_length() + offset;
  const lt::file_index_t end(files.num_files());
  int done = 0;
  for (lt::file_index_t file = files.file_index_at_offset(at); done < length && file < end;
       ++file) {
    const int64_t inFile = at - files.file_offset(file);
    const int64_t size = files.file_size(file);
    if (inFile < 0 || inFile >= size) continue;  // an empty file
    const int n = int(std::min<int64_t>(length - done, size - inFile));
    if (!each(file, inFile, done, n)) return false;
    done += n;
    at += n;
  }
  return true;
}

// A download passes through the system's cache instead of filling it. Written bytes are
// handed to the disk a few megabytes later, and once a torrent has written kCachedWrites
// more, their pages are dropped after the disk has them. Gigabytes of a game then neither
// push the player's programs out of memory nor pile up as writes the system must do all at
// once; a download waits only for a disk slower than its line. Pieces hashed later read
// their bytes back from the disk. Used by one strand at a time, as its OpenFiles.
class WriteBehind {
 public:
  void Wrote(int fd, int64_t at, int64_t length) {
    if (length <= 0) return;
    Range* last = ranges_.empty() ? nullptr : &ranges_.back();
    if (last && !last->sent && last->fd == fd && last->at + last->length == at) {
      last->length += length;
    } else {
      ranges_.push_back(Range{fd, at, length});
    }
    cached_ += length;
    unsent_ += length;
    if (unsent_ >= kWriteBackAfter) SendAll();
    while (cached_ > kCachedWrites && ranges_.front().sent) {
      Drop(ranges_.front(), true);
      cached_ -= ranges_.front().length;
      ranges_.pop_front();
    }
  }

  // Before `fd` is closed: its pages go now, but only those the disk already has.
  void Forget(int fd) {
    for (auto it = ranges_.begin(); it != ranges_.end();) {
      if (it->fd != fd) {
        ++it;
        continue;
      }
      if (!it->sent) unsent_ -= it->length;
      Drop(*it, false);
      cached_ -= it->length;
      it = ranges_.erase(it);
    }
  }

 private:
  struct Range {
    int fd;
    int64_t at;
    int64_t length;
    bool sent = false;
  };

  void SendAll() {
    for (auto it = ranges_.rbegin(); it != ranges_.rend() && !it->sent; ++it) {
      sync_file_range(it->fd, it->at, it->length, SYNC_FILE_RANGE_WRITE);
      it->sent = true;
    }
    unsent_ = 0;
  }

  // With `wait`, once the disk has written the range; pages it has not are kept anyway. When
  // the disk fails to write them they stay too: until the system needs the memory, reads get
  // the bytes that were downloaded, as they would without this.
  static void Drop(const Range& range, bool wait) {
    if (wait && sync_file_range(range.fd, range.at, range.length,
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                    SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
      return;
    }
    posix_fadvise(range.fd, range.at, range.length, POSIX_FADV_DONTNEED);
  }

  std::deque<Range> ranges_;
  int64_t cached_ = 0;  // bytes in `ranges_`
  int64_t unsent_ = 0;  // of them, not yet handed to the disk
};

// The files of one torrent open for reading or for reading and writing. Used by one strand
// at a time.
class OpenFiles {
 public:
  OpenFiles() = default;
  OpenFiles(const OpenFiles&) = delete;
  OpenFiles& operator=(const OpenFiles&) = delete;
  ~OpenFiles() { CloseAll(); }

  // The descriptor of `file` at `path`; with `write` it may be written and is made (with its
  // folders) when missing. -1 with `error` set when it cannot be opened.
  int Get(lt::file_index_t file, bool write, const std::string& path, lt::storage_error* error) {
    ++clock_;
    for (Entry& entry : entries_) {
      if (entry.file != file) continue;
      if (write && !entry.writable) {
        Close(entry.fd);
        entry = entries_.back();
        entries_.pop_back();
        break;
      }
      entry.used = clock_;
      return entry.fd;
    }
    int fd = write ? open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)
                   : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && write && errno == ENOENT) {
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
      if (ec) {
        *error = SystemError(ec.value(), file, lt::operation_t::mkdir);
        return -1;
      }
      fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
      *error = SystemError(errno, file, lt::operation_t::file_open);
      return -1;
    }
    if (entries_.size() >= kOpenFilesPerTorrent) {
      auto oldest =
          std::min_element(entries_.begin(), entries_.end(),
                           [](const Entry& a, const Entry& b) { return a.used < b.used; });
      Close(oldest->fd);
      *oldest = entries_.back();
      entries_.pop_back();
    }
    entries_.push_back(Entry{file, fd, write, clock_});
    return fd;
  }

  void CloseAll() {
    for (const Entry& entry : entries_) Close(entry.fd);
    entries_.clear();
  }

  void Wrote(int fd, int64_t at, int64_t length) { behind_.Wrote(fd, at, length); }

 private:
  void Close(int fd) {
    behind_.Forget(fd);
    close(fd);
  }

  struct Entry {
    lt::file_index_t file;
    int fd;
    bool writable;
    uint64_t used;
  };
  std::vector<Entry> entries_;
  uint64_t clock_ = 0;
  WriteBehind behind_;
};

// How a short read ends: an error for a peer's request; for a hash, the piece is not all on
// disk and fails (it is fetched again, as a check expects). Never zeros in place of the
// missing bytes: a file cut short before bytes that happen to be zeros (a zip's last bytes
// are) would then pass its hash while those bytes were never written.
enum class Short { kError, kMissing };

// The torrent's state as the network thread sees it while blocks of a piece come in.
struct InOrder {
  int next = 0;         // the blocks below have gone to the piece's running hash
  bool broken = false;  // something below `next` was written again: read it all back
};

// A piece's running hash, on its torrent's hash strand.
struct PieceHash {
  lt::hasher sha1;
  int done = 0;
  bool broken = false;
};

class Job;

// What the disk threads hand back to the network thread; it outlives the disk I/O for the
// tasks already posted to the network loop.
struct NetworkSide {
  explicit NetworkSide(lt::io_context& c) : context(c) {}
  ~NetworkSide();
  void Deliver();

  lt::io_context& context;
  std::mutex mutex;
  std::vector<Job*> done;
  bool delivering = false;           // a task to deliver `done` is posted and has not taken it yet
  std::atomic<int64_t> queued{0};    // bytes of writes not yet written
  std::atomic<bool> waiting{false};  // peers wait for the write queue to shrink
  // The network thread waits for room (see Engine::async_write).
  std::mutex roomMutex;
  std::condition_variable room;
  std::atomic<bool> full{false};
  std::vector<std::shared_ptr<lt::disk_observer>> observers;  // network thread only
};

}  // namespace

class TorrentDiskIo::Engine final : public lt::disk_interface,
                                    public lt::buffer_allocator_interface {
 public:
  struct Check {
    const lt::add_torrent_params* resume;
    lt::aux::vector<std::string, lt::file_index_t> links;
    std::function<void(lt::status_t, const lt::storage_error&)> handler;
  };

  struct Storage {
    lt::storage_holder inner;
    lt::sha1_hash name;
    std::optional<Check> held;
    std::shared_ptr<void> torrent;  // keeps the file lists alive
    const lt::file_storage* files = nullptr;
    const lt::file_storage* names = nullptr;  // the files' names, renamed or not
    std::string savePath;
    bool inOrderHashes = false;     // version 1 only: pieces hashed as their blocks come
    bool innerOnly = false;         // moved or renamed: libtorrent's own disk I/O knows where
    std::vector<bool> unwanted;     // files ever unwanted: their data lies in the part file
    std::vector<bool> innerPieces;  // pieces that touch them
    std::unordered_map<int, InOrder> inOrder;  // network thread
    DiskStrand io;
    OpenFiles open;  // io strand
    // Pieces a write of which failed since their last hash or clear: a hash from the blocks
    // as they came would pass bytes that are not in the files. io strand only.
    std::unordered_set<int> unwritten;
    // A piece's hash runs on the lane of its number, so that the pieces in flight are hashed
    // side by side.
    struct Lane {
      DiskStrand strand;
      std::unordered_map<int, PieceHash> hashes;  // this lane's strand only
    };
    std::array<Lane, kHashLanes> lanes;
    Lane& LaneOf(lt::piece_index_t piece) {
      return lanes[size_t(static_cast<int>(piece)) % kHashLanes];
    }
  };

  Engine(std::shared_ptr<TorrentDiskIo> owner, lt::io_context& context,
         const lt::settings_interface& settings, std::unique_ptr<lt::disk_interface> inner)
      : owner_(std::move(owner)),
        settings_(settings),
        side_(std::make_shared<NetworkSide>(context)),
        strands_(Threads(), [this] { PostAnswers(); }),
        inner_(std::move(inner)) {
    ReadSettings();
  }
  ~Engine() override;

  void Open(const lt::sha1_hash& hash) {
    opened_.insert(hash);
    for (auto& [index, storage] : storages_) {
      if (storage->name != hash || !storage->held) continue;
      Check check = std::move(*storage->held);
      storage->held.reset();
      CheckFiles(index, *storage, check.resume, std::move(check.links), std::move(check.handler));
    }
  }

  // ---- the disk threads' side ----

  // A job's answer waits for the end of its strand's batch (PostAnswers).
  void Finish(Job* job) {
    std::lock_guard<std::mutex> lock(side_->mutex);
    side_->done.push_back(job);
  }

  // After each batch of a strand: the answers so far go to the network thread in one task. A
  // task per answer woke the network thread for every block written, which cost more than
  // the writes.
  void PostAnswers() {
    {
      std::lock_guard<std::mutex> lock(side_->mutex);
      if (side_->done.empty() || side_->delivering) return;
      side_->delivering = true;
    }
    boost::asio::post(side_->context, [side = side_] { side->Deliver(); });
  }

  void Release(Block* block) {
    if (--block->users != 0) return;
    if (block->queued) {
      int64_t left = side_->queued -= block->length;
      if (left <= lowWater_ && side_->waiting.exchange(false)) PostObservers();
      if (left <= hardLimit_ / 2 && side_->full) {
        std::lock_guard<std::mutex> lock(side_->roomMutex);
        side_->room.notify_all();
      }
    }
    blocks_.Put(block);
  }

  Block* NewBlock() { return blocks_.Get(); }

  void Post(DiskStrand* strand, DiskJob* job, bool wake) { strands_.Post(strand, job, wake); }

  // The torrent's bytes into `out`. A short read is an error (end of file), or with
  // Short::kMissing it sets `*missing` and the read ends there.
  static bool Read(Storage& storage, lt::piece_index_t piece, int offset, char* out, int length,
                   Short shortRead, lt::storage_error* error, bool* missing = nullptr) {
    return ForEachSlice(*storage.files, piece, offset, length,
                        [&](lt::file_index_t file, int64_t at, int into, int size) {
                          char* to = out + into;
                          if (storage.files->pad_file_at(file)) {
                            std::memset(to, 0, size_t(size));
                            return true;
                          }
                          int fd = storage.open.Get(
                              file, false, storage.names->file_path(file, storage.savePath), error);
                          if (fd < 0) return false;
                          int got = 0;
                          while (got < size) {
                            ssize_t n = pread(fd, to + got, size_t(size - got), at + got);
                            if (n < 0 && errno == EINTR) continue;
                            if (n < 0) {
                              *error = SystemError(errno, file, lt::operation_t::file_read);
                              return false;
                            }
                            if (n == 0) break;
                            got += int(n);
                          }
                          if (got == size) return true;
                          if (shortRead == Short::kMissing) {
                            *missing = true;
                            return false;
                          }
                          *error = lt::storage_error(boost::asio::error::eof, file,
                                                     lt::operation_t::file_read);
                          return false;
                        });
  }

  static bool Write(Storage& storage, lt::piece_index_t piece, int offset, const char* data,
                    int length, lt::storage_error* error) {
    return ForEachSlice(*storage.files, piece, offset, length,
                        [&](lt::file_index_t file, int64_t at, int from, int size) {
                          if (storage.files->pad_file_at(file)) return true;
                          int fd = storage.open.Get(
                              file, true, storage.names->file_path(file, storage.savePath), error);
                          if (fd < 0) return false;
                          iovec part = {const_cast<char*>(data + from), size_t(size)};
                          if (int code = WriteAll(fd, &part, 1, at)) {
                            *error = SystemError(code, file, lt::operation_t::file_write);
                            return false;
                          }
                          storage.open.Wrote(fd, at, size);
                          return true;
                        });
  }

  // Writes every byte of `parts` at `at`, going on after short writes (the parts are advanced
  // past what was written). 0, or the error: a call that writes nothing counts as a full disk.
  static int WriteAll(int fd, iovec* parts, int count, off_t at) {
    while (count > 0) {
      ssize_t n = pwritev(fd, parts, count, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : ENOSPC;
      at += n;
      size_t put = size_t(n);
      for (; count > 0 && put >= parts->iov_len; --count, ++parts) put -= parts->iov_len;
      if (count > 0 && put > 0) {
        parts->iov_base = static_cast<char*>(parts->iov_base) + put;
        parts->iov_len -= put;
      }
    }
    return 0;
  }

  // ---- disk_interface ----

  lt::storage_holder new_torrent(const lt::storage_params& params,
                                 const std::shared_ptr<void>& torrent) override {
    lt::storage_holder inner = inner_->new_torrent(params, torrent);
    if (!inner) return {};
    lt::storage_index_t index = inner;
    auto storage = std::make_unique<Storage>();
    storage->inner = std::move(inner);
    storage->name = params.info_hash;
    storage->torrent = torrent;
    storage->files = &params.files;
    storage->names = params.mapped_files ? params.mapped_files : &params.files;
    storage->savePath = params.path;
    storage->inOrderHashes = !params.files.v2();
    storage->unwanted.assign(size_t(params.files.num_files()), false);
    for (lt::file_index_t i(0); i < params.priorities.end_index(); ++i) {
      if (params.priorities[i] == lt::dont_download) storage->unwanted[size_t(int(i))] = true;
    }
    MarkInnerPieces(*storage);
    storages_[index] = std::move(storage);
    return lt::storage_holder(index, *this);
  }

  void remove_torrent(lt::storage_index_t index) override {
    auto it = storages_.find(index);
    if (it == storages_.end()) return;
    Drain(*it->second);
    // The inner holder removes the torrent from the inner disk I/O.
    storages_.erase(it);
  }

  void async_check_files(
      lt::storage_index_t index, const lt::add_torrent_params* resume,
      lt::aux::vector<std::string, lt::file_index_t> links,
      std::function<void(lt::status_t, const lt::storage_error&)> handler) override {
    Storage* storage = Find(index);
    if (storage && opened_.count(storage->name) == 0) {
      // The torrent keeps `resume` until its check has answered.
      storage->held = Check{resume, std::move(links), std::move(handler)};
      return;
    }
    if (!storage) {
      inner_->async_check_files(index, resume, std::move(links), std::move(handler));
      return;
    }
    CheckFiles(index, *storage, resume, std::move(links), std::move(handler));
  }

  void async_stop_torrent(lt::storage_index_t index, std::function<void()> handler) override {
    if (Storage* storage = Find(index)) {
      // A torrent that stops unchecked is never checked: its answer would find it gone.
      storage->held.reset();
      Drain(*storage);
      storage->open.CloseAll();
    }
    inner_->async_stop_torrent(index, std::move(handler));
  }

  void abort(bool wait) override {
    for (auto& [index, storage] : storages_) storage->held.reset();
    if (wait) strands_.Stop();
    inner_->abort(wait);
  }

  void async_read(lt::storage_index_t index, const lt::peer_request& request,
                  std::function<void(lt::disk_buffer_holder, const lt::storage_error&)> handler,
                  lt::disk_job_flags_t flags) override;
  bool async_write(lt::storage_index_t index, const lt::peer_request& request, const char* buffer,
                   std::shared_ptr<lt::disk_observer> observer,
                   std::function<void(const lt::storage_error&)> handler,
                   lt::disk_job_flags_t flags) override;
  void async_hash(
      lt::storage_index_t index, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
      lt::disk_job_flags_t flags,
      std::function<void(lt::piece_index_t, const lt::sha1_hash&, const lt::storage_error&)>
          handler) override;
  void async_hash2(
      lt::storage_index_t index, lt::piece_index_t piece, int offset, lt::disk_job_flags_t flags,
      std::function<void(lt::piece_index_t, const lt::sha256_hash&, const lt::storage_error&)>
          handler) override;
  void async_clear_piece(lt::storage_index_t index, lt::piece_index_t piece,
                         std::function<void(lt::piece_index_t)> handler) override;

  void async_move_storage(
      lt::storage_index_t index, std::string path, lt::move_flags_t flags,
      std::function<void(lt::status_t, const std::string&, const lt::storage_error&)> handler)
      override {
    if (Storage* storage = Find(index)) {
      Drain(*storage);
      storage->open.CloseAll();
      storage->innerOnly = true;
    }
    inner_->async_move_storage(index, std::move(path), flags, std::move(handler));
  }
  void async_release_files(lt::storage_index_t index, std::function<void()> handler) override {
    if (Storage* storage = Find(index)) {
      Drain(*storage);
      storage->open.CloseAll();
    }
    inner_->async_release_files(index, std::move(handler));
  }
  void async_rename_file(
      lt::storage_index_t index, lt::file_index_t file, std::string name,
      std::function<void(const std::string&, lt::file_index_t, const lt::storage_error&)> handler)
      override {
    if (Storage* storage = Find(index)) {
      Drain(*storage);
      storage->open.CloseAll();
      storage->innerOnly = true;
    }
    inner_->async_rename_file(index, file, std::move(name), std::move(handler));
  }
  void async_delete_files(lt::storage_index_t index, lt::remove_flags_t options,
                          std::function<void(const lt::storage_error&)> handler) override {
    if (Storage* storage = Find(index)) {
      Drain(*storage);
      storage->open.CloseAll();
    }
    inner_->async_delete_files(index, options, std::move(handler));
  }
  void async_set_file_priority(
      lt::storage_index_t index, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
      std::function<void(const lt::storage_error&,
                         lt::aux::vector<lt::download_priority_t, lt::file_index_t>)>
          handler) override {
    if (Storage* storage = Find(index)) {
      // Data of a file that becomes unwanted stays where it is, but what comes for it from
      // now on goes to the part file: libtorrent's own disk I/O takes over its pieces.
      Drain(*storage);
      bool changed = false;
      for (lt::file_index_t i(0); i < prio.end_index(); ++i) {
        size_t at = size_t(int(i));
        if (prio[i] == lt::dont_download && at < storage->unwanted.size() &&
            !storage->unwanted[at]) {
          storage->unwanted[at] = true;
          changed = true;
        }
      }
      if (changed) MarkInnerPieces(*storage);
    }
    inner_->async_set_file_priority(index, std::move(prio), std::move(handler));
  }

  void update_stats_counters(lt::counters& counters) const override {
    inner_->update_stats_counters(counters);
  }
  std::vector<lt::open_file_state> get_status(lt::storage_index_t index) const override {
    return inner_->get_status(index);
  }
  void submit_jobs() override {
    strands_.Wake();
    inner_->submit_jobs();
  }
  void settings_updated() override {
    ReadSettings();
    inner_->settings_updated();
  }

  void free_disk_buffer(char* buffer) override {
    // A read's block: its data is its first member.
    Block* block = reinterpret_cast<Block*>(buffer);
    block->users = 1;
    block->queued = false;
    Release(block);
  }

 private:
  static int Threads() {
    unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp(cores / 2, 2u, 4u));
  }

  void ReadSettings() {
    int64_t limit = settings_.get_int(lt::settings_pack::max_queued_disk_bytes);
    maxQueued_ = std::max<int64_t>(limit, int64_t{4} * kBlock);
    lowWater_ = maxQueued_ / 2;
    hardLimit_ = std::max<int64_t>(8 * maxQueued_, kMinHardLimit);
  }

  Storage* Find(lt::storage_index_t index) {
    auto it = storages_.find(index);
    return it == storages_.end() ? nullptr : it->second.get();
  }

  // Whether libtorrent's own disk I/O keeps the piece.
  static bool Inner(const Storage& storage, lt::piece_index_t piece) {
    size_t at = size_t(static_cast<int>(piece));
    return storage.innerOnly || (at < storage.innerPieces.size() && storage.innerPieces[at]);
  }

  static void MarkInnerPieces(Storage& storage) {
    const lt::file_storage& files = *storage.files;
    storage.innerPieces.assign(size_t(files.num_pieces()), false);
    const int64_t length = files.piece_length();
    for (lt::file_index_t i(0); i < lt::file_index_t(files.num_files()); ++i) {
      if (!storage.unwanted[size_t(int(i))] || files.pad_file_at(i) || files.file_size(i) == 0) {
        continue;
      }
      int64_t first = files.file_offset(i) / length;
      int64_t last = (files.file_offset(i) + files.file_size(i) - 1) / length;
      for (int64_t p = first; p <= last && size_t(p) < storage.innerPieces.size(); ++p) {
        storage.innerPieces[size_t(p)] = true;
      }
    }
  }

  // libtorrent's own disk I/O makes a file it does not find by opening it truncated. A wanted
  // file it writes to is one the io strand writes to as well, maybe at this very moment: made
  // here first (never truncated), it is only ever opened as it is, and no block the io strand
  // has written to it is lost. An error is left for libtorrent's own open to tell.
  static void CreateWantedFiles(const Storage& storage, const lt::peer_request& request) {
    ForEachSlice(*storage.files, request.piece, request.start, std::max(request.length, 0),
                 [&](lt::file_index_t file, int64_t, int, int) {
                   const size_t at = size_t(static_cast<int>(file));
                   if (storage.files->pad_file_at(file) ||
                       (at < storage.unwanted.size() && storage.unwanted[at])) {
                     return true;
                   }
                   const std::string path = storage.names->file_path(file, storage.savePath);
                   int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
                   if (fd < 0 && errno == ENOENT) {
                     std::error_code ec;
                     std::filesystem::create_directories(std::filesystem::path(path).parent_path(),
                                                         ec);
                     fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
                   }
                   if (fd >= 0) close(fd);
                   return true;
                 });
  }

  // Waits for everything the torrent has queued.
  void Drain(Storage& storage) {
    static_assert(kHashLanes == 3, "every lane is waited for");
    strands_.WaitIdle({&storage.io, &storage.lanes[0].strand, &storage.lanes[1].strand,
                       &storage.lanes[2].strand});
  }

  void CheckFiles(lt::storage_index_t index, Storage& storage, const lt::add_torrent_params* resume,
                  lt::aux::vector<std::string, lt::file_index_t> links,
                  std::function<void(lt::status_t, const lt::storage_error&)> handler) {
    Drain(storage);
    storage.open.CloseAll();
    inner_->async_check_files(index, resume, std::move(links), std::move(handler));
    inner_->submit_jobs();
  }

  // libtorrent's web seeds go on writing while the queue is full (peers stop), so past a
  // hard limit the network thread waits until the disk threads have written and hashed half
  // of what is queued: memory stays bounded when the disk or the hashes fall behind.
  void WaitForRoom() {
    strands_.Wake();
    std::unique_lock<std::mutex> lock(side_->roomMutex);
    side_->full = true;
    side_->room.wait(lock, [this] { return side_->queued <= hardLimit_ / 2; });
    side_->full = false;
  }

  void PostObservers() {
    boost::asio::post(side_->context, [side = side_] {
      std::vector<std::shared_ptr<lt::disk_observer>> observers;
      observers.swap(side->observers);
      for (const auto& observer : observers) observer->on_disk();
    });
  }

  std::shared_ptr<TorrentDiskIo> owner_;
  const lt::settings_interface& settings_;
  std::shared_ptr<NetworkSide> side_;
  BlockPool blocks_;
  DiskStrands strands_;
  int64_t maxQueued_ = 0;  // network thread
  // Settings the disk threads read too.
  std::atomic<int64_t> lowWater_{0};
  std::atomic<int64_t> hardLimit_{0};
  // Declared before the storages: their inner holders remove themselves from it.
  std::unique_ptr<lt::disk_interface> inner_;
  std::map<lt::storage_index_t, std::unique_ptr<Storage>> storages_;
  std::set<lt::sha1_hash> opened_;
};

namespace {

using Engine = TorrentDiskIo::Engine;
using Storage = TorrentDiskIo::Engine::Storage;

// A piece of work on a torrent's strand. Jobs with an answer for libtorrent end on the
// network thread (Complete), where their handlers are also destroyed.
class Job : public DiskJob {
 public:
  Job(Engine* engine, Storage* storage) : engine_(engine), storage_(storage) {}
  virtual void Complete() {}

 protected:
  Engine* engine_;
  Storage* storage_;
  lt::storage_error error_;
};

NetworkSide::~NetworkSide() {
  for (Job* job : done) delete job;
}

void NetworkSide::Deliver() {
  std::vector<Job*> jobs;
  {
    std::lock_guard<std::mutex> lock(mutex);
    jobs.swap(done);
    delivering = false;
  }
  for (Job* job : jobs) {
    job->Complete();
    delete job;
  }
}

class WriteJob final : public Job {
 public:
  // Blocks written with one call at most: a web seed's blocks come in order, and a call per
  // 16 KiB block cost the kernel more than the copying.
  static constexpr int kMaxTogether = 64;

  WriteJob(Engine* engine, Storage* storage, const lt::peer_request& request, Block* block,
           std::function<void(const lt::storage_error&)> handler)
      : Job(engine, storage), request_(request), block_(block), handler_(std::move(handler)) {}
  void Run() override {
    if (!written_) WriteWithFollowers();
    if (!written_ && !Engine::Write(*storage_, request_.piece, request_.start, block_->data,
                                    request_.length, &error_)) {
      storage_->unwritten.insert(static_cast<int>(request_.piece));
    }
    engine_->Release(block_);
    engine_->Finish(this);
  }
  void Complete() override { handler_(error_); }

 private:
  int64_t Offset() const {
    return int64_t(static_cast<int>(request_.piece)) * storage_->files->piece_length() +
           request_.start;
  }

  // This block and the writes queued right after it that continue it in the same file, in
  // one call; they are marked written. Nothing is marked when the call fails: each block is
  // then written on its own, which tells its own file and cause.
  void WriteWithFollowers() {
    const lt::file_storage& files = *storage_->files;
    const int64_t start = Offset();
    const lt::file_index_t file = files.file_index_at_offset(start);
    const int64_t fileEnd = files.file_offset(file) + files.file_size(file);
    int64_t end = start + request_.length;
    if (files.pad_file_at(file) || start < files.file_offset(file) || end > fileEnd) return;
    std::array<WriteJob*, kMaxTogether> group;
    int count = 0;
    group[count++] = this;
    for (DiskJob* next = NextInBatch(); next && count < kMaxTogether;) {
      auto* write = dynamic_cast<WriteJob*>(next);
      if (!write || write->storage_ != storage_ || write->Offset() != end ||
          end + write->request_.length > fileEnd) {
        break;
      }
      group[count++] = write;
      end += write->request_.length;
      next = write->NextInBatch();
    }
    if (count < 2) return;
    lt::storage_error error;
    const int fd = storage_->open.Get(file, true,
                                      storage_->names->file_path(file, storage_->savePath), &error);
    if (fd < 0) return;
    std::array<iovec, kMaxTogether> parts;
    for (int i = 0; i < count; ++i) {
      parts[size_t(i)] = {group[size_t(i)]->block_->data,
                          size_t(group[size_t(i)]->request_.length)};
    }
    const off_t at = off_t(start - files.file_offset(file));
    if (Engine::WriteAll(fd, parts.data(), count, at) != 0) return;
    storage_->open.Wrote(fd, at, end - start);
    for (int i = 0; i < count; ++i) group[size_t(i)]->written_ = true;
  }

  lt::peer_request request_;
  Block* block_;
  std::function<void(const lt::storage_error&)> handler_;
  bool written_ = false;  // by the call of a write queued before it
};

class ReadJob final : public Job {
 public:
  ReadJob(Engine* engine, Storage* storage, const lt::peer_request& request,
          std::function<void(lt::disk_buffer_holder, const lt::storage_error&)> handler)
      : Job(engine, storage), request_(request), handler_(std::move(handler)) {}
  ~ReadJob() override {
    if (block_) engine_->Release(block_);
  }
  void Run() override {
    block_ = engine_->NewBlock();
    Engine::Read(*storage_, request_.piece, request_.start, block_->data, request_.length,
                 Short::kError, &error_);
    engine_->Finish(this);
  }
  void Complete() override {
    if (error_) {
      handler_(lt::disk_buffer_holder(), error_);
      return;
    }
    Block* block = std::exchange(block_, nullptr);
    handler_(lt::disk_buffer_holder(*engine_, block->data, request_.length), error_);
  }

 private:
  lt::peer_request request_;
  Block* block_ = nullptr;
  std::function<void(lt::disk_buffer_holder, const lt::storage_error&)> handler_;
};

using HashHandler =
    std::function<void(lt::piece_index_t, const lt::sha1_hash&, const lt::storage_error&)>;

// A block into its piece's running hash, on the hash strand.
class FeedJob final : public Job {
 public:
  FeedJob(Engine* engine, Storage* storage, lt::piece_index_t piece, int offset, Block* block,
          bool restart)
      : Job(engine, storage), piece_(piece), offset_(offset), block_(block), restart_(restart) {}
  void Run() override {
    PieceHash& hash = storage_->LaneOf(piece_).hashes[static_cast<int>(piece_)];
    if (restart_) hash = PieceHash();
    if (offset_ == hash.done) {
      hash.sha1.update(block_->data, block_->length);
      hash.done += block_->length;
    } else {
      hash.broken = true;
    }
    engine_->Release(block_);
    delete this;
  }

 private:
  lt::piece_index_t piece_;
  int offset_;
  Block* block_;
  bool restart_;
};

// The piece's hash from its running hash, on the hash strand. With `thenWrites` it goes on
// to the io strand and answers after the writes queued there before the hash was asked for:
// a piece hashed from its blocks as they came is told as good only once they are all in the
// files.
class FinishHashJob final : public Job {
 public:
  FinishHashJob(Engine* engine, Storage* storage, lt::piece_index_t piece, HashHandler handler,
                bool thenWrites, bool missing = false, const lt::storage_error& error = {})
      : Job(engine, storage),
        piece_(piece),
        handler_(std::move(handler)),
        thenWrites_(thenWrites),
        missing_(missing) {
    error_ = error;
  }
  void Run() override {
    if (hashed_) {
      if (storage_->unwritten.erase(static_cast<int>(piece_)) > 0) result_ = lt::sha1_hash();
      engine_->Finish(this);
      return;
    }
    hashed_ = true;
    auto& hashes = storage_->LaneOf(piece_).hashes;
    auto it = hashes.find(static_cast<int>(piece_));
    if (!error_ && !missing_ && it != hashes.end() && !it->second.broken &&
        it->second.done == storage_->files->piece_size(piece_)) {
      result_ = it->second.sha1.final();
    }
    // Otherwise the hash stays all zeros and the piece fails: it is fetched again.
    if (it != hashes.end()) hashes.erase(it);
    if (thenWrites_) {
      engine_->Post(&storage_->io, this, true);
      return;
    }
    engine_->Finish(this);
  }
  void Complete() override { handler_(piece_, result_, error_); }

 private:
  lt::piece_index_t piece_;
  HashHandler handler_;
  bool thenWrites_;
  bool missing_;  // bytes of the piece are not in its files
  bool hashed_ = false;
  lt::sha1_hash result_;
};

// Reads the rest of a piece that did not come in order (all of it when nothing did) for its
// hash strand, on the io strand, after every write queued before.
class ReadForHashJob final : public Job {
 public:
  ReadForHashJob(Engine* engine, Storage* storage, lt::piece_index_t piece, int from, bool restart,
                 HashHandler handler)
      : Job(engine, storage),
        piece_(piece),
        from_(from),
        restart_(restart),
        handler_(std::move(handler)) {}
  void Run() override {
    const int size = storage_->files->piece_size(piece_);
    bool missing = storage_->unwritten.erase(static_cast<int>(piece_)) > 0;
    bool first = true;
    for (int offset = from_; offset < size && !missing; offset += kBlock) {
      Block* block = engine_->NewBlock();
      block->length = std::min(kBlock, size - offset);
      if (!Engine::Read(*storage_, piece_, offset, block->data, block->length, Short::kMissing,
                        &error_, &missing)) {
        engine_->Release(block);
        break;
      }
      engine_->Post(&storage_->LaneOf(piece_).strand,
                    new FeedJob(engine_, storage_, piece_, offset, block, restart_ && first),
                    false);
      first = false;
    }
    engine_->Post(&storage_->LaneOf(piece_).strand,
                  new FinishHashJob(engine_, storage_, piece_, std::move(handler_),
                                    /*thenWrites=*/false, missing, error_),
                  true);
    delete this;
  }

 private:
  lt::piece_index_t piece_;
  int from_;
  bool restart_;
  HashHandler handler_;
};

// A whole piece read and hashed on the io strand: version 2 block hashes, and pieces of
// torrents that have them.
class FullHashJob final : public Job {
 public:
  FullHashJob(Engine* engine, Storage* storage, lt::piece_index_t piece,
              lt::span<lt::sha256_hash> v2, bool v1, HashHandler handler)
      : Job(engine, storage), piece_(piece), v2_(v2), v1_(v1), handler_(std::move(handler)) {}
  void Run() override {
    const lt::file_storage& files = *storage_->files;
    const int size1 = files.piece_size(piece_);
    const int size2 = files.v2() ? files.piece_size2(piece_) : 0;
    const int blocks2 = v2_.empty() ? 0 : files.blocks_in_piece2(piece_);
    const int size = v1_ ? size1 : size2;
    // Read back whole: what is in the files is what counts.
    storage_->unwritten.erase(static_cast<int>(piece_));
    Block* block = engine_->NewBlock();
    lt::hasher sha1;
    bool missing = false;
    int index = 0;
    for (int offset = 0; offset < size; offset += kBlock, ++index) {
      const int length = std::min(kBlock, size - offset);
      if (!Engine::Read(*storage_, piece_, offset, block->data, length, Short::kMissing, &error_,
                        &missing)) {
        break;
      }
      if (v1_) sha1.update(block->data, length);
      if (index < blocks2 && index < int(v2_.size())) {
        const int length2 = std::min(kBlock, size2 - offset);
        if (length2 > 0) v2_[index] = lt::hasher256(block->data, length2).final();
      }
    }
    engine_->Release(block);
    if (v1_ && !error_ && !missing) result_ = sha1.final();
    engine_->Finish(this);
  }
  void Complete() override { handler_(piece_, result_, error_); }

 private:
  lt::piece_index_t piece_;
  lt::span<lt::sha256_hash> v2_;
  bool v1_;
  HashHandler handler_;
  lt::sha1_hash result_;
};

class BlockHashJob final : public Job {
 public:
  using Handler =
      std::function<void(lt::piece_index_t, const lt::sha256_hash&, const lt::storage_error&)>;
  BlockHashJob(Engine* engine, Storage* storage, lt::piece_index_t piece, int offset,
               Handler handler)
      : Job(engine, storage), piece_(piece), offset_(offset), handler_(std::move(handler)) {}
  void Run() override {
    const int length = std::min(kBlock, storage_->files->piece_size2(piece_) - offset_);
    Block* block = engine_->NewBlock();
    bool missing = false;
    if (length > 0 && Engine::Read(*storage_, piece_, offset_, block->data, length, Short::kMissing,
                                   &error_, &missing)) {
      result_ = lt::hasher256(block->data, length).final();
    }
    engine_->Release(block);
    engine_->Finish(this);
  }
  void Complete() override { handler_(piece_, result_, error_); }

 private:
  lt::piece_index_t piece_;
  int offset_;
  Handler handler_;
  lt::sha256_hash result_;
};

// Forgets a piece's running hash, on the hash strand: posted there when the piece is cleared,
// it comes after the blocks fed before and before those fed after.
class ForgetHashJob final : public Job {
 public:
  ForgetHashJob(Engine* engine, Storage* storage, lt::piece_index_t piece)
      : Job(engine, storage), piece_(piece) {}
  void Run() override {
    storage_->LaneOf(piece_).hashes.erase(static_cast<int>(piece_));
    delete this;
  }

 private:
  lt::piece_index_t piece_;
};

// Answers a clear after the piece's queued writes (io strand); a write of it that failed no
// longer counts against the blocks that come next.
class ClearPieceJob final : public Job {
 public:
  ClearPieceJob(Engine* engine, Storage* storage, lt::piece_index_t piece,
                std::function<void(lt::piece_index_t)> handler)
      : Job(engine, storage), piece_(piece), handler_(std::move(handler)) {}
  void Run() override {
    storage_->unwritten.erase(static_cast<int>(piece_));
    engine_->Finish(this);
  }
  void Complete() override { handler_(piece_); }

 private:
  lt::piece_index_t piece_;
  std::function<void(lt::piece_index_t)> handler_;
};

}  // namespace

void TorrentDiskIo::Engine::async_read(
    lt::storage_index_t index, const lt::peer_request& request,
    std::function<void(lt::disk_buffer_holder, const lt::storage_error&)> handler,
    lt::disk_job_flags_t flags) {
  Storage* storage = Find(index);
  if (!storage || Inner(*storage, request.piece) || request.length <= 0 ||
      request.length > kBlock) {
    inner_->async_read(index, request, std::move(handler), flags);
    return;
  }
  strands_.Post(&storage->io, new ReadJob(this, storage, request, std::move(handler)), true);
}

bool TorrentDiskIo::Engine::async_write(lt::storage_index_t index, const lt::peer_request& request,
                                        const char* buffer,
                                        std::shared_ptr<lt::disk_observer> observer,
                                        std::function<void(const lt::storage_error&)> handler,
                                        lt::disk_job_flags_t flags) {
  Storage* storage = Find(index);
  if (!storage || Inner(*storage, request.piece) || request.length <= 0 ||
      request.length > kBlock) {
    if (storage && !storage->innerOnly) CreateWantedFiles(*storage, request);
    return inner_->async_write(index, request, buffer, std::move(observer), std::move(handler),
                               flags);
  }
  Block* block = blocks_.Get();
  std::memcpy(block->data, buffer, size_t(request.length));
  block->length = request.length;
  block->queued = true;
  side_->queued += request.length;

  bool feed = false;
  if (storage->inOrderHashes) {
    const int piece = static_cast<int>(request.piece);
    auto it = storage->inOrder.find(piece);
    if (it == storage->inOrder.end() && request.start == 0) {
      it = storage->inOrder.emplace(piece, InOrder()).first;
    }
    if (it != storage->inOrder.end()) {
      InOrder& order = it->second;
      if (request.start < order.next) {
        order.broken = true;  // bytes already hashed are written again
      } else if (request.start == order.next && !order.broken) {
        feed = true;
        order.next += request.length;
      }
    }
  }
  block->users = feed ? 2 : 1;
  strands_.Post(&storage->io, new WriteJob(this, storage, request, block, std::move(handler)),
                false);
  if (feed) {
    strands_.Post(&storage->LaneOf(request.piece).strand,
                  new FeedJob(this, storage, request.piece, request.start, block, false), false);
  }

  if (side_->queued > hardLimit_) WaitForRoom();
  if (side_->queued <= maxQueued_) return false;
  side_->observers.push_back(std::move(observer));
  side_->waiting = true;
  // The queue may have shrunk before the flag was up.
  if (side_->queued <= lowWater_ && side_->waiting.exchange(false)) PostObservers();
  return true;
}

void TorrentDiskIo::Engine::async_hash(lt::storage_index_t index, lt::piece_index_t piece,
                                       lt::span<lt::sha256_hash> v2, lt::disk_job_flags_t flags,
                                       HashHandler handler) {
  Storage* storage = Find(index);
  if (!storage || Inner(*storage, piece)) {
    inner_->async_hash(index, piece, v2, flags, std::move(handler));
    return;
  }
  const bool v1 = bool(flags & lt::disk_interface::v1_hash);
  int from = 0;
  bool restart = true;
  auto it = storage->inOrder.find(static_cast<int>(piece));
  if (it != storage->inOrder.end()) {
    if (!it->second.broken) {
      from = it->second.next;
      restart = false;
    }
    storage->inOrder.erase(it);
  }
  if (!storage->inOrderHashes || !v1 || !v2.empty()) {
    strands_.Post(&storage->io, new FullHashJob(this, storage, piece, v2, v1, std::move(handler)),
                  true);
  } else if (from >= storage->files->piece_size(piece)) {
    strands_.Post(&storage->LaneOf(piece).strand,
                  new FinishHashJob(this, storage, piece, std::move(handler), /*thenWrites=*/true),
                  true);
  } else {
    strands_.Post(&storage->io,
                  new ReadForHashJob(this, storage, piece, from, restart, std::move(handler)),
                  true);
  }
}

void TorrentDiskIo::Engine::async_hash2(
    lt::storage_index_t index, lt::piece_index_t piece, int offset, lt::disk_job_flags_t flags,
    std::function<void(lt::piece_index_t, const lt::sha256_hash&, const lt::storage_error&)>
        handler) {
  Storage* storage = Find(index);
  if (!storage || Inner(*storage, piece)) {
    inner_->async_hash2(index, piece, offset, flags, std::move(handler));
    return;
  }
  strands_.Post(&storage->io, new BlockHashJob(this, storage, piece, offset, std::move(handler)),
                true);
}

void TorrentDiskIo::Engine::async_clear_piece(lt::storage_index_t index, lt::piece_index_t piece,
                                              std::function<void(lt::piece_index_t)> handler) {
  Storage* storage = Find(index);
  if (!storage || Inner(*storage, piece)) {
    inner_->async_clear_piece(index, piece, std::move(handler));
    return;
  }
  storage->inOrder.erase(static_cast<int>(piece));
  strands_.Post(&storage->LaneOf(piece).strand, new ForgetHashJob(this, storage, piece), false);
  strands_.Post(&storage->io, new ClearPieceJob(this, storage, piece, std::move(handler)), true);
}

TorrentDiskIo::Engine::~Engine() {
  strands_.Stop();
  // Answers the network loop will not deliver any more: a read's block goes back while the
  // pool is there.
  std::vector<Job*> undelivered;
  {
    std::lock_guard<std::mutex> lock(side_->mutex);
    undelivered.swap(side_->done);
  }
  for (Job* job : undelivered) delete job;
  storages_.clear();
  std::lock_guard<std::mutex> lock(owner_->mutex_);
  owner_->context_ = nullptr;
  owner_->disk_ = nullptr;
}

lt::disk_io_constructor_type TorrentDiskIo::Constructor(std::shared_ptr<TorrentDiskIo> self) {
  return [self](lt::io_context& context, const lt::settings_interface& settings,
                lt::counters& counters) -> std::unique_ptr<lt::disk_interface> {
    auto disk = std::make_unique<Engine>(
        self, context, settings, lt::posix_disk_io_constructor(context, settings, counters));
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->context_ = &context;
    self->disk_ = disk.get();
    return disk;
  };
}

namespace {

// libtorrent names a storage by the torrent's v1 hash, or by its v2 hash cut to 20 bytes when
// it has one.
std::vector<lt::sha1_hash> StorageNames(const lt::info_hash_t& hashes) {
  std::vector<lt::sha1_hash> names;
  if (hashes.has_v1()) names.push_back(hashes.v1);
  if (hashes.has_v2()) names.emplace_back(hashes.v2.data());
  return names;
}

}  // namespace

void TorrentDiskIo::Open(const lt::info_hash_t& hashes) {
  std::vector<lt::sha1_hash> names = StorageNames(hashes);
  std::lock_guard<std::mutex> lock(mutex_);
  opened_.insert(names.begin(), names.end());
  if (!context_) return;
  boost::asio::post(*context_, [self = shared_from_this(), names] {
    // On the network thread, where the disk I/O is used and destroyed.
    Engine* disk = nullptr;
    {
      std::lock_guard<std::mutex> guard(self->mutex_);
      disk = self->disk_;
    }
    if (!disk) return;
    for (const lt::sha1_hash& name : names) disk->Open(name);
  });
}

bool TorrentDiskIo::IsOpen(const lt::info_hash_t& hashes) const {
  std::vector<lt::sha1_hash> names = StorageNames(hashes);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const lt::sha1_hash& name : names) {
    if (opened_.count(name) != 0) return true;
  }
  return false;
}
