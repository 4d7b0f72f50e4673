// The launcher's heavy work beside the tool a user would compare it with, measured in the same
// run: each row runs the project and its anchor in turn (interleaved pairs, so that a busy
// moment of the machine hits both), and prints the medians, the median ratio, its spread (the
// lowest and the highest ratio of one pair) and the number of pairs, so that a noisy run shows
// as one. A row without a goal shows where the project stands against another yardstick.
//
// Rows: the full check of a generated game through the check worker the launcher uses, warm
// and cold, against one md5sum per core with the files split evenly by bytes (and, cold, one
// cat per core: the read floor); a patch download by web seed in a process of its own
// (bench/download_run.cpp) from a server in another process, against curl -o (the transfer
// floor), curl | openssl sha1 (the hashing floor, time and CPU) and aria2c on the same
// .torrent, and its peak memory at a large size; peer-only downloads from an aria2c seeder
// found through opentracker, against an aria2c leecher, with the slowest of many start-ups
// against their median; the launcher idle at "up to date" against a bare window
// (bench/idle_wakeups.sh); the document parser against libxml2; the patch chain search
// against a flat search of the same history at growing sizes.
//
// Environment: BENCH_DIR (the data folder, made and removed here; default a folder under
// /tmp), BENCH_RUNS (pairs per row, default 5), BENCH_CHECK_MB (game size, default 2048),
// BENCH_TORRENT_MB (web-seed download size, default 2048), BENCH_MEMORY_MB (the download whose
// peak memory is taken, default 8192) with BENCH_MEMORY_RUNS pairs (default 3), BENCH_PEER_MB
// (the large peer-only patch, default 256), BENCH_PEER_STARTS (pairs of the 1 MiB peer-only
// patch, default 20), BENCH_IDLE_S (seconds of one idle stretch, default 60), BENCH_IDLE_RUNS
// (idle stretches, default 3), BENCH_BUILD (the build folder whose launcher the idle row runs),
// BENCH_ROWS (a subset of "check", "cold", "torrent", "memory", "peer", "idle", "xml", "chain",
// "reserve", comma-separated; "memory" goes with "torrent"; the reserve row, bench/reserve_row.h,
// has BENCH_RESERVE_S). A row whose tool is missing is printed as skipped, with the reason.
#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/hex.hpp>
#include <libtorrent/torrent_info.hpp>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "basic/event.h"
#include "basic/str_proc.h"
#include "gamebase/crc_checker.h"
#include "gamebase/game_version.h"
#include "http_server/loopback_http_server.h"
#include "io/streams/file_stream_interfaces.h"
#include "io/xml/lxml.h"
#include "launcher/flow/torrentdownload/reserve_limiter.h"
#include "launcher/transfer/checks/check_workers.h"
#include "launcher/transfer/documents/patch_documents.h"
#include "launcher/transfer/documents/rip.h"
#include "launcher/transfer/torrent/torrent.h"
#include "launcher/transfer/torrent/torrent_session.h"
#include "patch_history_xml.h"

#if __has_include(<libxml/parser.h>)
#include <libxml/parser.h>
#include <libxml/tree.h>
#define TABLE_BENCH_LIBXML2 1
#endif

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Joins by appending: GCC 12 warns (-Wrestrict) about a literal put before a temporary string.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out.append(part);
  return out;
}

std::string Number(long value) { return std::to_string(value); }

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

uint64_t EnvNumber(const char* name, uint64_t fallback, uint64_t low, uint64_t high) {
  const char* text = std::getenv(name);
  uint64_t value = text && *text ? std::strtoull(text, nullptr, 10) : fallback;
  return std::clamp(value, low, high);
}

bool Wanted(const char* row) {
  const char* rows = std::getenv("BENCH_ROWS");
  if (!rows || !*rows) return true;
  std::string list = Cat({",", rows, ","});
  return list.find(Cat({",", row, ","})) != std::string::npos;
}

bool HaveProgram(const char* name) {
  return std::system(Cat({"command -v ", name, " >/dev/null 2>&1"}).c_str()) == 0;
}

struct Row {
  Row(std::string what, std::string against, std::string target)
      : work(std::move(what)), anchor(std::move(against)), goal(std::move(target)) {}
  std::string work;
  std::string anchor;
  std::string goal;  // empty: the row shows where the project stands, it holds no goal
  std::string unit = "ms";
  double project = 0;  // medians, in `unit`
  double reference = 0;
  double low = 0;  // the lowest and highest ratio of one pair
  double high = 0;
  size_t pairs = 0;
  bool met = false;
  std::string unjudged;  // why the goal is not judged at this run's size
  std::string skipped;   // why the row was not measured
  std::string note;      // printed below the table

  // The medians and the spread of interleaved pairs.
  void Take(const std::vector<double>& a, const std::vector<double>& b) {
    project = Median(a);
    reference = Median(b);
    low = high = 0;
    pairs = std::min(a.size(), b.size());
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (b[i] <= 0) continue;
      double ratio = a[i] / b[i];
      low = low == 0 ? ratio : std::min(low, ratio);
      high = std::max(high, ratio);
    }
  }
  double Ratio() const { return reference > 0 ? project / reference : 0; }
  // Met when the median ratio is at most `limit`.
  void Judge(double limit) { met = Ratio() <= limit; }
};

std::string Value(double value, const std::string& unit) {
  char text[48];
  std::snprintf(text, sizeof text, value >= 100 ? "%.0f %s" : (value >= 1 ? "%.1f %s" : "%.3f %s"),
                value, unit.c_str());
  return text;
}

