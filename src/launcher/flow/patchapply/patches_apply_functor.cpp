/*
 * Builds the hand-over to the patch program. CopyProgram places the list's program in the launcher
 * folder. WritePatchingCommand serialises the patch list in memory, writes it as the command file
 * and records versions and log position through NoteHandover. Both files go through ReplaceFile,
 * which fills a temporary file and renames it over the target. Run chains these steps and tells
 * the view either the ready command file or an access-rights error.
 */
#include "launcher/flow/patchapply/patches_apply_functor.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "basic/object_base.h"
#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "io/streams/data_stream.h"
#include "io/xml/xml_saver.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/core/state.h"
#include "launcher/flow/patchapply/patch_handover.h"
#include "launcher/params/string_table.h"
#include "launcher/transfer/documents/multi_patch.h"
#include "nstl/diag.h"

namespace {

constexpr uint32_t kCommandFileNameId = 139;   // "patching.cmd"
constexpr uint32_t kPatchProgramNameId = 140;  // "SyncVersion.exe"
constexpr uint32_t kFirstPartSuffixId = 205;   // "_1"

// Loops because write may take only part of the buffer; EINTR retries, and a return of 0 counts as
// failure so the loop cannot spin forever.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t done = write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= size_t(done);
  }
  return true;
}

// Fills a temporary file beside `target` through `fill` (given the open descriptor), gives it
// `mode` and renames it over `target`, so that nobody ever meets half a file and a program in
// use is replaced rather than written into. On failure the temporary file goes again.
template <class Fill>
bool ReplaceFile(const nstl::string& target, mode_t mode, Fill fill) {
  const nstl::string temp = PathUtil::GetTempFileName(PathUtil::GetDirectory(target), ".tmp");
  if (temp.empty()) return false;
  const int fd = open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  bool ok = fd >= 0 && fill(fd) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  // Closed even when filling failed, so the descriptor never leaks; a failing close also fails the
  // replace, since the data may not have reached the file.
  if (fd >= 0) ok = close(fd) == 0 && ok;
  // Rename only after a full fill, chmod, fsync and close, so `target` keeps its old content on
  // any earlier failure.
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    DIAG_WARNF("can't write '%s': %s", target.c_str(), strerror(errno));
    unlink(temp.c_str());
  }
  return ok;
}

}  // namespace

nstl::wstring JoinFolder(const nstl::wstring& folder, const nstl::wstring& name) {
  nstl::wstring path = folder;
  // Example: folder "/x" and name "a\b" give "/x/a/b"; folder "C:" and name "a" give "C:a", with
  // no '/' added after the ':'.
  const bool nameHasSeparator = !name.empty() && PathUtil::IsSeparator(name[0]);
  if (!path.empty() && path[path.size() - 1] != L'/' && path[path.size() - 1] != L':' &&
      !nameHasSeparator) {
    path += L'/';
  }
  for (wchar_t c : name) path += c == L'\\' ? L'/' : c;
  return path;
}

void DropFirstPartFiles(PatchFileInfo* patch) {
  const nstl::wstring suffix = LoadResString(kFirstPartSuffixId);
  const nstl::wstring extension = L".patch";
  for (size_t i = 0; i < patch->files.size(); ++i) {
    const nstl::wstring& path = patch->files[i];
    size_t nameStart = 0;
    for (size_t j = 0; j < path.size(); ++j) {
      if (PathUtil::IsSeparator(path[j])) nameStart = j + 1;
    }
    const size_t dot = path.rfind(L'.');
    // Example: "d.v/file" has its last dot at index 1, before the name that starts at 4, so it is
    // skipped.
    if (dot == nstl::wstring::npos || dot < nameStart) continue;
    if (path.substr(dot) != extension) continue;
    const nstl::wstring stem = path.substr(nameStart, dot - nameStart);
    if (stem.size() < suffix.size() || stem.substr(stem.size() - suffix.size()) != suffix) {
      continue;
    }
    // The return keeps the loop from running on over indices shifted by the erase.
    patch->files.erase(patch->files.begin() + i);
    return;
  }
}

