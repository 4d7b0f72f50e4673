#include "launcher/transfer/checks/check_workers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "gamebase/crc_checker.h"
#include "gamebase/game_path.h"
#include "gamebase/program_file.h"
#include "launcher/transfer/files/disk_space.h"
#include "nstl/diag.h"
#include "platform/worker_thread.h"

namespace {

// Starts a worker's thread; a thread the system refuses is written to the log with its cause.
template <class Body>
bool StartOrSay(std::thread* thread, Body&& body, const char* what) {
  int error = 0;
  if (Platform::StartWorkerThread(thread, std::forward<Body>(body), &error)) return true;
  DIAG_WARNF("can't start %s: no thread (%s)", what, strerror(error));
  return false;
}

constexpr int kAttributeTries = 3;
constexpr int kAttributeRetryMs = 100;
constexpr int kMaxAttributeFaults = 3;
constexpr size_t kMaxModules = 1024;
constexpr size_t kMaxMapsText = 16u << 20;
// Size classes of the full check: below 4, 16, 64 and 128 MiB, and the rest.
constexpr uint64_t kGroupLimits[] = {4ull << 20, 16ull << 20, 64ull << 20, 128ull << 20};
constexpr int kGroupCount = 5;

// The root as a folder that names are appended to: "/" at the end unless it is empty.
nstl::string RootFolder(const nstl::string& root) {
  nstl::string folder = root;
  PathUtil::AppendSeparatorA(&folder, '/');
  return folder;
}

Strong<Game::ICRCChecker> MakeChecker(Game::IGameVersion* game) {
  if (dynamic_cast<Game::GameVersion4*>(game)) {
    return Strong<Game::ICRCChecker>(new Game::CRCChecker4(Game::GameVersion4::kCheckBufferSize));
  }
  return Strong<Game::ICRCChecker>(new Game::CRCChecker5);
}

// Checks one entry with its full checksum compared, on a copy so that the shared version
// object is only ever read by the workers.
int CheckWithChecksum(Game::ICRCChecker* checker, const nstl::string& folderPath,
                      const Game::GameFolder::Content* content) {
  if (auto* c4 = dynamic_cast<const Game::Content4*>(content)) {
    Game::Content4 copy(*c4);
    copy.flags |= Game::GameFolder::kCompareChecksum;
    return checker->Check(folderPath, &copy);
  }
  if (auto* c5 = dynamic_cast<const Game::Content5*>(content)) {
    Game::Content5 copy(*c5);
    copy.flags |= Game::GameFolder::kCompareChecksum;
    return checker->Check(folderPath, &copy);
  }
  return checker->Check(folderPath, content);
}

// Runs `body` on as many threads as there are processors (at most `count`; the calling thread
// is one of them) and returns once all of them have finished. A thread that cannot be made
// leaves its share to the others.
template <class Body>
void RunOnThreads(size_t count, const Body& body) {
  size_t wanted = std::max(1u, std::thread::hardware_concurrency());
  wanted = std::max<size_t>(1, std::min(wanted, count));
  std::vector<std::thread> threads;
  for (size_t t = 1; t < wanted; ++t) {
    std::thread thread;
    if (!Platform::StartWorkerThread(&thread, body)) break;
    threads.push_back(std::move(thread));
  }
  body();
  for (std::thread& thread : threads) thread.join();
}

// A relative game path in the form module paths are compared in: "/" separators, no empty
// components, lower-case.
nstl::string ComparablePath(const nstl::string& path) {
  return StrProc::ToLower(PathUtil::Normalize(PathUtil::ToForwardSlashes(path), '/'));
}

nstl::string ReadMaps() {
  nstl::string text;
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[16384];
  ssize_t got;
  while (text.size() < kMaxMapsText && (got = read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, size_t(got));
  }
  close(fd);
  return text;
}

// The absolute form of a folder, symbolic links resolved when it exists (the mappings name
// files by their real paths).
// A program of the game that no one may run gets its run bit (a launcher before this one wrote
// downloaded files without); any other file is left as it is. False when the bit cannot be set.
bool MakeRunnable(const nstl::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return true;  // a link, or gone: nothing of ours to run
  struct stat info;
  bool ok = fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !Game::LacksRunBits(info.st_mode) ||
            !Game::IsStartableProgram(fd) ||
            fchmod(fd, Game::WithRunBits(info.st_mode & 07777)) == 0;
  close(fd);
  return ok;
}

nstl::string AbsoluteFolder(const nstl::string& root) {
  nstl::string path = PathUtil::ToForwardSlashes(root);
  char real[PATH_MAX];
  if (!path.empty() && realpath(path.c_str(), real)) return nstl::string(real);
  return PathUtil::Normalize(PathUtil::MakeAbsolute(path.empty() ? "." : path, '/'), '/');
}

}  // namespace

