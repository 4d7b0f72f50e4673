/*
 * Turns a torrent file into a libtorrent download and answers the launcher's questions about it
 * through the torrent's handle. Create loads the torrent, can insist that its files already exist,
 * chooses the wanted files with Choose, takes only the progress part of a resume file, and adds
 * the torrent paused and auto-managed. handle_ is filled in only once the add has worked. Later
 * calls catch libtorrent's exceptions and log each operation's first failure through NoteException
 * and noted_. A selection made by Choose stands in for the handle's priorities in Priorities and
 * sets wantedSize_, which GetProgress divides by.
 */
#include "launcher/transfer/torrent/torrent.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>
#include <set>
#include <thread>
#include <utility>

#include "basic/log_stream.h"
#include "basic/str_proc.h"
#include "launcher/transfer/torrent/run_bits.h"
#include "launcher/transfer/torrent/size_cut.h"
#include "launcher/transfer/torrent/torrent_lt.h"
#include "nstl/diag.h"

namespace TorrentFile {

// Resume data comes from a file on disk. Only what says how far the download got is taken;
// anything that would name other files, other addresses or another state is dropped.
lt::add_torrent_params ReadResumeFile(const std::string& path, const lt::torrent_info& torrent) {
  std::vector<char> bytes;
  // An unreadable or oversized file gives empty params, so the torrent starts with no resume data
  // rather than failing.
  if (!TorrentFile::ReadFile(path, TorrentFile::kMaxResumeFileBytes, &bytes)) return {};
  lt::error_code ec;
  lt::load_torrent_limits limits;
  limits.max_buffer_size = static_cast<int>(TorrentFile::kMaxResumeFileBytes);
  lt::add_torrent_params params = lt::read_resume_data(bytes, ec, limits);
  // A resume file left by an earlier torrent of the same name describes other pieces.
  if (ec || params.info_hashes != torrent.info_hashes()) return {};
  // The resume file's own torrent, names, paths and sources are dropped; Create sets ti and
  // save_path from the loaded torrent afterwards.
  params.ti.reset();
  params.renamed_files.clear();
  params.trackers.clear();
  params.tracker_tiers.clear();
  params.dht_nodes.clear();
  params.peers.clear();
  params.banned_peers.clear();
  params.url_seeds.clear();
  params.http_seeds.clear();
  params.name.clear();
  params.save_path.clear();
  // Priorities for more files than the torrent has are thrown away whole; for example, five
  // entries for three files clear all five. A shorter list is kept.
  if (params.file_priorities.size() > static_cast<size_t>(torrent.num_files())) {
    params.file_priorities.clear();
  }
  return params;
}

}  // namespace TorrentFile

// Only the system and generic categories carry an errno, so any other category is kOther. For
// example, ENOSPC gives kNoDiskSpace and EROFS gives kAccessDenied.
TorrentFileError::Kind FileErrorKind(const lt::error_code& error) {
  if (error.category() != boost::system::system_category() &&
      error.category() != boost::system::generic_category()) {
    return TorrentFileError::kOther;
  }
  switch (error.value()) {
    case EACCES:
    case EPERM:
    case EROFS:
      return TorrentFileError::kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return TorrentFileError::kNoDiskSpace;
    default:
      return TorrentFileError::kOther;
  }
}

namespace {

// libtorrent's operation names are its own words ("file_open"); the log says what was done.
const char* OperationWords(lt::operation_t operation) {
  switch (operation) {
    case lt::operation_t::file_read:
    case lt::operation_t::partfile_read:
      return "read";
    case lt::operation_t::file_write:
    case lt::operation_t::partfile_write:
      return "write";
    case lt::operation_t::file_open:
      return "open";
    case lt::operation_t::file_stat:
      return "inspect";
    case lt::operation_t::mkdir:
      return "create the folder of";
    case lt::operation_t::file_fallocate:
      return "allocate room for";
    case lt::operation_t::file_truncate:
      return "set the size of";
    case lt::operation_t::file_rename:
    case lt::operation_t::file_copy:
    case lt::operation_t::partfile_move:
      return "move";
    case lt::operation_t::file_remove:
      return "remove";
    case lt::operation_t::file_mmap:
      return "map";
    default:
      // Operations with no plain words keep libtorrent's own name.
      return lt::operation_name(operation);
  }
}

}  // namespace

