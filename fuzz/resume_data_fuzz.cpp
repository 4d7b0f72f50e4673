// Resume files as the torrent wrapper reads them from disk and cleans them before they reach
// libtorrent: nothing may be left that names other files, other addresses or another torrent,
// and libtorrent must take what is left (the wrapper adds the torrent to a quiet session).
// The input is checked against one fixed torrent; the seeds carry its info hash, so mutations
// of everything else get past the hash check.
//
// LAUNCHER_FUZZ_WRITE_SEEDS=<folder> writes seed resume files for that torrent (run the
// program on an empty file with it set after changing the torrent below).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/write_resume_data.hpp>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "fuzz_torrent_session.h"
#include "launcher/transfer/torrent/torrent.h"
#include "launcher/transfer/torrent/torrent_lt.h"

namespace {

constexpr int kPieceBytes = 16 * 1024;

std::shared_ptr<const lt::torrent_info> MakeTorrent() {
  lt::file_storage files;
  files.add_file("game/data.bin", 3 * kPieceBytes + 100);
  files.add_file("game/sub/readme.txt", 10);
  files.add_file("game/tail.bin", kPieceBytes);
  lt::create_torrent maker(files, kPieceBytes, lt::create_torrent::v1_only);
  for (lt::piece_index_t i : files.piece_range()) {
    maker.set_hash(i, lt::sha1_hash("0123456789abcdefghij"));
  }
  std::vector<char> bytes;
  lt::bencode(std::back_inserter(bytes), maker.generate());
  return std::make_shared<lt::torrent_info>(bytes, lt::from_span);
}

void WriteSeeds(const std::string& folder, const lt::torrent_info& torrent) {
  auto save = [&](const char* name, const lt::add_torrent_params& params) {
    std::vector<char> bytes = lt::write_resume_data_buf(params);
    FuzzSupport::WriteWholeFile(folder + "/" + name, reinterpret_cast<uint8_t*>(bytes.data()),
                                bytes.size());
  };
  lt::add_torrent_params base;
  base.info_hashes = torrent.info_hashes();
  base.save_path = "/save/game";
  save("empty_progress", base);
  lt::add_torrent_params some = base;
  some.have_pieces.resize(torrent.num_pieces(), false);
  some.have_pieces.set_bit(lt::piece_index_t(1));
  some.verified_pieces = some.have_pieces;
  some.file_priorities = {lt::default_priority, lt::dont_download, lt::top_priority};
  some.piece_priorities.resize(torrent.num_pieces(), lt::default_priority);
  some.unfinished_pieces[lt::piece_index_t(2)].resize(kPieceBytes / 0x4000, true);
  some.total_downloaded = 12345;
  some.active_time = 60;
  save("some_pieces", some);
  lt::add_torrent_params named = some;
  named.trackers = {"http://127.0.0.1:1/announce"};
  named.tracker_tiers = {0};
  named.url_seeds = {"http://127.0.0.1:1/seed/"};
  named.renamed_files[lt::file_index_t(0)] = "../../outside.bin";
  named.peers.emplace_back(lt::make_address("127.0.0.1"), 6881);
  named.name = "../elsewhere";
  named.file_priorities.resize(40, lt::top_priority);
  save("names_and_addresses", named);
  lt::add_torrent_params whole = base;
  whole.have_pieces.resize(torrent.num_pieces(), true);
  whole.flags |= lt::torrent_flags::seed_mode;
  save("complete", whole);
  lt::add_torrent_params other;
  other.info_hashes.v1 = lt::sha1_hash("other torrent hash..");
  save("other_torrent", other);
}

void CheckCleaned(const lt::add_torrent_params& params, const lt::torrent_info& torrent) {
  if (params.ti) FuzzSupport::Fail("torrent kept");
  if (!params.renamed_files.empty()) FuzzSupport::Fail("renamed files kept");
  if (!params.trackers.empty() || !params.tracker_tiers.empty()) FuzzSupport::Fail("trackers");
  if (!params.dht_nodes.empty()) FuzzSupport::Fail("DHT nodes kept");
  if (!params.peers.empty() || !params.banned_peers.empty()) FuzzSupport::Fail("peers kept");
  if (!params.url_seeds.empty() || !params.http_seeds.empty()) FuzzSupport::Fail("seeds kept");
  if (!params.name.empty()) FuzzSupport::Fail("name kept");
  if (!params.save_path.empty()) FuzzSupport::Fail("save path kept");
  if (params.file_priorities.size() > static_cast<size_t>(torrent.num_files())) {
    FuzzSupport::Fail("more file priorities than files");
  }
}

// The wrapper's own way in: the torrent file and the resume file from disk into the session.
void AddThroughWrapper(const std::string& folder, const std::string& resumePath,
                       const lt::torrent_info& torrent) {
  static const std::string torrentPath = [&] {
    std::string path = FuzzSupport::ScratchFolder() + "/fixed.torrent";
    lt::create_torrent maker(torrent);
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), maker.generate());
    FuzzSupport::WriteWholeFile(path, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    return path;
  }();
  Torrent::Params params;
  params.torrentFile = torrentPath;
  params.resumeFile = resumePath;
  params.savePath = folder + "/save";
  FuzzSupport::QuietSession quiet;
  lt::session& session = quiet.Get();
  Strong<Torrent> added = Torrent::Create(nullptr, session, TorrentSessionSettings(), params);
  if (!added) FuzzSupport::Fail("the fixed torrent was not added");
  nstl::vector<nstl::string> wanted;
  added->GetWantedFiles(&wanted);
  TorrentProgress progress;
  added->GetProgress(&progress);
  FuzzSupport::RemoveAndWait(session, added->Handle());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<const lt::torrent_info> torrent = [] {
    auto made = MakeTorrent();
    if (const char* folder = std::getenv("LAUNCHER_FUZZ_WRITE_SEEDS")) WriteSeeds(folder, *made);
    return made;
  }();
  if (size > (1u << 20)) return 0;
  // Each input in a fresh folder with the session as a new one: nothing one input leaves behind
  // reaches the next, so an input that fails inside a run fails again alone.
  const std::string folder = FuzzSupport::FreshInputFolder();
  const std::string path = folder + "/input.resume";
  FuzzSupport::WriteWholeFile(path, data, size);
  lt::add_torrent_params params = TorrentFile::ReadResumeFile(path, *torrent);
  CheckCleaned(params, *torrent);
  // What the wrapper adds to the session, and what it writes back to the resume file later:
  // the written form must read back.
  params.ti = std::make_shared<lt::torrent_info>(*torrent);
  params.save_path = "/save/game";
  std::vector<char> written = lt::write_resume_data_buf(params);
  lt::error_code ec;
  lt::add_torrent_params again = lt::read_resume_data(written, ec);
  if (ec) FuzzSupport::Fail("written resume data does not read back");
  AddThroughWrapper(folder, path, *torrent);
  return 0;
}