// A table cell: a '|' of the text would end it.
std::string Cell(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

void PrintTable(const std::vector<Row>& rows) {
  std::printf(
      "\nMedians of interleaved pairs; ratio = project / anchor (below 1 the project is faster "
      "or smaller); spread = the lowest and highest ratio of one pair; a row without a goal "
      "shows where the project stands.\n\n");
  std::printf("| work | anchor | project | anchor | ratio | spread | pairs | goal | met |\n");
  std::printf("|---|---|---:|---:|---:|---|---:|---|---|\n");
  for (const Row& row : rows) {
    if (!row.skipped.empty()) {
      std::printf("| %s | %s | | | | | | %s | skipped: %s |\n", Cell(row.work).c_str(),
                  Cell(row.anchor).c_str(), row.goal.c_str(), row.skipped.c_str());
      continue;
    }
    std::string met = row.goal.empty() ? "" : (row.met ? "yes" : "no");
    if (!row.goal.empty() && !row.unjudged.empty()) met = row.unjudged;
    std::printf("| %s | %s | %s | %s | %.2f | %.2f-%.2f | %zu | %s | %s |\n",
                Cell(row.work).c_str(), Cell(row.anchor).c_str(),
                Value(row.project, row.unit).c_str(), Value(row.reference, row.unit).c_str(),
                row.Ratio(), row.low, row.high, row.pairs, row.goal.c_str(), met.c_str());
  }
  bool first = true;
  for (const Row& row : rows) {
    if (row.note.empty()) continue;
    if (first) std::printf("\n");
    first = false;
    std::printf("%s\n", row.note.c_str());
  }
  std::fflush(stdout);
}

// Runs the sides in turn `runs` times, `prepare` before each run; which side goes first
// alternates, so that neither always follows the other's leftovers. The values, per side.
std::vector<std::vector<double>> Interleave(int runs, const std::function<void()>& prepare,
                                            const std::vector<std::function<double()>>& sides) {
  std::vector<std::vector<double>> values(sides.size());
  for (int i = 0; i < runs; ++i) {
    for (size_t k = 0; k < sides.size(); ++k) {
      size_t side = (k + size_t(i)) % sides.size();
      if (prepare) prepare();
      values[side].push_back(sides[side]());
    }
  }
  return values;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "failed: %s\n", what.c_str());
  std::exit(1);
}

double TimeShell(const std::string& command) {
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) Fail(command);
  return Ms(Clock::now() - start);
}

std::string Quoted(const std::string& path) { return Cat({"'", path, "'"}); }

// ---- processes ----

pid_t Spawn(const std::vector<std::string>& args, int out = -1) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(null, 0);
    dup2(out >= 0 ? out : null, 1);
    if (!std::getenv("BENCH_VERBOSE")) dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// A program run to its end: its wall time, CPU time and peak resident memory alone.
struct Measured {
  double ms = 0;
  double cpuSeconds = 0;
  double peakMiB = 0;
};

// Through the small starter: a process forked from this large one would count this one's
// memory as its own.
Measured RunMeasured(const std::vector<std::string>& args, const std::string& resultFile) {
  std::vector<std::string> all = {TABLE_BENCH_RUN_MEASURED, resultFile};
  all.insert(all.end(), args.begin(), args.end());
  pid_t pid = Spawn(all);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) Fail(args[0]);
  Measured m;
  int code = -1;
  long peakKiB = 0;
  FILE* f = std::fopen(resultFile.c_str(), "r");
  bool read = f && std::fscanf(f, "%d %lf %lf %ld", &code, &m.ms, &m.cpuSeconds, &peakKiB) == 4;
  if (f) std::fclose(f);
  if (!read || code != 0) Fail(Cat({args[0], " ", args.back()}));
  m.peakMiB = double(peakKiB) / 1024;
  return m;
}

