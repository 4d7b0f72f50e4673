#pragma once
// Real torrents for the torrent tests: payload files in a temporary "seed" folder served by the
// loopback HTTP server as a web seed, torrent files made from them with libtorrent, and a
// session that talks to 127.0.0.1 only (no DHT, no local discovery, no port mapping, no
// trackers).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/entry.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "basic/event.h"
#include "basic/log_stream.h"
#include "basic/refcount.h"
#include "http_server/loopback_http_server.h"
#include "launcher/transfer/torrent/torrent.h"
#include "launcher/transfer/torrent/torrent_session.h"
#include "nstl/string.h"
#include "support/wait_until.h"
#include "support/wide_text.h"

namespace TorrentTest {

using TestSupport::Wide;

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records what a torrent reports and on which thread.
class Recorder : public RefCounter {
 public:
  bool OnState(int32_t state) {
    states.push_back(state);
    threads.push_back(std::this_thread::get_id());
    return true;
  }
  bool OnFinished() {
    ++finished;
    threads.push_back(std::this_thread::get_id());
    return true;
  }
  bool OnPaused() {
    ++paused;
    return true;
  }
  bool OnResumed() {
    ++resumed;
    return true;
  }
  void Watch(ITorrent* torrent) {
    torrent->StateChangedEvent.Connect<&Recorder::OnState>(this);
    torrent->FinishedEvent.Connect<&Recorder::OnFinished>(this);
    torrent->PausedEvent.Connect<&Recorder::OnPaused>(this);
    torrent->ResumedEvent.Connect<&Recorder::OnResumed>(this);
  }
  bool Saw(int32_t state) const {
    for (int32_t s : states) {
      if (s == state) return true;
    }
    return false;
  }

  std::vector<int32_t> states;
  std::vector<std::thread::id> threads;
  int finished = 0;
  int paused = 0;
  int resumed = 0;
};

class TorrentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/torrent_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    seed_ = root_ + "/seed";
    base_ = root_ + "/base";
    std::filesystem::create_directories(seed_);
    std::filesystem::create_directories(base_);
    // "torrents.log" goes below the test's folder, never into the one ctest runs in.
    SetLogBaseFolder(nstl::string(root_.c_str()));
    ASSERT_TRUE(server_.Start(seed_));
  }
  void TearDown() override {
    server_.Stop();
    SetLogBaseFolder(nstl::string());
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Writes `size` bytes of a pattern that differs per file and per position.
  void MakeFile(const std::string& relative, size_t size) {
    std::filesystem::path path = std::filesystem::path(seed_) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::string bytes(size, '\0');
    uint32_t x = static_cast<uint32_t>(std::hash<std::string>()(relative));
    for (size_t i = 0; i < size; ++i) {
      x = x * 1664525u + 1013904223u;
      bytes[i] = static_cast<char>(x >> 24);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
  }

  // The torrent of the seed folder's `top` (a file or a folder), bencoded; `edit` may change
  // the document before it is written.
  std::string MakeTorrentBytes(const std::string& top, lt::create_flags_t flags = {},
                               const std::function<void(lt::entry&)>& edit = nullptr) {
    lt::file_storage files;
    lt::add_files(files, seed_ + "/" + top);
    lt::create_torrent creator(files, 16 * 1024, flags);
    lt::set_piece_hashes(creator, seed_);
    lt::entry document = creator.generate();
    if (edit) edit(document);
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), document);
    return bytes;
  }
  std::string WriteTorrent(const std::string& fileName, const std::string& bytes) {
    std::string path = base_ + "/" + fileName;
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  TorrentSessionSettings LocalSettings() {
    TorrentSessionSettings settings;
    settings.portFirst = 0;
    settings.portLast = 0;
    settings.listenInterface = "127.0.0.1";
    settings.discovery = false;
    settings.webSeeds.push_back(
        nstl::string(("http://127.0.0.1:" + std::to_string(server_.Port()) + "/").c_str()));
    return settings;
  }
  Strong<ITorrentSession> MakeSession() {
    Strong<ITorrentSession> session = TorrentSession::Create(LocalSettings(), Wide(base_), 0);
    if (session) session->StartAlertDispatch();
    return session;
  }

  // Drains the alerts until `done` holds or the deadline passes, giving libtorrent's threads a
  // few milliseconds between rounds.
  static bool DrainUntil(ITorrentSession* session, const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return TestSupport::WaitUntil(
        [&] {
          session->DispatchAlerts();
          return done();
        },
        timeout, nullptr, std::chrono::milliseconds(5));
  }

  // Starts the torrent in a new session until it seeds, and stops the session; whether it
  // checked its files on the way. A torrent that never seeds fails the test.
  bool SeedsAfterACheck(const std::string& torrentFile) {
    Strong<ITorrentSession> session = MakeSession();
    EXPECT_TRUE(session);
    if (!session) return false;
    Strong<ITorrent> torrent = session->AddTorrent(Wide(torrentFile));
    EXPECT_TRUE(torrent);
    if (!torrent) return false;
    Strong<Recorder> recorder(new Recorder);
    recorder->Watch(torrent.Get());
    torrent->Pause(false);
    EXPECT_TRUE(DrainUntil(session.Get(), [&] { return recorder->Saw(kTorrentSeeding); }));
    EXPECT_TRUE(Stop(session.Get()));
    return recorder->Saw(kTorrentCheckingFiles);
  }

  static bool Stop(ITorrentSession* session) {
    session->StopAll();
    return DrainUntil(
        session, [session] { return session->IsAllRemoved(); }, std::chrono::seconds(10));
  }

  std::string root_;
  std::string seed_;
  std::string base_;
  LoopbackHttpServer server_;
};

}  // namespace TorrentTest
