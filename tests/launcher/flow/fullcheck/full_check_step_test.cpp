#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "basic/global_var.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/fullcheck/full_check_state.h"
#include "launcher/flow/harness/installed_game_fixture.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/params/app_params.h"
#include "support/game_version_writer.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using namespace FlowTest;
using namespace TestSupport;
using Names = std::vector<std::string>;

constexpr auto kDeadline = std::chrono::seconds(60);

// An installed game of format 4.
class ThreadsFullCheckStep : public InstalledGameTest {
 protected:
  void BeforeRoot() override {
    GameContentFormat() = 4;
    params_->fullVersionConfirmed->SetBool(false);
  }
  void TearDown() override { InstalledGameTest::TearDown(); }

  VersionEntry File(const std::string& relative, const std::string& content) {
    return File4(relative, content);
  }
  // bin/game.exe, data/a.pak, data/b.pak and data/empty.pak, all good.
  void InstallGame() {
    std::vector<VersionFolder> folders = {
        {.name = "bin/", .entries = {File("bin/game.exe", "program")}},
        {.name = "data/",
         .entries = {File("data/a.pak", std::string(70000, 'a')), File("data/b.pak", "bbbb"),
                     File("data/empty.pak", "")}}};
    dir_.Write("Profiles/game.version", MakeVersion4("1.0", folders));
  }

  VersionRepairState* Site() const {
    return dynamic_cast<VersionRepairState*>(root_->GetSlot(MainState::kTopSlot));
  }
  // Ticks until the page has heard `name`, with a deadline on real time.
  bool TickUntil(const std::string& name) {
    return TestSupport::WaitUntil([&] { return Page().CountOf(name) != 0; }, kDeadline,
                                  [&] { timers_.Advance(FullCheckFunctor::kTickMs); });
  }
  Names CallNames() {
    Names names;
    for (const PageCall& call : window_.Page().Calls()) names.push_back(call.name);
    return names;
  }
  // The records of a page-form list, one "path size code" text each, sorted; the indices must
  // count up from 0.
  static std::vector<std::string> Records(const std::vector<std::string>& args) {
    std::vector<std::string> records;
    EXPECT_EQ(args.size() % 4, 0u);
    for (size_t i = 0; i + 3 < args.size(); i += 4) {
      EXPECT_EQ(args[i + 3], std::to_string(i / 4));
      records.push_back(args[i] + " " + args[i + 1] + " " + args[i + 2]);
    }
    std::sort(records.begin(), records.end());
    return records;
  }
};

TEST_F(ThreadsFullCheckStep, AGoodGameSucceedsAndIsConfirmed) {
  InstallGame();
  ASSERT_TRUE(root_->HandleCommand(PageCommand::kFullCheckRun, L" "));
  ASSERT_NE(Site(), nullptr);
  EXPECT_EQ(Site()->GetStateId(), StateId::kFullCheck);
  ASSERT_TRUE(TickUntil("FullCheck.OnSuccess"));
  timers_.Advance(5000);
  Names names = CallNames();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), "FullCheck.OnStart");
  EXPECT_EQ(names.back(), "FullCheck.OnSuccess") << "reported once, nothing after";
  EXPECT_EQ(Page().CountOf("FullCheck.OnSuccess"), 1u);
  std::vector<PageCall> progress = Page().CallsNamed("FullCheck.OnProgress");
  ASSERT_FALSE(progress.empty());
  // The success may arrive in the same tick as the last progress report, so the page need not
  // see 100; what it sees never goes back.
  int last = 0;
  for (const PageCall& call : progress) {
    ASSERT_EQ(call.args.size(), 1u);
    const int percent = std::stoi(call.args[0]);
    EXPECT_GE(percent, last);
    EXPECT_LE(percent, 100);
    last = percent;
  }
  EXPECT_TRUE(params_->fullVersionConfirmed->Value().AsBool());
  EXPECT_TRUE(Page().AllOnUiThread());
}

// Only a check of every file that finds them whole ends an unfinished repair: damage, or a
// check of the minimal install's files alone, leaves the mark for the next start.
TEST_F(ThreadsFullCheckStep, OnlyAWholeGameEndsAnUnfinishedRepair) {
  struct Case {
    const char* what;
    bool damaged;
    uint8_t settingsMode;  // with 502, only the minimal install's files are checked
    int command;
    const char* outcome;
    bool markStays;
  };
  const Case cases[] = {
      {"every file whole", false, 0, PageCommand::kFullCheckRun, "FullCheck.OnSuccess", false},
      {"a file damaged", true, 0, PageCommand::kFullCheckRun, "FullCheck.OnComplete", true},
      {"the minimal install whole", false, 1, PageCommand::kProgressiveMinimumCheckRun,
       "FullCheck.OnSuccess", true},
  };
  params_->patchesDir = Wide(dir_ / "Patches/");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallGame();
    if (c.damaged) dir_.Write("data/b.pak", "bbbB");
    dir_.Write("Patches/repair.unfinished", "");
    *GetSettingsModeFlag() = c.settingsMode;
    Page().Clear();
    ASSERT_TRUE(root_->HandleCommand(c.command, L" "));
    ASSERT_TRUE(TickUntil(c.outcome));
    EXPECT_EQ(std::filesystem::exists(dir_ / "Patches/repair.unfinished"), c.markStays);
  }
  *GetSettingsModeFlag() = 0;
}

