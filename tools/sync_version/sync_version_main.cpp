// Stand-in for the external patch program "SyncVersion.exe", for tests and the demo.
//   SyncVersion.exe -version                      exits with the build's version code
//   SyncVersion.exe <patching.cmd> [-authkey K]   applies the listed patches to the game root
// The game root is the folder above the working folder (the launcher's "bin"). What the program
// was given and what it did is appended to "Personal/Logs/syncversion-standin.log"; the outcome
// also goes to the patch log "Personal/Logs/patching.log" as the launcher reads it: one line
// "SyncVersion.exe: applied ..." or "SyncVersion.exe: not applied: <reason>".
// As a real patch program must: it applies all or nothing, removes the downloaded payload it
// applied (the patches' files inside the game root, with the folders they leave empty), and in
// every case starts the launcher again from "bin" ("./Launcher.exe", in a session of its own, not
// waited for), so the player is never left without a window.
// Exit codes: 0 applied, 1 no command document or no game root, 2 the document is unreadable
// or not "multi", 3 the patch set was refused, 4 writing into the game root failed.

#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "nstl/diag.h"
#include "standin_common/standin_record.h"
#include "sync_version/patch_applier.h"
#include "sync_version/patching_command.h"

#ifndef SYNC_VERSION_CODE
#define SYNC_VERSION_CODE 1
#endif

namespace {

enum ExitCode { kApplied = 0, kUsage = 1, kBadDocument = 2, kRefused = 3, kWriteFailed = 4 };

constexpr char kLauncher[] = "./Launcher.exe";

std::string FileSystemPath(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// The resolved path when it lies strictly inside `root` (also resolved), else "". A document
// could name any file; the payload to remove is only ever the game's own download.
std::string InsideRoot(const std::string& root, const std::string& path) {
  char resolvedRoot[PATH_MAX], resolved[PATH_MAX];
  if (!realpath(root.c_str(), resolvedRoot) || !realpath(path.c_str(), resolved)) return "";
  const std::string base = std::string(resolvedRoot) + "/";
  const std::string full = resolved;
  return full.size() > base.size() && full.compare(0, base.size(), base) == 0 ? full : "";
}

// Removes the applied patches' files (data files, version files and the patch program that came
// beside them, and the torrent file and resume file named after each folder) and then their
// folders while they are empty, up to but not including the game's
// "Patches" folder. Failures are recorded, never fatal: the game is already patched.
void RemovePayload(const SyncVersion::PatchingCommand& command, const std::string& root,
                   StandIn::Record* record) {
  char resolvedRoot[PATH_MAX];
  if (!realpath(root.c_str(), resolvedRoot)) return;
  const std::string patches = std::string(resolvedRoot) + "/Patches";
  std::vector<std::string> folders;
  auto remove = [&](const std::string& given) {
    const std::string path = InsideRoot(root, FileSystemPath(given));
    if (path.empty()) return;
    if (unlink(path.c_str()) == 0) {
      record->Add("removed", path);
    } else {
      record->Add("not removed", path + ": " + std::strerror(errno));
    }
    const std::string folder = path.substr(0, path.rfind('/'));
    if (folder.compare(0, patches.size() + 1, patches + "/") == 0) folders.push_back(folder);
  };
  for (const SyncVersion::PatchFileInfo& patch : command.patches) {
    for (const std::string& file : patch.files) remove(file);
    remove(patch.gameVersionFile);
  }
  // remove() below adds to `folders`; walk a copy.
  const std::vector<std::string> payloadFolders = folders;
  for (std::string folder : payloadFolders) {
    const std::string program = folder + "/SyncVersion.exe";
    if (access(program.c_str(), F_OK) == 0) remove(program);
    // The torrent's own leftovers beside its folder.
    for (const char* suffix : {".torrent", ".torrent.fastresume"}) {
      const std::string leftover = folder + suffix;
      if (access(leftover.c_str(), F_OK) == 0) remove(leftover);
    }
    while (folder.size() > patches.size() && rmdir(folder.c_str()) == 0) {
      folder.resize(folder.rfind('/'));
    }
  }
}

void StartLauncher(StandIn::Record* record) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  char* const argv[] = {const_cast<char*>(kLauncher), nullptr};
  pid_t pid = 0;
  const int error = posix_spawn(&pid, kLauncher, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (error == 0) {
    record->AddLine("launcher=started pid " + std::to_string(pid));
  } else {
    record->AddLine(std::string("launcher=not started: ") + std::strerror(error));
  }
}

void RecordCommand(const SyncVersion::PatchingCommand& command, StandIn::Record* record) {
  record->Add("format", command.format);
  for (size_t i = 0; i < command.patches.size(); ++i) {
    const SyncVersion::PatchFileInfo& patch = command.patches[i];
    const std::string key = "patch[" + std::to_string(i + 1) + "]";
    record->Add(key + ".version", patch.version);
    record->Add(key + ".gameVersionFile", patch.gameVersionFile);
    for (size_t f = 0; f < patch.files.size(); ++f) {
      record->Add(key + ".file[" + std::to_string(f + 1) + "]", patch.files[f]);
    }
  }
}

// `reason`, when the run applies nothing, is why; `version`, when it applies the set, the
// version it leads to.
int Run(int argc, char** argv, StandIn::Record* record, const std::string& root,
        std::string* reason, std::string* version) {
  // The launcher splits its follow-up command line at blanks, so a document path with blanks
  // arrives as several words: the words other than "-authkey K" are joined again.
  std::string document;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-authkey") == 0) {
      if (i + 1 < argc) record->Add("authkey", argv[++i]);
      continue;
    }
    if (!document.empty()) document += ' ';
    document += argv[i];
  }
  auto refuse = [&](int code, const std::string& why) {
    record->AddLine("result=refused: " + StandIn::Escape(why));
    *reason = why;
    return code;
  };
  if (root.empty()) return refuse(kUsage, "no game root above the working folder");
  if (document.empty()) return refuse(kUsage, "no command document");
  record->Add("document", document);
  SyncVersion::PatchingCommand command;
  if (!SyncVersion::ReadPatchingCommand(document, &command)) {
    return refuse(kBadDocument, "the command document can't be read");
  }
  RecordCommand(command, record);
  if (command.format != "multi") return refuse(kBadDocument, "the format is not multi");
  SyncVersion::PatchApplier applier(root);
  const SyncVersion::ApplyResult result = applier.Apply(command);
  for (const std::string& leftover : applier.LeftoversRemoved()) {
    record->Add("removed a killed run's copy", leftover);
  }
  switch (result) {
    case SyncVersion::ApplyResult::kApplied:
      record->AddLine("result=applied " + std::to_string(command.patches.size()) + " patches, " +
                      std::to_string(applier.FilesPlaced()) + " files");
      RemovePayload(command, root, record);
      *version = command.patches.back().version;
      return kApplied;
    case SyncVersion::ApplyResult::kRefused:
      return refuse(kRefused, applier.Error());
    case SyncVersion::ApplyResult::kFailed:
      break;
  }
  record->AddLine("result=failed: " + StandIn::Escape(applier.Error()));
  *reason = applier.Error();
  return kWriteFailed;
}