// A server or seeder for the length of a row.
class Background {
 public:
  Background() = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() { Stop(); }
  void Start(const std::vector<std::string>& args, int out = -1) { pid_ = Spawn(args, out); }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// A port nobody listens on at the moment of asking.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Fail("a free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(uint16_t(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

void WaitForPort(int port, const Background& owner, const char* what) {
  for (int i = 0; i < 200; ++i) {
    if (Accepts(port)) return;
    if (!owner.Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Fail(Cat({what, " did not start"}));
}

// ---- full check ----

// xorshift64 noise: incompressible and cheap.
class Noise {
 public:
  uint64_t Next() {
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 7;
    seed_ ^= seed_ << 17;
    return seed_;
  }
  uint64_t Between(uint64_t low, uint64_t high) { return low + Next() % (high - low + 1); }
  void Fill(std::string* data, size_t size) {
    data->resize(size);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      uint64_t v = Next();
      std::memcpy(data->data() + i, &v, 8);
    }
    for (; i < size; ++i) (*data)[i] = char(Next());
  }

 private:
  uint64_t seed_ = 0x9E3779B97F4A7C15ull;
};

// A format-5 version whose folder list is filled here instead of parsed from a signed file;
// the check worker sees the version object the launcher would give it.
class BenchVersion : public Game::GameVersion5 {
 public:
  explicit BenchVersion(const nstl::string& root) : GameVersion5(root) {}
  Game::GameFolder* Folder(const std::string& name) {
    for (const Strong<Game::GameFolder>& folder : folders_) {
      if (folder->name == nstl::string(name.c_str())) return folder.Get();
    }
    folders_.push_back(Strong<Game::GameFolder>(new Game::GameFolder(name.c_str())));
    return folders_.back().Get();
  }
  void Add(Game::GameFolder* folder, Game::Content5* content) { AddContent(folder, content); }
};

class CheckWaiter : public IChecker {
 public:
  void OnProgress(int) override {}
  void OnSuccess() override { Done(false); }
  void OnFail(Rip*) override { Done(true); }
  // True when the check reported success.
  bool Wait() {
    std::unique_lock<std::mutex> guard(lock_);
    wake_.wait(guard, [this] { return done_; });
    done_ = false;
    return !failed_;
  }

 private:
  void Done(bool failed) {
    std::lock_guard<std::mutex> guard(lock_);
    done_ = true;
    failed_ = failed;
    wake_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  bool failed_ = false;
};

// A game of `totalMb` MiB shaped like an installed one: a few large files of different sizes
// (at 2 GiB: two of 384 MiB, two of 96 MiB, four of 48 MiB), forty medium ones of 4-12 MiB,
// and about three thousand small ones making up the rest. The large files fall into different
// size classes of the check, so a check that took the classes one after another would wait
// for each class's largest file.
class GeneratedGame {
 public:
  GeneratedGame(const std::string& root, uint64_t totalMb) : root_(root) {
    fs::create_directories(root_);
    version_ = new BenchVersion(nstl::string((root_ + "/").c_str()));
    uint64_t total = totalMb << 20;
    Noise noise;
    std::string data;
    struct Planned {
      std::string folder, name;
      uint64_t size;
    };
    std::vector<Planned> plan;
    uint64_t planned = 0;
    auto add = [&](const std::string& folder, const std::string& name, uint64_t size) {
      plan.push_back({folder, name, size});
      planned += size;
    };
    auto numbered = [](const char* stem, int i, const char* tail) {
      return Cat({stem, std::to_string(i), tail});
    };
    for (int i = 0; i < 2; ++i) add("bin/", numbered("large", i, ".dat"), total * 3 / 16);
    for (int i = 0; i < 2; ++i) add("bin/", numbered("big", i, ".dat"), total * 3 / 64);
    for (int i = 0; i < 4; ++i) add("data/", numbered("pack", i, ".pak"), total * 3 / 128);
    for (int i = 0; i < 40; ++i) {
      add("data/", numbered("medium", i, ".pak"), noise.Between(total / 512, total * 3 / 512));
    }
    for (int i = 0; planned < total; ++i) {
      uint64_t size = std::min<uint64_t>(noise.Between(1024, 400 * 1024), total - planned);
      add(numbered("data/small", i % 30, "/"), numbered("s", i, ".bin"), size);
    }
    for (const Planned& p : plan) {
      std::string dir = root_ + "/" + p.folder;
      fs::create_directories(dir);
      std::string path = dir + p.name;
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) std::abort();
      for (uint64_t left = p.size; left > 0;) {
        size_t piece = size_t(std::min<uint64_t>(left, 8u << 20));
        noise.Fill(&data, piece);
        if (write(fd, data.data(), piece) != ssize_t(piece)) std::abort();
        left -= piece;
      }
      // Written back now, so that dropping the pages later really empties the cache.
      fdatasync(fd);
      close(fd);
      paths_.push_back(path);
      sizes_.push_back(p.size);
      bytes_ += p.size;
    }
    // The digests the version file would carry, made on every processor.
    std::vector<Strong<Game::Content5>> contents(plan.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
      Strong<Game::CRCChecker5> checker(new Game::CRCChecker5);
      for (size_t i; (i = next++) < plan.size();) {
        Strong<Game::Content5> content(new Game::Content5);
        content->name = plan[i].name.c_str();
        uint64_t size = 0;
        if (!checker->Digests(paths_[i].c_str(), &size, content->fileDigest,
                              content->rangeDigest)) {
          std::abort();
        }
        content->size = uint32_t(size);
        contents[i] = content;
      }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
      pool.emplace_back(work);
    }
    work();
    for (std::thread& t : pool) t.join();
    for (size_t i = 0; i < plan.size(); ++i) {
      version_->Add(version_->Folder(plan[i].folder), contents[i].Get());
    }
  }

  size_t Files() const { return paths_.size(); }
  const std::vector<std::string>& Paths() const { return paths_; }
  const std::vector<uint64_t>& Sizes() const { return sizes_; }
  uint64_t Bytes() const { return bytes_; }
  const std::string& Root() const { return root_; }

  // Through the worker the full-check step starts.
  double Check() {
    CheckWaiter waiter;
    auto start = Clock::now();
    {
      Strong<FullCheckThread> worker(new FullCheckThread(version_.Get(), &waiter, false));
      if (!worker->Start(StrProc::Wide(nstl::string(root_.c_str())))) std::abort();
      if (!waiter.Wait()) {
        std::fprintf(stderr, "the full check found faults in the generated game\n");
        std::exit(1);
      }
    }
    return Ms(Clock::now() - start);
  }

  // One core's digest speed (bytes per ms) over the largest file, warm.
  double DigestBytesPerMs() const {
    Strong<Game::CRCChecker5> checker(new Game::CRCChecker5);
    uint8_t file[16], ranges[16 * 64];
    uint64_t size = 0;
    checker->Digests(paths_.front().c_str(), &size, file, ranges);  // fills the cache
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
      auto start = Clock::now();
      if (!checker->Digests(paths_.front().c_str(), &size, file, ranges)) std::abort();
      times.push_back(Ms(Clock::now() - start));
    }
    return double(size) / Median(times);
  }

  // Clean pages leave the cache file by file (written back at creation), which needs no
  // privilege and leaves the rest of a shared machine's cache alone.
  void DropFromCache() const {
    for (const std::string& path : paths_) {
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      close(fd);
    }
  }

 private:
  std::string root_;
  Strong<BenchVersion> version_;
  std::vector<std::string> paths_;
  std::vector<uint64_t> sizes_;
  uint64_t bytes_ = 0;
};

// The game's files in `count` lists of about equal bytes (the largest file first into the
// lightest list), each written NUL-separated for xargs -0 -a: the anchor's processes share the
// work as evenly as the files allow, as the check's threads do.
std::vector<std::string> EvenLists(const GeneratedGame& game, unsigned count,
                                   const std::string& dir) {
  std::vector<size_t> order(game.Files());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return game.Sizes()[a] > game.Sizes()[b]; });
  std::vector<std::string> lists(count);
  std::vector<uint64_t> load(count, 0);
  for (size_t i : order) {
    size_t lightest = size_t(std::min_element(load.begin(), load.end()) - load.begin());
    lists[lightest] += game.Paths()[i];
    lists[lightest].push_back('\0');
    load[lightest] += game.Sizes()[i];
  }
  std::vector<std::string> files;
  for (unsigned i = 0; i < count; ++i) {
    files.push_back(Cat({dir, "/list", Number(long(i))}));
    FILE* f = std::fopen(files.back().c_str(), "wb");
    if (!f || std::fwrite(lists[i].data(), 1, lists[i].size(), f) != lists[i].size()) {
      std::abort();
    }
    std::fclose(f);
  }
  return files;
}

// `program` over each list in a process of its own, all at once.
std::string Parallel(const std::vector<std::string>& lists, const char* program) {
  std::string command = "(";
  for (const std::string& list : lists) {
    command += Cat({"xargs -0 -a ", Quoted(list), " ", program, " >/dev/null & "});
  }
  return command + "wait)";
}

