/*
 * Tests the download step that fetches the repair image by torrent, driven through a
 * VersionRepairState container. AnsweredRequest builds a request state whose fake server has
 * already fired its files-ready event with a RipPatchInfo. Send600 stores the failure records,
 * installs that request as the child and sends kRipDownload, which replaces it with the download
 * state. Sessions come from the global factory MakeNamed, which returns the NamedSession held in
 * CurrentNamed; that session hands out its one NamedTorrent, which records selected paths and
 * speed limits. Tests fire torrent events, advance the fixture's timers, and read page calls, the
 * files in the game's Patches folder and the functor's result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <string>
#include <vector>

#include "gamebase/game_version.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/flow/ripdownload/rip_download_state.h"
#include "launcher/flow/riprequest/rip_request_state.h"
#include "launcher/flow/torrentdownload/download_test_support.h"

namespace {

using namespace DownloadTest;
using FlowTest::Utf8;
using FlowTest::Wide;
using Names = std::vector<std::string>;

// A torrent whose top folder is the test's, as the image's torrent has one.
class NamedTorrent : public FakeTorrent {
 public:
  using FakeTorrent::FakeTorrent;
  // The default "Image/" names a top folder; cases set "../" and "" to reach the unsafe-name and
  // single-file errors.
  void GetName(nstl::wstring* out) override { *out = name; }
  // Stores the requested paths and reports selectedSize (3000) as the wanted size, replacing the 1
  // << 20 set when the torrent was added, so progress can be checked against the selection.
  bool SelectFiles(const nstl::vector<nstl::string>& paths, uint64_t* wantedSize) override {
    for (const nstl::string& path : paths) selected.push_back(path.c_str());
    *wantedSize = selectedSize;
    wanted = selectedSize;
    return selectable;
  }
  // Every call is recorded, so tests can check that a limit is set only when it changes.
  void SetDownloadLimit(float limit) override {
    limits.push_back(limit);
    limit_ = limit;
  }
  // Starts at -1.0, the same value the step sets once the game has exited.
  double GetDownloadLimit() override { return limit_; }
  nstl::wstring name = L"Image/";
  std::vector<float> limits;
  std::vector<std::string> selected;
  uint64_t selectedSize = 3000;
  bool selectable = true;

 private:
  double limit_ = -1.0;
};

class NamedSession : public FakeSession {
 public:
  using FakeSession::AddTorrent;
  // Returns null when next was reset, which is the "torrent refused" case. Otherwise the returned
  // Strong shares the object in next, so the test and the step see one torrent. 1 << 20 is 1048576
  // bytes, far more than the 3000 selected.
  Strong<ITorrent> AddTorrent(const nstl::wstring& path) override {
    added.push_back(Utf8(path));
    if (!next) return nullptr;
    next->wanted = 1 << 20;  // the whole image, before the selection
    return Strong<ITorrent>(next.Get());
  }
  Strong<NamedTorrent> next{new NamedTorrent(L"/downloads/rip.torrent")};
  std::vector<std::string> added;
};

// A function-local static lets the plain factory functions reach the session the test installed;
// TearDown resets it.
Strong<NamedSession>& CurrentNamed() {
  static Strong<NamedSession> session;
  return session;
}
// Every session created through this factory is the one object the test installed.
Strong<ITorrentSession> MakeNamed(const TorrentSessionSettings&, const nstl::wstring&, int32_t) {
  return Strong<ITorrentSession>(CurrentNamed().Get());
}
// Used for the case where no session can be created.
Strong<ITorrentSession> MakeNone(const TorrentSessionSettings&, const nstl::wstring&, int32_t) {
  return nullptr;
}

// Server that accepts the request and every poll.
struct AnsweringRipServer : IRipServer {
  bool Request() override { return true; }
  bool Poll(int64_t) override { return true; }
};

// A repair request whose client brought `info`.
IState* AnsweredRequest(IMainWindow* window, RipPatchInfo* info) {
  // The files-ready event is fired only after the functor that takes the server is built, and
  // before the state is returned.
  Strong<AnsweringRipServer> server(new AnsweringRipServer);
  Strong<RipRequestFunctor> functor(new RipRequestFunctor(
      Strong<RipRequestView>(new RipRequestView(window)), server, nullptr, false));
  server->FilesReadyEvent.Fire(ToArg(info));
  return new RipRequestState(functor);
}

// A real torrent file (libtorrent's writer) of `files` below the folder `top`.
std::string TorrentOf(const TestSupport::TempDir& dir, const std::string& top,
                      const std::vector<std::string>& files) {
  // Each file gets one byte. add_files takes the top folder's name as the torrent's root, so
  // set_piece_hashes is given its parent, src, to find the files. Pieces are 16 KiB.
  for (const std::string& file : files) dir.Write("src/" + top + "/" + file, "x");
  lt::file_storage storage;
  lt::add_files(storage, dir / ("src/" + top));
  lt::create_torrent creator(storage, 16 * 1024);
  lt::set_piece_hashes(creator, dir / "src");
  std::string bytes;
  lt::bencode(std::back_inserter(bytes), creator.generate());
  return bytes;
}

// Copies each char's byte unchanged.
nstl::vector<uint8_t> Bytes(const std::string& text) {
  nstl::vector<uint8_t> bytes;
  for (char c : text) bytes.push_back(static_cast<uint8_t>(c));
  return bytes;
}

class RipDownloadStep : public DownloadFixture {
 public:
  // The previous factories are saved so TearDown can restore them. The three records cover a
  // normal path, a 0-byte file that must not be selected, and a backslash path that must reach the
  // selection unchanged.
  void SetUp() override {
    DownloadFixture::SetUp();
    CurrentNamed() = new NamedSession;
    previousFactory_ = TorrentsBased::SetSessionFactory(&MakeNamed);
    previousDisk_ = SetDiskSpaceCheckerFactory(&MakeFakeDisk);
    DiskHasRoom() = true;
    SetVar("full_version_confirmed", GlobalValue(false));
    site_ = new VersionRepairState(&window_);
    info_ = new RipPatchInfo;
    info_->ripTorrentName = L"rip.torrent";
    info_->ripTorrentBody = Bytes("rip torrent");
    info_->launcherTorrentName = L"Launcher.torrent";
    info_->launcherTorrentBody =
        Bytes(TorrentOf(dir_, "Launcher", {"launcher.bin", "lib/core.so"}));
    failures_ = new Rip;
    AddFailure(L"bin/a.dll", 1000);
    AddFailure(L"data/empty.pak", 0);
    AddFailure(L"data\\b.pak", 2000);
  }
  // Restores in reverse order of SetUp, after the container and the session have been released.
  void TearDown() override {
    site_.Reset();
    CurrentNamed().Reset();
    SetDiskSpaceCheckerFactory(previousDisk_);
    TorrentsBased::SetSessionFactory(previousFactory_);
    SetVar("full_version_confirmed", GlobalValue(false));
    DownloadFixture::TearDown();
  }

  void AddFailure(const wchar_t* path, uint32_t size) {
    PathRecord record;
    record.path = path;
    record.size = size;
    record.code = 5;
    failures_->records.push_back(record);
  }
  // The container as a full check and a repair request leave it, then 600.
  bool Send600() {
    // Failures must be stored before the request child is installed; the page is cleared so only
    // the download step's calls are counted.
    site_->SetFailures(failures_.Get());
    site_->SetChild(AnsweredRequest(&window_, info_.Get()));
    Page().Clear();
    return site_->HandleCommand(PageCommand::kRipDownload, L" ");
  }
  RipDownloadFunctor* Functor() const {
    // The download state is looked up by id rather than taken from GetChild.
    auto* state = dynamic_cast<RipDownloadState*>(site_->FindState(StateId::kRipDownload));
    return state ? state->GetFunctor() : nullptr;
  }
  Names CallNames() {
    Names names;
    for (const FlowTest::PageCall& call : window_.Page().Calls()) names.push_back(call.name);
    return names;
  }
  // The Patches folder below the game root, where the torrent files, the image and the unfinished
  // mark go.
  std::string Folder() const { return dir_ / "game/Patches/"; }

  Strong<VersionRepairState> site_;
  Strong<RipPatchInfo> info_;
  Strong<Rip> failures_;
  TorrentsBased::SessionFactory previousFactory_ = nullptr;
  DiskSpaceCheckerFactory previousDisk_ = nullptr;
};

TEST_F(RipDownloadStep, TheDamagedFilesDownloadIntoTheImageFolder) {
  SetVar("full_version_confirmed", GlobalValue(true));
  ASSERT_TRUE(Send600());
  // From the download on, a start before the repair's report finds the repair unfinished.
  EXPECT_TRUE(std::filesystem::exists(Folder() + "repair.unfinished"));
  // Until the first tick only the start is shown.
  EXPECT_EQ(CallNames(), Names{"Repair.OnDownloadStart"});
  NamedSession* session = CurrentNamed().Get();
  ASSERT_EQ(session->added, std::vector<std::string>{"rip.torrent"});
  NamedTorrent* torrent = session->next.Get();
  ASSERT_EQ(session->wantedAtAdd.size(), 1u) << "the selection goes in with the torrent";
  // The 0-byte record is left out, and the backslash path goes in exactly as recorded.
  EXPECT_EQ(session->wantedAtAdd[0], (std::vector<std::string>{"bin/a.dll", "data\\b.pak"}))
      << "files of size 0 are not downloaded";
  EXPECT_FALSE(torrent->paused);
  EXPECT_TRUE(session->dispatching);
  EXPECT_EQ(TestSupport::TempDir::Read(Folder() + "rip.torrent"), "rip torrent");
  EXPECT_TRUE(std::filesystem::exists(Folder() + "Launcher.torrent"));

  torrent->StateChangedEvent.Fire(kTorrentDownloading);
  torrent->done = 1500;
  Advance(RipDownloadFunctor::kDownloadPeriodMs);
  std::vector<FlowTest::PageCall> progress = Page().CallsNamed("Downloader.OnProgress");
  ASSERT_EQ(progress.size(), 1u);
  // 1500 of the 3000 selected bytes gives 50; measured against the whole 1 << 20 image it would be
  // near 0.
  EXPECT_EQ(progress[0].args[0], "50") << "of the selected bytes, not the whole image";
  EXPECT_EQ(progress[0].args[2], "3000");

  // Finishing stops the session at once and builds a result that shares the same failures object;
  // the image path is the torrent's name without its trailing slash.
  torrent->done = 3000;
  torrent->state = kTorrentSeeding;
  torrent->FinishedEvent.Fire();
  EXPECT_TRUE(session->stopping);
  RipPatch* result = Functor()->GetResult();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->failures.Get(), failures_.Get());
  EXPECT_EQ(Utf8(result->imagePath), Folder() + "Image");
  // The completion and the demo state are shown at the next tick, not when the event fires.
  Advance(RipDownloadFunctor::kDownloadPeriodMs);
  EXPECT_EQ(Page().CountOf("Repair.OnDownloadComplete"), 1u);
  ASSERT_EQ(Page().CountOf("App.SetDemoState"), 1u);
  EXPECT_EQ(Page().CallsNamed("App.SetDemoState")[0].args, std::vector<std::string>{"0"});
  Advance(10000);
  EXPECT_EQ(Page().CountOf("Repair.OnDownloadComplete"), 1u) << "reported once";

  // The torrent files go with the step; the image stays for the repair.
  site_->SetChild(nullptr);
  // Releasing the step removes both torrent files.
  EXPECT_FALSE(std::filesystem::exists(Folder() + "rip.torrent"));
  EXPECT_FALSE(std::filesystem::exists(Folder() + "Launcher.torrent"));
}

TEST_F(RipDownloadStep, StartFailuresReachThePage) {
  struct Case {
    const char* what;
    void (*prepare)(RipDownloadStep* test);
    Names calls;
    bool answer;
  } cases[] = {
      {"only empty files",
       [](RipDownloadStep* t) {
         // With only a 0-byte record left the step reports an error, unlike the run-bit-only case
         // below, which completes.
         t->failures_->records.clear();
         t->AddFailure(L"data/empty.pak", 0);
       },
       {"Repair.OnError"},
       false},
      {"a launcher file",
       [](RipDownloadStep* t) { t->AddFailure(L"Launcher\\lib\\core.so", 10); },
       {"Repair.OnLauncherRepair"},
       true},
      {"no room for the torrent files",
       [](RipDownloadStep*) { DiskHasRoom() = false; },
       {"Launcher.OnDiskSpaceError"},
       false},
      {"unsafe image name",
       [](RipDownloadStep*) { CurrentNamed()->next->name = L"../"; },
       {"Repair.OnError"},
       false},
      {"single-file image",
       [](RipDownloadStep*) { CurrentNamed()->next->name = L""; },
       {"Repair.OnError"},
       false},
      {"selection refused",
       [](RipDownloadStep*) { CurrentNamed()->next->selectable = false; },
       {"Repair.OnError"},
       false},
      {"torrent refused",
       [](RipDownloadStep*) { CurrentNamed()->next.Reset(); },
       {"Repair.OnError"},
       false},
      {"no session",
       [](RipDownloadStep*) { TorrentsBased::SetSessionFactory(&MakeNone); },
       {"Repair.OnError"},
       false},
  };
  // Each case rebuilds the session, the factory, the disk room and a single 1000-byte failure
  // before its own change, so a failed case does not carry into the next. The launcher-file case
  // is taken (true) but still shows only the launcher repair. No case leaves the session
  // dispatching.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CurrentNamed() = new NamedSession;
    TorrentsBased::SetSessionFactory(&MakeNamed);
    DiskHasRoom() = true;
    failures_ = new Rip;
    AddFailure(L"bin/a.dll", 1000);
    c.prepare(this);
    EXPECT_EQ(Send600(), c.answer);
    Advance(10000);
    EXPECT_EQ(CallNames(), c.calls);
    if (CurrentNamed()) {
      EXPECT_FALSE(CurrentNamed()->dispatching);
    }
  }
}

TEST_F(RipDownloadStep, AFileErrorEndsTheDownloadWithThePagesErrorForItsCause) {
  struct Case {
    TorrentFileError::Kind kind;
    const char* call;
  };
  const Case cases[] = {
      {TorrentFileError::kAccessDenied, "Launcher.OnAccessRightsError"},
      {TorrentFileError::kNoDiskSpace, "Launcher.OnDiskSpaceError"},
      {TorrentFileError::kOther, "Downloader.OnUncorrectableError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    CurrentNamed() = new NamedSession;
    ASSERT_TRUE(Send600());
    CurrentNamed()->next->state = kTorrentDownloading;
    CurrentNamed()->next->StateChangedEvent.Fire(kTorrentDownloading);
    Page().Clear();
    // Each cause maps to its own page call; 30 more seconds check that the stopped download
    // reports neither lost peers nor a second error.
    TorrentFileError error;
    error.kind = c.kind;
    // libtorrent stops the torrent: the error, then a pause and a resume in the same drain.
    CurrentNamed()->next->FileErrorEvent.Fire(ToArg(error));
    CurrentNamed()->next->PausedEvent.Fire();
    CurrentNamed()->next->ResumedEvent.Fire();
    Advance(2000);
    EXPECT_EQ(CallNames(), Names{c.call});
    Advance(30000);
    EXPECT_EQ(CallNames(), Names{c.call}) << "no lost peers, no second report";
  }
}

// A program whose bytes are right and whose run bit is missing is not downloaded: with nothing
// else damaged, the download completes at its first tick without a torrent, and its result
// carries the records to the repair, which sets the bits.
TEST_F(RipDownloadStep, RunBitsAloneDownloadNothing) {
  struct Case {
    const char* what;
    bool damagedToo;
    std::vector<std::string> wanted;  // empty: no torrent at all
  } cases[] = {
      {"only a run bit", false, {}},
      {"a run bit and a damaged file", true, {"data/b.pak"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CurrentNamed() = new NamedSession;
    failures_ = new Rip;
    // A run-bit record is never selected, although its size is 4000.
    PathRecord runBit;
    runBit.path = L"bin/OBgame.exe";
    runBit.size = 4000;
    runBit.code = Game::kCheckRunBitMissing;
    failures_->records.push_back(runBit);
    AddFailure(L"data/empty.pak", 0);
    if (c.damagedToo) AddFailure(L"data/b.pak", 2000);
    ASSERT_TRUE(Send600());
    NamedSession* session = CurrentNamed().Get();
    // No torrent is added; the completion comes after kNothingToDownloadPeriodMs, and its result
    // still carries the records.
    if (c.wanted.empty()) {
      EXPECT_TRUE(session->added.empty());
      Advance(RipDownloadFunctor::kNothingToDownloadPeriodMs);
      EXPECT_EQ(CallNames(), (Names{"Repair.OnDownloadStart", "Repair.OnDownloadComplete"}));
      RipPatch* result = Functor()->GetResult();
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->failures.Get(), failures_.Get());
      Advance(10000);
      EXPECT_EQ(Page().CountOf("Repair.OnDownloadComplete"), 1u) << "reported once";
    } else {
      // Only the damaged file is selected; the run-bit and 0-byte records are not.
      ASSERT_EQ(session->wantedAtAdd.size(), 1u);
      EXPECT_EQ(session->wantedAtAdd[0], c.wanted);
    }
    site_->SetChild(nullptr);
  }
}

TEST_F(RipDownloadStep, WithoutTheEarlierStepsResultsNothingIsBuilt) {
  // No request standing.
  site_->SetFailures(failures_.Get());
  EXPECT_FALSE(site_->HandleCommand(PageCommand::kRipDownload, L" "));
  // No failures kept (a check that found a launcher file, or none at all).
  site_->SetFailures(nullptr);
  // A request is installed but no failures are stored, so the step is refused again and no torrent
  // is added.
  site_->SetChild(AnsweredRequest(&window_, info_.Get()));
  Page().Clear();
  EXPECT_FALSE(site_->HandleCommand(PageCommand::kRipDownload, L" "));
  EXPECT_EQ(site_->GetChild(), nullptr);
  EXPECT_TRUE(Page().Calls().empty());
  EXPECT_TRUE(CurrentNamed()->added.empty());
}

TEST_F(RipDownloadStep, WhileTheGameRunsTheTorrentIsLimited) {
  *GetFullDownloadFlag() = 1;
  // The limit applies only while a game process is recorded as running.
  SetVar("prepatch_limit_run", GlobalValue(64.0));
  FlowTest::FakeProcessLauncher processes;
  ASSERT_TRUE(Send600());
  NamedTorrent* torrent = CurrentNamed()->next.Get();
  EXPECT_TRUE(torrent->limits.empty()) << "no game was started yet: no limit";
  torrent->StateChangedEvent.Fire(kTorrentDownloading);
  *GetGameProcess() = GameProcessRecord{4242, true};
  // The game record is set, so this tick applies the 64 limit.
  Advance(RipDownloadFunctor::kDownloadPeriodMs);
  EXPECT_EQ(torrent->limits, (std::vector<float>{64.0f}));
  // Changed only when it differs.
  Advance(RipDownloadFunctor::kDownloadPeriodMs);
  // The same limit is not set again.
  EXPECT_EQ(torrent->limits.size(), 1u);
  processes.Exit(4242, 0);
  Advance(RipDownloadFunctor::kDownloadPeriodMs);
  // After the game exits the limit is lifted with -1.
  EXPECT_EQ(torrent->limits, (std::vector<float>{64.0f, -1.0f}));
}

TEST_F(RipDownloadStep, APauseSilencesTheTickAndOneResumeEndsIt) {
  ASSERT_TRUE(Send600());
  RipDownloadFunctor* functor = Functor();
  NamedTorrent* torrent = CurrentNamed()->next.Get();
  torrent->StateChangedEvent.Fire(kTorrentDownloading);
  torrent->done = 1000;
  Advance(RipDownloadFunctor::kDownloadPeriodMs);
  ASSERT_EQ(Page().CountOf("Downloader.OnProgress"), 1u);

  // Paused with room: no progress and no lost peers, however long it lasts.
  torrent->PausedEvent.Fire();
  // Two pause events give the same state as one.
  torrent->PausedEvent.Fire();
  EXPECT_EQ(functor->GetStateWord(), TorrentsBased::kPausedWithSpace);
  torrent->done = 1500;
  Advance(RipDownloadFunctor::kDownloadPeriodMs);
  // Twice the lost-peers time passes during the pause without a peers-lost report.
  Advance(TorrentsBased::StallWatch::kLostAfterMs * 2);
  EXPECT_EQ(Page().CountOf("Downloader.OnProgress"), 1u);
  EXPECT_EQ(Page().CountOf("Downloader.OnPeersLost"), 0u);

  // Pauses are not counted: one resume ends them, and the download reports again.
  torrent->ResumedEvent.Fire();
  // One resume is enough after two pauses.
  EXPECT_EQ(functor->GetStateWord(), TorrentsBased::kDownloading);
  Advance(RipDownloadFunctor::kDownloadPeriodMs);
  EXPECT_EQ(Page().CountOf("Downloader.OnProgress"), 2u);
  // A resume while the torrent is not downloading waits for its next state.
  torrent->StateChangedEvent.Fire(kTorrentCheckingFiles);
  // The torrent is checking files, so a pause followed by a resume leaves the step waiting rather
  // than downloading.
  torrent->PausedEvent.Fire();
  torrent->ResumedEvent.Fire();
  EXPECT_EQ(functor->GetStateWord(), TorrentsBased::kWaiting);

  // Paused without room: the disk-space report, once.
  DiskHasRoom() = false;
  // A pause with no disk room is reported once over three ticks.
  torrent->PausedEvent.Fire();
  Advance(RipDownloadFunctor::kDownloadPeriodMs * 3);
  EXPECT_EQ(Page().CountOf("Launcher.OnDiskSpaceError"), 1u);
}

// A limit of 0 pauses the torrent; only the limit step lifts that pause again.
TEST_F(RipDownloadStep, APauseByAZeroLimitEndsWithTheGame) {
  *GetFullDownloadFlag() = 1;
  // With the game already running at start, the limit of 0 is applied as soon as the torrent is
  // added.
  SetVar("prepatch_limit_run", GlobalValue(0.0));
  FlowTest::FakeProcessLauncher processes;
  *GetGameProcess() = GameProcessRecord{4242, true};
  ASSERT_TRUE(Send600());
  NamedTorrent* torrent = CurrentNamed()->next.Get();
  EXPECT_EQ(torrent->limits, (std::vector<float>{0.0f}));
  torrent->StateChangedEvent.Fire(kTorrentDownloading);
  torrent->PausedEvent.Fire();
  processes.Exit(4242, 0);
  Advance(RipDownloadFunctor::kDownloadPeriodMs);
  // The exit lifts the limit with -1, which also ends the pause the zero limit caused.
  EXPECT_EQ(torrent->limits, (std::vector<float>{0.0f, -1.0f}));
  // TearDown does not reset this variable, so the test sets it to 100 itself.
  SetVar("prepatch_limit_run", GlobalValue(100.0));
}

}  // namespace
