// The launcher's heavy work beside the tool a user would compare it with, measured in the same
// run: each row runs the project and its anchor in turn (interleaved, so that a busy moment of
// the machine hits both), takes the median of the runs and prints the ratio of the times
// (project / anchor; below 1 the project is faster).
//
// Rows: the full check of a generated game through the check worker the launcher uses, warm
// and cold, against md5sum and cat; a torrent download by web seed from the loopback server
// against curl; the document parser against libxml2; the patch chain search at growing history
// sizes against linear growth.
//
// Environment: BENCH_DIR (the data folder, made and removed here; default a folder under
// /tmp), BENCH_RUNS (runs per side, at least 5), BENCH_CHECK_MB (game size, default 2048),
// BENCH_TORRENT_MB (download size, default 512), BENCH_ROWS (a subset of "check", "cold",
// "torrent", "xml", "chain", comma-separated).
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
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
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "basic/event.h"
#include "basic/str_proc.h"
#include "gamebase/crc_checker.h"
#include "gamebase/game_version.h"
#include "http_server/loopback_http_server.h"
#include "io/file_stream_interfaces.h"
#include "io/lxml.h"
#include "patch_history_xml.h"
#include "launcher/transfer/check_workers.h"
#include "launcher/transfer/patch_documents.h"
#include "launcher/transfer/rip.h"
#include "launcher/transfer/torrent.h"
#include "launcher/transfer/torrent_session.h"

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

struct Row {
  Row(std::string work, std::string anchor, std::string goal)
      : work(std::move(work)), anchor(std::move(anchor)), goal(std::move(goal)) {}
  std::string work;
  std::string anchor;
  double project = 0;  // median milliseconds
  double reference = 0;
  std::string goal;
  bool met = false;
};

void PrintTable(const std::vector<Row>& rows, int runs) {
  std::printf("\nMedians of %d interleaved runs; ratio = project time / anchor time.\n\n", runs);
  std::printf("| work | anchor | project ms | anchor ms | ratio | goal | met |\n");
  std::printf("|---|---|---:|---:|---:|---|---|\n");
  auto ms = [](double value) {
    char text[32];
    std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : (value >= 1 ? "%.1f" : "%.3f"), value);
    return std::string(text);
  };
  for (const Row& row : rows) {
    double ratio = row.reference > 0 ? row.project / row.reference : 0;
    std::printf("| %s | %s | %s | %s | %.2f | %s | %s |\n", row.work.c_str(), row.anchor.c_str(),
                ms(row.project).c_str(), ms(row.reference).c_str(), ratio, row.goal.c_str(),
                row.met ? "yes" : "no");
  }
  std::fflush(stdout);
}

// Runs `project` and `anchor` in turn `runs` times, `prepare` before each; the medians.
void Interleave(int runs, const std::function<void()>& prepare,
                const std::function<double()>& project, const std::function<double()>& anchor,
                double* projectMs, double* anchorMs) {
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    // Alternate which side goes first, so neither always follows the other's leftovers.
    for (int side = 0; side < 2; ++side) {
      bool projectTurn = (side == 0) == (i % 2 == 0);
      if (prepare) prepare();
      if (projectTurn) {
        a.push_back(project());
      } else {
        b.push_back(anchor());
      }
    }
  }
  *projectMs = Median(a);
  *anchorMs = Median(b);
}

double TimeShell(const std::string& command) {
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return Ms(Clock::now() - start);
}

std::string Quoted(const std::string& path) { return Cat({"'", path, "'"}); }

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
  uint64_t bytes_ = 0;
};