// ---- loaded modules ----

nstl::vector<nstl::string> GameModulesInMaps(const nstl::string& maps, const nstl::string& root) {
  nstl::vector<nstl::string> modules;
  nstl::string prefix = RootFolder(PathUtil::Normalize(PathUtil::ToForwardSlashes(root), '/'));
  if (prefix.size() < 2 || prefix[0] != '/') return modules;
  size_t at = 0;
  while (at < maps.size() && modules.size() < kMaxModules) {
    size_t end = maps.find('\n', at);
    if (end == nstl::string::npos) end = maps.size();
    nstl::string line = maps.substr(at, end - at);
    at = end + 1;
    // address perms offset device inode path: only executable mappings are program files.
    size_t perms = line.find(' ');
    if (perms == nstl::string::npos || perms + 3 >= line.size() || line[perms + 3] != 'x') {
      continue;
    }
    size_t slash = line.find('/', perms);
    if (slash == nstl::string::npos) continue;
    nstl::string path = line.substr(slash);
    static const char kDeleted[] = " (deleted)";
    size_t deletedLength = sizeof kDeleted - 1;
    if (path.size() > deletedLength &&
        path.compare(path.size() - deletedLength, deletedLength, kDeleted) == 0) {
      path.resize(path.size() - deletedLength);
    }
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    nstl::string relative = ComparablePath(path.substr(prefix.size()));
    bool known = false;
    for (const nstl::string& module : modules) known = known || module == relative;
    if (!known) modules.push_back(relative);
  }
  return modules;
}

nstl::vector<nstl::string> ListLoadedGameModules(const nstl::string& root) {
  return GameModulesInMaps(ReadMaps(), AbsoluteFolder(root));
}

// ---- FastCheckThread ----

FastCheckThread::FastCheckThread(Game::IGameVersion* game, IChecker* listener, bool markedOnly)
    : game_(game), listener_(listener), markedOnly_(markedOnly) {}

FastCheckThread::~FastCheckThread() {
  gate_.Stop();
  if (thread_.joinable()) thread_.join();
}

bool FastCheckThread::Start() {
  if (thread_.joinable() || !game_ || !listener_) return false;
  return StartOrSay(
      &thread_, [this] { Run(); }, "the quick check");
}

void FastCheckThread::Run() {
  int code = Game::kCheckOk;
  auto* version = dynamic_cast<Game::GameVersionBase*>(game_.Get());
  if (!version) {
    // Another kind of version object: its own check, which cannot be stopped part-way.
    code = game_->Check(nullptr, markedOnly_);
  } else {
    // The version object's own check, with a look at the stop between files so that
    // releasing the step does not wait for the whole game to be read.
    bool marked = markedOnly_ && !dynamic_cast<Game::GameVersion4*>(version);
    Strong<Game::ICRCChecker> checker = MakeChecker(version);
    for (const Strong<Game::GameFolder>& folder : version->GetFolders()) {
      if (code != Game::kCheckOk || gate_.Stopped()) break;
      nstl::string folderPath = version->GetRoot() + folder->name;
      if (!Game::IsSafeGameName(folder->name)) {
        code = Game::kCheckCannotOpen;
      } else if (!Game::GameFolderExists(folderPath)) {
        code = Game::kCheckFolderMissing;
      }
      for (const Strong<Game::GameFolder::Content>& content : folder->contents) {
        if (code != Game::kCheckOk || gate_.Stopped()) break;
        if (marked && !(content->flags & Game::GameFolder::kMarked)) continue;
        code = checker->Check(folderPath, content.Get());
      }
    }
  }
  if (gate_.Stopped()) return;
  if (code == Game::kCheckOk) {
    listener_->OnSuccess();
  } else {
    listener_->OnFail(nullptr);
  }
}

