#include "launcher/transfer/torrent/torrent_disk_io.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/aux_/vector.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/disk_observer.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/performance_counters.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/storage_defs.hpp>
#include <libtorrent/torrent_info.hpp>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

constexpr int kBlock = lt::default_block_size;

// Bytes that differ per file and per position.
std::string Pattern(const std::string& name, size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = static_cast<uint32_t>(std::hash<std::string>()(name));
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(x >> 24);
  }
  return bytes;
}

// One torrent made from files in a seed folder, as the disk I/O gets it from libtorrent. The
// last `zeroTail` bytes of each file are zeros, as a zip's last bytes are.
struct TorrentData {
  TorrentData(const TestSupport::TempDir& dir, const std::string& top,
              const std::vector<std::pair<std::string, size_t>>& files, int pieceSize,
              size_t zeroTail = 0, lt::create_flags_t flags = lt::create_torrent::v1_only) {
    for (const auto& [name, size] : files) {
      std::string path = top + "/" + name;
      std::string bytes = Pattern(path, size);
      std::fill(bytes.end() - long(std::min(zeroTail, size)), bytes.end(), '\0');
      dir.Write("seed/" + path, bytes);
    }
    lt::file_storage storage;
    lt::add_files(storage, dir / ("seed/" + top));
    lt::create_torrent creator(storage, pieceSize, flags);
    lt::set_piece_hashes(creator, dir / "seed");
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), creator.generate());
    info = std::make_shared<lt::torrent_info>(bytes, lt::from_span);
    // The torrent's bytes in order, as one stream.
    for (lt::file_index_t i : info->files().file_range()) {
      if (info->files().pad_file_at(i)) {
        payload += std::string(size_t(info->files().file_size(i)), '\0');
        continue;
      }
      payload += TestSupport::TempDir::Read(dir / ("seed/" + info->files().file_path(i)));
    }
    savePath = dir / "save";
    priorities.resize(info->num_files(), lt::default_priority);
  }

  std::string Block(lt::piece_index_t piece, int offset, int length) const {
    return payload.substr(
        size_t(static_cast<int>(piece)) * size_t(info->piece_length()) + size_t(offset),
        size_t(length));
  }
  int Blocks(lt::piece_index_t piece) const {
    return (info->piece_size(piece) + kBlock - 1) / kBlock;
  }
  int Length(lt::piece_index_t piece, int block) const {
    return std::min(kBlock, info->piece_size(piece) - block * kBlock);
  }

  std::shared_ptr<lt::torrent_info> info;
  std::string payload;
  std::string savePath;
  lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities;
};

struct HashResult {
  bool answered = false;
  lt::sha1_hash hash;
  lt::storage_error error;
};

class Observer final : public lt::disk_observer {
 public:
  void on_disk() override { ++told; }
  int told = 0;
};

// Pages of the file at `path` in the system's cache, from `from` up to `to` (bytes; -1 for
// the end), or -1 when it cannot be told.
long CachedPages(const std::string& path, int64_t from = 0, int64_t to = -1) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  off_t size = lseek(fd, 0, SEEK_END);
  const long page = sysconf(_SC_PAGESIZE);
  if (to < 0 || to > size) to = size;
  long cached = -1;
  if (size > 0) {
    void* map = mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      std::vector<unsigned char> in(size_t((size + page - 1) / page));
      if (mincore(map, size_t(size), in.data()) == 0) {
        cached = 0;
        for (int64_t i = from / page; i < (to + page - 1) / page; ++i) cached += in[size_t(i)] & 1;
      }
      munmap(map, size_t(size));
    }
  }
  close(fd);
  return cached;
}

class TorrentDiskIoTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(lt::settings_pack()); }
  void TearDown() override {
    if (disk_) Shut();
  }

  void Start(const lt::settings_pack& settings) {
    settings_ = settings;
    owner_ = std::make_shared<TorrentDiskIo>();
    disk_ = TorrentDiskIo::Constructor(owner_)(context_, settings_, counters_);
  }
  void Shut() {
    holders_.clear();
    disk_->abort(true);
    Run();
    disk_.reset();
  }

  lt::storage_holder Add(const TorrentData& data) {
    lt::storage_params params(data.info->files(), nullptr, data.savePath, lt::storage_mode_sparse,
                              data.priorities, data.info->info_hashes().v1);
    return disk_->new_torrent(params, nullptr);
  }

  // Runs what the disk threads handed back, until `done` holds.
  bool RunUntil(const std::function<bool()>& done) {
    return TestSupport::WaitUntil(done, std::chrono::seconds(30), [this] { Run(); });
  }
  void Run() {
    context_.restart();
    context_.poll();
  }

  bool Write(lt::storage_index_t storage, lt::piece_index_t piece, int block,
             const std::string& bytes, lt::storage_error* error = nullptr) {
    lt::peer_request request{piece, block * kBlock, int(bytes.size())};
    return disk_->async_write(storage, request, bytes.data(), observer_,
                              [this, error](const lt::storage_error& e) {
                                ++written_;
                                if (error) *error = e;
                              });
  }
  // Writes every block of the torrent in order; answers how many writes were asked for.
  int WriteInOrder(lt::storage_index_t storage, const TorrentData& data) {
    int writes = 0;
    for (lt::piece_index_t piece(0); piece < lt::piece_index_t(data.info->num_pieces()); ++piece) {
      for (int block = 0; block < data.Blocks(piece); ++block) {
        Write(storage, piece, block, data.Block(piece, block * kBlock, data.Length(piece, block)));
        ++writes;
      }
    }
    return writes;
  }
  // Writes the piece's blocks in `order` (block indexes); -1 stands for block 0 with wrong
  // bytes, to be written again properly later in the list.
  void WritePiece(lt::storage_index_t storage, const TorrentData& data, lt::piece_index_t piece,
                  const std::vector<int>& order) {
    for (int block : order) {
      if (block < 0) {
        std::string wrong(size_t(data.Length(piece, 0)), 'x');
        Write(storage, piece, 0, wrong);
      } else {
        Write(storage, piece, block, data.Block(piece, block * kBlock, data.Length(piece, block)));
      }
    }
  }
  void Hash(lt::storage_index_t storage, lt::piece_index_t piece, HashResult* result,
            std::vector<lt::piece_index_t>* order = nullptr) {
    disk_->async_hash(storage, piece, {}, lt::disk_interface::v1_hash,
                      [result, order](lt::piece_index_t p, const lt::sha1_hash& hash,
                                      const lt::storage_error& error) {
                        result->answered = true;
                        result->hash = hash;
                        result->error = error;
                        if (order) order->push_back(p);
                      });
    disk_->submit_jobs();
  }

  TestSupport::TempDir dir_;
  lt::io_context context_;
  lt::settings_pack settings_;
  lt::counters counters_;
  std::shared_ptr<TorrentDiskIo> owner_;
  std::unique_ptr<lt::disk_interface> disk_;
  std::vector<lt::storage_holder> holders_;
  std::shared_ptr<Observer> observer_ = std::make_shared<Observer>();
  int written_ = 0;
};

