#pragma once
// The libtorrent side of ITorrent and of torrent files. Of the program only the transfer folder
// includes this header (the flow works through torrent.h and torrent_session.h); beside it the
// transfer tests, the torrent fuzz entry points and the publishing tool do.

#include <cstdint>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/operations.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "launcher/transfer/http/document_limits.h"
#include "launcher/transfer/torrent/torrent.h"
#include "launcher/transfer/torrent/torrent_disk_io.h"
#include "launcher/transfer/torrent/torrent_session.h"

namespace TorrentFile {

// Torrent files and resume files larger than this are refused unread.
constexpr uint64_t kMaxTorrentFileBytes = DocumentLimits::kTorrent;
constexpr uint64_t kMaxResumeFileBytes = 64ull * 1024 * 1024;
// Items (dictionaries, lists, strings, numbers) a torrent file may decode to. libtorrent's own
// default (two million) refuses the full image of a game with a quarter of a million files,
// which a version file may list; the smallest item takes at least two bytes, so this bounds
// what a file of the size cap may build to the same order as the file.
constexpr int kMaxTorrentItems = int(kMaxTorrentFileBytes / 8);

// The torrent file at `path` (UTF-8), or null when it is missing, empty, too large, not a
// torrent, or when any of its files would land outside the save folder: every component of
// every path must be a plain name (not empty, ".", ".." and without '/', '\' or NUL), and
// symbolic links are refused.
std::shared_ptr<const lt::torrent_info> Load(const std::string& path);
// The same for the bytes of a torrent file; on refusal `why` (when given) says what was wrong.
std::shared_ptr<const lt::torrent_info> LoadBytes(const std::vector<char>& bytes,
                                                  std::string* why = nullptr);

// The resume data at `path` with everything but the download's progress dropped; empty
// parameters when the file is missing, unreadable or made for another torrent.
lt::add_torrent_params ReadResumeFile(const std::string& path, const lt::torrent_info& torrent);

// Reads a whole regular file of at most `limit` bytes; false otherwise.
bool ReadFile(const std::string& path, uint64_t limit, std::vector<char>* out);
// Writes `data` to a temporary file beside `path` and renames it over `path`; false with errno
// telling why.
bool WriteFileAtomically(const std::string& path, const std::vector<char>& data);

}  // namespace TorrentFile

// The kind of a file error by the system's error code: permission or a read-only file system
// is kAccessDenied, a full disk or quota (or a file too large for the file system) is
// kNoDiskSpace, anything else kOther.
TorrentFileError::Kind FileErrorKind(const lt::error_code& error);
// The record FileErrorEvent passes for libtorrent's file error; looks at what stands at the
// file's path.
TorrentFileError MakeFileError(const lt::error_code& error, lt::operation_t operation,
                               const char* file);
// "cannot <operation> <file>: <message>", or without the file when it has none; with a folder
// in the file's place, that too.
std::string FileErrorText(const TorrentFileError& error);

// The file errors one torrent has logged. libtorrent reports a failing file once for each job
// that touched it, and the jobs of several files alternate, so a text is logged the first
// time only, not whenever it differs from the one before. Past kMaxTexts texts nothing more
// is logged: the first ones name the cause.
class FileErrorNotes {
 public:
  static constexpr size_t kMaxTexts = 32;
  // True the first time `text` comes, while fewer than kMaxTexts have.
  bool First(const std::string& text);

 private:
  std::set<std::string> seen_;
};

// Writes `text` as an entry of "torrents.log" and as a warning, so that it reaches the
// launcher's log too. User-interface thread only, as the torrents' own calls.
void NoteTorrentProblem(const std::string& text);

// The address a web seed serves one file of a torrent at: the base URL (ending in '/') and
// the file's path as the torrent names it, top folder first, each byte outside the letters,
// digits, "-._~" and '/' written as "%XX".
std::string WebSeedFileAddress(const std::string& base, const std::string& path);

// The libtorrent settings of a session.
lt::settings_pack MakeSettings(const TorrentSessionSettings& settings);

// The session's IP filter: our own listen addresses are blocked (so libtorrent never connects
// to itself), and the web-seed hosts given as addresses are let through, even when they are
// our own.
lt::ip_filter MakeIpFilter(const nstl::vector<nstl::string>& webSeeds,
                           const std::vector<lt::address>& ownAddresses);

// The text forms of a peer, shared by the peer snapshot and the peer events.
nstl::wstring PeerAddressText(const lt::tcp::endpoint& endpoint);
nstl::wstring PeerIdText(const lt::peer_id& id);
TorrentPeerInfo MakePeerInfo(const lt::peer_info& peer);

