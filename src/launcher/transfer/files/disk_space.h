#pragma once
// Room on the file system of a folder, the full form of a path, and the read-only attribute.
// The read-only attribute of a file is its owner's write bit.

#include "basic/refcount.h"
#include "nstl/string.h"

class IDiskSpaceChecker : public RefCounter {
 public:
  // Whether strictly more than `bytes` are free for this user on the folder's file system.
  // False when the file system cannot be asked.
  virtual bool HasFreeSpace(double bytes) = 0;

 protected:
  ~IDiskSpaceChecker() override = default;
};

// A checker for the file system that holds `folder` (made absolute; empty is the current
// folder). The folder need not exist yet: its nearest existing parent is asked. Null when the
// path cannot be made absolute.
Strong<IDiskSpaceChecker> CreateDiskSpaceChecker(const nstl::wstring& folder);

// Tests replace the factory to play a full disk; null restores the real one. Returns the
// previous one (null for the real one). Set it before any worker that uses it starts.
using DiskSpaceCheckerFactory = Strong<IDiskSpaceChecker> (*)(const nstl::wstring& folder);
DiskSpaceCheckerFactory SetDiskSpaceCheckerFactory(DiskSpaceCheckerFactory factory);

// The absolute, normalised form of a path. This system has no long-path marker and no short
// names, so that is all the long form is; empty when the current folder cannot be read or the
// result is longer than 32767 characters.
nstl::wstring MakeLongPath(const nstl::wstring& path);

// True when the file was writable for its owner already; otherwise adds the owner's write bit
// and answers whether that worked (false for a file that cannot be found). A link is never
// followed: it has no mark of its own to clear (true), and its target is left as it is.
bool ClearReadOnly(const nstl::string& path);
