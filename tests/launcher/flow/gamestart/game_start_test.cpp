#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gamebase/password_cipher.h"
#include "kolvlauncherplugin/kolv_launcher_plugin.h"
#include "launcher/flow/core/game_process.h"
#include "launcher/flow/gamestart/full_install.h"
#include "launcher/flow/gamestart/game_functor.h"
#include "launcher/flow/harness/flow_harness.h"
#include "launcher/flow/main/game_state.h"
#include "launcher/params/command_line.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using namespace FlowTest;
using TestSupport::TempDir;

// Polls `condition` for up to 30 s of real time and returns false on timeout, so callers wrap it
// in ASSERT_TRUE.
template <class Condition>
bool WaitFor(Condition condition) {
  return TestSupport::WaitUntil(condition, std::chrono::seconds(30));
}

// The real process layer, with every start redirected to the stand-in game acting as `mode`.
// The starts are recorded as asked.
class StandInGameLauncher : public Platform::IProcessLauncher {
 public:
  // Installs itself as the process launcher and keeps the one it replaced, which the destructor
  // restores, so instances must nest.
  StandInGameLauncher() : previous_(Platform::SetCurrentProcessLauncher(this)) {}
  ~StandInGameLauncher() override { Platform::SetCurrentProcessLauncher(previous_); }

  bool Start(const Platform::ProcessStart& start, pid_t* pid, int* error) override {
    starts.push_back(start);
    Platform::ProcessStart game = start;
    game.executable = OBGAME_EXE;
    game.environment.push_back("OBGAME_MODE=" + mode);
    if (!runMs.empty()) game.environment.push_back("OBGAME_RUN_MS=" + runMs);
    pid_t child = 0;
    if (!real_.Start(game, &child, error)) return false;
    children.push_back(child);
    if (pid) *pid = child;
    return true;
  }
  bool HasExited(pid_t pid, int* exitCode) override { return real_.HasExited(pid, exitCode); }

  // Read at each Start, so changing it between sends affects only later starts.
  std::string mode = "start";
  std::string runMs;  // empty: not set
  std::vector<Platform::ProcessStart> starts;
  // Every pid started; TearDown signals each one, and GameEnded looks at the last.
  std::vector<pid_t> children;

 private:
  Platform::PosixProcessLauncher real_;
  Platform::IProcessLauncher* previous_;
};

class GameStartTest : public testing::Test {
 protected:
  // Copies the plug-in library where the step loads it and points the start word into run/, so its
  // removal can be seen as an empty folder. The auth key and the global process record are reset
  // so that nothing from an earlier test leaks in.
  void SetUp() override {
    std::filesystem::create_directories(temp_ / "game/bin");
    std::filesystem::copy_file(KOLVLAUNCHAPI_SO, Bin() + "/kolvlaunchapi.so");
    GameStart::SetGameFolder(Bin());
    std::filesystem::create_directories(temp_ / "run");
    GameStart::SetStartWordPath(startWord_);
    AuthKey() = L"";
    *GetGameProcess() = GameProcessRecord();
    // The root is built last, after the game folder and start word path are set.
    root_ = window_.CreateRoot();
  }
  void TearDown() override {
    window_.ReleaseRoot();
    for (pid_t child : games_.children) {
      kill(child, SIGTERM);
      int code = 0;
      WaitFor([&] { return games_.HasExited(child, &code); });
    }
    GameStart::SetGameFolder("");
    GameStart::SetStartWordPath("");
    AuthKey() = L"";
  }

  std::string Bin() const { return temp_ / "game/bin"; }
  bool Send(int id, const wchar_t* arg = L" ") { return root_->HandleCommand(id, arg); }
  RecordingPage& Page() { return window_.Page(); }
  // Returns the args of the last call, or a "(not called)" marker, so a missing call shows in the
  // failure message instead of indexing an empty list.
  std::vector<std::string> Args(const std::string& name) {
    std::vector<PageCall> calls = Page().CallsNamed(name);
    return calls.empty() ? std::vector<std::string>{"(not called)"} : calls.back().args;
  }
  bool WordWritten() { return std::filesystem::exists(startWord_); }
  bool RunFolderEmpty() { return std::filesystem::is_empty(temp_ / "run"); }
  // False when no game was started; only the most recent child is checked.
  bool GameEnded() {
    int code = 0;
    return !games_.children.empty() && games_.HasExited(games_.children.back(), &code);
  }
  std::string GameRecord() {
    return TempDir::Read(temp_ / "game/Personal/Logs/obgame-standin.log");
  }

  TempDir temp_;
  // Kept under run/ so RunFolderEmpty shows the launcher removed it after reading.
  std::string startWord_ = temp_ / "run/LauncherGameMapFile-0123456789ab";
  ManualTimers timers_;
  // Declared before window_, so it is constructed before the window and destroyed after it, and
  // the previous launcher is restored last.
  StandInGameLauncher games_;
  FakeMainWindow window_;
  MainState* root_ = nullptr;
};