void CheckRows(const std::string& dir, int runs, std::vector<Row>* rows) {
  bool warm = Wanted("check"), cold = Wanted("cold");
  if (!warm && !cold) return;
  uint64_t mb = EnvNumber("BENCH_CHECK_MB", 2048, 16, 16384);
  std::fprintf(stderr, "making a %llu MiB game...\n", (unsigned long long)mb);
  GeneratedGame game(dir + "/game", mb);
  char size[96];
  std::snprintf(size, sizeof size, "%.1f GiB, %zu files", double(game.Bytes()) / (1 << 30),
                game.Files());
  std::string find =
      Cat({"cd ", Quoted(game.Root()), " && find . -type f -print0 | xargs -0 -P8 -n4 "});
  if (warm) {
    std::fprintf(stderr, "full check, warm...\n");
    Row row(Cat({"full check, warm (", size, ")"}), "find \\| xargs -0 -P8 -n4 md5sum",
            ">= 1.5x faster");
    game.Check();  // fills the cache
    Interleave(
        runs, nullptr, [&] { return game.Check(); },
        [&] { return TimeShell(find + "md5sum > /dev/null"); }, &row.project, &row.reference);
    row.met = row.project * 1.5 <= row.reference;
    rows->push_back(row);
  }
  if (cold) {
    std::fprintf(stderr, "full check, cold...\n");
    Row row(Cat({"full check, cold (", size, ")"}), "8 parallel cat > /dev/null",
            ">= 0.9x its speed");
    Interleave(
        runs, [&] { game.DropFromCache(); }, [&] { return game.Check(); },
        [&] { return TimeShell(find + "cat > /dev/null"); }, &row.project, &row.reference);
    row.met = row.project * 0.9 <= row.reference;
    rows->push_back(row);
  }
}

// ---- torrent download ----

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

// The flow's way with a download step: a session per step, the alerts drained when the session
// wakes the user-interface loop (and on the 2 s progress tick), the torrent finished, then every
// torrent saved and removed before the page hears "complete".
class DownloadRun : public RefCounter {
 public:
  static constexpr int kTickMs = 2000;