void CheckRows(const std::string& dir, int runs, std::vector<Row>* rows) {
  bool warm = Wanted("check"), cold = Wanted("cold");
  if (!warm && !cold) return;
  uint64_t mb = EnvNumber("BENCH_CHECK_MB", 2048, 16, 16384);
  std::fprintf(stderr, "making a %llu MiB game...\n", (unsigned long long)mb);
  GeneratedGame game(dir + "/game", mb);
  char size[96];
  std::snprintf(size, sizeof size, "%.2f GiB, %zu files", double(game.Bytes()) / (1 << 30),
                game.Files());
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::vector<std::string> lists = EvenLists(game, cores, dir);
  const std::string md5 = Parallel(lists, "md5sum");
  const std::string cat = Parallel(lists, "cat");
  const std::string anchor = Cat({Number(long(cores)), " md5sum, files split evenly by bytes"});
  if (warm) {
    std::fprintf(stderr, "full check, warm...\n");
    Row row(Cat({"full check, warm (", size, ")"}), anchor, "<= 1.0x its time");
    game.Check();  // fills the cache
    std::vector<std::vector<double>> v =
        Interleave(runs, nullptr, {[&] { return game.Check(); }, [&] { return TimeShell(md5); }});
    row.Take(v[0], v[1]);
    row.Judge(1.0);
    // Neither can beat every core digesting, nor one core digesting the largest file.
    const double speed = game.DigestBytesPerMs();
    const double limit =
        std::max(double(game.Bytes()) / (speed * cores), double(game.Sizes().front()) / speed);
    char note[320];
    std::snprintf(note, sizeof note,
                  "Full check, warm: the limit is %.0f ms (the larger of every core digesting "
                  "at one core's speed, %.0f MiB/s, and one core digesting the largest file, "
                  "%.0f MiB); the check is at %.2fx the limit, %s at %.2fx.",
                  limit, speed * 1000 / (1 << 20), double(game.Sizes().front()) / (1 << 20),
                  row.project / limit, anchor.c_str(), row.reference / limit);
    row.note = note;
    rows->push_back(row);
  }
  if (cold) {
    std::fprintf(stderr, "full check, cold...\n");
    Row row(Cat({"full check, cold (", size, ")"}), anchor, "<= 1.1x its time");
    Row floor(Cat({"full check, cold (", size, ")"}),
              Cat({Number(long(cores)), " cat > /dev/null, the same split (the read floor)"}), "");
    std::vector<std::vector<double>> v =
        Interleave(runs, [&] { game.DropFromCache(); },
                   {[&] { return game.Check(); }, [&] { return TimeShell(md5); },
                    [&] { return TimeShell(cat); }});
    row.Take(v[0], v[1]);
    row.Judge(1.1);
    floor.Take(v[0], v[2]);
    row.note =
        "Full check, cold: the game's pages are dropped before every run with "
        "posix_fadvise(DONTNEED) per file (no root needed; the files were written back when made).";
    rows->push_back(row);
    rows->push_back(floor);
  }
}

// ---- downloads ----

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

void WriteNoise(const std::string& path, uint64_t bytes) {
  Noise noise;
  std::string data;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  for (uint64_t left = bytes; left > 0;) {
    size_t piece = size_t(std::min<uint64_t>(left, 8u << 20));
    noise.Fill(&data, piece);
    if (std::fwrite(data.data(), 1, piece, f) != piece) std::abort();
    left -= piece;
  }
  std::fclose(f);
}

// A torrent of one file as the publishing tool makes one (version 1 only, libtorrent's piece
// size), with a web seed or a tracker.
std::string MakeTorrent(const std::string& folder, const std::string& name,
                        const std::string& webSeed, const std::string& tracker) {
  lt::file_storage files;
  lt::add_files(files, folder + "/" + name);
  lt::create_torrent creator(files, 0, lt::create_torrent::v1_only);
  if (!webSeed.empty()) creator.add_url_seed(webSeed);
  if (!tracker.empty()) creator.add_tracker(tracker);
  lt::set_piece_hashes(creator, folder);
  std::string torrent;
  lt::bencode(std::back_inserter(torrent), creator.generate());
  return torrent;
}

// The download step's folder, fresh for a run: the torrent file and nothing else.
void FreshFolder(const std::string& folder, const std::string& torrent) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  WriteFile(folder + "/payload.torrent", torrent);
}

#ifdef TABLE_BENCH_HTTP_SERVER
// The web seed in a process of its own: lighttpd when installed, else the loopback test server.
class WebServer {
 public:
  bool Start(const std::string& root, const std::string& dir) {
    if (HaveProgram("lighttpd")) {
      port_ = FreePort();
      std::string config = dir + "/lighttpd.conf";
      WriteFile(config,
                Cat({"server.document-root = \"", root, "\"\n", "server.port = ", Number(port_),
                     "\n", "server.bind = \"127.0.0.1\"\n", "server.errorlog = \"", dir,
                     "/lighttpd.log\"\n", "server.network-backend = \"sendfile\"\n"}));
      server_.Start({"lighttpd", "-D", "-f", config});
      WaitForPort(port_, server_, "lighttpd");
      name_ = "lighttpd";
      return true;
    }
    std::string portFile = dir + "/port";
    int out = open(portFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    server_.Start({TABLE_BENCH_HTTP_SERVER, root}, out);
    close(out);
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      FILE* f = std::fopen(portFile.c_str(), "r");
      if (f && std::fscanf(f, "%d", &port_) != 1) port_ = 0;
      if (f) std::fclose(f);
    }
    if (port_ == 0) Fail("the loopback server did not start");
    name_ = "the loopback test server";
    return true;
  }
  std::string Url() const { return Cat({"http://127.0.0.1:", Number(port_), "/"}); }
  const std::string& Name() const { return name_; }

 private:
  Background server_;
  int port_ = 0;
  std::string name_;
};
#endif

std::vector<double> Column(const std::vector<Measured>& runs, double Measured::*field) {
  std::vector<double> values;
  for (const Measured& m : runs) values.push_back(m.*field);
  return values;
}