TEST_F(GameStartTest, WatchedStartReportsRunOnTheFirstTickAfterTheGameWroteZero) {
  AuthKey() = L"KEY42";
  ASSERT_TRUE(Send(70));
  EXPECT_EQ(Args("Game.OnEpayCheck"), std::vector<std::string>{"5"});
  ASSERT_NE(dynamic_cast<GameState*>(root_->GetSlot(MainState::kTopSlot)), nullptr);

  ASSERT_TRUE(Send(700, L"player<=>secret"));
  EXPECT_EQ(Page().CountOf("Game.OnPreRun"), 1u);
  ASSERT_EQ(games_.starts.size(), 1u);
  const Platform::ProcessStart& start = games_.starts[0];
  EXPECT_EQ(start.executable, Bin() + "/OBgame.exe");
  EXPECT_EQ(start.arguments, (std::vector<std::string>{"-authkey", "KEY42"}));
  EXPECT_EQ(start.workingFolder, Bin());
  const pid_t game = games_.children[0];
  EXPECT_EQ(GetGameProcess()->pid, game);

  ASSERT_TRUE(WaitFor([&] { return WordWritten(); }));
  // The watch reads the word on its 500 ms tick: nothing at 499 ms, OnRun at 500 ms.
  timers_.Advance(499);
  EXPECT_EQ(Page().CountOf("Game.OnRun"), 0u);
  timers_.Advance(1);
  EXPECT_EQ(Page().CountOf("Game.OnRun"), 1u);
  EXPECT_EQ(Page().CountOf("Game.OnStartError"), 0u);
  // The report was the launcher's to read; nothing of it stays.
  EXPECT_TRUE(RunFolderEmpty());
  // The watch has ended; the game goes on and still counts as running.
  timers_.Advance(2000);
  // Another 2000 ms add no second OnRun because the watch has ended, yet the game still counts as
  // running.
  EXPECT_EQ(Page().CountOf("Game.OnRun"), 1u);
  EXPECT_TRUE(IsGameRunning());
  EXPECT_EQ(GetGameProcess()->pid, game);

  const std::string record = GameRecord();
  EXPECT_NE(record.find("arg[1]=-authkey\narg[2]=KEY42\n"), std::string::npos) << record;
  EXPECT_NE(record.find("cwd=" + Bin() + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("a_login=player\n"), std::string::npos) << record;
  // The launcher runs in this process, so the cipher is keyed by this process's pid.
  const std::string cipher = Utf8(Game::EncodePassword(L"secret", uint32_t(getpid())));
  EXPECT_NE(record.find("a_password=" + cipher + "\n"), std::string::npos) << record;
  // The credentials went to the game only, with where to report its start.
  EXPECT_EQ(getenv("a_login"), nullptr);
  EXPECT_EQ(getenv("a_password"), nullptr);
  EXPECT_EQ(getenv("LauncherGameMapFile"), nullptr);
  // The game's environment holds exactly these three variables, while the test process's own
  // environment stays untouched.
  EXPECT_EQ(start.environment, (std::vector<std::string>{"a_login=player", "a_password=" + cipher,
                                                         "LauncherGameMapFile=" + startWord_}));

  kill(game, SIGTERM);
  ASSERT_TRUE(WaitFor([&] { return GameEnded(); }));
  EXPECT_FALSE(IsGameRunning());
}

TEST_F(GameStartTest, TheGamesReportOrItsEndReachesThePage) {
  // The word counts only while the game is up: the file outlives a game that has ended.
  constexpr const char* kRunning = "600000";  // stopped by the test
  constexpr const char* kEnded = "0";
  struct Case {
    const char* mode;
    const char* runMs;  // at the tick: kRunning, or kEnded (the game is gone)
    const char* code;
  } cases[] = {
      {.mode = "error:77", .runMs = kRunning, .code = "77"},
      {.mode = "error:-5", .runMs = kRunning, .code = "-5"},
      // an access violation means the game never ran
      {.mode = "error:-1073741819", .runMs = kRunning, .code = "-1"},
      {.mode = "error:77", .runMs = kEnded, .code = "-1"},
      {.mode = "start", .runMs = kEnded, .code = "-1"},
      {.mode = "exit-first", .runMs = kEnded, .code = "-1"},
  };
  for (const Case& c : cases) {
    // Compares pointers, not text; this works because each case stores one of the two constants.
    const bool running = c.runMs == kRunning;
    SCOPED_TRACE(std::string(c.mode) + (running ? ", running" : ", ended"));
    games_.mode = c.mode;
    games_.runMs = c.runMs;
    Page().Clear();
    ASSERT_TRUE(Send(70));
    ASSERT_TRUE(Send(700, L"player<=>pw"));
    if (running) {
      ASSERT_TRUE(WaitFor([&] { return WordWritten(); }));
    } else {
      ASSERT_TRUE(WaitFor([&] { return GameEnded(); }));
    }
    // A single 500 ms tick reads either the word or the game's end; for example, error:77 gives
    // "77" while the game runs and "-1" once it has exited.
    timers_.Advance(500);
    EXPECT_EQ(Args("Game.OnStartError"), std::vector<std::string>{c.code});
    EXPECT_EQ(Page().CountOf("Game.OnRun"), 0u);
    EXPECT_EQ(IsGameRunning(), running);
    if (running) {
      kill(games_.children.back(), SIGTERM);
      ASSERT_TRUE(WaitFor([&] { return GameEnded(); }));
    }
    // The watch is over: the next start goes ahead.
    games_.mode = "exit-first";
    // An exit-first start is accepted, showing the watch finished; the wait and tick then close
    // its watch before the next case.
    EXPECT_TRUE(Send(700, L"player<=>pw"));
    ASSERT_TRUE(WaitFor([&] { return GameEnded(); }));
    timers_.Advance(500);
  }
}

TEST_F(GameStartTest, ASecondRunWhileTheStartIsWatchedDoesNothing) {
  ASSERT_TRUE(Send(70));
  ASSERT_TRUE(Send(700, L"player<=>pw"));
  // While a start is watched, a second 700 returns false, starts no process and reports no error.
  EXPECT_FALSE(Send(700, L"player<=>pw"));
  EXPECT_EQ(games_.starts.size(), 1u);
  EXPECT_EQ(Page().CountOf("Game.OnStartError"), 0u);
  ASSERT_TRUE(WaitFor([&] { return WordWritten(); }));
  timers_.Advance(500);
  EXPECT_EQ(Page().CountOf("Game.OnRun"), 1u);
}

// Only the first "<=>" splits the argument, so "a<=>b<=>c" gives login "a" and password "b<=>c".
// With no separator, or with an empty login, both stay unset.
TEST_F(GameStartTest, TheArgumentSplitsAtTheFirstSeparatorOnly) {
  struct Case {
    const wchar_t* arg;
    const char* login;  // null: not set
    const wchar_t* password;
  } cases[] = {
      {L"player<=>", "player", L""},
      {L"a<=>b<=>c", "a", L"b<=>c"},
      {L"player", nullptr, L""},
      {L"<=>pw", nullptr, L""},
  };
  games_.mode = "exit-first";
  ASSERT_TRUE(Send(70));
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.arg));
    // Removing the record means each case reads only its own start's lines.
    std::filesystem::remove(temp_ / "game/Personal/Logs/obgame-standin.log");
    ASSERT_TRUE(Send(700, c.arg));
    ASSERT_TRUE(WaitFor([&] { return GameEnded(); }));
    timers_.Advance(500);
    const std::string record = GameRecord();
    if (c.login) {
      EXPECT_NE(record.find(std::string("a_login=") + c.login + "\n"), std::string::npos) << record;
      const std::string cipher = Utf8(Game::EncodePassword(c.password, uint32_t(getpid())));
      EXPECT_NE(record.find("a_password=" + cipher + "\n"), std::string::npos) << record;
    } else {
      EXPECT_NE(record.find("a_login (not set)\na_password (not set)\n"), std::string::npos)
          << record;
    }
    // No auth key: no arguments.
    EXPECT_EQ(record.find("arg[1]"), std::string::npos) << record;
  }
  // Even an empty password encodes to 16 characters.
  EXPECT_EQ(Utf8(Game::EncodePassword(L"", uint32_t(getpid()))).size(), 16u);
}