TorrentFileError MakeFileError(const lt::error_code& error, lt::operation_t operation,
                               const char* file) {
  TorrentFileError record;
  record.kind = FileErrorKind(error);
  struct stat info;
  if (file && *file) {
    StrProc::MultiByteToWide(&record.file, nstl::string(file));
    // lstat does not follow a symbolic link, so a link to a folder does not count as a folder in
    // place.
    record.folderInPlace = lstat(file, &info) == 0 && S_ISDIR(info.st_mode);
  }
  if (error.category() == boost::system::system_category() ||
      error.category() == boost::system::generic_category()) {
    // systemCode stays 0 for errors of other categories.
    record.systemCode = error.value();
  }
  record.operation = OperationWords(operation);
  record.message = error.message().c_str();
  return record;
}

std::string FileErrorText(const TorrentFileError& error) {
  // The result reads like "cannot write /games/x/a.pak: No space left on device", with the folder
  // note appended when one stands there.
  std::string text = "cannot ";
  text += error.operation.c_str();
  if (!error.file.empty()) {
    nstl::string file;
    StrProc::WideToMultiByte(&file, error.file);
    text += " ";
    text += file.c_str();
  }
  text += ": ";
  text += error.message.c_str();
  if (error.folderInPlace) text += " (a folder stands where the file goes)";
  return text;
}

bool FileErrorNotes::First(const std::string& text) {
  // Answers true only the first time a text is seen. Once kMaxTexts texts are held, every text,
  // new or not, answers false and the set stops growing.
  if (seen_.size() >= kMaxTexts) return false;
  return seen_.insert(text).second;
}

void NoteTorrentProblem(const std::string& text) {
  // When the log cannot be opened, the text still goes to the warnings.
  if (LogStream* log = LogStream::Open("torrents.log")) {
    log->Write(text.c_str());
    log->EndLine();
  }
  DIAG_WARN(text.c_str());
}

Strong<Torrent> Torrent::Create(TorrentSession* owner, lt::session& session,
                                const TorrentSessionSettings& settings, const Params& params) {
  std::shared_ptr<const lt::torrent_info> info = TorrentFile::Load(params.torrentFile);
  if (!info) {
    NoteTorrentProblem("cannot add the torrent " + params.torrentFile +
                       ": the file is missing, unreadable, not a torrent or names files outside "
                       "its folder");
    return nullptr;
  }
  try {
    const lt::file_storage& files = info->files();
    // Every non-pad file must exist under savePath. The first missing one is named and nothing is
    // added.
    if (params.requireFiles) {
      std::filesystem::path root(params.savePath);
      for (lt::file_index_t i : files.file_range()) {
        if (files.pad_file_at(i)) continue;
        if (!std::filesystem::exists(root / files.file_path(i))) {
          NoteTorrentProblem("cannot add the torrent " + params.torrentFile + ": " +
                             (root / files.file_path(i)).string() + " is missing");
          return nullptr;
        }
      }
    }
    // The Torrent is built with an empty handle so that Choose can run before the add. handle_ is
    // set only after the session returns a valid handle.
    Strong<Torrent> torrent(new Torrent(owner, lt::torrent_handle(), info, params));
    std::vector<lt::download_priority_t> priorities;
    if (params.wanted) {
      // A wanted list on a torrent without files fails. An empty list leaves priorities empty, so
      // any priorities from the resume data stay as they are.
      if (files.num_files() == 0) return nullptr;
      if (!params.wanted->empty()) priorities = torrent->Choose(*params.wanted);
    }
    lt::add_torrent_params add = TorrentFile::ReadResumeFile(params.resumeFile, *info);
    // A copy of the loaded torrent replaces whatever the resume data named.
    add.ti = std::make_shared<lt::torrent_info>(*info);
    add.save_path = params.savePath;
    add.storage_mode = lt::storage_mode_sparse;
    // paused means it starts only through Pause(false). duplicate_is_error makes a second add of
    // the same torrent fail with ec instead of giving the existing handle.
    add.flags = lt::torrent_flags::paused | lt::torrent_flags::auto_managed |
                lt::torrent_flags::apply_ip_filter | lt::torrent_flags::duplicate_is_error;
    // The wanted files go in with the torrent: the session's queue may start it at once.
    if (!priorities.empty()) add.file_priorities = priorities;
    add.max_connections = 100;
    // -1 is libtorrent's value for no limit.
    add.max_uploads = -1;
    // An upload limit of 0 or less means none.
    add.upload_limit = params.uploadLimit > 0 ? params.uploadLimit : -1;
    add.download_limit = -1;
    // webSeeds_ gathers the torrent's own URL seeds and the session's extra ones, so RetryWebSeeds
    // can add all of them again. Only the extra ones need adding to add.url_seeds.
    for (const lt::web_seed_entry& seed : info->web_seeds()) {
      if (seed.type == lt::web_seed_entry::url_seed) torrent->webSeeds_.push_back(seed.url);
    }
    for (const nstl::string& url : settings.webSeeds) {
      if (url.empty()) continue;
      add.url_seeds.emplace_back(url.c_str());
      torrent->webSeeds_.push_back(url.c_str());
    }
    lt::error_code ec;
    lt::torrent_handle handle = session.add_torrent(std::move(add), ec);
    // A handle can be invalid with no error code, so a fallback text is logged then.
    if (ec || !handle.is_valid()) {
      NoteTorrentProblem("cannot add the torrent " + params.torrentFile + ": " +
                         (ec ? ec.message() : std::string("libtorrent gave no handle")));
      return nullptr;
    }
    torrent->handle_ = std::move(handle);
    return torrent;
  } catch (const std::exception& error) {
    NoteTorrentProblem("cannot add the torrent " + params.torrentFile + ": " + error.what());
    return nullptr;
  }
}