// The line the launcher reads after a start: why nothing was applied, or what was.
void WritePatchLog(const std::string& root, int code, const std::string& reason,
                   const std::string& version) {
  StandIn::Record line;
  if (code == kApplied) {
    line.AddLine("SyncVersion.exe: applied, the game is at version " + StandIn::Escape(version));
  } else {
    line.AddLine("SyncVersion.exe: not applied: " + StandIn::Escape(reason));
  }
  line.AppendTo(root, "patching.log");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "-version") == 0) return SYNC_VERSION_CODE;

  StandIn::Record record;
  record.AddLine("--- SyncVersion.exe pid " + std::to_string(getpid()));
  for (int i = 0; i < argc; ++i) record.Add("arg[" + std::to_string(i) + "]", argv[i]);
  const std::string cwd = StandIn::WorkingFolder();
  const std::string root = StandIn::GameRootOf(cwd);
  record.Add("cwd", cwd);
  record.Add("root", root);
  std::string reason, version;
  const int code = Run(argc, argv, &record, root, &reason, &version);
  if (!root.empty()) {
    WritePatchLog(root, code, reason, version);
    StartLauncher(&record);
  }
  if (root.empty()) {
    DIAG_WARNF("no game root above the working folder \"%s\"", cwd.c_str());
  } else {
    record.AppendTo(root, "syncversion-standin.log");
  }
  return code;
}
