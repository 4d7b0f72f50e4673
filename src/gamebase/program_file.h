#pragma once
// Whether a game file is a program the system starts by itself, and so needs its run bit: an
// ELF executable (type EXEC, or type DYN with a program interpreter, which is how a
// position-independent executable looks) or a script that names its interpreter ("#!"). A
// shared library, a Windows program and every data file need none: the system never starts
// them, whatever their mode says.
//
// The full check asks this of a file whose bytes it has just found right against the signed
// version file, so the answer rests on what the operator signed. Neither the version file
// (its flags carry no such mark) nor the full image's torrent (fetched only by a repair, not
// signed, and made of the newest version rather than the installed one) can answer it for
// an installed game.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Game {

// Reads at most `size` bytes at `offset` into `out` and answers how many it read.
using ReadAtFunction = std::function<size_t(uint64_t offset, void* out, size_t size)>;

// From the file's bytes as `read` gives them. A header that is cut short or inconsistent is
// no program.
bool IsStartableProgram(const ReadAtFunction& read);
// The same for an open file.
bool IsStartableProgram(int fd);

// True when no one may run the file: the check's "run bit missing".
inline bool LacksRunBits(mode_t mode) { return (mode & 0111) == 0; }
// The run bit wherever the file may be read (0644 gives 0755, 0600 gives 0700).
inline mode_t WithRunBits(mode_t mode) { return mode | ((mode & 0444) >> 2); }
inline mode_t WithoutRunBits(mode_t mode) { return mode & ~mode_t(0111); }

}  // namespace Game