Torrent::Torrent(TorrentSession* owner, lt::torrent_handle handle,
                 std::shared_ptr<const lt::torrent_info> info, const Params& params)
    : session_(owner),
      handle_(std::move(handle)),
      info_(std::move(info)),
      diskIo_(params.diskIo),
      resumeFile_(params.resumeFile),
      savePath_(params.savePath) {
  StrProc::MultiByteToWide(&torrentPath_, nstl::string(params.torrentFile.c_str()));
  // Until a selection, every payload byte is wanted.
  wantedSize_ = PayloadSize();
}

// Pad files are left out. For example, files of 10 and 5 bytes with a 3-byte pad between them give
// 15.
uint64_t Torrent::PayloadSize() const {
  const lt::file_storage& files = info_->files();
  uint64_t size = 0;
  for (lt::file_index_t i : files.file_range()) {
    if (!files.pad_file_at(i)) size += static_cast<uint64_t>(files.file_size(i));
  }
  return size;
}

void Torrent::NoteException(const char* operation, const std::exception& error) {
  // Only the first failure of each operation name is logged for this torrent; later ones are
  // silent.
  if (!noted_.insert(operation).second) return;
  nstl::string name;
  StrProc::WideToMultiByte(&name, torrentPath_);
  NoteTorrentProblem(std::string("torrent ") + name.c_str() + ": " + operation +
                     " failed: " + error.what());
}

std::vector<lt::download_priority_t> Torrent::Priorities() const {
  // After a selection, the chosen priorities answer even while the handle may still report the
  // earlier ones (see SelectFiles).
  return hasSelection_ ? selected_ : handle_.get_file_priorities();
}

// Returns the wanted files that are not complete. Files with no bytes at all win over partly
// downloaded ones: with one untouched file and two short ones, only the untouched one is returned.
// Any exception gives an empty list.
std::vector<std::string> Torrent::FilesAWebSeedFailedFor() const {
  std::vector<std::string> untouched, short_;
  std::vector<lt::download_priority_t> priorities;
  std::vector<std::int64_t> progress;
  try {
    priorities = Priorities();
    // By block, not by piece: a file whose bytes have come counts as come even while the
    // piece it shares with a missing file cannot be checked.
    progress = handle_.file_progress();
  } catch (const std::exception&) {
    return {};
  }
  const lt::file_storage& files = info_->files();
  for (lt::file_index_t i : files.file_range()) {
    auto index = static_cast<size_t>(static_cast<int>(i));
    // Indices past either list are skipped rather than read out of range.
    if (files.pad_file_at(i) || index >= priorities.size() || index >= progress.size()) continue;
    if (priorities[index] == lt::dont_download || progress[index] >= files.file_size(i)) continue;
    (progress[index] == 0 ? untouched : short_).push_back(files.file_path(i));
  }
  return untouched.empty() ? short_ : untouched;
}

