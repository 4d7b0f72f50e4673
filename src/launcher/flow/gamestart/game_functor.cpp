#include "launcher/flow/gamestart/game_functor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "basic/settings.h"
#include "basic/str_proc.h"
#include "gamebase/password_cipher.h"
#include "io/streams/data_stream.h"
#include "io/zip/zip_archive.h"
#include "kolvlauncherplugin/kolv_launcher_plugin.h"
#include "launcher/flow/core/game_process.h"
#include "launcher/flow/syslv/portal_client.h"
#include "launcher/params/app_params.h"
#include "launcher/params/install_objects.h"
#include "launcher/params/string_table.h"
#include "nstl/diag.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace GameStart {
namespace {

// The variable that tells the game where to write its start word.
constexpr char kStartWordVariable[] = "LauncherGameMapFile";
constexpr char kVersionPack[] = "../data/Packs/Version.pak";
constexpr char kLudovaneInfoEntry[] = "Version/LudovaneInfo.bin";
// The entry holds one number; anything longer is not it.
constexpr uint32_t kMaxLudovaneInfoBytes = 4096;
constexpr char kEpayOriginalFolder[] = "ePay_original";
constexpr char kEpayFolder[] = "ePay";
constexpr char kEpayUpdater[] = "autoupdate.exe";
// Exit codes of a crashed game (access violation, failed initialisation) mean it never ran.
constexpr int32_t kAccessViolation = int32_t(0xC0000005u);
constexpr int32_t kDllInitFailed = int32_t(0xC0000142u);

std::string& GameFolderOverride() {
  static std::string folder;
  return folder;
}

// The game steps that hold the launch plug-in. The page may answer a Game callback with
// command 70 inside the call, so a new step is built while the old one is still running: the
// plug-in goes only with the last step that holds it.
int& PluginHolders() {
  static int holders = 0;
  return holders;
}

std::string& StartWordOverride() {
  static std::string name;
  return name;
}

std::string CurrentFolder() {
  std::error_code error;
  fs::path path = fs::current_path(error);
  return error ? std::string() : path.string();
}

std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The launch plug-in lies next to the launcher.
std::string LauncherFolder() {
  const std::string& folder = GameFolderOverride();
  return folder.empty() ? Platform::ExecutableFolder() : folder;
}

bool DebuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 10, "TracerPid:") == 0)
      return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
  }
  return false;
}

// A decimal number, blanks around it allowed; false for anything else.
bool ParseWholeNumber(const std::string& text, long* value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(begin, &end, 10);
  if (end == begin || errno != 0) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  if (*end != '\0') return false;
  *value = parsed;
  return true;
}

// The game's start word: true with the word once the file is there whole; false while it is
// missing or shorter than a word. `code` is kNoWatch when the file cannot be read. Read, not
// mapped: the game may shorten its file at any time, and a mapped word past its end faults.
bool ReadStartWord(const std::string& path, int32_t* code) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  int32_t word = 0;
  ssize_t n;
  do {
    n = pread(fd, &word, sizeof word, 0);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n < 0) {
    *code = kNoWatch;
    return true;
  }
  if (n < ssize_t(sizeof word)) return false;
  *code = word;
  return true;
}

}  // namespace

std::string GameFolder() {
  if (GameFolderOverride().empty() && DebuggerAttached()) {
    return WithoutTrailingSlash(CurrentFolder());
  }
  return WithoutTrailingSlash(LauncherFolder());
}

void SetGameFolder(const std::string& folder) { GameFolderOverride() = folder; }

std::string StartWordPath() {
  const std::string& path = StartWordOverride();
  if (!path.empty()) return path;
  AppParams* params = GetAppParams();
  return params ? InstallObjects::GameMapFilePath(*params) : std::string();
}

void SetStartWordPath(const std::string& path) { StartWordOverride() = path; }

int32_t GameIdFromText(const nstl::wstring& text) {
  if (text.find(L"0.") == nstl::wstring::npos || text.size() < 2) return 0;
  // The number that starts the rest; whatever follows it ("0.35b") is not part of the id.
  const std::string rest = StrProc::NarrowStd(text.substr(2));
  char* end = nullptr;
  errno = 0;
  const long id = std::strtol(rest.c_str(), &end, 10);
  if (end == rest.c_str() || errno != 0 || id < INT32_MIN || id > INT32_MAX) return 0;
  return int32_t(id);
}

