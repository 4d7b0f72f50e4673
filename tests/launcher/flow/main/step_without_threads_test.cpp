// A step that cannot start its thread (a user or container at its process limit) tells the page
// its own failure at once; none leaves the page waiting for good. Each case runs in a process of
// its own in which no thread can be made.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "launcher/flow/harness/installed_game_fixture.h"
#include "launcher/flow/launcherupdate/files/launcher_download_files_functor.h"
#include "launcher/flow/launcherupdate/files/launcher_download_files_view.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/flow/repair/repair_functor.h"
#include "launcher/flow/repair/repair_view.h"
#include "support/game_version_writer.h"
#include "support/test_keys.h"
#include "support/thread_denial.h"

namespace {

using namespace FlowTest;
using namespace TestSupport;

class StepWithoutThreads : public InstalledGameTest {
 protected:
  void BeforeRoot() override {
    GameContentFormat() = 5;
    dir_.Write("Profiles/game.version",
               MakeVersion5("1.0", {{.name = "data/", .entries = {File5("data/a.bin", "a")}}},
                            GameTest::DemoPrivateKey()));
    params_->patchesDir = Wide(dir_ / "Patches/");
  }
};

TEST_F(StepWithoutThreads, EachStepTellsThePageItsOwnFailure) {
  struct Case {
    const char* what;
    std::function<void()> start;
    const char* told;
  };
  auto command = [this](int id, const wchar_t* argument) {
    return [this, id, argument] { root_->HandleCommand(id, argument); };
  };
  const Case cases[] = {
      {"Quick check", command(PageCommand::kFastCheckRun, L" "), "FastCheck.OnFail"},
      {"Check all files", command(PageCommand::kFullCheckRun, L" "), "FullCheck.OnFail"},
      {"Fix file permissions",
       [this] {
         root_->HandleCommand(PageCommand::kInitialCheck, L" ");
         root_->HandleCommand(PageCommand::kCheckAttributesRun, L"true");
       },
       "CheckAttributes.OnFailedChecking_UnknownError"},
      {"the repair",
       [this] {
         Strong<RipPatch> patch(new RipPatch);
         patch->failures = new Rip;
         patch->imagePath = Wide(dir_ / "Patches/Image/");
         Strong<RepairFunctor> functor =
             CreateRepairFunctor(new RepairView(&window_), params_.Get(), patch);
         if (functor) functor->Run();
       },
       "Repair.OnFail"},
      {"the launcher's files",
       [this] {
         dir_.Write("Patches/Temp/LAUNCHER1/Launcher.torrent", "d4:infod4:name1:xee");
         LauncherDownloadFiles::LauncherDownloadFilesFunctor::Create(
             new LauncherDownloadFiles::LauncherDownloadFilesView(&window_),
             Wide(dir_ / "Patches/Temp/LAUNCHER1/Launcher.torrent"));
       },
       "LauncherDownload.OnTorrentError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          if (!DenyNewThreads()) std::_Exit(2);
          c.start();
          // Told at once, before any tick: nothing is left to tick.
          std::_Exit(Page().CountOf(c.told) == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

}  // namespace
