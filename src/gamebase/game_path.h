#pragma once
// Names from game version files become disk paths here. A name is joined below its folder by
// plain concatenation, may use "\" or "/" and may differ from the disk in the case of A-Z.

#include <cstdint>

#include "nstl/string.h"

namespace Game {

// False for a name that could leave the folder it is joined to: a ".." component, or a drive
// ("x:") in front. Separators at the start are fine: concatenation keeps the name below.
bool IsSafeGameName(const nstl::string& name);

// The path as the disk spells it: "\" become "/", and when the exact spelling does not exist,
// each component takes the entry of its folder that matches it but for the case of A-Z.
// Components that cannot be found stay as written.
nstl::string ResolveGamePath(const nstl::string& path);

// Opens an existing regular file read-only (exact spelling first, then as ResolveGamePath
// finds it); -1 when there is none. `size` receives the file's size.
int OpenGameFile(const nstl::string& path, uint64_t* size);

// Whether a folder exists at the path (spelling resolved as above).
bool GameFolderExists(const nstl::string& path);

}  // namespace Game
