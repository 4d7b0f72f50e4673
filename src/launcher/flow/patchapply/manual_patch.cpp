/*
 * Implements command 3001, which applies patches the player points at on disk. A static
 * registration routes the command on a VersionUpdateState to BuildPatchesApplyManually. That
 * builder first runs SelectManualPatch, a loop of file dialog, ScanPatchFolder and message boxes,
 * until a folder matches the installed version. It then walks sibling folders through
 * FindNextPatchFolder and ScanPatchFolder while each continues the chain with the same program
 * code. After the player confirms, it hands the collected CumulativePatch to BuildPatchesApply.
 * ListMatching supplies sorted directory entries, and QuerySyncVersionCode runs the folder's
 * program and waits for its exit.
 */
#include "launcher/flow/patchapply/manual_patch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "basic/global_var.h"
#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "io/vfs/vfs_util.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/flow/patchapply/patches_apply_functor.h"
#include "launcher/flow/patchapply/patches_apply_state.h"
#include "launcher/params/app_params.h"
#include "launcher/params/string_table.h"
#include "platform/file_dialog.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace ManualPatch {

namespace {

constexpr uint32_t kPatchProgramNameId = 140;  // "SyncVersion.exe"
// Page strings filled through FillText: the title takes the installed version, the wrong-version
// text takes the picked start version and then the installed one, and the confirmation takes the
// final version.
constexpr uint32_t kDialogTitleId = 160;
constexpr uint32_t kPatchFileKindId = 161;
constexpr uint32_t kWrongVersionId = 162;
constexpr uint32_t kNotAnnouncedId = 163;
constexpr uint32_t kFilesMissingId = 164;
constexpr uint32_t kConfirmId = 165;
constexpr uint32_t kProductNameId = 172;

// How often the wait for the version query looks at the child.
constexpr std::chrono::milliseconds kExitPollInterval(5);

// Built during static initialisation, so the builder is registered before any command can arrive.
const StepBuilders<VersionUpdateState>::Registration kBuilder(PageCommand::kPatchesApplyManually,
                                                              &BuildPatchesApplyManually);

struct Entry {
  std::string name;
  // True when stat reports a directory.
  bool folder;
};

// The entries of `folder` whose names match `pattern` (A-Z in any case, as the patch tools'
// home system matches them), sorted by name so that "first" and "last" do not depend on the
// file system's order.
std::vector<Entry> ListMatching(const nstl::wstring& folder, const nstl::wstring& pattern) {
  std::vector<Entry> entries;
  const std::string base = StrProc::Narrow(folder).c_str();
  // An empty folder text lists the current directory.
  DIR* dir = opendir(base.empty() ? "." : base.c_str());
  if (!dir) return entries;
  const std::string narrowPattern = StrProc::Narrow(pattern).c_str();
  while (dirent* item = readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    if (!WildcardMatch(narrowPattern.c_str(), name.c_str(), false)) continue;
    struct stat info;
    const std::string path =
        StrProc::Narrow(JoinFolder(folder, StrProc::Wide(name.c_str()))).c_str();
    // An entry that cannot be stat'ed, for example one removed since readdir, is left out.
    if (stat(path.c_str(), &info) != 0) continue;
    entries.push_back({name, S_ISDIR(info.st_mode)});
  }
  closedir(dir);
  // Byte-order comparison of the narrowed names, so "B_1" sorts before "a_1".
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

void ShowMessage(const nstl::wstring& text, uint32_t buttons, int* answer = nullptr) {
  const int result =
      Platform::ShowMessageBox(nullptr, StrProc::Narrow(text).c_str(),
                               StrProc::Narrow(LoadResString(kProductNameId)).c_str(), buttons);
  // The button pressed is written only when the caller asks for it; the box's title is the product
  // name.
  if (answer) *answer = result;
}

// The folder that holds `folder` (with its trailing '/'); empty for a folder without a parent
// in its text.
nstl::wstring WithoutTrailingSeparators(nstl::wstring folder) {
  // A lone separator is kept, so "/" stays "/" while "/p/x//" becomes "/p/x".
  while (folder.size() > 1 && PathUtil::IsSeparator(folder[folder.size() - 1])) {
    folder.erase(folder.size() - 1);
  }
  return folder;
}

// The page shows "installing" from the moment it sends the command; nothing else would take it
// back to where it was.
void TellCancelled(IMainWindow* window) {
  if (window) window->GetScript().CallScript(L"Patching.OnManualCancel");
}

nstl::wstring ParentOf(const nstl::wstring& folder) {
  // Trimming first keeps a trailing separator from counting as an empty last element, so "/p/x/"
  // gives the same parent as "/p/x".
  return PathUtil::GetDirectory(WithoutTrailingSeparators(folder));
}

}  // namespace

nstl::wstring FillText(const nstl::wstring& format, std::initializer_list<nstl::wstring> args) {
  nstl::wstring text;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    // Only "%s" is replaced: a "%s" left after the arguments run out and a trailing "%" are copied
    // as they are, and extra arguments are unused. Example: "%s (%s)" with {"Patch",
    // "SyncVersion.exe"} gives "Patch (SyncVersion.exe)".
    if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L's' && next != args.end()) {
      text += *next++;
      ++i;
    } else {
      text += format[i];
    }
  }
  return text;
}

