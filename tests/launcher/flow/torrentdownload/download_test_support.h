/*
 * Tests set the public fields of the fakes and read them back. MakeFake is the session factory,
 * and each call returns whatever CurrentFake() holds, so a test puts a new FakeSession there
 * before the step under test builds its session. MakeLoopbackSession takes the settings a step
 * asked for, keeps a copy, and builds a real TorrentSession from a narrowed version of them.
 * DownloadFixture points the clock at VirtualNow() and steps the window timers in Advance, so time
 * and timers move together. TearDown puts back the clock source, the app params and the log folder
 * that SetUp replaced.
 */
#pragma once
// What the torrent download tests share: a session and torrents that only record and report
// what the test sets, a clock and window timers on virtual time, and a patch download built
// on them in a temporary game root.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "basic/clock.h"
#include "basic/global_var.h"
#include "basic/log_stream.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/core/game_process.h"
#include "launcher/flow/harness/flow_harness.h"
#include "launcher/flow/patchdownload/patches_download_functor.h"
#include "launcher/flow/torrentdownload/downloader_log.h"
#include "launcher/params/app_params.h"
#include "launcher/transfer/files/disk_space.h"
#include "launcher/transfer/torrent/torrent_session.h"
#include "support/temp_dir.h"

namespace DownloadTest {

// The getters return the public fields below, and the setters only store a value or count a call,
// so a test stages what the download sees by setting fields.
class FakeTorrent : public ITorrent {
 public:
  explicit FakeTorrent(nstl::wstring path) : path_(std::move(path)) {}
  bool GetWantedFiles(nstl::vector<nstl::string>* list) override {
    for (const nstl::string& file : files) list->push_back(file);
    return true;
  }
  int32_t GetState() override { return state; }
  uint64_t GetWantedSize() override { return wanted; }
  // Every field is reset to its default first, and only downloaded is filled, from done.
  bool GetProgress(TorrentProgress* out) override {
    *out = TorrentProgress();
    out->downloaded = done;
    return true;
  }
  // Fails on every call and gives no peers.
  bool GetPeersInfo(nstl::vector<TorrentPeerInfo>* out) override { return false; }
  const nstl::wstring& GetTorrentPath() override { return path_; }
  bool IsPaused() override { return paused; }
  void Pause(bool pause) override { paused = pause; }
  void SetDownloadLimit(float) override {}
  double GetDownloadLimit() override { return -1.0; }
  void GetName(nstl::wstring* out) override { out->clear(); }
  bool SelectFiles(const nstl::vector<nstl::string>&, uint64_t*) override { return true; }
  void ForceReannounce() override {}
  // Counts each call so tests can see when the web seeds were asked again; every call succeeds.
  bool RetryWebSeeds() override {
    ++webSeedRetries;
    return true;
  }
  bool IsDataMismatched() override { return mismatched; }

  // Starts queued for checking. Tests change it and fire StateChangedEvent themselves, as
  // AllTorrents does.
  int32_t state = kTorrentQueuedForChecking;
  int webSeedRetries = 0;
  bool mismatched = false;
  uint64_t wanted = 0;
  uint64_t done = 0;
  // Starts paused, so a test can check whether the download resumed the torrent.
  bool paused = true;
  nstl::vector<nstl::string> files;