TEST_F(ThreadsFullCheckStep, DamagedFilesAreListedAndKeptForTheRequest) {
  InstallGame();
  dir_.Write("data/b.pak", "bbbB");                // checksum
  dir_.Write("bin/game.exe", "program and more");  // size
  std::filesystem::remove(dir_ / "data/a.pak");    // cannot open
  // 502 sets the minimum-check flag, which does nothing outside progressive mode.
  ASSERT_TRUE(root_->HandleCommand(PageCommand::kProgressiveMinimumCheckRun, L" "));
  EXPECT_EQ(*GetMinimumCheckFlag(), 1);
  ASSERT_TRUE(TickUntil("FullCheck.OnComplete"));
  EXPECT_EQ(Page().CountOf("FullCheck.OnSystemCrash"), 0u);
  PageCall complete = Page().CallsNamed("FullCheck.OnComplete")[0];
  EXPECT_EQ(Records(complete.args),
            (std::vector<std::string>{"bin/game.exe 7 4", "data/a.pak 70000 3", "data/b.pak 4 5"}));
  EXPECT_FALSE(params_->fullVersionConfirmed->Value().AsBool());

  // The request takes the list into the container, where it outlives the check.
  auto* state = dynamic_cast<FullCheckState*>(Site()->FindState(StateId::kFullCheck));
  ASSERT_NE(state, nullptr);
  Rip* failures = state->GetFunctor()->GetFailures();
  ASSERT_NE(failures, nullptr);
  EXPECT_EQ(failures->records.size(), 3u);
  params_->server.host = "127.0.0.1";
  params_->server.port = 1;  // nothing listens; the request fails later, on its own timer
  root_->HandleCommand(PageCommand::kRipRequest, L" ");
  EXPECT_EQ(Site()->GetFailures(), failures);
  EXPECT_EQ(Site()->FindState(StateId::kFullCheck), nullptr);
}

TEST_F(ThreadsFullCheckStep, ADamagedFileTheLauncherHasLoadedIsASystemCrash) {
  // A copy of a shared library inside the game, loaded into this process: the launcher's own
  // program file cannot be repaired while it runs.
  const char* library = "/lib/x86_64-linux-gnu/libz.so.1";
  if (!std::filesystem::exists(library)) GTEST_SKIP() << "no " << library;
  std::filesystem::create_directories(dir_ / "bin");
  std::filesystem::copy_file(library, dir_ / "bin/libgame.so");
  void* handle = dlopen((dir_ / "bin/libgame.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  VersionEntry entry = Entry4("libgame.so", dir_ / "bin/libgame.so");
  entry.crc ^= 1;
  dir_.Write("Profiles/game.version", MakeVersion4("1.0", {{.name = "bin/", .entries = {entry}}}));

  ASSERT_TRUE(root_->HandleCommand(PageCommand::kFullCheckRun, L" "));
  ASSERT_TRUE(TickUntil("FullCheck.OnSystemCrash"));
  EXPECT_EQ(Page().CountOf("FullCheck.OnComplete"), 0u);
  EXPECT_EQ(Records(Page().CallsNamed("FullCheck.OnSystemCrash")[0].args).size(), 1u);

  // No list reaches the repair, so the download has nothing to build on.
  params_->server.host = "127.0.0.1";
  params_->server.port = 1;
  root_->HandleCommand(PageCommand::kRipRequest, L" ");
  EXPECT_EQ(Site()->GetFailures(), nullptr);
  EXPECT_FALSE(root_->HandleCommand(PageCommand::kRipDownload, L" "));
  window_.ReleaseRoot();
  dlclose(handle);
}

TEST_F(ThreadsFullCheckStep, WithoutAGameThePageHearsItAndNothingIsBuilt) {
  EXPECT_FALSE(root_->HandleCommand(PageCommand::kFullCheckRun, L" "));
  EXPECT_EQ(CallNames(), Names{"FullCheck.OnFailGameVersion"});
  ASSERT_NE(Site(), nullptr);
  EXPECT_EQ(Site()->GetChild(), nullptr);
}

TEST_F(ThreadsFullCheckStep, ExitCancelsARunningCheckAndIsOfferedOn) {
  // Enough files that the check is still running when the command arrives.
  std::vector<VersionEntry> entries;
  for (int i = 0; i < 400; ++i) {
    entries.push_back(File("data/f" + std::to_string(i) + ".pak", std::string(20000, 'x')));
  }
  dir_.Write("Profiles/game.version", MakeVersion4("1.0", {{.name = "data/", .entries = entries}}));
  ASSERT_TRUE(root_->HandleCommand(PageCommand::kFullCheckRun, L" "));
  EXPECT_FALSE(root_->HandleCommand(PageCommand::kPageExit, L" "));
  // The step let its functor go, and with it the worker, stopped and joined.
  auto* step = dynamic_cast<FullCheckState*>(Site()->GetChild());
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->GetFunctor(), nullptr);
  // The functor went with its worker: nothing more reaches the page.
  timers_.Advance(10000);
  EXPECT_EQ(CallNames(), Names{"FullCheck.OnStart"});
  EXPECT_FALSE(params_->fullVersionConfirmed->Value().AsBool());
}

TEST_F(ThreadsFullCheckStep, ANewCheckReplacesARunningOneSafely) {
  InstallGame();
  ASSERT_TRUE(root_->HandleCommand(PageCommand::kFullCheckRun, L" "));
  // A standing container takes 501 itself and runs a fresh check.
  VersionRepairState* site = Site();
  ASSERT_TRUE(root_->HandleCommand(PageCommand::kProgressiveFullCheckRun, L" "));
  EXPECT_EQ(Site(), site);
  EXPECT_EQ(*GetMinimumCheckFlag(), 0);
  ASSERT_TRUE(TickUntil("FullCheck.OnSuccess"));
  EXPECT_EQ(Page().CountOf("FullCheck.OnStart"), 2u);
  EXPECT_EQ(Page().CountOf("FullCheck.OnSuccess"), 1u);
}

}  // namespace
