#pragma once
// A launcher killed while it writes a file leaves the temporary file of that write beside the
// file it was replacing. At start, before anything writes there again, the leftovers are removed
// from every folder the launcher writes; only names of the launcher's own temporary pattern go
// (PathUtil::IsOwnTempFileName). The repair's copies beside game files are removed by the repair
// itself, in the folders of the files it repairs.

class AppParams;

void RemoveLeftoverTempFiles(const AppParams& params);
