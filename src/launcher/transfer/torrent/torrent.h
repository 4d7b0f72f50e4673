#pragma once
// One download inside a TorrentSession. Its events fire inside the session's DispatchAlerts,
// on the thread that drains the alerts; the operations may be called from that thread only.

#include <cstdint>

#include "basic/event.h"
#include "basic/refcount.h"
#include "launcher/transfer/torrent/torrent_session.h"
#include "nstl/string.h"
#include "nstl/vector.h"

// libtorrent's torrent states, as GetState and StateChangedEvent report them.
enum TorrentStateCode : int32_t {
  kTorrentQueuedForChecking = 0,
  kTorrentCheckingFiles = 1,
  kTorrentDownloadingMetadata = 2,
  kTorrentDownloading = 3,
  kTorrentFinished = 4,
  kTorrentSeeding = 5,
  kTorrentAllocating = 6,
  kTorrentCheckingResumeData = 7,
};

// The peer events pass the address of this record; it is valid only while the subscriber runs.
struct TorrentPeerText {
  nstl::wstring address;  // as TorrentPeerInfo::address
  nstl::wstring peerId;   // as TorrentPeerInfo::peerId
};
enum class TorrentPeerArg : uintptr_t {};
inline TorrentPeerArg ToArg(const TorrentPeerText& peer) {
  return static_cast<TorrentPeerArg>(reinterpret_cast<uintptr_t>(&peer));
}
inline const TorrentPeerText& FromArg(TorrentPeerArg arg) {
  return *reinterpret_cast<const TorrentPeerText*>(static_cast<uintptr_t>(arg));
}

// A file of a torrent that could not be read or written. libtorrent stops downloading the
// torrent then, so the download cannot go on by itself. FileErrorEvent passes the address of
// this record; it is valid only while the subscriber runs.
struct TorrentFileError {
  enum Kind : int32_t {
    kOther = 0,         // an I/O error, a folder in the file's place, ...
    kAccessDenied = 1,  // no permission, a read-only file system
    kNoDiskSpace = 2,   // the disk or the user's quota is full, or the file grew too large
  };
  Kind kind = kOther;
  nstl::wstring file;      // the full path libtorrent names; empty when it names none
  nstl::string operation;  // what was being done with it: "read", "write", "open", ...
  nstl::string message;    // the system's text for the error
  int32_t systemCode = 0;  // the system's error number (errno); 0 when the error has none
  // A folder stands at the file's path. The system's text for that depends on what was tried
  // ("Is a directory", "No such device"), so the log says it in plain words as well.
  bool folderInPlace = false;
};
enum class TorrentFileErrorArg : uintptr_t {};
inline TorrentFileErrorArg ToArg(const TorrentFileError& error) {
  return static_cast<TorrentFileErrorArg>(reinterpret_cast<uintptr_t>(&error));
}
inline const TorrentFileError& FromArg(TorrentFileErrorArg arg) {
  return *reinterpret_cast<const TorrentFileError*>(static_cast<uintptr_t>(arg));
}

class ITorrent : public RefCounter {
 public:
  // Appends the paths (UTF-8, '/' separators, the torrent's top folder first) of the files
  // that are wanted, in file order. Pad files are never wanted.
  virtual bool GetWantedFiles(nstl::vector<nstl::string>* list) = 0;
  // A TorrentStateCode; -1 when the torrent cannot be asked.
  virtual int32_t GetState() = 0;
  // Bytes of the wanted files.
  virtual uint64_t GetWantedSize() = 0;
  virtual bool GetProgress(TorrentProgress* out) = 0;
  // The torrent's peers from the session's last snapshot; false when it has none.
  virtual bool GetPeersInfo(nstl::vector<TorrentPeerInfo>* out) = 0;
  virtual const nstl::wstring& GetTorrentPath() = 0;
  virtual bool IsPaused() = 0;
  // True pauses the torrent and keeps it paused; false resumes it under the session's queue.
  virtual void Pause(bool pause) = 0;
  // Kilobytes per second. A value within 0.0001 of zero pauses the torrent and keeps the old
  // limit; any other resumes a paused torrent and sets the limit (a negative one as 0, which
  // means none).
  virtual void SetDownloadLimit(float kilobytesPerSecond) = 0;
  // 0.0 while paused, -1.0 without a limit, else kilobytes per second.
  virtual double GetDownloadLimit() = 0;
  // The torrent's top folder (with its '/') once SelectFiles has run; empty before.
  virtual void GetName(nstl::wstring* out) = 0;
  // Wants exactly the files whose path, or path without its top folder, is in `paths`
  // (letters A-Z in any case); the others are not downloaded. Writes the wanted bytes. An
  // empty list changes nothing; false only for a torrent without files.
  virtual bool SelectFiles(const nstl::vector<nstl::string>& paths, uint64_t* wantedSize) = 0;
  virtual void ForceReannounce() = 0;
  // Asks every web seed of the torrent again, as if it were new: libtorrent stops asking a web
  // seed for a file it once answered with an error, and drops one it banned, so a mirror that
  // has the file again would otherwise never be asked for it. Not while a web seed is in the
  // middle of an answer: that one is slow, not lost, and its block would be thrown away. True
  // when they were asked.
  virtual bool RetryWebSeeds() { return false; }
  // Whether the data the sources give no longer matches the torrent: a piece that failed its
  // hash is still missing, or a web seed was banned for bad data or answered for a file of
  // another size. A torrent made before its files were published again is the usual cause; it
  // cannot finish.
  virtual bool IsDataMismatched() { return false; }

  Event<> PausedEvent;
  Event<> ResumedEvent;
  Event<int32_t> StateChangedEvent;  // a TorrentStateCode
  Event<TorrentPeerArg> PeerConnectedEvent;
  Event<TorrentPeerArg> PeerDisconnectedEvent;
  Event<> FinishedEvent;  // every wanted piece is done and written to disk
  Event<> DeletedEvent;
  Event<> DeleteFailedEvent;
  // The session has written the error to "torrents.log" and to the warnings before it fires.
  Event<TorrentFileErrorArg> FileErrorEvent;

 protected:
  ~ITorrent() override = default;
};

// Clears `list` and appends the path of every file of the torrent file (pad files left out);
// false when the file cannot be read, is not a torrent, or names a file outside its folder.
bool ListTorrentFiles(const nstl::wstring& torrentPath, nstl::vector<nstl::string>* list);