TEST_F(TorrentDiskIoTest, TwoTorrentsHashAtOnceWhateverOrderTheirBlocksCameIn) {
  // Pieces of four blocks; the second torrent's files cut pieces, and a piece of it lies in
  // three files.
  TorrentData one(dir_, "one", {{"a.bin", 40 * kBlock}}, 4 * kBlock);
  TorrentData two(dir_, "two", {{"a.bin", 5 * kBlock + 100}, {"b.bin", 300}, {"c.bin", 9 * kBlock}},
                  4 * kBlock);
  lt::storage_holder first = Add(one);
  lt::storage_holder second = Add(two);
  ASSERT_TRUE(first && second);

  // In order; backwards; the last block first; block 0 written twice, wrong then right; block
  // 1 written twice, the same bytes.
  const std::vector<std::vector<int>> orders = {
      {0, 1, 2, 3}, {3, 2, 1, 0}, {3, 0, 1, 2}, {-1, 1, 2, 3, 0}, {0, 1, 1, 2, 3}};
  std::vector<HashResult> results(size_t(one.info->num_pieces() + two.info->num_pieces()));
  size_t next = 0;
  // Both torrents' work interleaved, as two downloads of one session.
  for (lt::piece_index_t piece(0); piece < lt::piece_index_t(one.info->num_pieces()); ++piece) {
    const std::vector<int>& order = orders[size_t(static_cast<int>(piece)) % orders.size()];
    for (const TorrentData* data : {&one, &two}) {
      if (piece >= lt::piece_index_t(data->info->num_pieces())) continue;
      lt::storage_index_t storage =
          data == &one ? lt::storage_index_t(first) : lt::storage_index_t(second);
      std::vector<int> blocks;
      for (int b : order) {
        if (b < data->Blocks(piece)) blocks.push_back(b);
      }
      WritePiece(storage, *data, piece, blocks);
      Hash(storage, piece, &results[next++]);
    }
  }
  ASSERT_TRUE(RunUntil([&] {
    return std::all_of(results.begin(), results.begin() + long(next),
                       [](const HashResult& r) { return r.answered; });
  }));
  next = 0;
  for (lt::piece_index_t piece(0); piece < lt::piece_index_t(one.info->num_pieces()); ++piece) {
    for (const TorrentData* data : {&one, &two}) {
      if (piece >= lt::piece_index_t(data->info->num_pieces())) continue;
      const HashResult& result = results[next++];
      EXPECT_FALSE(result.error) << result.error.ec.message();
      EXPECT_EQ(result.hash, data->info->hash_for_piece(piece))
          << (data == &one ? "one" : "two") << " piece " << static_cast<int>(piece);
    }
  }
  // The files hold what was written last, whether or not the hash needed them.
  holders_.push_back(std::move(first));
  holders_.push_back(std::move(second));
  Shut();
  for (const char* file : {"one/a.bin", "two/a.bin", "two/b.bin", "two/c.bin"}) {
    EXPECT_TRUE(TestSupport::TempDir::Read(dir_ / ("save/" + std::string(file))) ==
                TestSupport::TempDir::Read(dir_ / ("seed/" + std::string(file))))
        << file;
  }
}

// Blocks that come in a row go to their files together: across pieces, up to a file's end and
// on in the next file, and a block written again after them is what the file keeps.
TEST_F(TorrentDiskIoTest, BlocksInARowLandInTheirFilesAndALaterRewriteWins) {
  TorrentData data(dir_, "row", {{"a.bin", 70 * kBlock + 123}, {"b.bin", 90 * kBlock}}, 8 * kBlock);
  lt::storage_holder holder = Add(data);
  ASSERT_TRUE(holder);
  int writes = WriteInOrder(holder, data);
  // Block 3 of piece 2 (in a.bin): wrong bytes, then the right ones again.
  const lt::piece_index_t piece(2);
  Write(holder, piece, 3, std::string(size_t(kBlock), 'x'));
  Write(holder, piece, 3, data.Block(piece, 3 * kBlock, kBlock));
  writes += 2;
  disk_->submit_jobs();
  ASSERT_TRUE(RunUntil([&] { return written_ == writes; }));
  holders_.push_back(std::move(holder));
  Shut();
  for (const char* file : {"row/a.bin", "row/b.bin"}) {
    EXPECT_TRUE(TestSupport::TempDir::Read(dir_ / ("save/" + std::string(file))) ==
                TestSupport::TempDir::Read(dir_ / ("seed/" + std::string(file))))
        << file;
  }
}

// A torrent's first check waits until the torrent is started (Open): libtorrent calls the web
// seeds when a check ends on a running torrent, so a check that ended while the torrent was still
// paused would leave the first web seed for the session's next whole second. A later check, and
// the check of a torrent started before its storage was added, run at once.
TEST_F(TorrentDiskIoTest, TheFirstCheckWaitsUntilTheTorrentIsStarted) {
  TorrentData held(dir_, "held", {{"a.bin", 3 * kBlock}}, 4 * kBlock);
  TorrentData early(dir_, "early", {{"a.bin", 2 * kBlock}}, 4 * kBlock);
  owner_->Open(early.info->info_hashes());
  Run();
  lt::storage_holder heldStorage = Add(held);
  lt::storage_holder earlyStorage = Add(early);
  ASSERT_TRUE(heldStorage && earlyStorage);
  // Each torrent keeps its resume data until its check has answered.
  lt::add_torrent_params resume;
  int heldAnswers = 0;
  int earlyAnswers = 0;
  auto check = [&](lt::storage_index_t storage, int* answers) {
    disk_->async_check_files(storage, &resume, {},
                             [answers](lt::status_t, const lt::storage_error&) { ++*answers; });
    disk_->submit_jobs();
  };
  check(heldStorage, &heldAnswers);
  check(earlyStorage, &earlyAnswers);
  // The started torrent's check answers; the other's waits for its start.
  ASSERT_TRUE(RunUntil([&] { return earlyAnswers == 1; }));
  Run();
  EXPECT_EQ(heldAnswers, 0) << "checked before the torrent was started";
  EXPECT_FALSE(owner_->IsOpen(held.info->info_hashes()));

  owner_->Open(held.info->info_hashes());
  EXPECT_TRUE(owner_->IsOpen(held.info->info_hashes()));
  ASSERT_TRUE(RunUntil([&] { return heldAnswers == 1; }));
  check(heldStorage, &heldAnswers);
  ASSERT_TRUE(RunUntil([&] { return heldAnswers == 2; }));
  holders_.push_back(std::move(heldStorage));
  holders_.push_back(std::move(earlyStorage));
}