void ReadLudovaneInfo() {
  if (Settings::ludovaneProjectId.Get() != 0) return;
  Strong<NVFS::ZipArchive> archive(new NVFS::ZipArchive(kVersionPack));
  for (int32_t i = 0; i < archive->GetCount(); ++i) {
    nstl::string name;
    archive->GetFileName(i, &name);
    if (name != kLudovaneInfoEntry) continue;
    if (archive->GetFileSize(i) > kMaxLudovaneInfoBytes) return;
    Strong<CDataStream> entry(archive->OpenEntry(i));
    if (!entry) return;
    std::string text;
    const uint8_t* bytes = entry->GetReadBuffer();
    const uint32_t size = entry->GetSize();
    for (uint32_t at = 0; bytes && at < size; ++at) {
      if (bytes[at] != '#') text.push_back(char(bytes[at]));
    }
    long id = 0;
    if (ParseWholeNumber(text, &id) && id != 0 && id >= INT32_MIN && id <= INT32_MAX) {
      Settings::ludovaneProjectId.Set(int(id));
    }
    return;
  }
}

}  // namespace GameStart

using namespace GameStart;

GameFunctor::GameFunctor(Strong<IGameView> view, int32_t gameId)
    : view_(std::move(view)), gameId_(gameId) {
  ReadLudovaneInfo();
  Kolv::CKolvLauncherPlugin& plugin = Kolv::CKolvLauncherPlugin::Instance();
  // Loading again would unload the plug-in under the steps that hold it.
  if (PluginHolders() == 0 && !plugin.LoadFrom(LauncherFolder())) {
    DIAG_WARN("the launch plug-in is not loaded");
    return;
  }
  ++PluginHolders();
  holdsPlugin_ = true;
  if (!plugin.Install(gameId_)) {
    DIAG_WARNF("the launch plug-in did not install game %d", int(gameId_));
  }
}

GameFunctor::~GameFunctor() {
  if (holdsPlugin_ && --PluginHolders() == 0) Kolv::CKolvLauncherPlugin::Instance().Unload();
}

bool GameFunctor::RequestEpayCheck() {
  if (view_) view_->OnEpayCheck();
  return true;
}

bool GameFunctor::RunAutoUpdate() {
  const fs::path base = CurrentFolder();
  const fs::path source = base / kEpayOriginalFolder;
  const fs::path target = base / kEpayFolder;
  std::error_code error;
  bool ready = fs::is_directory(target, error) || fs::create_directory(target, error);
  if (ready) {
    // Only what is missing: the updater may have brought newer files already.
    fs::directory_iterator items(source, error);
    for (; !error && items != fs::directory_iterator(); items.increment(error)) {
      if (items->is_directory(error)) continue;
      const fs::path to = target / items->path().filename();
      if (fs::exists(to, error)) continue;
      if (!fs::copy_file(items->path(), to, fs::copy_options::skip_existing, error)) {
        ready = false;
        break;
      }
    }
  }
  if (ready) {
    Platform::ProcessStart start;
    start.executable = (target / kEpayUpdater).string();
    start.arguments = {"autoupdate.xml", "0", "0"};
    start.workingFolder = target.string();
    if (!Platform::CurrentProcessLauncher().Start(start, nullptr, nullptr)) {
      DIAG_WARNF("can't start %s", start.executable.c_str());
    }
  }
  if (view_) view_->OnReady();
  return true;
}

bool GameFunctor::Start(const nstl::wstring& login, const nstl::wstring& password,
                        const nstl::wstring& authKey) {
  if (gameProcess_ != -1) return false;
  Strong<GameFunctor> keep = KeepAlive(this);
  if (AppParams* params = GetAppParams()) {
    // A line break in the login would end its line in the configuration file early.
    nstl::wstring clean;
    for (wchar_t c : login) {
      if (c != L'\r' && c != L'\n' && c != L'\0') clean.push_back(c);
    }
    params->login = clean;
    if (!params->SaveLoginSettings()) DIAG_WARN("can't save the login");
  }
  const bool direct = LoadResString(kDirectStartId) != nstl::wstring(L"false");
  const int32_t code = StartGame(direct, login, password, authKey);
  if (code == 0) return true;
  if (view_) view_->OnStartError(code);
  return false;
}

