#pragma once
// The patches that "SyncVersion.exe" is to apply one after the other, as the patch download
// hands them to the application step.

#include "launcher/transfer/documents/multi_patch.h"
#include "nstl/string.h"

class CumulativePatch : public MultiPatch {
 public:
  nstl::wstring syncVersionPath;  // the "SyncVersion.exe" that applies the list

 protected:
  ~CumulativePatch() override = default;
};