TEST_F(GameStartTest, AStepBuiltInsideTheOldStepsCallKeepsThePlugIn) {
  // The page answers the start with command 70 inside the call, as the page bridge allows: the
  // new step is built while the old one is still on the stack, and the old one goes after it.
  games_.mode = "exit-first";
  ASSERT_TRUE(Send(70));
  // In synchronous mode the page answers OnPreRun with 70 inside the call; the second OnEpayCheck
  // shows a second step was built.
  Page().AnswerWith("Game.OnPreRun", 70);
  Page().SetSynchronous(true);
  ASSERT_TRUE(Send(700, L"player<=>pw"));
  Page().SetSynchronous(false);
  EXPECT_EQ(Page().CountOf("Game.OnEpayCheck"), 2u);
  ASSERT_TRUE(WaitFor([&] { return GameEnded(); }));

  // The later start succeeds, so the plug-in survived the old step going away.
  ASSERT_TRUE(Send(700, L"player<=>pw"));
  EXPECT_EQ(Page().CountOf("Game.OnStartError"), 0u);
  EXPECT_EQ(games_.starts.size(), 2u);
  ASSERT_TRUE(WaitFor([&] { return GameEnded(); }));
  // The plug-in goes with the last step.
  root_->SetSlot(MainState::kTopSlot, nullptr);
  EXPECT_FALSE(Kolv::CKolvLauncherPlugin::Instance().Unload()) << "still loaded";
}