 private:
  nstl::wstring path_;
};

class FakeSession : public ITorrentSession {
 public:
  Strong<ITorrent> AddTorrent(const nstl::wstring& path, const nstl::wstring&) override {
    return AddTorrent(path);
  }
  // Each new torrent takes wantedEach as its wanted size and is kept in torrents in the order it
  // was added, so tests can reach it by index.
  Strong<ITorrent> AddTorrent(const nstl::wstring& path) override {
    Strong<FakeTorrent> torrent(new FakeTorrent(path));
    torrent->wanted = wantedEach;
    torrents.push_back(torrent);
    // Returns the object stored in torrents, so fields a test sets there are what the download
    // reads.
    return Strong<ITorrent>(torrent.Get());
  }
  // Records the wanted names as std::string before adding the torrent. wantedSize is set to 0, and
  // FakeTorrent::SelectFiles never writes it, so the caller always gets 0 while the torrent's own
  // wanted field still holds wantedEach.
  Strong<ITorrent> AddTorrent(const nstl::wstring& path, const nstl::vector<nstl::string>& wanted,
                              uint64_t* wantedSize) override {
    std::vector<std::string> names;
    for (const nstl::string& name : wanted) names.push_back(name.c_str());
    wantedAtAdd.push_back(names);
    Strong<ITorrent> torrent = AddTorrent(path);
    *wantedSize = 0;
    if (!torrent || !torrent->SelectFiles(wanted, wantedSize)) return nullptr;
    return torrent;
  }
  bool GetStatistics(TorrentStatistics* out) override {
    *out = statistics;
    return true;
  }
  bool GetPeersInfo(nstl::vector<TorrentPeerInfo>* out) override {
    out->clear();
    for (const TorrentPeerInfo& peer : peers) out->push_back(peer);
    // Succeeds only when at least one peer is set; an empty peers list reads as a failed query.
    return !out->empty();
  }
  // Sets the flag and returns true.
  bool StartAlertDispatch() override { return dispatching = true; }
  void DispatchAlerts() override { ++dispatches; }
  uint64_t ReceivedBytes() override { return received; }
  void SetRateLimit(int32_t limit) override { limits.push_back(limit); }
  bool IsPaused() override { return paused; }
  // Counts pauses so tests can show that a rate change never paused the session.
  void Pause() override {
    paused = true;
    ++pauses;
  }
  void Resume() override { paused = false; }
  void StopAll() override { stopping = true; }
  // Reports every torrent removed as soon as StopAll has been called.
  bool IsAllRemoved() override { return stopping; }