// ---- FullCheckThread ----

struct FullCheckThread::CheckItem {
  const Game::GameFolder* folder;
  const Game::GameFolder::Content* content;
  size_t folderPath;  // index into the folder paths
  bool safe;          // the names keep the file inside the root
  int group = 0;      // size class by the size on disk
  uint64_t size = 0;  // on disk, 0 when it cannot be read
  int code = Game::kCheckOk;
};

std::vector<FullCheckThread::CheckItem> FullCheckThread::ListEntries(
    Game::IGameVersion* game, const nstl::string& root, std::vector<nstl::string>* folderPaths) {
  std::vector<CheckItem> items;
  for (const Strong<Game::GameFolder>& folder : game->GetFolders()) {
    folderPaths->push_back(root + folder->name);
    bool safeFolder = Game::IsSafeGameName(folder->name);
    for (const Strong<Game::GameFolder::Content>& content : folder->contents) {
      bool safe = safeFolder && Game::IsSafeGameName(content->name);
      items.push_back({folder.Get(), content.Get(), folderPaths->size() - 1, safe});
    }
  }
  return items;
}

void FullCheckThread::ClassifyBySize(std::vector<CheckItem>* items,
                                     const std::vector<nstl::string>& folderPaths) {
  const size_t total = items->size();
  std::atomic<size_t> next{0};
  RunOnThreads(total, [&] {
    for (size_t i; (i = next.fetch_add(1)) < total;) {
      CheckItem& item = (*items)[i];
      if (!item.safe) continue;
      nstl::string path = Game::ResolveGamePath(folderPaths[item.folderPath] + item.content->name);
      item.size = PathUtil::GetFileSizeA(path);
      while (item.group < kGroupCount - 1 && item.size >= kGroupLimits[item.group]) ++item.group;
    }
  });
}

void FullCheckThread::CollectFaults(const std::vector<CheckItem>& items,
                                    const nstl::vector<nstl::string>& modules, Rip* rip) {
  bool launcherFile = false;
  for (int group = 0; group < kGroupCount; ++group) {
    for (const CheckItem& item : items) {
      if (item.group != group || item.code == Game::kCheckOk) continue;
      nstl::string path = item.folder->name + item.content->name;
      if (!path.empty() && PathUtil::IsSeparator(path[0])) path = path.substr(1);
      PathRecord record;
      record.path = StrProc::Wide(path);
      record.size = item.content->size;
      record.code = item.code;
      rip->records.push_back(record);
      if (!launcherFile) {
        nstl::string comparable = ComparablePath(path);
        for (const nstl::string& module : modules)
          launcherFile = launcherFile || module == comparable;
      }
    }
  }
  rip->launcherFileFailed = launcherFile ? 1 : 0;
}

FullCheckThread::FullCheckThread(Game::IGameVersion* game, IChecker* listener, bool minimumMode)
    : game_(game), listener_(listener), minimumMode_(minimumMode), rip_(new Rip) {
  AppParams* params = GetAppParams();
  wasConfirmed_ =
      params && params->fullVersionConfirmed && params->fullVersionConfirmed->Value().AsBool();
}

FullCheckThread::~FullCheckThread() {
  gate_.Stop();
  if (thread_.joinable()) {
    thread_.join();
    PublishFullVersionConfirmed();
  }
}

