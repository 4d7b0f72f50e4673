// Full-digest check of a generated game installation with CRCChecker5, against md5sum over the
// same files (one process, and eight processes through xargs -P8). The installation mixes small
// and medium files, large files and stored ZIP packs; its total size is GAME_CHECK_BENCH_MB
// mebibytes (default 512, at most 8192). Files are hashed once while the entries are made, so
// every run reads from the page cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gamebase/crc_checker.h"
#include "gamebase/game_version.h"

namespace {

// The generated installation: the constructor makes a fresh folder under TMPDIR (or /tmp when that
// is unset or empty), writes every file into it and keeps one Content5 entry with digests per
// file; the destructor removes the folder and everything in it, ignoring errors.
class Installation {
 public:
  Installation() {
    const char* env = std::getenv("GAME_CHECK_BENCH_MB");
    uint64_t mb = env ? std::strtoull(env, nullptr, 10) : 512;
    // Clamped to 16..8192: GAME_CHECK_BENCH_MB=4 gives 16 and 10000 gives 8192; text that does not
    // parse as a number gives 0 and so 16.
    mb = mb < 16 ? 16 : (mb > 8192 ? 8192 : mb);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/game-check-bench-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the folder's real path.
    if (!mkdtemp(pattern.data())) std::abort();
    root_ = pattern + "/";
    // Mebibytes to bytes: 512 << 20 is 536870912.
    Generate(mb << 20);
  }
  ~Installation() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  const std::string& Root() const { return root_; }
  uint64_t Bytes() const { return bytes_; }
  size_t Files() const { return entries_.size(); }
  const std::vector<Strong<Game::Content5>>& Entries() const { return entries_; }

 private:
  // xorshift64 noise: incompressible, cheap to make.
  void Fill(std::string* data, size_t size) {
    data->resize(size);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      seed_ ^= seed_ << 13;
      seed_ ^= seed_ >> 7;
      seed_ ^= seed_ << 17;
      std::memcpy(data->data() + i, &seed_, 8);
    }
    // A tail shorter than 8 bytes takes the last state shifted right by i % 8 bits, without
    // advancing the generator.
    for (; i < size; ++i) (*data)[i] = char(seed_ >> (i % 8));
  }
  uint64_t Random(uint64_t low, uint64_t high) {
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 7;
    seed_ ^= seed_ << 17;
    // Inclusive on both ends: Random(1024, 65536) yields any value from 1024 to 65536.
    return low + seed_ % (high - low + 1);
  }
  void Add(const std::string& name, const std::string& data) {
    std::string path = root_ + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    // A file that is not written whole aborts, because its entry would then describe other bytes.
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::abort();
    std::fclose(f);
    Strong<Game::Content5> entry(new Game::Content5);
    entry->name = name.c_str();
    uint64_t size = 0;
    // Reading the file just written leaves it in the page cache, and the digests stored in the
    // entry are what Check is given later.
    if (!checker_->Digests(path.c_str(), &size, entry->fileDigest, entry->rangeDigest)) {
      std::abort();
    }
    entry->size = uint32_t(size);
    entries_.push_back(entry);
    bytes_ += size;
  }
  // Little-endian fields as ZIP headers hold them: U16(0x0102) gives the bytes 02 01.
  static std::string U16(uint32_t v) { return std::string{char(v), char(v >> 8)}; }
  static std::string U32(uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  }
  // A stored ZIP pack of `count` members of up to 64 KiB.
  std::string Pack(int count) {
    std::string out, directory, member;
    for (int i = 0; i < count; ++i) {
      std::string name = "textures/t" + std::to_string(i) + ".dds";
      Fill(&member, Random(1024, 65536));
      // The local header's offset, which the central directory entry must carry.
      uint32_t local = uint32_t(out.size());
      uint32_t size = uint32_t(member.size());
      // Local header: signature, version 20, flags 0, method 0, time and date 0, then the same
      // size twice since the data is stored as is, the name length, no extra field, the name and
      // the data.
      out += U32(0x04034B50) + U16(20) + U16(0) + U16(0) + U32(0) + U32(0) + U32(size) + U32(size) +
             U16(uint32_t(name.size())) + U16(0) + name + member;
      directory += U32(0x02014B50) + U16(20) + U16(20) + U16(0) + U16(0) + U32(0) + U32(0) +
                   U32(size) + U32(size) + U16(uint32_t(name.size())) + U16(0) + U16(0) + U16(0) +
                   U16(0) + U32(0) + U32(local) + name;
    }
    uint32_t at = uint32_t(out.size());
    // End record: disk numbers 0, the entry count for this disk and in total (at most 2000, within
    // 16 bits), the directory's size and start, and no comment.
    out += directory + U32(0x06054B50) + U16(0) + U16(0) + U16(uint32_t(count)) +
           U16(uint32_t(count)) + U32(uint32_t(directory.size())) + U32(at) + U16(0);
    return out;
  }
  void Generate(uint64_t total) {
    // The checker is needed only while entries are made and is released at the end of Generate.
    checker_ = new Game::CRCChecker5;
    std::string data;
    uint64_t made = 0;
    // 15% small files (1-48 KiB), 35% medium (64 KiB-2 MiB), 20% ZIP packs, 30% large (32 MiB).
    for (int i = 0; made < total * 15 / 100; ++i) {
      Fill(&data, Random(1024, 48 * 1024));
      Add("data/small/s" + std::to_string(i) + ".bin", data);
      made += data.size();
    }
    for (int i = 0; made < total * 50 / 100; ++i) {
      Fill(&data, Random(64 * 1024, 2 << 20));
      Add("data/medium/m" + std::to_string(i) + ".bin", data);
      made += data.size();
    }
    for (int i = 0; made < total * 70 / 100; ++i) {
      data = Pack(int(Random(200, 2000)));
      Add("packs/p" + std::to_string(i) + ".pak", data);
      made += data.size();
    }
    for (int i = 0; made < total; ++i) {
      // Large files are 32 MiB except the last, which is the remainder plus one byte: with 5 MiB
      // left it is 5 MiB + 1 byte, so made ends one byte past total.
      Fill(&data, std::min<uint64_t>(32 << 20, total - made + 1));
      Add("bin/large" + std::to_string(i) + ".dat", data);
      made += data.size();
    }
    checker_ = nullptr;
  }