// Indices of the non-pad files whose priority is above dont_download. A failure to read priorities
// is logged under `operation` and yields no files.
std::vector<lt::file_index_t> Torrent::WantedFiles(const char* operation) {
  std::vector<lt::download_priority_t> priorities;
  try {
    priorities = Priorities();
  } catch (const std::exception& error) {
    NoteException(operation, error);
    return {};
  }
  std::vector<lt::file_index_t> wanted;
  const lt::file_storage& files = info_->files();
  for (lt::file_index_t i : files.file_range()) {
    auto index = static_cast<size_t>(static_cast<int>(i));
    if (files.pad_file_at(i) || index >= priorities.size()) continue;
    if (priorities[index] > lt::dont_download) wanted.push_back(i);
  }
  return wanted;
}

bool Torrent::GetWantedFiles(nstl::vector<nstl::string>* list) {
  list->clear();
  const lt::file_storage& files = info_->files();
  for (lt::file_index_t i : WantedFiles("listing the wanted files")) {
    list->push_back(nstl::string(files.file_path(i).c_str()));
  }
  // Always true; a failure shows as an empty list.
  return true;
}

int32_t Torrent::GetState() {
  try {
    return static_cast<int32_t>(handle_.status({}).state);
  } catch (const std::exception& error) {
    NoteException("reading the state", error);
    // -1 is the interface's answer for a torrent that cannot be asked.
    return -1;
  }
}

bool Torrent::GetProgress(TorrentProgress* out) {
  *out = TorrentProgress();
  lt::torrent_status status;
  try {
    status = handle_.status({});
  } catch (const std::exception& error) {
    NoteException("reading the progress", error);
    // On failure the caller still gets true, with the zeroed progress set above.
    return true;
  }
  // The percentage is taken of the wanted bytes and clamped to 0..100. For example, 512 MiB done
  // of 2048 MiB wanted gives 25. With nothing wanted it stays 0.
  if (wantedSize_ > 0) {
    double percent =
        static_cast<double>(status.total_wanted_done) * 100.0 / static_cast<double>(wantedSize_);
    out->percent = static_cast<uint32_t>(std::clamp(percent, 0.0, 100.0));
  }
  out->peers = static_cast<uint32_t>(status.num_peers);
  out->downloaded = static_cast<uint64_t>(status.total_wanted_done);
  out->downloadRate = static_cast<uint32_t>(status.download_payload_rate);
  out->uploaded = static_cast<uint32_t>(status.total_payload_upload);
  out->uploadRate = status.upload_payload_rate;
  return true;
}

bool Torrent::GetPeersInfo(nstl::vector<TorrentPeerInfo>* out) {
  out->clear();
  TorrentSession* session = session_.Get();
  // false when the session is already gone.
  return session && session->GetPeersOf(this, out);
}

bool Torrent::IsPaused() {
  try {
    return static_cast<bool>(handle_.flags() & lt::torrent_flags::paused);
  } catch (const std::exception& error) {
    NoteException("reading the pause", error);
    // A failure reads as not paused.
    return false;
  }
}

void Torrent::Pause(bool pause) {
  try {
    // The session's queue starts and stops auto-managed torrents by itself, so a pause only
    // holds once the torrent has left it.
    if (pause) {
      handle_.unset_flags(lt::torrent_flags::auto_managed);
      handle_.pause();
    } else {
      handle_.set_flags(lt::torrent_flags::auto_managed);
      handle_.resume();
      // After the resume, so that the check ends on a running torrent: it calls its web seeds
      // then, not on the session's next whole second.
      if (diskIo_) diskIo_->Open(info_->info_hashes());
    }
  } catch (const std::exception& error) {
    NoteException(pause ? "pausing" : "resuming", error);
  }
}

void Torrent::SetDownloadLimit(float kilobytesPerSecond) {
  // A value within 0.0001 of zero pauses and keeps the old limit. Any other value first resumes a
  // paused torrent.
  if (std::fabs(kilobytesPerSecond) <= 0.0001f) {
    Pause(true);
    return;
  }
  if (IsPaused()) Pause(false);
  // A negative value becomes 0 (no limit), and byte counts past INT_MAX are clamped. For example,
  // 1.5 gives 1536 bytes per second.
  double bytes = std::max(0.0, static_cast<double>(kilobytesPerSecond) * 1024.0);
  int limit = bytes >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
  try {
    handle_.set_download_limit(limit);
  } catch (const std::exception& error) {
    NoteException("setting the download limit", error);
  }
}