bool FullCheckThread::Start(const nstl::wstring& root) {
  if (thread_.joinable() || !game_ || !listener_) return false;
  root_ = RootFolder(StrProc::Narrow(root));
  return StartOrSay(
      &thread_, [this] { Run(); }, "the full check");
}

void FullCheckThread::PublishFullVersionConfirmed() {
  int verdict = verdict_.load();
  if (verdict < 0 || published_) return;
  published_ = true;
  AppParams* params = GetAppParams();
  if (params && params->fullVersionConfirmed) params->fullVersionConfirmed->SetBool(verdict == 1);
}

size_t FullCheckThread::CheckEntries(std::vector<CheckItem>* items,
                                     const std::vector<nstl::string>& folderPaths) {
  const size_t total = items->size();
  // Largest first from one shared queue: the big files start at once and the small ones fill
  // the gaps, so no processor waits idle for one long file while others are left to read.
  std::vector<size_t> order(total);
  for (size_t i = 0; i < total; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return (*items)[a].size > (*items)[b].size; });
  std::atomic<size_t> next{0};
  std::atomic<size_t> checked{0};
  RunOnThreads(total, [&] {
    // Each thread reads through a checker of its own.
    Strong<Game::ICRCChecker> checker;
    for (size_t k; (k = next.fetch_add(1)) < total;) {
      if (gate_.Stopped()) continue;
      CheckItem& item = (*items)[order[k]];
      if (!minimumMode_ || (item.content->flags & Game::GameFolder::kMarked)) {
        if (!item.safe) {
          item.code = Game::kCheckCannotOpen;  // never opened: it would lie outside the root
        } else {
          if (!checker) checker = MakeChecker(game_.Get());
          item.code = CheckWithChecksum(checker.Get(), folderPaths[item.folderPath], item.content);
        }
      }
      size_t done = checked.fetch_add(1) + 1;
      listener_->OnProgress(int(uint64_t(done) * 100 / total));
    }
  });
  return checked.load();
}

void FullCheckThread::Run() {
  nstl::vector<nstl::string> modules = ListLoadedGameModules(root_);
  // The only wait: a pause ends with a resume or a stop, and the stop is seen below.
  gate_.WaitWhilePaused();
  std::vector<nstl::string> folderPaths;
  std::vector<CheckItem> items = ListEntries(game_.Get(), root_, &folderPaths);
  ClassifyBySize(&items, folderPaths);
  const size_t checked = CheckEntries(&items, folderPaths);
  CollectFaults(items, modules, rip_.Get());

  const bool stopped = gate_.Stopped();
  const bool confirmed =
      rip_->records.empty() && checked == items.size() && (!minimumMode_ || wasConfirmed_);
  verdict_.store(confirmed && !stopped ? 1 : 0);
  if (stopped) return;
  if (rip_->records.empty()) {
    listener_->OnSuccess();
  } else {
    listener_->OnFail(rip_.Get());
  }
}

// ---- CheckAttributesThread ----

namespace {
std::atomic<ReadOnlyClearer> g_readOnlyClearer{nullptr};

// The single live instance. User-interface thread only.
Weak<CheckAttributesThread>& LiveAttributeCheck() {
  static Weak<CheckAttributesThread> live;
  return live;
}
}  // namespace

ReadOnlyClearer SetReadOnlyClearer(ReadOnlyClearer clearer) {
  return g_readOnlyClearer.exchange(clearer);
}

Strong<CheckAttributesThread> CheckAttributesThread::Instance(AppParams* params, IChecker* listener,
                                                              nstl::vector<nstl::wstring>* failed) {
  if (CheckAttributesThread* live = LiveAttributeCheck().Get()) {
    if (live->listener_ == listener && live->failed_ == failed) {
      return Strong<CheckAttributesThread>(live);
    }
    DIAG_WARN("the permission check runs for another step: it cannot report to this one");
    return nullptr;
  }
  Strong<CheckAttributesThread> made(new CheckAttributesThread(params, listener, failed));
  LiveAttributeCheck() = made.Get();
  return made;
}

