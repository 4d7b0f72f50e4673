#pragma once
// The full check's failure record and the repair's input. The full check fills a Rip on its
// worker thread and hands it over through IChecker::OnFail; from then on the worker no longer
// touches it. The repair worker clears the codes of the records it replaced and reports
// afterwards, so the owner reads the records only after the report has reached it under the
// owner's lock.

#include <cstdint>

#include "basic/refcount.h"
#include "nstl/string.h"
#include "nstl/vector.h"

// One failed file.
struct PathRecord {
  nstl::wstring path;  // relative to the game root, no leading separator
  uint32_t size = 0;   // the size recorded in the version file
  int32_t code = 0;    // the checker's result (3, 4, 5); 0 once the repair replaced the file
};

struct Rip : public RefCounter {
  // Set when a failed file is a program module that the launcher itself has loaded from the
  // game folder: such a file cannot be replaced while the launcher runs.
  uint8_t launcherFileFailed = 0;
  nstl::vector<PathRecord> records;

 protected:
  ~Rip() override = default;
};

// A downloaded full image and the failures it is to repair.
class RipPatch : public RefCounter {
 public:
  Strong<Rip> failures;
  nstl::wstring imagePath;  // the folder holding the image's files

 protected:
  ~RipPatch() override = default;
};