  double Run(const TorrentSessionSettings& settings, const std::string& base,
             const std::string& torrentName) {
    auto start = Clock::now();
    session_ = TorrentSession::Create(settings, StrProc::Wide(nstl::string(base.c_str())), 0);
    if (!session_ || !session_->StartAlertDispatch()) std::abort();
    torrent_ =
        session_->AddTorrent(StrProc::Wide(nstl::string((base + "/" + torrentName).c_str())));
    if (!torrent_) std::abort();
    torrent_->FinishedEvent.Connect<&DownloadRun::OnFinished>(this);
    // As the download step does: the session wakes the loop when libtorrent has alerts.
    session_->AlertsReadyEvent.Connect<&DownloadRun::OnAlertsReady>(this);
    guint tick = g_timeout_add(kTickMs, &DownloadRun::OnTick, this);
    // Reacts to what a drain delivered, whoever drained: the flow's event handlers do the same.
    guint watch = g_timeout_add(5, &DownloadRun::OnWatch, this);
    auto deadline = start + std::chrono::minutes(5);
    while (!done_ && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    g_source_remove(watch);
    if (!done_) {
      std::fprintf(stderr, "the torrent download did not finish\n");
      std::exit(1);
    }
    double ms = Ms(Clock::now() - start);
    session_->AlertsReadyEvent.Disconnect(this);
    torrent_ = nullptr;
    session_ = nullptr;
    return ms;
  }

 protected:
  ~DownloadRun() override = default;

 private:
  bool OnFinished() {
    finished_ = true;
    return true;
  }
  bool OnAlertsReady() {
    session_->DispatchAlerts();
    Advance();
    return true;
  }
  void Advance() {
    if (finished_ && !stopping_) {
      stopping_ = true;
      session_->StopAll();
    }
    if (stopping_ && session_->IsAllRemoved()) done_ = true;
  }
  static gboolean OnTick(gpointer self) {
    auto* run = static_cast<DownloadRun*>(self);
    run->session_->DispatchAlerts();
    run->Advance();
    return G_SOURCE_CONTINUE;
  }
  static gboolean OnWatch(gpointer self) {
    static_cast<DownloadRun*>(self)->Advance();
    return G_SOURCE_CONTINUE;
  }

  Strong<ITorrentSession> session_;
  Strong<ITorrent> torrent_;
  bool finished_ = false;
  bool stopping_ = false;
  bool done_ = false;
};

void TorrentRow(const std::string& dir, int runs, std::vector<Row>* rows) {
  if (!Wanted("torrent")) return;
  uint64_t mb = EnvNumber("BENCH_TORRENT_MB", 512, 1, 4096);
  std::fprintf(stderr, "making a %llu MiB torrent...\n", (unsigned long long)mb);
  std::string seed = dir + "/seed", base = dir + "/base";
  fs::create_directories(seed);
  {
    Noise noise;
    std::string data;
    FILE* f = std::fopen((seed + "/payload.bin").c_str(), "wb");
    if (!f) std::abort();
    for (uint64_t left = mb << 20; left > 0;) {
      size_t piece = size_t(std::min<uint64_t>(left, 8u << 20));
      noise.Fill(&data, piece);
      if (std::fwrite(data.data(), 1, piece, f) != piece) std::abort();
      left -= piece;
    }
    std::fclose(f);
  }
  lt::file_storage files;
  lt::add_files(files, seed + "/payload.bin");
  lt::create_torrent creator(files);
  lt::set_piece_hashes(creator, seed);
  std::string torrent;
  lt::bencode(std::back_inserter(torrent), creator.generate());

  LoopbackHttpServer server;
  if (!server.Start(seed)) std::abort();
  std::string url = Cat({"http://127.0.0.1:", std::to_string(server.Port()), "/"});
  TorrentSessionSettings settings;
  settings.portFirst = 0;
  settings.portLast = 0;
  settings.listenInterface = "127.0.0.1";
  settings.discovery = false;
  settings.webSeeds.push_back(nstl::string(url.c_str()));

  Row row(Cat({"torrent download by web seed, ", std::to_string(mb),
               " MiB, start to complete"}),
          "curl to disk", "<= 2.5x its time");
  auto fresh = [&] {
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::create_directories(base);
    WriteFile(base + "/payload.torrent", torrent);
  };
  std::fprintf(stderr, "torrent download...\n");
  Interleave(
      runs, fresh,
      [&] {
        Strong<DownloadRun> run(new DownloadRun);
        return run->Run(settings, base, "payload.torrent");
      },
      [&] {
        return TimeShell(
            Cat({"curl -sf -o ", Quoted(base + "/curl.bin"), " ", url, "payload.bin"}));
      },
      &row.project, &row.reference);
  server.Stop();
  row.met = row.project <= row.reference * 2.5;
  rows->push_back(row);
}

// ---- XML ----

std::string Number(long value) { return std::to_string(value); }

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
  Interleave(
      runs + 2, nullptr,
      [&] {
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
      },
      &row.project, &row.reference);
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

void ChainRows(int runs, std::vector<Row>* rows) {
  if (!Wanted("chain")) return;
  std::fprintf(stderr, "chain search...\n");
  double perVersion = 0;  // of the smallest history, the yardstick for linear growth
  for (int count : {100, 1000, 10000, 65536}) {
    Strong<PatchesTree> history = PatchHistory(count);
    // Small histories are searched many times per timed run, so that a run lasts long enough
    // to time well.
    int repeat = std::max(1, 200000 / count);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      auto start = Clock::now();
      for (int r = 0; r < repeat; ++r) {
        nstl::vector<PatchesTree::Edge> chain;
        nstl::wstring newest;
        bool found =
            PatchesTree::FindChain(*history, L"1.0", false, "", CompareDotted, &chain, &newest);
        if (!found || chain.empty()) std::abort();
      }
      times.push_back(Ms(Clock::now() - start) / repeat);
    }
    double ms = Median(times);
    if (perVersion == 0) perVersion = ms / count;
    Row row(Cat({"chain search, ", Number(count), " versions"}), "100-version time x versions/100",
            count == 10000 ? "< 10 ms" : "grows about linearly");
    row.project = ms;
    row.reference = perVersion * count;
    // Only the 10,000-version time is a goal; the other rows show how the time grows (a walk
    // per version and patch; larger histories touch more memory per step).
    row.met = count == 10000 ? ms < 10 : ms <= row.reference * 4;
    rows->push_back(row);
  }
}

}  // namespace

int main() {
  int runs = int(EnvNumber("BENCH_RUNS", 5, 5, 101));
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
  TorrentRow(dir, runs, &rows);
  XmlRow(runs, &rows);
  ChainRows(runs, &rows);
  std::error_code ec;
  fs::remove_all(dir, ec);
  PrintTable(rows, runs);
  return 0;
}