CheckAttributesThread::CheckAttributesThread(AppParams* params, IChecker* listener,
                                             nstl::vector<nstl::wstring>* failed)
    : params_(params), listener_(listener), failed_(failed) {
  if (params) root_ = RootFolder(StrProc::Narrow(params->gameRoot));
}

CheckAttributesThread::~CheckAttributesThread() {
  gate_.Stop();
  if (thread_.joinable()) thread_.join();
  if (LiveAttributeCheck().Raw() == this) LiveAttributeCheck().Reset();
}

bool CheckAttributesThread::Start(bool async) {
  if (!async) {
    RunPersonal();
    return true;
  }
  if (thread_.joinable()) return false;
  // The game object is built on first use, which only the user-interface thread may do.
  if (params_) game_ = params_->GetGame();
  return StartOrSay(
      &thread_, [this] { Run(); }, "the permission check");
}

bool CheckAttributesThread::MakeWritable(const nstl::string& path) {
  for (int attempt = 0; attempt < kAttributeTries; ++attempt) {
    if (attempt > 0 && !gate_.WaitFor(kAttributeRetryMs)) return false;
    ReadOnlyClearer clearer = g_readOnlyClearer.load();
    if (clearer ? clearer(path, gate_) : ClearReadOnly(path)) return true;
  }
  return false;
}

void CheckAttributesThread::Run() {
  if (!listener_) return;
  if (!game_ || game_->GetFolders().empty()) {
    if (!gate_.Stopped()) listener_->OnFail(nullptr);
    return;
  }
  int faults = 0;
  nstl::string patcher = Game::ResolveGamePath(root_ + "bin/SyncVersion.exe");
  if (PathUtil::FileExistsA(patcher) && !MakeWritable(patcher)) {
    if (failed_) failed_->push_back(StrProc::Wide(patcher));
    ++faults;
  }
  for (const Strong<Game::GameFolder>& folder : game_->GetFolders()) {
    if (faults >= kMaxAttributeFaults || gate_.Stopped()) break;
    // Names that could leave the game folder never reach the file system.
    if (!Game::IsSafeGameName(folder->name)) continue;
    nstl::string folderPath = Game::ResolveGamePath(root_ + folder->name);
    if (!Game::GameFolderExists(folderPath)) continue;
    for (const Strong<Game::GameFolder::Content>& content : folder->contents) {
      if (!Game::IsSafeGameName(content->name)) continue;
      nstl::string file = Game::ResolveGamePath(RootFolder(folderPath) + content->name);
      if (!PathUtil::FileExistsA(file)) continue;
      if (!MakeWritable(file) || !MakeRunnable(file)) {
        if (failed_) failed_->push_back(StrProc::Wide(folderPath));
        ++faults;
        break;
      }
    }
  }
  if (gate_.Stopped()) return;
  if (faults == 0) {
    listener_->OnSuccess();
  } else {
    listener_->OnFail(nullptr);
  }
}

void CheckAttributesThread::RunPersonal() {
  if (!listener_) return;
  if (!params_) {
    listener_->OnFail(nullptr);
    return;
  }
  static const char* const kFiles[] = {"user.cfg.bak", "global.cfg", "social.cfg", "user.cfg"};
  int faults = 0;
  for (const char* name : kFiles) {
    if (faults >= kMaxAttributeFaults) break;
    nstl::string file = Game::ResolveGamePath(root_ + "Personal/" + name);
    if (!PathUtil::FileExistsA(file) || MakeWritable(file)) continue;
    if (faults == 0 && failed_) failed_->push_back(StrProc::Wide(file));
    ++faults;
  }
  if (faults == 0) {
    listener_->OnSuccess();
  } else {
    listener_->OnFail(nullptr);
  }
}
