#pragma once
// Files of a torrent that are already on this machine (a game's own files, when its full image
// is downloaded) are copied into the download folder before libtorrent checks it: the check
// takes every piece they hold whole, and only what is missing or damaged is fetched. Copies,
// never links: libtorrent writes the pieces it fetches into the file it finds, and through a
// link that would be the game's own file, perhaps in use by the running game.
//
// A game's files run to gigabytes, so the copies run on a thread of their own (LocalCopies):
// the user-interface thread only reads how far they are, and can stop them at any piece.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "basic/refcount.h"
#include "nstl/string.h"
#include "nstl/vector.h"

// How far one run of the copies is, and its stop. The copying thread writes the counts, any
// thread reads them; any thread may stop the run.
class LocalCopyControl {
 public:
  // The copy under way ends at its next piece and is removed; no further copy starts.
  void Stop() { stopped_.store(true, std::memory_order_release); }
  bool Stopped() const { return stopped_.load(std::memory_order_acquire); }
  // Bytes the copies have written into the download so far; a copy that fails or is stopped
  // takes its bytes out again.
  uint64_t Placed() const { return placed_.load(std::memory_order_relaxed); }
  // Bytes of the torrent's files that `wanted` names: the whole download, of which the copies
  // are a part. 0 until the torrent file has been read.
  uint64_t Wanted() const { return wanted_.load(std::memory_order_relaxed); }

  void AddPlaced(int64_t bytes) {
    placed_.fetch_add(static_cast<uint64_t>(bytes), std::memory_order_relaxed);
  }
  void SetWanted(uint64_t bytes) { wanted_.store(bytes, std::memory_order_relaxed); }

 private:
  std::atomic<bool> stopped_{false};
  std::atomic<uint64_t> placed_{0};
  std::atomic<uint64_t> wanted_{0};
};

// For each file of the torrent file `torrentFile` that `wanted` names (as ITorrent::SelectFiles
// matches names: letters A-Z in any case, with or without the torrent's top folder): when the
// download folder `saveFolder` has nothing at its place and `sourceRoot` holds a regular file
// of the torrent's size under the path without the top folder (letter case as game paths are
// found), that file is copied there (through a temporary file and a rename, its mode kept).
// When anything was copied, the torrent's resume file ("<torrentFile>.fastresume") goes, so
// that libtorrent checks what is there instead of trusting an older note. Answers the files
// copied; a copy that fails is logged and left to the download. `control` (optional) receives
// the progress and can stop the run between two pieces; a copy cut short leaves nothing.
size_t PlaceLocalCopies(const nstl::wstring& torrentFile, const nstl::wstring& saveFolder,
                        const nstl::vector<nstl::string>& wanted, const nstl::wstring& sourceRoot,
                        LocalCopyControl* control = nullptr);

// PlaceLocalCopies on a thread of its own. The owner (user-interface thread) starts it, reads
// its progress and whether it has ended, and releases it: the release stops the copies at
// their next piece, removes the copy cut short and joins the thread, so the thread never
// outlives this object, which is all it writes to besides the files.
class LocalCopies : public RefCounter {
 public:
  LocalCopies(nstl::wstring torrentFile, nstl::wstring saveFolder,
              nstl::vector<nstl::string> wanted, nstl::wstring sourceRoot);

  // False when started before or when the system makes no thread (logged with its cause).
  bool Start();
  // The copies are done (or stopped): every file copied is in place whole.
  bool HasEnded() const { return ended_.load(std::memory_order_acquire); }
  // The files copied; final once HasEnded.
  size_t Copied() const { return copied_.load(std::memory_order_acquire); }
  const LocalCopyControl& Progress() const { return control_; }

 protected:
  ~LocalCopies() override;

 private:
  void Run();

  const nstl::wstring torrentFile_;
  const nstl::wstring saveFolder_;
  const nstl::vector<nstl::string> wanted_;
  const nstl::wstring sourceRoot_;
  LocalCopyControl control_;
  std::atomic<size_t> copied_{0};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// Sees every piece a copy has written, on the copying thread, before the next is read; null
// (the default) sees none. Tests hold the copies there. Returns the previous one.
using LocalCopyWatch = void (*)(const LocalCopyControl& control);
LocalCopyWatch SetLocalCopyWatch(LocalCopyWatch watch);