const std::vector<std::string> kQuietAria2 = {
    "--enable-dht=false",     "--enable-dht6=false",
    "--bt-enable-lpd=false",  "--enable-peer-exchange=false",
    "--file-allocation=none", "--console-log-level=error",
    "--summary-interval=0",   "--quiet=true"};

// aria2c fetching a torrent into `folder` and ending when it has it.
std::vector<std::string> Aria2Leecher(const std::string& folder, const std::string& torrent) {
  std::vector<std::string> args = {"aria2c", "--seed-time=0",
                                   Cat({"--listen-port=", Number(FreePort())}),
                                   Cat({"--dir=", folder})};
  args.insert(args.end(), kQuietAria2.begin(), kQuietAria2.end());
  args.push_back(torrent);
  return args;
}

void TorrentRows(const std::string& dir, int runs, std::vector<Row>* rows) {
  if (!Wanted("torrent")) return;
  uint64_t mb = EnvNumber("BENCH_TORRENT_MB", 2048, 1, 16384);
  uint64_t memoryMb = EnvNumber("BENCH_MEMORY_MB", 8192, 1, 16384);
  int memoryRuns = int(EnvNumber("BENCH_MEMORY_RUNS", 3, 1, 101));
  std::string size = Cat({Number(long(mb)), " MiB"});
  std::string work = Cat({"web-seed download, ", size, ", start to \"download complete\""});
  Row time(work, "curl -o (the transfer floor)", "<= 1.1x its time");
  Row aria(work, "aria2c, the same .torrent", "");
  Row floor(work, "curl | openssl sha1 (the hashing floor)", "");
  Row cpu(Cat({"same download (", size, "): CPU seconds"}), "curl | openssl sha1", "<= 1.0x");
  Row ariaCpu(Cat({"same download (", size, "): CPU seconds"}), "aria2c", "");
  Row memory(Cat({"web-seed download, ", Number(long(memoryMb)),
                  " MiB: peak RSS of the downloading process"}),
             "curl -o", "< 128 MiB");
  std::vector<Row*> all = {&time, &aria, &floor, &cpu, &ariaCpu, &memory};
  auto skip = [&](const std::string& why) {
    for (Row* row : all) row->skipped = why;
  };
#ifndef TABLE_BENCH_HTTP_SERVER
  skip("no server program in this build");
#else
  if (!HaveProgram("curl") || !HaveProgram("openssl")) skip("curl or openssl is not installed");
  if (!HaveProgram("aria2c")) aria.skipped = ariaCpu.skipped = "aria2c is not installed";
  if (time.skipped.empty()) {
    std::string seed = dir + "/seed", base = dir + "/base";
    fs::create_directories(seed);
    WebServer server;
    server.Start(seed, dir);
    time.note = Cat({"Web-seed download: served by ", server.Name(),
                     " in a process of its own; the launcher side is bench/download_run (the "
                     "download step's session and settings) in a process of its own; aria2c "
                     "gets the same .torrent, whose url-list names the server."});
    auto measure = [&](uint64_t payloadMb, int pairs, bool others) {
      std::fprintf(stderr, "making a %llu MiB torrent...\n", (unsigned long long)payloadMb);
      // A name of its own per size: a server may remember what it knew of a file by its name.
      const std::string name = Cat({"payload-", Number(long(payloadMb)), ".bin"});
      WriteNoise(seed + "/" + name, payloadMb << 20);
      std::string torrent = MakeTorrent(seed, name, server.Url(), "");
      std::string url = server.Url() + name;
      std::fprintf(stderr, "web-seed downloads of %llu MiB from %s...\n",
                   (unsigned long long)payloadMb, server.Name().c_str());
      std::vector<std::vector<Measured>> m(4);
      std::vector<std::function<double()>> sides = {
          [&] {
            m[0].push_back(RunMeasured({TABLE_BENCH_DOWNLOAD_RUN, base, "payload.torrent"},
                                       dir + "/measured"));
            return 0.0;
          },
          [&] {
            m[1].push_back(
                RunMeasured({"curl", "-sf", "-o", base + "/curl.bin", url}, dir + "/measured"));
            return 0.0;
          }};
      if (others) {
        sides.push_back([&] {
          m[2].push_back(
              RunMeasured({"sh", "-c", Cat({"curl -sf ", url, " | openssl sha1 >/dev/null"})},
                          dir + "/measured"));
          return 0.0;
        });
        if (aria.skipped.empty()) {
          sides.push_back([&] {
            m[3].push_back(RunMeasured(Aria2Leecher(base + "/aria2", base + "/payload.torrent"),
                                       dir + "/measured"));
            return 0.0;
          });
        }
      }
      Interleave(
          pairs, [&] { FreshFolder(base, torrent); }, sides);
      std::error_code ec;
      fs::remove_all(base, ec);
      fs::remove(seed + "/" + name, ec);
      return m;
    };
    std::vector<std::vector<Measured>> m = measure(mb, runs, true);
    time.Take(Column(m[0], &Measured::ms), Column(m[1], &Measured::ms));
    time.Judge(1.1);
    floor.Take(Column(m[0], &Measured::ms), Column(m[2], &Measured::ms));
    cpu.unit = ariaCpu.unit = "s";
    cpu.Take(Column(m[0], &Measured::cpuSeconds), Column(m[2], &Measured::cpuSeconds));
    cpu.Judge(1.0);
    if (aria.skipped.empty()) {
      aria.Take(Column(m[0], &Measured::ms), Column(m[3], &Measured::ms));
      ariaCpu.Take(Column(m[0], &Measured::cpuSeconds), Column(m[3], &Measured::cpuSeconds));
    }
    if (mb < 2048) time.unjudged = cpu.unjudged = "not judged below 2048 MiB";
    // Memory at its own size: a smaller download proves nothing about a large one.
    if (Wanted("memory")) {
      std::vector<std::vector<Measured>> big = measure(memoryMb, memoryRuns, false);
      memory.unit = "MiB";
      memory.Take(Column(big[0], &Measured::peakMiB), Column(big[1], &Measured::peakMiB));
      memory.met = memory.project < 128;
      if (memoryMb < 8192) memory.unjudged = "not judged below 8192 MiB";
    } else {
      memory.skipped = "not asked for (BENCH_ROWS)";
    }
    std::error_code ec;
    fs::remove_all(seed, ec);
  }
#endif
  for (Row* row : all) rows->push_back(*row);
}