int32_t GameFunctor::StartGame(bool direct, const nstl::wstring& login,
                               const nstl::wstring& password, const nstl::wstring& authKey) {
  const std::string folder = GameFolder();
  const nstl::wstring executable =
      StrProc::WideFromStd(folder + (folder == "/" ? "" : "/")) + LoadResString(kGameExecutableId);
  nstl::wstring arguments;
  if (!authKey.empty()) arguments = nstl::wstring(L" -authkey ") + authKey;
  // The credentials go into the game's environment only, never the launcher's.
  std::vector<std::string> environment = Game::GameCredentialEnvironment(login, password);
  const std::string startWord = StartWordPath();
  if (startWord.empty()) {
    DIAG_WARN("no runtime folder: the game cannot report its start");
  } else {
    environment.push_back(std::string(kStartWordVariable) + "=" + startWord);
  }
  Kolv::CKolvLauncherPlugin& plugin = Kolv::CKolvLauncherPlugin::Instance();
  GameProcessRecord& record = *GetGameProcess();

  if (direct) {
    KolvProcessHandle handle = kKolvNoProcess;
    if (!plugin.Launch(gameId_, executable, arguments, StrProc::WideFromStd(folder), environment,
                       &handle)) {
      return kLaunchFailed;
    }
    record.pid = pid_t(handle);
    record.running = true;
    if (view_) view_->OnRun();
    return 0;
  }

  if (!watchTimer_.Create<&GameFunctor::OnWatchTick>(view_.Get(), this)) return kNoWatch;
  // A word left by an earlier game would be taken for this one's report.
  if (!startWord.empty() && unlink(startWord.c_str()) != 0 && errno != ENOENT) {
    DIAG_WARNF("can't remove %s: %s", startWord.c_str(), std::strerror(errno));
  }
  startWord_ = startWord;
  KolvProcessHandle handle = kKolvNoProcess;
  if (!plugin.Launch(gameId_, executable, arguments, StrProc::WideFromStd(folder), environment,
                     &handle)) {
    watchTimer_.Stop();
    return kLaunchFailed;
  }
  gameProcess_ = pid_t(handle);
  record.pid = gameProcess_;
  record.running = true;
  watchTimer_.Start(kWatchPeriodMs);
  if (view_) view_->OnPreRun();
  return 0;
}

bool GameFunctor::OnWatchTick(int64_t /*elapsedMs*/) {
  if (gameProcess_ == -1) return true;
  Strong<GameFunctor> keep = KeepAlive(this);
  // The word counts only while the game is up: the file outlives the game that wrote it, so
  // a game that has ended did not start, whatever it left there.
  int exitCode = 0;
  const bool ended = Platform::CurrentProcessLauncher().HasExited(gameProcess_, &exitCode);
  int32_t code = kGameEndedFirst;
  if (!ended) {
    code = kNoWatch;
    if (!ReadStartWord(startWord_, &code)) return true;
    if (code == kAccessViolation || code == kDllInitFailed) code = kGameEndedFirst;
  }
  // The report was this launcher's to read: nothing of it stays behind.
  if (!startWord_.empty()) unlink(startWord_.c_str());
  EndWatch(code, ended);
  return true;
}

void GameFunctor::EndWatch(int32_t code, bool gameEnded) {
  GameProcessRecord& record = *GetGameProcess();
  // The id stays: the downloads still ask whether that game runs and has the focus.
  if (gameEnded && record.pid == gameProcess_) record.running = false;
  gameProcess_ = -1;
  watchTimer_.Stop();
  if (!view_) return;
  if (code != 0) {
    view_->OnStartError(code);
  } else {
    view_->OnRun();
  }
}

Strong<GameFunctor> CreateGameFunctor(Strong<IGameView> view) {
  if (!view) return nullptr;
  const int32_t gameId = GameIdFromText(Portal::ReadPortalGameId());
  return Strong<GameFunctor>(new GameFunctor(std::move(view), gameId));
}
