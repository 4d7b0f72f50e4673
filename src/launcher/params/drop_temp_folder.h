#pragma once
// The removal of a launcher's temporary download folder. The folder comes from the command
// line ("droptemp"), so it is removed only when it really lies inside the game's temporary
// folder.

#include <cstddef>
#include <string>

// Deletes `folder` with everything in it, but only when it is a folder strictly inside
// "Patches/Temp/" below `gameRoot` (after resolving links and ".."). False when it was refused
// or could not be removed whole; a folder that is already gone counts as removed.
// The temporary folder is removed as well once it is empty: nothing of a finished self-update
// stays behind.
bool DeleteDropTempFolder(const std::string& gameRoot, const std::string& folder);

// A self-update killed between its download and its "/droptemp" restart leaves its folder
// ("LAUNCHER" and six letters and digits, in "Patches/Temp/") behind, a few megabytes each time.
// At a start that holds the instance lock and installs nothing no self-update can be running,
// so every such folder but `keep` (the one this start was asked to remove, with its own page
// call) goes, and the temporary folder too once it is empty. Answers how many went.
size_t RemoveInterruptedSelfUpdates(const std::string& gameRoot, const std::string& keep);