TEST_F(TorrentDiskIoTest, AStorageStoppedAndRemovedWhileHashesArePendingAnswersThemFirst) {
  // Large pieces, half of them read back for their hash: the hashes take a while.
  TorrentData data(dir_, "big", {{"a.bin", 16 * 64 * kBlock}}, 64 * kBlock);
  lt::storage_holder holder = Add(data);
  ASSERT_TRUE(holder);
  lt::storage_index_t storage = holder;
  std::vector<HashResult> results(size_t(data.info->num_pieces()));
  for (lt::piece_index_t piece(0); piece < lt::piece_index_t(data.info->num_pieces()); ++piece) {
    std::vector<int> order;
    for (int b = 0; b < data.Blocks(piece); ++b) order.push_back(b);
    if (static_cast<int>(piece) % 2) std::reverse(order.begin(), order.end());
    WritePiece(storage, data, piece, order);
    Hash(storage, piece, &results[size_t(static_cast<int>(piece))]);
  }
  size_t answeredBeforeStop = 0;
  bool stopped = false;
  disk_->async_stop_torrent(storage, [&] {
    stopped = true;
    answeredBeforeStop = size_t(std::count_if(results.begin(), results.end(),
                                              [](const HashResult& r) { return r.answered; }));
  });
  holder.reset();  // libtorrent lets the storage go as soon as the torrent has stopped
  ASSERT_TRUE(RunUntil([&] { return stopped; }));
  EXPECT_EQ(answeredBeforeStop, results.size());
  for (lt::piece_index_t piece(0); piece < lt::piece_index_t(data.info->num_pieces()); ++piece) {
    EXPECT_EQ(results[size_t(static_cast<int>(piece))].hash, data.info->hash_for_piece(piece));
  }
  EXPECT_EQ(written_, 16 * 64);
  EXPECT_TRUE(TestSupport::TempDir::Read(dir_ / "save/big/a.bin") == data.payload);
}

TEST_F(TorrentDiskIoTest, AFileErrorCarriesTheFileAndTheCause) {
  TorrentData data(dir_, "err", {{"a.bin", 4 * kBlock}, {"b.bin", 4 * kBlock}}, 4 * kBlock);
  // A folder stands where b.bin goes; a.bin was never written.
  std::filesystem::create_directories(data.savePath + "/err/b.bin");
  lt::storage_holder holder = Add(data);
  ASSERT_TRUE(holder);
  struct Case {
    const char* what;
    lt::piece_index_t piece;
    int file;
    int code;
    lt::operation_t operation;
  } cases[] = {
      {"missing file", lt::piece_index_t(0), 0, ENOENT, lt::operation_t::file_open},
      {"folder in the file's place", lt::piece_index_t(1), 1, EISDIR, lt::operation_t::file_read},
  };
  for (const Case& c : cases) {
    HashResult result;
    Hash(holder, c.piece, &result);
    ASSERT_TRUE(RunUntil([&] { return result.answered; })) << c.what;
    EXPECT_EQ(result.error.ec.value(), c.code) << c.what << ": " << result.error.ec.message();
    EXPECT_EQ(static_cast<int>(result.error.file()), c.file) << c.what;
    EXPECT_EQ(result.error.operation, c.operation) << c.what;
  }
  // Written, the folder cannot even be opened: blocks in a row, which go to the file in one
  // call when it can be written, each tell the error.
  std::vector<lt::storage_error> errors(4);
  for (int block = 0; block < 4; ++block) {
    Write(holder, lt::piece_index_t(1), block,
          data.Block(lt::piece_index_t(1), block * kBlock, kBlock), &errors[size_t(block)]);
  }
  disk_->submit_jobs();
  ASSERT_TRUE(RunUntil([&] { return written_ == 4; }));
  for (const lt::storage_error& error : errors) {
    EXPECT_EQ(error.ec.value(), EISDIR);
    EXPECT_EQ(static_cast<int>(error.file()), 1);
    EXPECT_EQ(error.operation, lt::operation_t::file_open);
  }
  holders_.push_back(std::move(holder));
}

