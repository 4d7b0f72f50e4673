#pragma once
// The command document "patching.cmd" that the launcher writes for the patch program: "format"
// (always "multi"), then the list "patches", one item per patch with its "version", its
// "gameVersionFile" and its data files ("patchFile" when there is one, else "patchFiles").

#include <string>
#include <vector>

namespace SyncVersion {

struct PatchFileInfo {
  std::string version;
  std::string gameVersionFile;  // as the document has it; may carry '\'
  std::vector<std::string> files;
};

struct PatchingCommand {
  std::string format;
  std::vector<PatchFileInfo> patches;
};

// Documents larger than this are refused unread.
constexpr size_t kMaxDocumentSize = 16u << 20;

// Reads the document's bytes (from the file `path`) with the launcher's own serialiser; false
// when they do not parse. The format is only reported: the caller decides what it accepts.
bool ParsePatchingCommand(const char* begin, const char* end, const std::string& path,
                          PatchingCommand* out);
// Reads and parses the file at `path`; false when it cannot be read, is too large or does not
// parse.
bool ReadPatchingCommand(const std::string& path, PatchingCommand* out);

}  // namespace SyncVersion