TEST_F(GameStartTest, WithoutThePlugInTheStartFailsWith200) {
  std::filesystem::remove(Bin() + "/kolvlaunchapi.so");
  ASSERT_TRUE(Send(70));  // the step is built regardless
  EXPECT_FALSE(Send(700, L"player<=>pw"));
  EXPECT_EQ(Args("Game.OnStartError"), std::vector<std::string>{"-200"});
  EXPECT_TRUE(games_.starts.empty());
  EXPECT_EQ(GetGameProcess()->pid, 0);
}

TEST_F(GameStartTest, AutoUpdateAndLauncherUpdateLeaveTheStepToTheRoot) {
  ASSERT_TRUE(Send(70));
  // Held: the root replaces the step with the launcher's re-download.
  Strong<GameFunctor> functor(dynamic_cast<GameFunctor*>(
      static_cast<GameState*>(root_->GetSlot(MainState::kTopSlot))->GetFunctor()));
  ASSERT_NE(functor, nullptr);
  EXPECT_EQ(functor->GameId(), 359);  // string 600 stands in for a missing portal manifest
  // 2700 returns false, yet the functor records the launcher-update request.
  EXPECT_FALSE(Send(2700));
  EXPECT_TRUE(functor->LauncherUpdateRequested());
}

// The text must start with "0."; the digits after it are read up to the first non-digit. So
// "0.359" gives 359, "0.12.3" gives 12, and "35" or "10.5" give 0. A digit run too long for the
// range also gives 0.
TEST(GameIdTest, FromTheManifestText) {
  struct Case {
    const wchar_t* text;
    int32_t id;
  } cases[] = {{L"0.35", 35},  {L"0.359", 359}, {L"35", 0},
               {L"", 0},       {L"0.x", 0},     {L"10.5", 0},
               {L"0.35b", 35}, {L"0.12.3", 12}, {L"0.99999999999", 0}};  // a prefix, in range
  for (const Case& c : cases) EXPECT_EQ(GameStart::GameIdFromText(c.text), c.id) << Utf8(c.text);
}

TEST(FullInstallTest, MovesEveryFileAndStopsAtTheFirstFailure) {
  TempDir temp;
  temp.Write("Patches/Full/data/a.pak", "new a");
  temp.Write("Patches/Full/bin/b.dll", "new b");
  temp.Write("Root/data/a.pak", "old a");
  Strong<Rip> list(new Rip);
  list->records.push_back({L"data/a.pak", 5, 3});
  // A backslash in a record still lands the file at Root/bin/b.dll.
  list->records.push_back({L"bin\\b.dll", 5, 3});
  const std::string log = temp / "move.txt";
  ASSERT_TRUE(
      GameStart::MoveFullInstall(*list, Wide(temp / "Patches/Full"), Wide(temp / "Root"), log));
  EXPECT_EQ(TempDir::Read(temp / "Root/data/a.pak"), "new a");
  EXPECT_EQ(TempDir::Read(temp / "Root/bin/b.dll"), "new b");
  EXPECT_FALSE(std::filesystem::exists(temp / "Patches/Full/data/a.pak"));
  // Each move logs its source, its destination and a blank line.
  EXPECT_EQ(TempDir::Read(log), temp / "Patches/Full/data/a.pak\n" + temp / "Root/data/a.pak\n\n" +
                                    temp / "Patches/Full/bin/b.dll\n" +
                                    temp / "Root/bin/b.dll\n\n");

  // A missing file stops the moves; a path out of the game folder is never moved.
  temp.Write("Patches/Full/c.txt", "c");
  temp.Write("Patches/Full/e.txt", "e");
  // c.txt moves first, the bad record fails, and e.txt is never reached.
  for (const wchar_t* bad : {L"missing.txt", L"../outside.txt"}) {
    Strong<Rip> failing(new Rip);
    failing->records.push_back({L"c.txt", 1, 3});
    failing->records.push_back({bad, 1, 3});
    failing->records.push_back({L"e.txt", 1, 3});
    EXPECT_FALSE(
        GameStart::MoveFullInstall(*failing, Wide(temp / "Patches/Full"), Wide(temp / "Root"), ""));
    EXPECT_TRUE(std::filesystem::exists(temp / "Root/c.txt"));
    EXPECT_FALSE(std::filesystem::exists(temp / "Root/e.txt"));
    // Puts c.txt back so the next bad path starts from the same layout.
    std::filesystem::rename(temp / "Root/c.txt", temp / "Patches/Full/c.txt");
  }
}

}  // namespace