// A piece passes only when every byte of it is in its files: a new torrent under an old
// one's name checks a file the old one left cut short, and the bytes it lacks are zeros.
TEST_F(TorrentDiskIoTest, APieceWhoseBytesAreNotAllInItsFilesFailsItsHash) {
  struct Case {
    const char* what;
    lt::create_flags_t flags;
    int inOrder;   // blocks of the last piece written in order before the hash
    bool blockV2;  // the v2 hash of the last block alone
  } cases[] = {
      {"checked, read back whole", lt::create_torrent::v1_only, 0, false},
      {"its first block written in order, the rest read back", lt::create_torrent::v1_only, 1,
       false},
      {"version 2 block hashes, read back whole", {}, 0, false},
      {"the version 2 hash of its last block", {}, 0, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string top = "short" + std::to_string(n++);
    // The last piece: two blocks of a.bin's tail, then all of b.bin, whose last 4 bytes are
    // zeros; 4 bytes short on disk.
    TorrentData data(dir_, top, {{"a.bin", 5 * kBlock}, {"b.bin", 200}}, 4 * kBlock, 4, c.flags);
    const lt::piece_index_t last(data.info->num_pieces() - 1);
    for (const char* name : {"a.bin", "b.bin"}) {
      std::string bytes = TestSupport::TempDir::Read(dir_ / ("seed/" + top + "/" + name));
      if (std::string(name) == "b.bin") bytes.resize(bytes.size() - 4);
      dir_.Write("save/" + top + "/" + name, bytes);
    }
    lt::storage_holder holder = Add(data);
    ASSERT_TRUE(holder);
    WritePiece(holder, data, last, std::vector<int>(size_t(c.inOrder), 0));
    if (c.blockV2) {
      // b.bin's own piece in the v2 tree (pad files lie between): one block.
      const lt::file_storage& files = data.info->files();
      lt::file_index_t b(files.num_files() - 1);
      lt::piece_index_t piece(int(files.file_offset(b) / files.piece_length()));
      bool answered = false;
      lt::sha256_hash hash;
      disk_->async_hash2(
          holder, piece, 0, {},
          [&](lt::piece_index_t, const lt::sha256_hash& h, const lt::storage_error&) {
            answered = true;
            hash = h;
          });
      disk_->submit_jobs();
      ASSERT_TRUE(RunUntil([&] { return answered; }));
      std::string whole = TestSupport::TempDir::Read(dir_ / ("seed/" + top + "/b.bin"));
      EXPECT_NE(hash, lt::hasher256(whole.data(), int(whole.size())).final());
    } else {
      HashResult result;
      std::vector<lt::sha256_hash> v2;
      if (data.info->info_hashes().has_v2()) {
        v2.resize(size_t(data.info->files().blocks_in_piece2(last)));
      }
      disk_->async_hash(
          holder, last, v2, lt::disk_interface::v1_hash,
          [&result](lt::piece_index_t, const lt::sha1_hash& hash, const lt::storage_error& error) {
            result.answered = true;
            result.hash = hash;
            result.error = error;
          });
      disk_->submit_jobs();
      ASSERT_TRUE(RunUntil([&] { return result.answered; }));
      EXPECT_FALSE(result.error) << result.error.ec.message();
      EXPECT_NE(result.hash, data.info->hash_for_piece(last));
    }
    holders_.push_back(std::move(holder));
  }
}

// A hash from the blocks as they came in counts only once they are written where they go.
TEST_F(TorrentDiskIoTest, APieceWhoseWriteFailedFailsItsHashThoughItsBlocksWereRight) {
  TorrentData data(dir_, "unwritten", {{"a.bin", 4 * kBlock}, {"b.bin", 4 * kBlock}}, 4 * kBlock);
  // A folder stands where b.bin goes: no write of it gets through.
  std::filesystem::create_directories(data.savePath + "/unwritten/b.bin");
  lt::storage_holder holder = Add(data);
  ASSERT_TRUE(holder);
  const lt::piece_index_t piece(1);
  lt::storage_error error;
  WritePiece(holder, data, piece, {0, 1, 2});
  Write(holder, piece, 3, data.Block(piece, 3 * kBlock, kBlock), &error);
  HashResult result;
  Hash(holder, piece, &result);
  ASSERT_TRUE(RunUntil([&] { return result.answered; }));
  // The write's answer came first.
  EXPECT_EQ(written_, 4);
  EXPECT_EQ(error.ec.value(), EISDIR);
  EXPECT_NE(result.hash, data.info->hash_for_piece(piece));

  // Once the piece is cleared and its blocks written where they go, it passes.
  std::filesystem::remove(data.savePath + "/unwritten/b.bin");
  bool cleared = false;
  disk_->async_clear_piece(holder, piece, [&](lt::piece_index_t) { cleared = true; });
  WritePiece(holder, data, piece, {0, 1, 2, 3});
  HashResult again;
  Hash(holder, piece, &again);
  ASSERT_TRUE(RunUntil([&] { return cleared && again.answered; }));
  EXPECT_EQ(again.hash, data.info->hash_for_piece(piece));
  holders_.push_back(std::move(holder));
}

TEST_F(TorrentDiskIoTest, AClearedPieceIsHashedAfreshAndReadsFollowWrites) {
  TorrentData data(dir_, "clear", {{"a.bin", 8 * kBlock}}, 4 * kBlock);
  lt::storage_holder holder = Add(data);
  ASSERT_TRUE(holder);
  const lt::piece_index_t piece(1);
  for (int b = 0; b < 4; ++b) Write(holder, piece, b, std::string(size_t(kBlock), char('a' + b)));
  HashResult wrong;
  Hash(holder, piece, &wrong);
  bool cleared = false;
  disk_->async_clear_piece(holder, piece, [&](lt::piece_index_t p) { cleared = p == piece; });
  WritePiece(holder, data, piece, {0, 1, 2, 3});
  HashResult right;
  Hash(holder, piece, &right);
  // Read back at once: the reads come after the writes.
  std::vector<std::string> read(4);
  for (int b = 0; b < 4; ++b) {
    disk_->async_read(holder, lt::peer_request{piece, b * kBlock, kBlock},
                      [&read, b](lt::disk_buffer_holder buffer, const lt::storage_error& error) {
                        read[size_t(b)] =
                            error ? "error" : std::string(buffer.data(), size_t(buffer.size()));
                      });
  }
  disk_->submit_jobs();
  ASSERT_TRUE(RunUntil([&] { return right.answered && !read[3].empty(); }));
  EXPECT_TRUE(cleared);
  EXPECT_NE(wrong.hash, data.info->hash_for_piece(piece));
  EXPECT_EQ(right.hash, data.info->hash_for_piece(piece));
  for (int b = 0; b < 4; ++b) {
    EXPECT_TRUE(read[size_t(b)] == data.Block(piece, b * kBlock, kBlock)) << b;
  }
  holders_.push_back(std::move(holder));
}

TEST_F(TorrentDiskIoTest, AFullWriteQueueHoldsTheWriterBackUntilItHasRoom) {
  lt::settings_pack settings;
  settings.set_int(lt::settings_pack::max_queued_disk_bytes, 4 * kBlock);
  disk_.reset();
  Start(settings);
  TorrentData data(dir_, "queue", {{"a.bin", 64 * kBlock}}, 16 * kBlock);
  lt::storage_holder holder = Add(data);
  ASSERT_TRUE(holder);
  int full = 0;
  for (int i = 0; i < 64; ++i) {
    lt::piece_index_t piece(i / 16);
    if (Write(holder, piece, i % 16, data.Block(piece, (i % 16) * kBlock, kBlock))) ++full;
  }
  disk_->submit_jobs();
  EXPECT_GT(full, 0);
  ASSERT_TRUE(RunUntil([&] { return written_ == 64 && observer_->told > 0; }));
  holders_.push_back(std::move(holder));
}

// A download larger than the bytes kept in the system's cache leaves only its last writes
// there, and the file is whole.
TEST_F(TorrentDiskIoTest, ALargeDownloadPassesThroughTheSystemsCache) {
  {
    // Where the folder's pages cannot be written back or dropped (a file system in memory),
    // nothing to see.
    const std::string probe = dir_.Write("probe.bin", std::string(1 << 20, 'p'));
    int fd = open(probe.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const bool written = sync_file_range(fd, 0, 0,
                                         SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                             SYNC_FILE_RANGE_WAIT_AFTER) == 0;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    if (!written || CachedPages(probe) != 0) GTEST_SKIP() << "this folder's pages stay in memory";
  }
  const int64_t size = int64_t(96) << 20;
  TorrentData data(dir_, "big", {{"a.bin", size_t(size)}}, 64 * kBlock);
  lt::storage_holder holder = Add(data);
  ASSERT_TRUE(holder);
  const int writes = WriteInOrder(holder, data);
  disk_->submit_jobs();
  ASSERT_TRUE(RunUntil([&] { return written_ == writes; }));
  // 64 MiB of the latest writes may stay; the first 24 MiB are long gone.
  const std::string saved = dir_ / "save/big/a.bin";
  const long page = sysconf(_SC_PAGESIZE);
  EXPECT_EQ(CachedPages(saved, 0, int64_t(24) << 20), 0);
  EXPECT_LE(CachedPages(saved), (int64_t(64 + 8) << 20) / page);
  holders_.push_back(std::move(holder));
  Shut();
  EXPECT_TRUE(TestSupport::TempDir::Read(saved) == data.payload);
}

TEST_F(TorrentDiskIoTest, PiecesOfAnUnwantedFileGoToThePartFile) {
  // b.bin shares a piece with each of its neighbours.
  TorrentData data(dir_, "part",
                   {{"a.bin", 6 * kBlock}, {"b.bin", 4 * kBlock}, {"c.bin", 6 * kBlock}},
                   4 * kBlock);
  data.priorities[lt::file_index_t(1)] = lt::dont_download;
  lt::storage_holder holder = Add(data);
  ASSERT_TRUE(holder);
  // As libtorrent starts a torrent: the check of its files comes first.
  owner_->Open(data.info->info_hashes());
  bool checked = false;
  disk_->async_check_files(holder, nullptr, {},
                           [&](lt::status_t, const lt::storage_error&) { checked = true; });
  ASSERT_TRUE(RunUntil([&] { return checked; }));
  // libtorrent gives a new torrent's priorities this way, too.
  bool prioritised = false;
  disk_->async_set_file_priority(holder, data.priorities,
                                 [&](const lt::storage_error&, auto) { prioritised = true; });
  ASSERT_TRUE(RunUntil([&] { return prioritised; }));
  std::vector<HashResult> results(size_t(data.info->num_pieces()));
  for (lt::piece_index_t piece(0); piece < lt::piece_index_t(data.info->num_pieces()); ++piece) {
    WritePiece(holder, data, piece, {0, 1, 2, 3});
    Hash(holder, piece, &results[size_t(static_cast<int>(piece))]);
  }
  ASSERT_TRUE(RunUntil([&] {
    return std::all_of(results.begin(), results.end(),
                       [](const HashResult& r) { return r.answered; });
  }));
  for (lt::piece_index_t piece(0); piece < lt::piece_index_t(data.info->num_pieces()); ++piece) {
    EXPECT_EQ(results[size_t(static_cast<int>(piece))].hash, data.info->hash_for_piece(piece))
        << static_cast<int>(piece);
  }
  holders_.push_back(std::move(holder));
  Shut();
  for (const char* file : {"a.bin", "c.bin"}) {
    EXPECT_TRUE(TestSupport::TempDir::Read(dir_ / ("save/part/" + std::string(file))) ==
                TestSupport::TempDir::Read(dir_ / ("seed/part/" + std::string(file))))
        << file;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "save/part/b.bin"));
}

}  // namespace