bool QuerySyncVersionCode(const nstl::wstring& folder, int32_t* code) {
  Platform::ProcessStart start;
  start.executable =
      StrProc::Narrow(JoinFolder(folder, LoadResString(kPatchProgramNameId))).c_str();
  start.arguments = {"-version"};
  Platform::IProcessLauncher& launcher = Platform::CurrentProcessLauncher();
  pid_t pid = 0;
  if (!launcher.Start(start, &pid, nullptr)) return false;
  int exitCode = 0;
  while (!launcher.HasExited(pid, &exitCode)) std::this_thread::sleep_for(kExitPollInterval);
  *code = exitCode;
  return true;
}

bool ScanPatchFolder(const nstl::wstring& folder, ScannedPatch* out) {
  // SelectManualPatch rescans into the same record, so the flag and the file list from an earlier
  // pick are cleared here.
  out->notAnnounced = false;
  out->info.files.clear();
  bool named = false;
  for (const Entry& entry : ListMatching(folder, L"*.patch")) {
    if (entry.folder) continue;
    const nstl::wstring name = StrProc::Wide(entry.name.c_str());
    // Every "*.patch" file joins the list, even when its name has too few parts to give versions.
    out->info.files.push_back(JoinFolder(folder, name));
    nstl::vector<nstl::wstring> parts = StrProc::SplitW(name, L"_");
    if (parts.size() < 5) continue;
    // "a_b_1.0_1.1_x.patch" splits into a, b, 1.0, 1.1 and x.patch, giving from 1.0, to 1.1 and
    // next pattern "a_b_1.1_*_.patch"; a later well-named file in sorted order overwrites these.
    out->fromVersion = parts[2];
    out->toVersion = parts[3];
    out->nextPattern = parts[0] + L"_" + parts[1] + L"_" + parts[3] + L"_*_.patch";
    named = true;
  }
  if (!named) return false;
  nstl::string toVersion;
  StrProc::WideToMultiByte(&toVersion, out->toVersion);
  if (CompareWithCurrentVersion(toVersion) > 0) out->notAnnounced = true;
  out->info.version = out->toVersion;
  out->info.gameVersionFile = JoinFolder(folder, L"game.version");
  if (!PathUtil::FileExistsA(StrProc::Narrow(out->info.gameVersionFile).c_str())) return false;
  // The scan succeeds only if the folder's program also starts and exits.
  return QuerySyncVersionCode(folder, &out->code);
}

bool FindNextPatchFolder(const nstl::wstring& parent, const nstl::wstring& pattern,
                         nstl::wstring* folder) {
  for (const Entry& entry : ListMatching(parent, pattern)) {
    // Files matching the pattern are skipped; only a directory continues the chain.
    if (!entry.folder) continue;
    *folder = JoinFolder(parent, StrProc::Wide(entry.name.c_str()));
    return true;
  }
  return false;
}