// Whether the tracker on `port` names a seed of the torrent (its scrape counts one complete),
// asked until it does, for at most half a minute.
bool TrackerKnowsSeed(int port, const std::string& infoHash, const Background& seeder) {
  std::string escaped;
  for (unsigned char c : infoHash) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    escaped += hex;
  }
  const std::string command =
      Cat({"curl -s 'http://127.0.0.1:", Number(port), "/scrape?info_hash=", escaped, "'"});
  for (int i = 0; i < 300 && seeder.Running(); ++i) {
    std::string answer;
    if (FILE* out = popen(command.c_str(), "r")) {
      char buffer[512];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) answer.append(buffer, n);
      pclose(out);
    }
    size_t at = answer.find("8:completei");
    if (at != std::string::npos && std::strtol(answer.c_str() + at + 11, nullptr, 10) > 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void PeerRows(const std::string& dir, int runs, std::vector<Row>* rows) {
  if (!Wanted("peer")) return;
  uint64_t bigMb = EnvNumber("BENCH_PEER_MB", 256, 1, 8192);
  std::vector<std::pair<std::string, uint64_t>> patches = {
      {"1 MiB", 1u << 20}, {Number(long(bigMb)) + " MiB", bigMb << 20}};
  std::string missing;
  for (const char* tool : {"aria2c", "opentracker"}) {
    if (!HaveProgram(tool)) missing += missing.empty() ? std::string(tool) : Cat({" and ", tool});
  }
  if (!missing.empty()) {
    for (const auto& patch : patches) {
      Row row(Cat({"peer-only download, ", patch.first}), "aria2c leecher", "<= 1.5x its time");
      row.skipped = Cat({missing, " not installed"});
      rows->push_back(row);
    }
    return;
  }
  int trackerPort = FreePort();
  std::string announce = Cat({"http://127.0.0.1:", Number(trackerPort), "/announce"});
  std::string seed = dir + "/peer-seed", base = dir + "/peer-base";
  fs::create_directories(seed);
  // Every payload and its torrent first: the tracker serves only the torrents on its list.
  std::vector<std::string> names, torrents, hashes;
  std::string list;
  for (const auto& patch : patches) {
    names.push_back(Cat({"patch", Number(long(names.size())), ".bin"}));
    std::fprintf(stderr, "making a %s patch...\n", patch.first.c_str());
    WriteNoise(seed + "/" + names.back(), patch.second);
    torrents.push_back(MakeTorrent(seed, names.back(), "", announce));
    lt::error_code ec;
    lt::torrent_info info(torrents.back().data(), int(torrents.back().size()), ec);
    if (ec) Fail("a peer torrent");
    list += lt::aux::to_hex(info.info_hashes().v1.to_string()) + "\n";
    hashes.push_back(info.info_hashes().v1.to_string());
  }
  // As root the tracker becomes another user, who must still read its list: it gets a folder
  // of its own that anyone may read, wherever the data folder lies.
  char listFolder[] = "/tmp/table-bench-tracker-XXXXXX";
  if (!mkdtemp(listFolder) || chmod(listFolder, 0755) != 0) Fail("the tracker's folder");
  const std::string listPath = Cat({listFolder, "/whitelist"});
  WriteFile(listPath, list);
  Background tracker;
  // As root it also changes its root folder, which must keep the system libraries in reach.
  tracker.Start({"opentracker", "-i", "127.0.0.1", "-p", Number(trackerPort), "-P",
                 Number(trackerPort), "-d", "/", "-w", listPath});
  WaitForPort(trackerPort, tracker, "opentracker");
  for (size_t i = 0; i < patches.size(); ++i) {
    std::fprintf(stderr, "peer-only download of %s...\n", patches[i].first.c_str());
    std::string seedTorrent = Cat({dir, "/seed", Number(long(i)), ".torrent"});
    WriteFile(seedTorrent, torrents[i]);
    Background seeder;
    std::vector<std::string> seedArgs = {"aria2c", "--seed-ratio=0.0", "--bt-seed-unverified=true",
                                         Cat({"--listen-port=", Number(FreePort())}),
                                         Cat({"--dir=", seed})};
    seedArgs.insert(seedArgs.end(), kQuietAria2.begin(), kQuietAria2.end());
    seedArgs.push_back(seedTorrent);
    seeder.Start(seedArgs);
    // Every run starts once the tracker knows the seeder: a leecher that asked before would
    // measure the seeder's start.
    if (!TrackerKnowsSeed(trackerPort, hashes[i], seeder)) Fail("the seeder did not announce");
    const bool small = i == 0;
    // The small patch is all start-up: finding the peer, the handshakes, the first pieces. Its
    // runs are many, for the slowest of them.
    const int pairs = small ? int(EnvNumber("BENCH_PEER_STARTS", 20, 1, 101)) : runs;
    Row row(Cat({"peer-only download, ", patches[i].first,
                 small ? " patch: start-up (aria2c seeder, opentracker)"
                       : " patch (aria2c seeder, opentracker)"}),
            small ? "aria2c leecher (about 2 s of it its own start-up)" : "aria2c leecher",
            "<= 1.5x its time");
    std::vector<std::vector<double>> v =
        Interleave(pairs, [&] { FreshFolder(base, torrents[i]); },
                   {[&] {
                      return RunMeasured({TABLE_BENCH_DOWNLOAD_RUN, base, "payload.torrent"},
                                         dir + "/measured")
                          .ms;
                    },
                    [&] {
                      return RunMeasured(Aria2Leecher(base + "/aria2", base + "/payload.torrent"),
                                         dir + "/measured")
                          .ms;
                    }});
    row.Take(v[0], v[1]);
    row.Judge(1.5);
    rows->push_back(row);
    if (small) {
      // Each run against the median of all: a start-up that sometimes stalls shows here.
      Row steady(Cat({"peer-only start-up, ", patches[i].first, ": the slowest of ", Number(pairs),
                      " runs"}),
                 "the median run", "<= 1.5x");
      std::vector<double> median(v[0].size(), Median(v[0]));
      steady.Take(v[0], median);
      steady.project = *std::max_element(v[0].begin(), v[0].end());
      steady.Judge(1.5);
      rows->push_back(steady);
    }
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  fs::remove_all(seed, ec);
  fs::remove_all(listFolder, ec);
}

// ---- idle ----

void IdleRow(int runs, std::vector<Row>* rows) {
  if (!Wanted("idle")) return;
  (void)runs;
  uint64_t seconds = EnvNumber("BENCH_IDLE_S", 60, 1, 3600);
  uint64_t stretches = EnvNumber("BENCH_IDLE_RUNS", 3, 1, 100);
  Row row(Cat({"idle at \"The game is up to date\", ", Number(long(seconds)), " s"}),
          "bare GTK + WebKitGTK window, static page", "<= 1 wake-up/s");
  row.unit = "/s";
  const char* build = std::getenv("BENCH_BUILD");
  if (!build || !*build) {
    row.skipped = "BENCH_BUILD (the build folder with the launcher) is not set";
  } else if (!HaveProgram("Xvfb")) {
    row.skipped = "Xvfb is not installed";
  } else {
    std::fprintf(stderr, "idle, %llu stretches of %llu s...\n", (unsigned long long)stretches,
                 (unsigned long long)seconds);
    std::string command = Cat({"bash ", Quoted(TABLE_BENCH_IDLE_SCRIPT), " ", Quoted(build), " ",
                               Quoted(TABLE_BENCH_BARE_WINDOW), " ", Number(long(seconds)), " ",
                               Number(long(stretches))});
    FILE* out = popen(command.c_str(), "r");
    std::vector<double> launcher, bare;
    double l = 0, b = 0;
    while (out && std::fscanf(out, "%lf %lf", &l, &b) == 2) {
      launcher.push_back(l);
      bare.push_back(b);
    }
    if (!out || pclose(out) != 0 || launcher.empty()) Fail(command);
    row.Take(launcher, bare);
    row.met = row.project <= 1.0;
    row.note =
        "Idle: wake-ups are voluntary context switches of every thread of the program and the "
        "processes it started (web views), both programs counted over the same stretches.";
  }
  rows->push_back(row);
}

// ---- XML ----

std::string XmlHistory() { return BenchData::PatchHistoryXml(); }

void XmlRow(int runs, std::vector<Row>* rows) {
  if (!Wanted("xml")) return;
#ifdef TABLE_BENCH_LIBXML2
  std::fprintf(stderr, "XML parse...\n");
  const std::string text = XmlHistory();
  // Each timed run parses a few times, so that one run is long enough to time well.
  constexpr int kRepeat = 5;
  Row row(Cat({"NLXML parse of a ", Number(long(text.size() >> 20)), " MiB patch history"}),
          "libxml2 xmlReadMemory", "<= 0.6x its time");
  std::vector<std::vector<double>> v =
      Interleave(runs + 2, nullptr,
                 {[&] {
                    auto start = Clock::now();
                    for (int i = 0; i < kRepeat; ++i) {
                      NLXML::CXMLDocument doc;
                      if (!doc.Parse(text.data(), text.data() + text.size())) std::abort();
                    }
                    return Ms(Clock::now() - start) / kRepeat;
                  },
                  [&] {
                    auto start = Clock::now();
                    for (int i = 0; i < kRepeat; ++i) {
                      xmlDocPtr doc = xmlReadMemory(text.data(), int(text.size()), nullptr, nullptr,
                                                    XML_PARSE_NONET | XML_PARSE_HUGE);
                      if (!doc) std::abort();
                      xmlFreeDoc(doc);
                    }
                    return Ms(Clock::now() - start) / kRepeat;
                  }});
  row.Take(v[0], v[1]);
  row.met = row.project <= row.reference * 0.6;
  rows->push_back(row);
#else
  (void)runs;
  (void)rows;
  std::fprintf(stderr, "libxml2 is not installed: no XML row\n");
#endif
}

// ---- chain search ----

int CompareDotted(const nstl::string& a, const nstl::string& b) {
  const char* x = a.c_str();
  const char* y = b.c_str();
  while (*x || *y) {
    char* end = nullptr;
    long p = *x ? std::strtol(x, &end, 10) : 0;
    x = *x ? (*end == '.' ? end + 1 : end) : x;
    long q = *y ? std::strtol(y, &end, 10) : 0;
    y = *y ? (*end == '.' ? end + 1 : end) : y;
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

// `count` versions, each with a patch to the next, a dearer one to the same and a cheap one
// two versions ahead that only some versions have, as a long-lived game's history looks.
Strong<PatchesTree> PatchHistory(int count) {
  Strong<PatchesTree> history(new PatchesTree());
  auto wide = [](const std::string& text) { return StrProc::Wide(nstl::string(text.c_str())); };
  auto name = [&](int i) { return wide(Cat({"1.", Number(i)})); };
  for (int i = 0; i < count; ++i) {
    PatchesTree::Version& version = history->versions.emplace_back();
    version.versionNumber = name(i);
    if (i + 1 >= count) break;
    for (int weight : {10, 12}) {
      PatchesTree::Edge& edge = version.updates.emplace_back();
      edge.patchedTo = name(i + 1);
      edge.weight = weight;
      edge.torrentFile = wide(Cat({"p", Number(i), ".torrent"}));
    }
    if (i % 3 == 0 && i + 2 < count) {
      PatchesTree::Edge& edge = version.updates.emplace_back();
      edge.patchedTo = name(i + 2);
      edge.weight = 15;
      edge.torrentFile = wide(Cat({"q", Number(i), ".torrent"}));
    }
  }
  return history;
}

// The yardstick of the chain search: the same search over the same history done flat. An
// index over views of the history's strings, each patch's target looked up once, each version
// parsed once, and the best patches chosen in one pass from the newest version back (this
// history has no version listed twice and no patch that leads back, so each cost is the sum
// along the best patches already chosen).
class FlatChainSearch {
 public:
  explicit FlatChainSearch(const PatchesTree& history) : history_(history) {}

  bool Find(const nstl::wstring& from, nstl::vector<PatchesTree::Edge>* chain) {
    const nstl::vector<PatchesTree::Version>& versions = history_.versions;
    const size_t count = versions.size();
    std::unordered_map<std::wstring_view, int32_t> index;
    index.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      const nstl::wstring& number = versions[i].versionNumber;
      index.emplace(std::wstring_view(number.c_str(), number.size()), int32_t(i));
    }
    auto find = [&](const nstl::wstring& number) {
      auto it = index.find(std::wstring_view(number.c_str(), number.size()));
      return it == index.end() ? -1 : it->second;
    };
    // Parts of every version, one list for all.
    std::vector<long> parts;
    std::vector<uint32_t> partStart(count + 1);
    for (size_t i = 0; i < count; ++i) {
      partStart[i] = uint32_t(parts.size());
      const nstl::wstring& number = versions[i].versionNumber;
      long part = 0;
      for (size_t k = 0; k <= number.size(); ++k) {
        if (k == number.size() || number[k] == L'.') {
          parts.push_back(part);
          part = 0;
        } else {
          part = part * 10 + (number[k] - L'0');
        }
      }
    }
    partStart[count] = uint32_t(parts.size());
    auto compare = [&](int32_t a, int32_t b) {
      uint32_t i = partStart[size_t(a)], j = partStart[size_t(b)];
      for (; i < partStart[size_t(a) + 1] || j < partStart[size_t(b) + 1]; ++i, ++j) {
        long x = i < partStart[size_t(a) + 1] ? parts[i] : 0;
        long y = j < partStart[size_t(b) + 1] ? parts[j] : 0;
        if (x != y) return x < y ? -1 : 1;
      }
      return 0;
    };
    std::vector<int32_t> target;
    std::vector<uint32_t> edgeStart(count + 1);
    for (size_t i = 0; i < count; ++i) {
      edgeStart[i] = uint32_t(target.size());
      for (const PatchesTree::Edge& edge : versions[i].updates)
        target.push_back(find(edge.patchedTo));
    }
    edgeStart[count] = uint32_t(target.size());
    std::vector<int64_t> tail(count, 0);
    std::vector<int32_t> best(count, -1);  // the position of the best patch among all
    for (size_t i = count; i-- > 0;) {
      int64_t lowest = INT32_MAX;
      for (uint32_t e = edgeStart[i]; e < edgeStart[i + 1]; ++e) {
        const PatchesTree::Edge& edge = versions[i].updates[e - edgeStart[i]];
        if (edge.beaten) continue;
        int64_t cost = edge.weight + (target[e] < 0 ? 0 : tail[size_t(target[e])]);
        if (cost < lowest) {
          lowest = cost;
          best[i] = int32_t(e);
        }
      }
      if (best[i] >= 0) tail[i] = lowest;
    }
    chain->clear();
    int32_t at = find(from);
    int32_t previous = -1;
    while (at >= 0 && best[size_t(at)] >= 0) {
      uint32_t e = uint32_t(best[size_t(at)]);
      int32_t to = target[e];
      if (to >= 0 && previous >= 0 && compare(previous, to) >= 0) return false;
      const PatchesTree::Edge& edge = versions[size_t(at)].updates[e - edgeStart[size_t(at)]];
      if (!chain->empty() && chain->back().syncVersionID != edge.syncVersionID) return true;
      chain->push_back(edge);
      previous = to;
      at = to;
    }
    return true;
  }

 private:
  const PatchesTree& history_;
};

void ChainRows(int runs, std::vector<Row>* rows) {
  if (!Wanted("chain")) return;
  std::fprintf(stderr, "chain search...\n");
  for (int count : {100, 1000, 10000, 65536}) {
    Strong<PatchesTree> history = PatchHistory(count);
    // Small histories are searched many times per timed run, so that a run lasts long enough
    // to time well.
    int repeat = std::max(1, 200000 / count);
    size_t length = 0, flatLength = 0;
    std::vector<std::vector<double>> v =
        Interleave(runs + 2, nullptr,
                   {[&] {
                      auto start = Clock::now();
                      for (int r = 0; r < repeat; ++r) {
                        nstl::vector<PatchesTree::Edge> chain;
                        nstl::wstring newest;
                        if (!PatchesTree::FindChain(*history, L"1.0", false, "", CompareDotted,
                                                    &chain, &newest)) {
                          std::abort();
                        }
                        length = chain.size();
                      }
                      return Ms(Clock::now() - start) / repeat;
                    },
                    [&] {
                      auto start = Clock::now();
                      FlatChainSearch flat(*history);
                      for (int r = 0; r < repeat; ++r) {
                        nstl::vector<PatchesTree::Edge> chain;
                        if (!flat.Find(L"1.0", &chain)) std::abort();
                        flatLength = chain.size();
                      }
                      return Ms(Clock::now() - start) / repeat;
                    }});
    // Both searches must find the same chain, or the yardstick measures something else.
    if (length == 0 || length != flatLength) Fail("the flat chain search differs");
    Row row(Cat({"chain search, ", Number(count), " versions"}),
            "a flat search of the same history", "<= 1.3x its time");
    row.Take(v[0], v[1]);
    row.Judge(1.3);
    rows->push_back(row);
  }
}

// ---- reserve ----
#include "reserve_row.h"  // NOLINT: the row's own file, inside this namespace

}  // namespace

int main() {
  int runs = int(EnvNumber("BENCH_RUNS", 5, 1, 101));
  std::string dir;
  if (const char* env = std::getenv("BENCH_DIR"); env && *env) {
    dir = fs::absolute(env).string() + "/table-bench-data";
    fs::create_directories(dir);
  } else {
    char pattern[] = "/tmp/table-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    dir = pattern;
  }
  std::vector<Row> rows;
  CheckRows(dir, runs, &rows);
  TorrentRows(dir, runs, &rows);
  PeerRows(dir, runs, &rows);
  IdleRow(runs, &rows);
  XmlRow(runs, &rows);
  ChainRows(runs, &rows);
  ReserveRow(dir, runs, &rows);
  std::error_code ec;
  fs::remove_all(dir, ec);
  PrintTable(rows);
  return 0;
}