bool CopyProgram(const nstl::wstring& from, const nstl::wstring& to) {
  const int in = open(StrProc::Narrow(from).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    DIAG_WARNF("can't open '%s': %s", StrProc::Narrow(from).c_str(), strerror(errno));
    return false;
  }
  struct stat info;
  // Only a regular file is copied; a directory or device fails before any temporary file is made.
  bool ok = fstat(in, &info) == 0 && S_ISREG(info.st_mode);
  ok = ok && ReplaceFile(StrProc::Narrow(to), 0755, [in](int out) {
         uint8_t buffer[65536];
         for (;;) {
           const ssize_t got = read(in, buffer, sizeof(buffer));
           if (got < 0 && errno == EINTR) continue;
           if (got < 0) return false;
           if (got == 0) return true;
           if (!WriteAll(out, buffer, size_t(got))) return false;
         }
       });
  close(in);
  return ok;
}

Strong<PatchesApplyFunctor> CreatePatchesApplyFunctor(IPatchesApplyView* view, AppParams* params,
                                                      CumulativePatch* list) {
  // A null `params` still gives a functor; Run then fails its first check and reports the
  // access-rights error.
  if (!view || !list) return Strong<PatchesApplyFunctor>();
  return Strong<PatchesApplyFunctor>(new PatchesApplyFunctor(
      Strong<IPatchesApplyView>(view), Strong<AppParams>(params), Strong<CumulativePatch>(list)));
}

bool PatchesApplyFunctor::Run(const wchar_t*) {
  // Telling the view ends the window, which releases the flow's root and with it this step.
  Strong<PatchesApplyFunctor> self = KeepAlive(this);
  // The command file is written only after the program copy succeeded. An empty program path, a
  // null list or any failing step all end in the same access-rights report.
  if (params_ && list_ && !list_->syncVersionPath.empty() &&
      CopyProgram(list_->syncVersionPath,
                  JoinFolder(params_->launcherDir, LoadResString(kPatchProgramNameId))) &&
      WritePatchingCommand(list_.Get())) {
    return true;
  }
  view_->OnAccessRightsError();
  return false;
}

void PatchesApplyFunctor::NoteHandover(const MultiPatch& list) {
  Strong<Game::IGameVersion> game = params_->GetGame();
  if (!game || list.patches.empty()) return;
  PatchHandover::Note note;
  note.from = StrProc::Narrow(game->GetVersion());
  note.to = StrProc::Narrow(list.patches.back().version);
  // The patch log's size before the program runs, kept with the from and to versions.
  note.logOffset = PatchHandover::FileSize(PatchHandover::PatchLogPath(params_->gameRoot));
  // Without the note the set is still applied; only a failure would go untold.
  PatchHandover::Write(params_->patchesDir, note);
}

bool PatchesApplyFunctor::WritePatchingCommand(MultiPatch* list) {
  if (!list || !params_) return false;
  // Outside settings mode nothing is dropped from the list.
  if (*GetSettingsModeFlag()) {
    const uint8_t manual = *GetManualApplyFlags();
    // Nonzero manual flags decide through their bit of value 2; only when they are all zero does
    // the confirmed full version decide, and a missing confirmation counts as not wanted.
    const bool wanted = manual != 0 ? (manual & 2) != 0
                                    : params_->fullVersionConfirmed &&
                                          params_->fullVersionConfirmed->Value().AsBool();
    if (!wanted) {
      for (PatchFileInfo& patch : list->patches) DropFirstPartFiles(&patch);
    }
  }
  const nstl::wstring path = JoinFolder(params_->patchesDir, LoadResString(kCommandFileNameId));
  const nstl::string narrowPath = StrProc::Narrow(path);

  // The document is built in memory first, so a serialisation failure never reaches the disk.
  Strong<CMemoryStream> bytes(new CMemoryStream());
  {
    CObjectRef<IXmlSaver> saver(CreateXmlSaver(bytes.Get(), IXmlSaver::kWrite, narrowPath));
    if (!saver) return false;
    WriteMultiPatch(saver.Get(), list);
    // Only a document that reached its stream whole may be handed on.
    if (!saver->Finish()) return false;
  }
  if (bytes->IsFailed()) return false;

  // The patches folder need not exist yet when the patches came from elsewhere.
  PathUtil::CreateDirectories(PathUtil::GetDirectory(narrowPath));
  const uint8_t* data = bytes->Begin();
  const size_t size = bytes->GetSize();
  if (!ReplaceFile(narrowPath, 0644, [data, size](int fd) { return WriteAll(fd, data, size); })) {
    return false;
  }
  // The note follows only a successful write. The view call comes last because it releases the
  // flow root, and with it this object.
  NoteHandover(*list);
  view_->OnPatchingReady(path);
  return true;
}
