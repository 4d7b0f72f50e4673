#pragma once
// Applies our own patch format to a game root. Each data file of a patch is a ZIP whose entries
// are root-relative names of files to place; the patch's version file becomes
// "Profiles/game.version". Everything is checked before anything is written (each entry's
// content against the archive's CRC-32 as it is staged), each file is
// written to a temporary file in its own folder, and the temporaries are renamed into place only
// once all of them exist, so a refused patch set, or one whose files cannot all be written,
// leaves the files of the root as they were (new folders may stay). A run that is killed midway
// leaves its hidden temporaries; the next run removes them.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "basic/refcount.h"
#include "io/zip/zip_archive.h"
#include "sync_version/patching_command.h"

namespace SyncVersion {

// Version files larger than this are refused.
constexpr size_t kMaxVersionFileSize = 256u << 20;

// The root-relative form of a name from a patch ('\' read as '/', empty and "." parts dropped);
// false when the name is empty or would leave the root: absolute, drive-like ("C:"), a ".."
// part, or a NUL byte.
bool SafeRelativeName(const std::string& name, std::string* out);

enum class ApplyResult {
  kApplied,
  kRefused,  // the patch set is unusable (unreadable or damaged archive, unsafe name, missing
             // file)
  kFailed,   // writing into the root failed
};

class PatchApplier {
 public:
  explicit PatchApplier(std::string root) : root_(std::move(root)) {}

  ApplyResult Apply(const PatchingCommand& command);
  // Why the last Apply did not succeed.
  const std::string& Error() const { return error_; }
  size_t FilesPlaced() const { return placed_; }
  // The hidden copies a killed run had left beside the files this run places, removed.
  const std::vector<std::string>& LeftoversRemoved() const { return leftovers_; }

 private:
  struct Placement {
    Strong<NVFS::ZipArchive> archive;  // null: a plain file copied from `source`
    int32_t index = -1;
    std::string source;
    std::string target;  // root-relative
    mode_t mode = 0644;
    std::string temporary;
  };

  bool Plan(const PatchingCommand& command);
  // Removes, beside each file to place, the hidden copies named as Stage names them
  // (".<name>.XXXXXX"): a run killed between its copies and its renames leaves them behind.
  void RemoveLeftovers();
  bool PlanArchive(const std::string& path);
  bool CheckTarget(const std::string& relative);
  // The placement's content in its temporary file: kApplied, kRefused when the patch's
  // content is unreadable or damaged, kFailed when the root cannot take it.
  ApplyResult Stage(Placement* placement);
  bool WriteTemporary(Placement* placement, const void* data, size_t size);
  void DropTemporaries();
  bool Refuse(const std::string& why);

  std::string root_;
  std::vector<Placement> placements_;
  std::string error_;
  size_t placed_ = 0;
  std::vector<std::string> leftovers_;
};

}  // namespace SyncVersion
