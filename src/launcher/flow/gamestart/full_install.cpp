/*
 * Builds and applies the full-image install. BuildFullInstallList reads the installed version file
 * into a list of relative paths. MoveFullInstall moves those files from the download folder into
 * the game root. StaysInside filters paths in both places. Two global function pointers hold the
 * repair steps the install reuses; they are null until SetRepairSteps sets them.
 */
#include "launcher/flow/gamestart/full_install.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "basic/str_proc.h"
#include "launcher/flow/syslv/portal_client.h"
#include "launcher/params/app_params.h"
#include "nstl/diag.h"

namespace fs = std::filesystem;

namespace GameStart {
namespace {

RipRequestBuilder g_ripRequest = nullptr;
RipDownloadBuilder g_ripDownload = nullptr;

// A path that stays inside the folder it is joined to: no empty, "." or ".." component and no
// drive-like first component.
bool StaysInside(const nstl::wstring& path) {
  // Components are split on '/' or '\\'. "Data/x.pak" gives "Data" (begin 5) and "x.pak" (end 10,
  // begin 11 > 10), so it is true. "a//b", "a/" and "/a" yield an empty component and are false.
  // "C:/x" is false because of its ':'.
  if (path.empty()) return false;
  size_t begin = 0;
  // Uses <=, so a trailing separator still yields one last empty component, which is rejected.
  while (begin <= path.size()) {
    size_t end = begin;
    while (end < path.size() && path[end] != L'/' && path[end] != L'\\') ++end;
    const nstl::wstring part = path.substr(begin, end - begin);
    if (part.empty() || part == nstl::wstring(L".") || part == nstl::wstring(L"..")) return false;
    if (begin == 0 && part.find(L':') != nstl::wstring::npos) return false;
    begin = end + 1;
  }
  return true;
}

// The file moves in one step where it can; across file systems it is copied and then removed.
bool MoveReplacing(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  // A failure to create the folder is not reported here; the rename or copy fails on it.
  error.clear();
  fs::rename(from, to, error);
  if (!error) return true;
  // Only a cross-device failure falls back to copying. Any other rename error fails the move.
  if (error != std::errc::cross_device_link) return false;
  error.clear();
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, error)) return false;
  // Once the copy succeeds, the answer is whether the source could be removed.
  return fs::remove(from, error);
}

}  // namespace

Strong<Rip> BuildFullInstallList() {
  AppParams* params = GetAppParams();
  if (!params) return nullptr;
  nstl::string root;
  nstl::string versionFile;
  StrProc::WideToMultiByte(&root, params->gameRoot);
  StrProc::WideToMultiByte(&versionFile, params->gameVersionFile);
  // The version file is read with a fresh game object built from the narrowed root and file names.
  Strong<Game::IGameVersion> game = CreateGame(GameContentFormat(), root, versionFile, 0);
  if (!game) return nullptr;
  Strong<Rip> list(new Rip);
  for (const Strong<Game::GameFolder>& folder : game->GetFolders()) {
    for (const Strong<Game::GameFolder::Content>& entry : folder->contents) {
      if (entry->flags & Game::GameFolder::kMarked) continue;
      nstl::wstring path;
      StrProc::MultiByteToWide(&path, folder->name + entry->name);
      // A single leading separator is dropped; otherwise StaysInside would see an empty first
      // component and reject every entry.
      if (!path.empty() && (path[0] == L'/' || path[0] == L'\\')) path.erase(0, 1);
      if (!StaysInside(path)) {
        DIAG_WARNF("a version-file entry leaves the game folder: \"%s\"",
                   StrProc::NarrowStd(path).c_str());
        continue;
      }
      PathRecord record;
      record.path = path;
      record.size = entry->size;
      record.code = 3;
      list->records.push_back(record);
    }
  }
  return list;
}

bool MoveFullInstall(const Rip& list, const nstl::wstring& downloadFolder,
                     const nstl::wstring& gameRoot, const std::string& logPath,
                     nstl::wstring* missing) {
  // "w" truncates any log from an earlier install. Each pair is written as source, target, blank
  // line.
  FILE* log = logPath.empty() ? nullptr : std::fopen(logPath.c_str(), "w");
  bool moved = true;
  // A break, not a return, ends the loop on failure, so the log is always closed.
  for (const PathRecord& record : list.records) {
    // Each path is checked again: the list may have come from elsewhere than the builder.
    if (!StaysInside(record.path)) {
      moved = false;
      break;
    }
    const std::string source =
        StrProc::NarrowStd(Portal::JoinFlowPath(downloadFolder, record.path));
    const std::string target = StrProc::NarrowStd(Portal::JoinFlowPath(gameRoot, record.path));
    if (log) std::fprintf(log, "%s\n%s\n\n", source.c_str(), target.c_str());
    std::error_code error;
    // symlink_status counts a link as present even when its target is missing.
    if (!fs::exists(fs::symlink_status(source, error))) {
      DIAG_WARNF("the downloaded full image lacks \"%s\": it is missing from the download",
                 StrProc::NarrowStd(record.path).c_str());
      if (missing) *missing = record.path;
      moved = false;
      break;
    }
    if (!MoveReplacing(source, target)) {
      DIAG_WARNF("can't move \"%s\" to \"%s\"", source.c_str(), target.c_str());
      moved = false;
      break;
    }
  }
  if (log) std::fclose(log);
  return moved;
}

void SetRepairSteps(RipRequestBuilder request, RipDownloadBuilder download) {
  g_ripRequest = request;
  g_ripDownload = download;
}

// Null until SetRepairSteps has run, so callers must check before calling.
RipRequestBuilder CurrentRipRequestBuilder() { return g_ripRequest; }
RipDownloadBuilder CurrentRipDownloadBuilder() { return g_ripDownload; }

}  // namespace GameStart
