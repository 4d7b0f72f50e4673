// Stand-in for the external patch program "SyncVersion.exe", for tests and the demo.
//   SyncVersion.exe -version                      exits with the build's version code
//   SyncVersion.exe <patching.cmd> [-authkey K]   applies the listed patches to the game root
// The game root is the folder above the working folder (the launcher's "bin"). What the program
// was given and what it did is appended to "Personal/Logs/syncversion-standin.log".
// Exit codes: 0 applied, 1 no command document or no game root, 2 the document is unreadable
// or not "multi", 3 the patch set was refused, 4 writing into the game root failed.

#include <unistd.h>

#include <cstring>
#include <string>

#include "nstl/diag.h"
#include "standin_common/standin_record.h"
#include "sync_version/patch_applier.h"
#include "sync_version/patching_command.h"

#ifndef SYNC_VERSION_CODE
#define SYNC_VERSION_CODE 1
#endif

namespace {

enum ExitCode { kApplied = 0, kUsage = 1, kBadDocument = 2, kRefused = 3, kWriteFailed = 4 };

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

int Run(int argc, char** argv, StandIn::Record* record, const std::string& root) {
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
  if (root.empty()) {
    record->AddLine("result=refused: no game root above the working folder");
    return kUsage;
  }
  if (document.empty()) {
    record->AddLine("result=refused: no command document");
    return kUsage;
  }
  record->Add("document", document);
  SyncVersion::PatchingCommand command;
  if (!SyncVersion::ReadPatchingCommand(document, &command)) {
    record->AddLine("result=refused: the command document can't be read");
    return kBadDocument;
  }
  RecordCommand(command, record);
  if (command.format != "multi") {
    record->AddLine("result=refused: the format is not multi");
    return kBadDocument;
  }
  SyncVersion::PatchApplier applier(root);
  switch (applier.Apply(command)) {
    case SyncVersion::ApplyResult::kApplied:
      record->AddLine("result=applied " + std::to_string(command.patches.size()) + " patches, " +
                      std::to_string(applier.FilesPlaced()) + " files");
      return kApplied;
    case SyncVersion::ApplyResult::kRefused:
      record->AddLine("result=refused: " + StandIn::Escape(applier.Error()));
      return kRefused;
    case SyncVersion::ApplyResult::kFailed:
      break;
  }
  record->AddLine("result=failed: " + StandIn::Escape(applier.Error()));
  return kWriteFailed;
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
  const int code = Run(argc, argv, &record, root);
  if (root.empty()) {
    DIAG_WARNF("no game root above the working folder \"%s\"", cwd.c_str());
  } else {
    record.AppendTo(root, "syncversion-standin.log");
  }
  return code;
}