  // Read only when a torrent is added, so changing it does not touch torrents added earlier.
  uint64_t wantedEach = 1000;
  // Returned by ReceivedBytes as a running total; tests add each tick's bytes to it.
  uint64_t received = 0;
  TorrentStatistics statistics;
  std::vector<TorrentPeerInfo> peers;
  std::vector<Strong<FakeTorrent>> torrents;
  // The wanted files of each torrent added with a selection, in order.
  std::vector<std::vector<std::string>> wantedAtAdd;
  // Every rate limit that was set, in order; the last entry is the limit the session holds now.
  std::vector<int32_t> limits;
  bool dispatching = false;
  bool paused = false;
  bool stopping = false;
  int dispatches = 0;
  int pauses = 0;
};

// The session the next patch download gets, and the settings it was asked for.
inline Strong<FakeSession>& CurrentFake() {
  // A function-local static, so each test can replace or reset it between runs.
  static Strong<FakeSession> session;
  return session;
}
inline TorrentSessionSettings& SeenSettings() {
  static TorrentSessionSettings settings;
  return settings;
}
inline int32_t& SeenUploadLimit() {
  static int32_t limit = 0;
  return limit;
}
// The folder argument is ignored. Every call returns the session held in CurrentFake(), so all the
// steps created in one test share one fake.
inline Strong<ITorrentSession> MakeFake(const TorrentSessionSettings& settings,
                                        const nstl::wstring&, int32_t uploadLimit) {
  SeenSettings() = settings;
  SeenUploadLimit() = uploadLimit;
  return Strong<ITorrentSession>(CurrentFake().Get());
}

// The real session, kept to loopback: the web seed is the test's server and nothing else is
// looked for. LoopbackWebSeed() is set by the test; the settings the step asked for are kept.
inline std::string& LoopbackWebSeed() {
  static std::string url;
  return url;
}
inline TorrentSessionSettings& LoopbackAskedSettings() {
  static TorrentSessionSettings settings;
  return settings;
}
inline Strong<ITorrentSession> MakeLoopbackSession(const TorrentSessionSettings& asked,
                                                   const nstl::wstring& folder,
                                                   int32_t uploadLimit) {
  // Stored before the overrides, so tests see what the step asked for rather than what the session
  // got.
  LoopbackAskedSettings() = asked;
  TorrentSessionSettings settings = asked;
  settings.portFirst = 0;
  settings.portLast = 0;
  settings.listenInterface = "127.0.0.1";
  settings.discovery = false;
  settings.webSeeds.clear();
  settings.webSeeds.push_back(nstl::string(LoopbackWebSeed().c_str()));
  return TorrentSession::Create(settings, folder, uploadLimit);
}

// Virtual milliseconds, starting at 1000000. The fixture never resets it, so it keeps growing
// across tests and only differences are meaningful.
inline int64_t& VirtualNow() {
  static int64_t now = 1000000;
  return now;
}
inline int64_t VirtualClock() { return VirtualNow(); }

inline void SetVar(const char* name, const GlobalValue& value) {
  GlobalRegistrator::Instance().SetValueByName(name, value);
}

// A free-space answer for every folder, for the disk checker factory.
inline bool& DiskHasRoom() {
  static bool room = true;
  return room;
}
class FakeDiskChecker : public IDiskSpaceChecker {
 public:
  // Ignores the amount asked for and reads the shared flag at every call, so changing
  // DiskHasRoom() also affects checkers already made.
  bool HasFreeSpace(double) override { return DiskHasRoom(); }
};
inline Strong<IDiskSpaceChecker> MakeFakeDisk(const nstl::wstring&) {
  return Strong<IDiskSpaceChecker>(new FakeDiskChecker);
}

// Each pair is a patch name and the server's file name. A patch with no entry in bodies gets the
// default body below.
inline Strong<PatchInfos> MakePatches(const std::vector<std::pair<std::string, std::string>>& list,
                                      const std::vector<std::string>& bodies = {}) {
  Strong<PatchInfos> patches(new PatchInfos);
  for (size_t i = 0; i < list.size(); ++i) {
    Strong<PatchInfo> info(new PatchInfo);
    info->name = FlowTest::Wide(list[i].first);
    info->file = FlowTest::Wide(list[i].second);
    std::string body = i < bodies.size() ? bodies[i] : "d8:announce0:e";
    // The bytes are copied as they are, with no terminator.
    for (char c : body) info->body.push_back(static_cast<uint8_t>(c));
    patches->items.push_back(info);
  }
  return patches;
}

// A game root in a temporary folder with the parameter record, the logs and the personal
// configuration inside it; virtual clock and timers; flags and variables at their defaults.
class DownloadFixture : public testing::Test {
 protected:
  void SetUp() override {
    // The placeholder files create the Personal and Patches folders before the logs and the
    // configuration point into them.
    dir_.Write("game/Personal/.keep", "");
    dir_.Write("game/Patches/.keep", "");
    SetLogBaseFolder(nstl::string((dir_ / "game").c_str()));
    PersonalConfig().LoadFile((dir_ / "game/Personal/Global.cfg").c_str());
    params_ = Strong<AppParams>(new AppParams);
    params_->gameRoot = FlowTest::Wide(dir_ / "game");
    params_->patchesDir = FlowTest::Wide(dir_ / "game/Patches/");
    SetAppParams(params_.Get());
    // The replaced source is kept so TearDown can put it back.
    previousClock_ = Clock::SetTestSource(&VirtualClock);
    FlowFlags::Start();
    *GetGameProcess() = GameProcessRecord();
    SetVar("logEnabled", GlobalValue(false));
    TorrentsBased::SetDownloaderLogPath(nstl::string((dir_ / "launcher-downloader.log").c_str()));
  }
  void TearDown() override {
    TorrentsBased::SetDownloaderLogPath(nstl::string());
    SetVar("logEnabled", GlobalValue(false));
    *GetGameProcess() = GameProcessRecord();
    Clock::SetTestSource(previousClock_);
    SetAppParams(nullptr);
    SetLogBaseFolder(nstl::string());
  }

  // Moves the clock and the timers on together.
  void Advance(int64_t ms) {
    VirtualNow() += ms;
    timers_.Advance(static_cast<uint64_t>(ms));
  }

  FlowTest::RecordingPage& Page() { return window_.Page(); }

  TestSupport::TempDir dir_;
  FlowTest::FakeMainWindow window_;
  FlowTest::ManualTimers timers_;
  Strong<AppParams> params_;
  // Null until SetUp saves the source it replaced.
  Clock::Source previousClock_ = nullptr;
};

}  // namespace DownloadTest