double Torrent::GetDownloadLimit() {
  if (IsPaused()) return 0.0;
  int limit = 0;
  try {
    limit = handle_.download_limit();
  } catch (const std::exception& error) {
    NoteException("reading the download limit", error);
  }
  // 0.0009765625 is 1/1024, so 2048 bytes per second gives 2.0. A limit of 0 or less, or a failed
  // read, gives -1.0.
  return limit > 0 ? limit * 0.0009765625 : -1.0;
}

// Both sides are lowercased, and a file is wanted when its whole path or its path without the top
// folder is requested. For example, "Data/A.pak" selects "game/data/a.pak". Every unwanted non-pad
// file's bytes come off wantedSize_.
std::vector<lt::download_priority_t> Torrent::Choose(const nstl::vector<nstl::string>& paths) {
  const lt::file_storage& files = info_->files();
  // Needs at least one file; both callers check num_files first. A torrent whose first path has no
  // '/' leaves name_ empty.
  std::string first = files.file_path(lt::file_index_t(0));
  size_t slash = first.find('/');
  name_.clear();
  if (slash != std::string::npos) {
    StrProc::MultiByteToWide(&name_, nstl::string(first.c_str(), slash + 1));
  }

  std::set<std::string> requested;
  for (const nstl::string& path : paths) requested.insert(StrProc::ToLower(path).c_str());

  // A second selection starts again from every file, not from the last one's remainder.
  wantedSize_ = PayloadSize();
  std::vector<lt::download_priority_t> priorities(static_cast<size_t>(files.num_files()),
                                                  lt::dont_download);
  for (lt::file_index_t i : files.file_range()) {
    if (files.pad_file_at(i)) continue;
    std::string path = StrProc::ToLower(nstl::string(files.file_path(i).c_str())).c_str();
    size_t cut = path.find('/');
    bool wanted = requested.count(path) > 0 ||
                  (cut != std::string::npos && requested.count(path.substr(cut + 1)) > 0);
    if (wanted) {
      priorities[static_cast<size_t>(static_cast<int>(i))] = lt::default_priority;
    } else {
      // Pad files are neither wanted nor subtracted, since PayloadSize never counted them.
      wantedSize_ -= static_cast<uint64_t>(files.file_size(i));
    }
  }
  // From here on, Priorities answers with this selection rather than asking the handle.
  selected_ = priorities;
  hasSelection_ = true;
  return priorities;
}

