/*
 * Hands out the build-generated user-interface archive, the only resource known here, as a byte
 * copy.
 */
#include "launcher/shell/embedded_resource.h"

#include <cstddef>

// Generated from "ui" by the build.
extern const unsigned char kLauncherUiArchive[];
extern const size_t kLauncherUiArchiveSize;

bool LoadEmbeddedResource(int id, nstl::vector<uint8_t>* bytes) {
  if (!bytes || id != kUiArchiveResourceId || kLauncherUiArchiveSize == 0) return false;
  // Cleared only after every check passed, so a refused call leaves `bytes` as it was.
  bytes->clear();
  bytes->insert(bytes->end(), kLauncherUiArchive, kLauncherUiArchive + kLauncherUiArchiveSize);
  return true;
}
