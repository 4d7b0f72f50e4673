#pragma once
// The removal of a launcher's temporary download folder. The folder comes from the command
// line ("droptemp"), so it is removed only when it really lies inside the game's temporary
// folder.

#include <string>

// Deletes `folder` with everything in it, but only when it is a folder strictly inside
// "Patches/Temp/" below `gameRoot` (after resolving links and ".."). False when it was refused
// or could not be removed whole; a folder that is already gone counts as removed.
bool DeleteDropTempFolder(const std::string& gameRoot, const std::string& folder);