  std::string root_;
  uint64_t seed_ = 0x9E3779B97F4A7C15ull;
  uint64_t bytes_ = 0;
  std::vector<Strong<Game::Content5>> entries_;
  Strong<Game::CRCChecker5> checker_;
};

// Built on first call, so the first benchmark to run pays for generation; the folder goes at
// program exit.
Installation& Install() {
  static Installation installation;
  return installation;
}

// Decimal megabytes; zero seconds gives 0 rather than a division by zero.
double MBps(uint64_t bytes, double seconds) { return seconds > 0 ? bytes / 1e6 / seconds : 0; }

// Every entry checked with full digests by `threads` workers, one checker each.
void CheckAll(int threads) {
  const Installation& install = Install();
  nstl::string root(install.Root().c_str());
  std::atomic<size_t> next{0};
  std::atomic<int> failures{0};
  auto work = [&] {
    Strong<Game::CRCChecker5> checker(new Game::CRCChecker5);
    // Each fetch-and-increment hands out one entry, so every entry is checked exactly once per
    // call, and faster threads take more.
    for (size_t i; (i = next++) < install.Entries().size();) {
      if (checker->Check(root, install.Entries()[i].Get()) != Game::kCheckOk) ++failures;
    }
  };
  std::vector<std::thread> pool;
  // threads - 1 extra threads, since the caller works as well; with one thread nothing is started.
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  // A check that did not pass ends the program instead of yielding a timing.
  if (failures) std::abort();
}

void BM_CRCChecker5FullDigest(benchmark::State& state) {
  const Installation& install = Install();
  int threads = int(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    CheckAll(threads);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Only the checks' own time is counted: three iterations at 512 MiB count 3 × 536870912 bytes.
  state.counters["MB/s"] = MBps(install.Bytes() * state.iterations(), seconds);
  state.counters["files"] = double(install.Files());
  state.counters["MiB"] = double(install.Bytes() >> 20);
}
// Real time, because with eight threads most of the work is off the calling thread.
BENCHMARK(BM_CRCChecker5FullDigest)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// md5sum over the same files, started through the shell.
void RunMd5sum(benchmark::State& state, const char* xargs) {
  const Installation& install = Install();
  // find -print0 with xargs -0 passes any file name through unchanged.
  std::string command = "cd '" + install.Root() + "' && find . -type f -print0 | xargs -0 " +
                        xargs + " md5sum > /dev/null";
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("md5sum failed");
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // With UseManualTime the reported time is this wall time of the shell command.
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  state.counters["MB/s"] = MBps(install.Bytes() * state.iterations(), seconds);
}

// One md5sum process for all files (the list fits one command line).
void BM_Md5sumOneProcess(benchmark::State& state) { RunMd5sum(state, "-n 1000000"); }
// At most a million names per md5sum, so a single process covers every file here.
BENCHMARK(BM_Md5sumOneProcess)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

// Up to eight md5sum processes at once, sixteen files each.
void BM_Md5sumXargsP8(benchmark::State& state) { RunMd5sum(state, "-P8 -n 16"); }
BENCHMARK(BM_Md5sumXargsP8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
