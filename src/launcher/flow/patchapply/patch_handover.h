#pragma once
// The launcher hands a patch set to the patch program and ends; the program applies all of it
// or nothing and starts the launcher again. A note on disk says what was handed over, so that
// the next start tells a set that was not installed from one that was: a program that left the
// game as it was would otherwise bring the player back to the same offer, with no word of why,
// as often as he takes it.
//
// The note is "patching.handed" in the patches folder: the installed version and the version
// the set leads to, and how long the patch program's log ("Personal/Logs/patching.log") was at
// the hand-over, so that only what the program wrote since is read. The program tells why it
// applied nothing on a line of that log holding "not applied: " and the reason
// (docs/operating.md). User-interface thread only.

#include <cstdint>

#include "nstl/string.h"

namespace PatchHandover {

// A reason longer than this is cut; only the end of a log longer than kMaxLogTailBytes is read.
constexpr size_t kMaxReasonBytes = 300;
constexpr size_t kMaxLogTailBytes = size_t{64} * 1024;

struct Note {
  nstl::string from;       // the installed version at the hand-over
  nstl::string to;         // the version the set leads to
  uint64_t logOffset = 0;  // the size of the patch program's log at the hand-over
};

// "patching.handed" in the patches folder; empty without a folder.
nstl::string NotePath(const nstl::wstring& patchesFolder);
// The patch program's log below the game root.
nstl::string PatchLogPath(const nstl::wstring& gameRoot);
// The size of a file, 0 when there is none.
uint64_t FileSize(const nstl::string& path);

// Writes the note through a temporary file and a rename; false, with the cause in the
// warnings, when it cannot be written.
bool Write(const nstl::wstring& patchesFolder, const Note& note);
// Reads the note and takes it away, so that a start tells of a hand-over once. False when there
// is none, or it cannot be read (it goes all the same).
bool Take(const nstl::wstring& patchesFolder, Note* note);

enum class Outcome {
  kInstalled,     // the game is at the version the set leads to
  kNotInstalled,  // the game is still at the version it had
  kUnknown,       // neither: the game was changed otherwise meanwhile
};
Outcome Judge(const Note& note, const nstl::string& installedVersion);

// The reason on the last line of `logText` that holds "not applied: ": the rest of that line,
// without control characters, cut to kMaxReasonBytes on a character boundary. Empty without
// such a line.
nstl::string ReasonIn(const nstl::string& logText);
// What the file at `path` holds after `offset` (all of it when it is now shorter, as after a
// new log was begun), at most its last kMaxLogTailBytes.
nstl::string TextSince(const nstl::string& path, uint64_t offset);

}  // namespace PatchHandover