bool Torrent::SelectFiles(const nstl::vector<nstl::string>& paths, uint64_t* wantedSize) {
  *wantedSize = 0;
  // An empty list changes nothing and reports 0 wanted bytes.
  if (paths.empty()) return true;
  if (info_->files().num_files() == 0) return false;
  std::vector<lt::download_priority_t> priorities = Choose(paths);
  *wantedSize = wantedSize_;
  try {
    handle_.prioritize_files(priorities);
    // libtorrent lands a new selection through its disk thread; a torrent resumed before it
    // has landed can be taken as finished on the selection before. The wait is short (one
    // disk job) and bounded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every millisecond until the handle reports the same priorities, for at most 5 seconds.
    // A timeout still returns true.
    while (handle_.get_file_priorities() != priorities &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } catch (const std::exception& error) {
    NoteException("selecting the files", error);
  }
  return true;
}

// Does nothing and answers false while any web seed is fetching a piece or receiving bytes.
// Otherwise each known URL is removed and added again.
bool Torrent::RetryWebSeeds() {
  try {
    std::vector<lt::peer_info> peers;
    handle_.get_peer_info(peers);
    for (const lt::peer_info& peer : peers) {
      const bool webSeed = peer.connection_type == lt::peer_info::web_seed ||
                           peer.connection_type == lt::peer_info::http_seed;
      // A piece index of 0 or more means the connection is working on a piece.
      if (webSeed && (peer.downloading_piece_index >= lt::piece_index_t(0) || peer.down_speed > 0))
        return false;
    }
    // A web seed added anew starts with no file marked missing and no time to wait.
    for (const std::string& url : webSeeds_) {
      handle_.remove_url_seed(url);
      handle_.add_url_seed(url);
    }
    // true only when there was at least one seed to ask again.
    return !webSeeds_.empty();
  } catch (const std::exception& error) {
    NoteException("asking the web seeds again", error);
    return false;
  }
}

// Checks the web seed flag first, then whether any piece that failed its hash is still missing; a
// failed piece that later arrived no longer counts. An exception is logged and gives false.
bool Torrent::IsDataMismatched() {
  if (webSeedMismatched_) return true;
  try {
    for (int piece : failedPieces_) {
      if (!handle_.have_piece(lt::piece_index_t(piece))) return true;
    }
  } catch (const std::exception& error) {
    NoteException("reading the pieces", error);
  }
  return false;
}

void Torrent::ForceReannounce() {
  try {
    handle_.force_reannounce();
  } catch (const std::exception& error) {
    NoteException("announcing", error);
  }
}

// Only wanted files are touched, and the torrent's executable flag decides whether each gets run
// bits.
void Torrent::ApplyRunBits() {
  const lt::file_storage& files = info_->files();
  for (lt::file_index_t i : WantedFiles("setting the run bits")) {
    const std::string path = files.file_path(i, savePath_);
    const bool runs = (files.file_flags(i) & lt::file_storage::flag_executable) != 0;
    // A file that is not there has nothing to carry a bit (libtorrent may leave an empty one
    // uncreated).
    if (SetRunBits(path, runs)) continue;
    // errno is saved before the comparison and the logging can change it.
    const int error = errno;
    // Each path's failure is logged once, through the same noted_ set as the operation names.
    if (error != ENOENT && noted_.insert("run bits of " + path).second) {
      NoteTorrentProblem("cannot set the run bits of " + path + ": " + std::strerror(error));
    }
  }
}

// Stops at the first file that cannot be cut and fills *error; files cut before it stay cut. Files
// that fit are passed over silently.
bool Torrent::CutWantedFiles(TorrentFileError* error) {
  const lt::file_storage& files = info_->files();
  for (lt::file_index_t i : WantedFiles("cutting the files to their size")) {
    const int64_t size = files.file_size(i);
    const SizeCut cut = CutToSize(savePath_, files.file_path(i), size);
    const std::string path = files.file_path(i, savePath_);
    // A failed cut's errno is wrapped in the generic category so that FileErrorKind can class it,
    // under the truncate operation.
    if (cut.result == SizeCut::kCut) {
      NoteTorrentProblem("Cut " + path + " from " + std::to_string(cut.oldSize) + " to " +
                         std::to_string(size) +
                         " bytes, its size in the torrent: an earlier file of that name was "
                         "longer");
    } else if (cut.result == SizeCut::kFailed) {
      *error = MakeFileError(lt::error_code(cut.error, boost::system::generic_category()),
                             lt::operation_t::file_truncate, path.c_str());
      // For a link, the system's text is replaced by the reason the file was not cut.
      if (cut.throughLink) {
        error->message = "a symbolic link on its way may lead out of the download folder";
      }
      return false;
    }
  }
  return true;
}

// While the disk I/O has not opened this torrent, an existing resume file is kept as it is. When
// none exists, the data is written anyway.
void Torrent::WriteResumeData(const lt::add_torrent_params& params) {
  // Until the torrent is started its first check is held back, and libtorrent's resume data
  // names none of its pieces: written now, it would forget a download that is there.
  if (diskIo_ && !diskIo_->IsOpen(info_->info_hashes())) {
    std::error_code ec;
    if (std::filesystem::exists(resumeFile_, ec)) return;
  }
  try {
    // Writes atomically, and on failure logs errno as it stands right after the write.
    if (!TorrentFile::WriteFileAtomically(resumeFile_, lt::write_resume_data_buf(params))) {
      NoteTorrentProblem("cannot write the resume file " + resumeFile_ + ": " +
                         std::strerror(errno));
    }
  } catch (const std::exception& error) {
    NoteException("writing the resume data", error);
  }
}

void Torrent::RemoveResumeFile() {
  std::error_code ec;
  // The error is ignored, so a missing file is not a failure.
  std::filesystem::remove(resumeFile_, ec);
}