class Torrent final : public ITorrent {
 public:
  struct Params {
    std::string torrentFile;  // UTF-8, absolute
    std::string resumeFile;
    std::string savePath;
    bool requireFiles = false;
    int32_t uploadLimit = 0;
    // The files to want from the start (as SelectFiles matches them); null wants all.
    const nstl::vector<nstl::string>* wanted = nullptr;
    // Checks the torrent's files once it is started; null checks them as libtorrent asks.
    std::shared_ptr<TorrentDiskIo> diskIo;
  };
  // Adds the torrent to `session`, taking the resume file when it belongs to this torrent.
  // Null on any failure.
  static Strong<Torrent> Create(TorrentSession* owner, lt::session& session,
                                const TorrentSessionSettings& settings, const Params& params);

  bool GetWantedFiles(nstl::vector<nstl::string>* list) override;
  int32_t GetState() override;
  uint64_t GetWantedSize() override { return wantedSize_; }
  bool GetProgress(TorrentProgress* out) override;
  bool GetPeersInfo(nstl::vector<TorrentPeerInfo>* out) override;
  const nstl::wstring& GetTorrentPath() override { return torrentPath_; }
  bool IsPaused() override;
  void Pause(bool pause) override;
  void SetDownloadLimit(float kilobytesPerSecond) override;
  double GetDownloadLimit() override;
  void GetName(nstl::wstring* out) override { *out = name_; }
  bool SelectFiles(const nstl::vector<nstl::string>& paths, uint64_t* wantedSize) override;
  void ForceReannounce() override;
  bool RetryWebSeeds() override;
  bool IsDataMismatched() override;

  const lt::torrent_handle& Handle() const { return handle_; }
  const lt::info_hash_t& InfoHashes() const { return info_->info_hashes(); }
  const lt::torrent_info& Info() const { return *info_; }
  // Gives each wanted file the run bit the torrent marks it with ("x"), and takes it from
  // every other wanted file: libtorrent's plain disk I/O writes every file without one.
  // Call it once every wanted piece is on disk. Failures are logged, once per file.
  void ApplyRunBits();
  // Cuts each wanted file that is longer than the torrent gives it to its size, and logs the
  // cut with the file: one left by an earlier torrent of the same name keeps its old bytes past
  // the new end otherwise. Call it once every wanted piece is on disk. False, with `error`
  // filled, when such a file cannot be cut.
  bool CutWantedFiles(TorrentFileError* error);
  // The paths (top folder first) of the wanted files that a failing web seed may have been
  // asked for, in file order: those of which no byte has come, else those still missing
  // bytes. A file that shares its last block with a missing one has come all the same, and is
  // left out. Empty when the torrent cannot be asked.
  std::vector<std::string> FilesAWebSeedFailedFor() const;
  // A piece failed its hash check; a web seed was banned for bad data, or answered for a file
  // of another size.
  void NoteHashFailed(int piece) { failedPieces_.insert(piece); }
  void NoteWebSeedMismatch() { webSeedMismatched_ = true; }
  // Writes resume data to this torrent's resume file; a failure leaves the old file, and so
  // does a torrent that was never started (its resume data names no piece yet).
  void WriteResumeData(const lt::add_torrent_params& params);
  void RemoveResumeFile();

 private:
  Torrent(TorrentSession* owner, lt::torrent_handle handle,
          std::shared_ptr<const lt::torrent_info> info, const Params& params);
  ~Torrent() override = default;

  // Bytes of every file that is not a pad file.
  uint64_t PayloadSize() const;
  // The priorities of the last selection, else libtorrent's; throws as libtorrent does.
  std::vector<lt::download_priority_t> Priorities() const;
  // The wanted files in file order, pad files left out; none when libtorrent cannot tell, which
  // is noted once for `operation`.
  std::vector<lt::file_index_t> WantedFiles(const char* operation);
  // The exception libtorrent threw for `operation`, once per operation and torrent: a torrent
  // that has left the session throws at every question.
  void NoteException(const char* operation, const std::exception& error);
  // Priorities that want exactly the files SelectFiles matches for `paths`; sets `name_` and
  // `wantedSize_` to match.
  std::vector<lt::download_priority_t> Choose(const nstl::vector<nstl::string>& paths);

  Weak<TorrentSession> session_;  // the session owns its torrents, not the other way round
  lt::torrent_handle handle_;
  std::shared_ptr<const lt::torrent_info> info_;
  std::shared_ptr<TorrentDiskIo> diskIo_;
  // libtorrent applies new priorities on its disk thread and reports the old ones until then,
  // so the last selection is kept here.
  std::vector<lt::download_priority_t> selected_;
  bool hasSelection_ = false;
  uint64_t wantedSize_ = 0;
  std::string resumeFile_;
  std::string savePath_;
  nstl::wstring torrentPath_;
  nstl::wstring name_;
  std::set<std::string> noted_;  // the operations whose exception was logged
  // Every web seed the torrent was given: its own and the session's mirrors.
  std::vector<std::string> webSeeds_;
  std::set<int> failedPieces_;  // pieces that failed their hash check at least once
  bool webSeedMismatched_ = false;
};