bool SelectManualPatch(IMainWindow*, nstl::wstring* folder, ScannedPatch* chosen) {
  nstl::wstring current;
  if (AppParams* params = GetAppParams()) {
    // Without parameters or a game the installed version stays empty.
    if (Strong<Game::IGameVersion> game = params->GetGame()) current = game->GetVersion();
  }
  const nstl::wstring program = LoadResString(kPatchProgramNameId);
  Platform::OpenFileRequest request;
  request.title = StrProc::Narrow(FillText(LoadPageString(kDialogTitleId), {current})).c_str();
  request.filterName =
      StrProc::Narrow(FillText(L"%s (%s)", {LoadPageString(kPatchFileKindId), program})).c_str();
  // The filter is the program's exact name, so only that file can be picked, and its folder is the
  // patch folder.
  request.filterPattern = StrProc::Narrow(program).c_str();
  for (;;) {
    std::string path;
    if (!Platform::CurrentFileDialog().OpenFile(nullptr, request, &path)) return false;
    *folder = PathUtil::GetDirectory(StrProc::Wide(path.c_str()));
    const bool scanned = ScanPatchFolder(*folder, chosen);
    // An unannounced target is reported first, even when the scan failed afterwards.
    if (chosen->notAnnounced) {
      ShowMessage(LoadPageString(kNotAnnouncedId), Platform::kMbOk);
    } else if (scanned) {
      if (chosen->fromVersion == current) return true;
      ShowMessage(FillText(LoadPageString(kWrongVersionId), {chosen->fromVersion, current}),
                  Platform::kMbOk);
    } else {
      ShowMessage(LoadPageString(kFilesMissingId), Platform::kMbOk);
    }
  }
}

bool BuildPatchesApplyManually(VersionUpdateState& site, int, const wchar_t* arg) {
  // Owned by the Strong handle, so the list is released on either cancel path.
  Strong<CumulativePatch> list(new CumulativePatch());
  nstl::wstring folder;
  ScannedPatch chosen;
  if (!SelectManualPatch(site.GetWindow(), &folder, &chosen)) {
    TellCancelled(site.GetWindow());
    return false;
  }

  nstl::vector<nstl::wstring> seen;
  // `seen` collects start versions; a folder leading back to one of them would make the chain
  // return to an earlier version.
  seen.push_back(chosen.fromVersion);
  list->AddFile(chosen.info);
  list->syncVersionPath = JoinFolder(folder, LoadResString(kPatchProgramNameId));
  nstl::wstring finalVersion = chosen.toVersion;

  // A folder met twice would make the walk go round for ever (its files decide the versions,
  // its name only how it is found), so each is taken once.
  const nstl::wstring parent = ParentOf(folder);
  // The picked folder counts as visited, trimmed the same way JoinFolder names its siblings.
  std::vector<std::string> visited = {StrProc::Narrow(WithoutTrailingSeparators(folder)).c_str()};
  nstl::wstring pattern = chosen.nextPattern;
  nstl::wstring next;
  while (FindNextPatchFolder(parent, pattern, &next)) {
    const std::string key = StrProc::Narrow(next).c_str();
    if (std::find(visited.begin(), visited.end(), key) != visited.end()) break;
    visited.push_back(key);
    ScannedPatch patch;
    // Any folder that cannot be scanned, is unannounced or has a different program code ends the
    // chain, and the folders collected so far are kept.
    if (!ScanPatchFolder(next, &patch) || patch.notAnnounced) break;
    if (patch.code != chosen.code) break;
    if (std::find(seen.begin(), seen.end(), patch.toVersion) != seen.end()) break;
    // Example: picked 1.0 to 1.1 and next 1.1 to 1.2 give seen {1.0, 1.1} and final version 1.2; a
    // following 1.2 to 1.0 would stop at 1.0.
    seen.push_back(patch.fromVersion);
    list->AddFile(patch.info);
    finalVersion = patch.toVersion;
    pattern = patch.nextPattern;
  }

  *GetManualApplyFlags() = 1;
  if (arg && nstl::wstring(arg).find(L"isfullupdate") != nstl::wstring::npos) {
    *GetManualApplyFlags() |= 2;
  }
  int answer = 0;
  ShowMessage(FillText(LoadPageString(kConfirmId), {finalVersion}), Platform::kMbYesNo, &answer);
  // Any answer other than Yes, including a closed box, cancels, and the page is told to leave its
  // installing view.
  if (answer != Platform::kIdYes) {
    TellCancelled(site.GetWindow());
    return false;
  }
  return BuildPatchesApply(site, list);
}

}  // namespace ManualPatch
