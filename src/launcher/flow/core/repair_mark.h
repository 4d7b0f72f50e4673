#pragma once
// A repair replaces the damaged game files with those of a downloaded image, one after the
// other. Killed between its start and its end it leaves damage behind that no version check
// sees, and the next start would call the game current. The mark on disk says that a repair
// began and has not ended; the initial check finds it and asks for a check of every file.
//
// The repair download puts the mark, the repair's report (success or failure) takes it away,
// and so does a full check that finds every file whole. User-interface thread only.

#include "nstl/string.h"

namespace RepairMark {

// "repair.unfinished" in the patches folder; empty without a folder, and then the mark is
// never set.
nstl::string PathIn(const nstl::wstring& patchesFolder);
// Puts the mark, on the disk before the repair goes on; false, with the cause in the warnings,
// when it cannot be written.
bool Set(const nstl::wstring& patchesFolder);
// Takes the mark away; a mark that is not there is no failure.
void Clear(const nstl::wstring& patchesFolder);
bool IsSet(const nstl::wstring& patchesFolder);

}  // namespace RepairMark
